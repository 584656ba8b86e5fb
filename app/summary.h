// What the run did to each drive, read from the program's own console lines:
// the list it showed, the drive the operator chose, and how that ended.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct DriveOutcome {
    enum class Kind { Upgraded, Refused, Error, Unfinished };
    int position = -1;       // 0 to 3; -1 when the program did not say
    std::string model;       // as the program's list shows it
    std::string revision;    // before the run, as listed
    Kind kind = Kind::Unfinished;
    std::string checksum;    // Upgraded: the program's checksum, four hex digits
    std::string message;     // Refused or Error: why
    bool in_upgrade_mode = false;  // the drive was still in upgrade mode when the run ended
};

const char* outcome_name(DriveOutcome::Kind kind);
// "ch1 master" ... "ch2 slave" for position 0 to 3.
const char* position_name(int position);

class RunSummary {
public:
    // `chosen_position` names the position of the drive the program has
    // just chosen; asked when that choice's verdict shows.
    explicit RunSummary(std::function<int()> chosen_position) : chosen_position_(std::move(chosen_position)) {}

    // One finished console line.
    void line(std::string_view text);
    // The run ended without the program's own verdict on the chosen drive.
    void cut_short(const std::string& why);
    // The drive at `position` is still in upgrade mode at the end: its last choice says so.
    void still_in_upgrade_mode(int position);

    // One entry per choice the program acted on, in order.
    const std::vector<DriveOutcome>& drives() const { return drives_; }

private:
    void verdict(DriveOutcome::Kind kind, std::string detail);

    struct Listed {
        std::string model;
        std::string revision;
    };
    std::function<int()> chosen_position_;
    std::map<int, Listed> listed_;
    int answer_ = 0;         // the choice in this cycle, 0 before one
    bool awaiting_ = false;  // a drive chosen, its verdict not yet shown
    std::vector<DriveOutcome> drives_;
};

// One drive of the summary: position, model, revision before, outcome and
// its checksum or message.
std::string drive_line(const DriveOutcome& drive);

// The summary block printed below the screen: one line per drive, then
// where the dumps and the report went. Empty when nothing is to be said.
std::string summary_text(const std::vector<DriveOutcome>& drives, const std::vector<std::string>& written);

}  // namespace app

/*
 * Follows the program's console one finished line at a time, turns it into a list of drive
 * outcomes and spells those as the summary. The count line starts a cycle with an empty list, the
 * entry lines fill it, the prompt line with its answer picks an entry, and the next verdict line
 * closes that choice. Verdicts count only while a choice is open, so lines must arrive in console
 * order. When the run ends early, cut_short closes a choice left open; upgrade-mode marks go on
 * outcomes already recorded.
 */
#include "app/summary.h"

#include <cstdlib>

namespace app {

namespace {

// The program's own texts.
constexpr std::string_view kListPrefix = "[";
constexpr std::string_view kListRevision = " ( firmware versin : ";
constexpr std::string_view kPrompt = "Please slect one dirve for upgrade ( q : quit ) : ";
constexpr std::string_view kCountLine = "In this system, there are ";
constexpr std::string_view kMismatch = "The Firmware Version is different.";
constexpr std::string_view kNotListed = "Your choice is not in the above list.";
constexpr std::string_view kFinished = "Finished!(";
constexpr std::string_view kError = "ERR:";

std::string trimmed(std::string_view text) {
    // Only trailing blanks go; a text that is empty or all blanks gives an empty string.
    std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

const char* position_name(int position) {
    switch (position) {
    case 0: return "ch1 master";
    case 1: return "ch1 slave";
    case 2: return "ch2 master";
    case 3: return "ch2 slave";
    }
    return "position unknown";
}

const char* outcome_name(DriveOutcome::Kind kind) {
    switch (kind) {
    case DriveOutcome::Kind::Upgraded: return "upgraded";
    case DriveOutcome::Kind::Refused: return "refused";
    case DriveOutcome::Kind::Error: return "error";
    case DriveOutcome::Kind::Unfinished: return "unfinished";
    }
    return "";
}

void RunSummary::line(std::string_view text) {
    if (starts_with(text, kCountLine)) {  // a new cycle: a new list
        listed_.clear();
        answer_ = 0;
        awaiting_ = false;
        return;
    }
    if (starts_with(text, kListPrefix)) {
        // "[%d] : %s ( firmware versin : %s )"
        std::size_t close = text.find("] : ");
        // Searched from the end, so the same words inside a model's name would not split it early.
        std::size_t revision = text.rfind(kListRevision);
        if (close == std::string_view::npos || revision == std::string_view::npos || revision < close) return;
        int entry = std::atoi(std::string(text.substr(1, close - 1)).c_str());
        std::string_view rest = text.substr(revision + kListRevision.size());
        if (std::size_t end = rest.rfind(" )"); end != std::string_view::npos) rest = rest.substr(0, end);
        // In "[2] : ABC ( firmware versin : 1.0 )" close is 2 and revision 9: the model starts at
        // 6 and is 3 long, "ABC", and the rest without its bracket is "1.0".
        listed_[entry] = Listed{trimmed(text.substr(close + 4, revision - close - 4)), trimmed(rest)};
        return;
    }
    if (std::size_t at = text.find(kPrompt); at != std::string_view::npos) {
        // The answer stands on the prompt's own line. One that is no number, such as q, reads as
        // 0, and a choice opens only when the list has an entry of that number.
        answer_ = std::atoi(std::string(text.substr(at + kPrompt.size())).c_str());
        awaiting_ = listed_.count(answer_) != 0;
        return;
    }
    if (!awaiting_) return;
    if (starts_with(text, kNotListed)) {
        awaiting_ = false;
    } else if (starts_with(text, kMismatch)) {
        verdict(DriveOutcome::Kind::Refused, "revision does not fit");
    } else if (std::size_t at = text.find(kFinished); at != std::string_view::npos) {
        // The mark may follow other text on the line; "Finished!(1A2B)" gives the checksum "1A2B".
        verdict(DriveOutcome::Kind::Upgraded, std::string(text.substr(at + kFinished.size(), 4)));
    } else if (starts_with(text, kError)) {
        verdict(DriveOutcome::Kind::Error, std::string(text.substr(kError.size())));
    }
}

void RunSummary::verdict(DriveOutcome::Kind kind, std::string detail) {
    // Callers come here only with a choice open, which means the entry is in the list and this
    // lookup adds no blank one.
    const Listed& listed = listed_[answer_];
    DriveOutcome outcome;
    outcome.position = chosen_position_ ? chosen_position_() : -1;
    outcome.model = listed.model;
    outcome.revision = listed.revision;
    outcome.kind = kind;
    if (kind == DriveOutcome::Kind::Upgraded) outcome.checksum = std::move(detail);
    else outcome.message = std::move(detail);
    drives_.push_back(std::move(outcome));
    // Later verdict lines of the same cycle, and cut_short, then add no second outcome.
    awaiting_ = false;
}

void RunSummary::cut_short(const std::string& why) {
    if (awaiting_) verdict(DriveOutcome::Kind::Unfinished, why);
}

void RunSummary::still_in_upgrade_mode(int position) {
    // Newest first, so a drive chosen twice carries the mark on its last outcome only.
    for (auto outcome = drives_.rbegin(); outcome != drives_.rend(); ++outcome) {
        if (outcome->position != position) continue;
        outcome->in_upgrade_mode = true;
        return;
    }
}

std::string drive_line(const DriveOutcome& drive) {
    std::string line = (drive.position >= 0 ? std::to_string(drive.position) : std::string("?")) + " " +
                       position_name(drive.position) + "  " + drive.model + "  " +
                       (drive.revision.empty() ? std::string("(none)") : drive.revision) + "  " +
                       outcome_name(drive.kind);
    if (!drive.checksum.empty()) line += ", checksum " + drive.checksum;
    if (!drive.message.empty()) line += ": " + drive.message;
    if (drive.in_upgrade_mode) line += "; still in upgrade mode when the run ended";
    return line;
}

std::string summary_text(const std::vector<DriveOutcome>& drives, const std::vector<std::string>& written) {
    // With no drives but something written, the block still appears and says that no drive was
    // chosen.
    if (drives.empty() && written.empty()) return "";
    std::string out = "Summary (position, model, revision before, outcome):\n";
    if (drives.empty()) out += "  no drive was chosen\n";
    for (const DriveOutcome& drive : drives) out += "  " + drive_line(drive) + '\n';
    for (const std::string& line : written) out += "  " + line + '\n';
    return out;
}

}  // namespace app

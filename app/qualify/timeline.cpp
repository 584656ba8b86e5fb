/*
 * Cuts one run into named phases from two streams: the console texts open and close them, and the
 * port accesses tell when a chip last programmed. While the image is written no named phase is
 * open; each progress text ends a sector, which is split into program and verify. Times must come
 * in rising order, and finish comes last, to close what is still open.
 */
#include "app/qualify/timeline.h"

#include "sim/atapi_drive.h"
#include "sim/flash_chip.h"

namespace app::qualify {

namespace {

// Stretches of one phase closer than this are drawn as one.
constexpr std::uint64_t kJoinNs = 50 * sim::kNsPerMs;

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

// Positions without an ATAPI drive that has a chip are passed over. The chips are kept as plain
// pointers, so the machine must outlive the recorder.
TimelineRecorder::TimelineRecorder(sim::Machine& machine) {
    for (int position = 0; position < 4; ++position)
        if (auto* drive = dynamic_cast<sim::AtapiDrive*>(machine.device(position)); drive && drive->chip())
            chips_.push_back(drive->chip());
    open("discovery", 0);
}

void TimelineRecorder::access(std::uint64_t now) {
    if (!writing_) return;
    std::uint64_t programs = 0;
    bool busy = false;
    for (const sim::FlashChip* chip : chips_) {
        // Summed over the chips, so it needn't be known which one is being written: a change in
        // the sum means that something was programmed since the last access.
        programs += chip->counters().byte_programs + chip->counters().page_writes;
        busy = busy || chip->busy();
    }
    if (busy || programs != programs_) last_program_ = now;
    programs_ = programs;
}

void TimelineRecorder::add(const char* name, std::uint64_t start, std::uint64_t end) {
    if (end <= start) return;
    // Looks back to the latest phase of this name only, past others in between. If program ended
    // at 100 ms and verify ran to 120 ms, a program stretch from 120 ms lies within the 50 ms and
    // extends the earlier one, so a short verify doesn't split the programming.
    for (auto it = phases_.rbegin(); it != phases_.rend(); ++it) {
        if (it->name != name) continue;
        if (start <= it->end_ns + kJoinNs) {
            it->end_ns = end;
            return;
        }
        break;
    }
    phases_.push_back(Phase{name, start, end});
}

void TimelineRecorder::open(const char* name, std::uint64_t now) {
    close(now);
    open_ = name;
    opened_ = now;
}

void TimelineRecorder::close(std::uint64_t now) {
    // Must come before the flag is cleared, or the last sector's time would be lost.
    if (writing_) end_sector(now);
    writing_ = false;
    if (open_) add(open_, opened_, now);
    open_ = nullptr;
}

// One write sector ends with its progress text: it was programmed up to the
// chip's last programming, and read back from then on.
void TimelineRecorder::end_sector(std::uint64_t now) {
    // With no programming since the sector began, the split falls on its start: add drops the
    // empty program stretch and the whole time counts as verify.
    std::uint64_t split = last_program_ > sector_start_ ? last_program_ : sector_start_;
    add("program", sector_start_, split);
    add("verify", split, now);
    sector_start_ = now;
}

void TimelineRecorder::console(std::uint64_t now, std::string_view text) {
    // The texts are matched as the program prints them, misspellings included.
    if (has(text, "Detecting CD-ROM")) {
        open("discovery", now);
    } else if (has(text, "Please slect one dirve")) {
        open("entry", now);
    } else if (has(text, "Erasing.....00%")) {
        open("erase", now);
    } else if (has(text, "Updating.....00%")) {
        close(now);
        writing_ = true;
        sector_start_ = last_program_ = now;
    } else if (has(text, "Finished!") || has(text, "ERR:")) {
        open("leave", now);
    } else if (has(text, "Please REBOOT")) {
        close(now);
    } else if (writing_) {
        // Any other text during the writing counts as progress and ends a sector.
        end_sector(now);
    }
}

std::vector<Phase> TimelineRecorder::finish(std::uint64_t end) {
    close(end);
    return phases_;
}

nlohmann::json timeline_json(const std::vector<Phase>& phases) {
    nlohmann::json out = nlohmann::json::array();
    for (const Phase& phase : phases)
        out.push_back({{"phase", phase.name},
                       {"start_s", static_cast<double>(phase.start_ns) / static_cast<double>(sim::kNsPerSecond)},
                       {"end_s", static_cast<double>(phase.end_ns) / static_cast<double>(sim::kNsPerSecond)}});
    return out;
}

}  // namespace app::qualify

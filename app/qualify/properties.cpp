/*
 * Judges one simulated run against the properties an upgrade must keep. judge() first turns the
 * program's printed lines into choices, one for each drive outcome, and ties them to simulated
 * drives by model name. Checker then compares those choices and the exit status with what the
 * simulator recorded: flash before and after, erase and program counters, upgrade mode, time and
 * heap. Failures are collected rather than thrown, so one run can break several properties. The
 * outcome word is worked out separately from the failures.
 */
#include "app/qualify/properties.h"

#include <algorithm>
#include <cstdio>

#include "app/report.h"
#include "sim/clock.h"

namespace app::qualify {

namespace {

// Error codes that end the run before anything on the chip is erased.
bool before_erasing(int code) { return code == 0 || code == 1 || code == 12 || code == 13; }

std::string hex_address(std::size_t at) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%05zX", at);
    return text;
}

// Where two flash contents first differ, for a failure to name.
std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return hex_address(i);
    return a.size() == b.size() ? "nowhere" : "in length";
}

std::string seconds(std::uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ns) / static_cast<double>(sim::kNsPerSecond));
    return text;
}

std::string where(int position) { return "the drive at position " + std::to_string(position); }

// Replays the printed lines through RunSummary and copies its outcomes in their order. That order
// matters: last_choice() and outcome_choice() take the later entry as the final verdict.
std::vector<Choice> choices_of(const CellRun& run) {
    RunSummary summary([] { return -1; });
    for (const std::string& line : run.lines) summary.line(line);
    // A drive chosen whose verdict never showed is still the one chosen.
    if (run.hang) summary.cut_short("the run passed its virtual-time bound");
    else if (!run.stopped.empty()) summary.cut_short("the simulated PC stopped the run: " + run.stopped);
    else summary.cut_short("the program showed no verdict on it");
    std::vector<Choice> choices;
    for (const DriveOutcome& outcome : summary.drives()) {
        Choice choice;
        choice.kind = outcome.kind;
        choice.checksum = outcome.checksum;
        choice.message = outcome.message;
        // The printed output identifies a drive by its model, so a position is kept when exactly
        // one drive other than a disk carries that model. Two drives of the same model give
        // matches = 2 and no match gives 0; both end as -1.
        int matches = 0;
        for (const DriveState& drive : run.drives)
            if (drive.type != sim::DriveType::Disk && drive.model == outcome.model) {
                choice.position = drive.position;
                ++matches;
            }
        if (matches != 1) choice.position = -1;
        choices.push_back(std::move(choice));
    }
    return choices;
}

// Holds references to the caller's cell, run, image and choices, so these must outlive it. The
// property methods read them and add to failures_, which is the state they share.
class Checker {
public:
    Checker(const Cell& cell, const CellRun& run, const std::vector<std::uint8_t>& image, const std::vector<Choice>& choices)
        : cell_(cell), run_(run), image_(image), choices_(choices) {}

    // The calls run in the order of property_names(), so failures come out in that order too. The
    // list is moved out at the end, which makes a Checker good for one check().
    std::vector<Failure> check() {
        finished_iff_image();
        own_status();
        refused_untouched();
        others_unchanged();
        leaves_upgrade_mode();
        time_bound();
        heap_clean();
        fixed_outcome();
        return std::move(failures_);
    }

private:
    void fail(const char* property, std::string detail) { failures_.push_back(Failure{property, std::move(detail)}); }

    // Null when the cell describes no drive at that position; otherwise a pointer into the cell
    // itself.
    const sim::DriveFaults* faults_of(int position) const {
        for (const DriveSpec& spec : cell_.drives)
            if (spec.config.position == position) return &spec.config.faults;
        return nullptr;
    }
    // A choice left at -1 matches no drive at position 0 or above, so it does not make such a
    // drive count as chosen.
    bool chosen(int position) const {
        return std::any_of(choices_.begin(), choices_.end(), [&](const Choice& c) { return c.position == position; });
    }
    bool any_choice(int position, DriveOutcome::Kind kind) const {
        return std::any_of(choices_.begin(), choices_.end(),
                           [&](const Choice& c) { return c.position == position && c.kind == kind; });
    }
    // A drive can be chosen more than once in a run; the later verdict replaces the earlier one.
    const Choice* last_choice(int position) const {
        const Choice* last = nullptr;
        for (const Choice& choice : choices_)
            if (choice.position == position) last = &choice;
        return last;
    }

    // "Finished!" is shown for a drive if and only if its flash holds the image.
    void finished_iff_image() {
        for (const Choice& choice : choices_)
            if (choice.kind == DriveOutcome::Kind::Upgraded && choice.position < 0)
                fail("finished_iff_image", "\"Finished!\" was shown for a drive the program's list does not tell");
        for (const DriveState& drive : run_.drives) {
            if (!drive.has_chip) continue;
            // The flash before the run matters as well: a drive that already held the image may
            // end with it and no "Finished!", for instance after a refusal.
            const bool held = holds_image(drive.flash_before, image_);
            const bool holds = holds_image(drive.flash_after, image_);
            const Choice* last = last_choice(drive.position);
            // The two directions use different choices. The flash must match when the last verdict
            // is an upgrade, as a later attempt may spoil an earlier success. In the other
            // direction a "Finished!" at any point explains the image being there.
            const bool finished_last = last && last->kind == DriveOutcome::Kind::Upgraded;
            if (finished_last && !holds)
                fail("finished_iff_image", "\"Finished!\" was shown for " + where(drive.position) +
                                               ", but its flash differs from the image at " +
                                               first_difference(drive.flash_after, image_));
            if (holds && !held && !any_choice(drive.position, DriveOutcome::Kind::Upgraded))
                fail("finished_iff_image",
                     where(drive.position) + " holds the image, but \"Finished!\" was never shown for it");
        }
    }

    // The run ends with 0 or the program's own error status, and with the
    // message of that error.
    void own_status() {
        if (run_.hang) return;  // told by time_bound
        if (!run_.stopped.empty()) {
            fail("own_status", "the simulated PC stopped the run: " + run_.stopped);
            return;
        }
        // The last "ERR:" line wins; it is kept without its four-character prefix so that it
        // compares directly with error_message().
        std::string last_error;
        for (const std::string& line : run_.lines)
            if (line.rfind("ERR:", 0) == 0) last_error = line.substr(4);
        if (run_.status == 0) {
            if (!last_error.empty()) fail("own_status", "status 0, yet the program printed \"ERR:" + last_error + "\"");
            return;
        }
        // Status 243 gives code 12 and 255 gives code 0. The range test comes before
        // error_message() is asked for the code: a status above 255 would make it negative, and
        // 241 would make it 14, past the last code.
        const int code = 255 - run_.status;
        if (run_.status < 0 || run_.status > 255 || code >= kErrorCodes) {
            fail("own_status", "status " + std::to_string(run_.status) + " is none of the program's (0, or 255 minus an error code 0 to 13)");
            return;
        }
        if (last_error != error_message(code))
            fail("own_status", "status " + std::to_string(run_.status) + " is error " + std::to_string(code) + " \"" +
                                   error_message(code) + "\", but the program printed " +
                                   (last_error.empty() ? std::string("no error") : "\"ERR:" + last_error + "\""));
    }

    // A drive refused (its revision, or an error before any erase) is left
    // as it was.
    void refused_untouched() {
        // Status 0 gives 255 here, which is outside the error codes, so an Error choice then
        // cannot pass for a refusal below.
        const int code = 255 - run_.status;
        for (const DriveState& drive : run_.drives) {
            if (!drive.has_chip || !chosen(drive.position)) continue;
            // Holds while the choices for this drive are revision refusals or the early error the
            // run ended with. One upgrade, later error or cut-short attempt clears it, since the
            // flash may then rightly have changed. For status 242 the code is 13, and the choice
            // must also carry that code's message.
            bool refused_only = true;
            bool by_revision = false;
            for (const Choice& choice : choices_) {
                if (choice.position != drive.position) continue;
                if (choice.kind == DriveOutcome::Kind::Refused) by_revision = true;
                else if (!(choice.kind == DriveOutcome::Kind::Error && code >= 0 && code < kErrorCodes &&
                           before_erasing(code) && choice.message == error_message(code)))
                    refused_only = false;
            }
            if (!refused_only) continue;
            // The contents are compared first. The counters then catch an erase or program that
            // left the same bytes behind, which the comparison cannot see.
            if (drive.flash_after != drive.flash_before)
                fail("refused_untouched", where(drive.position) + " was refused, but its flash changed at " +
                                              first_difference(drive.flash_after, drive.flash_before));
            else if (writes_counted(drive.counters))
                fail("refused_untouched", where(drive.position) + " was refused, but its chip was erased or programmed");
            // Applies to revision refusals alone: a drive that met one of the early errors may
            // already have been put into upgrade mode.
            if (by_revision && drive.upgrade_entries > 0)
                fail("refused_untouched", where(drive.position) + " was refused for its revision, but was put into upgrade mode");
        }
    }

    // The drives no answer chose keep their flash and never enter upgrade mode.
    void others_unchanged() {
        for (const DriveState& drive : run_.drives) {
            if (chosen(drive.position)) continue;
            if (drive.has_chip && drive.flash_after != drive.flash_before)
                fail("others_unchanged", where(drive.position) + " was not chosen, but its flash changed at " +
                                             first_difference(drive.flash_after, drive.flash_before));
            else if (drive.has_chip && writes_counted(drive.counters))
                fail("others_unchanged", where(drive.position) + " was not chosen, but its chip was erased or programmed");
            // Checked for drives without a chip as well, since entering upgrade mode does not
            // depend on having flash to compare.
            if (drive.upgrade_entries > 0)
                fail("others_unchanged", where(drive.position) + " was not chosen, but was put into upgrade mode");
        }
    }

    // Covers chosen and unchosen drives alike. A drive that the cell does not describe has no
    // fault to excuse it.
    void leaves_upgrade_mode() {
        for (const DriveState& drive : run_.drives) {
            if (!drive.in_upgrade_mode) continue;
            const sim::DriveFaults* faults = faults_of(drive.position);
            if (faults && faults->ignore_leave) continue;  // its fault keeps it there
            fail("leaves_upgrade_mode", where(drive.position) + " is still in upgrade mode");
        }
    }

    // Ending exactly on the bound passes. This is where a hang is reported; own_status() and
    // heap_clean() stay silent on one, so that it is not told twice.
    void time_bound() {
        if (run_.hang || run_.time_ns > run_.bound_ns)
            fail("time_bound", "the run passed its bound of " + seconds(run_.bound_ns) + " of virtual time");
    }

    // A run the simulated PC stopped is still checked here; only a hang is let off.
    void heap_clean() {
        if (run_.hang || run_.heap_blocks == 0) return;
        fail("heap_clean", std::to_string(run_.heap_blocks) + " write buffer" + (run_.heap_blocks == 1 ? " was" : "s were") +
                               " left on the heap");
    }

    // Applies to cells whose conditions settle the result in advance; others pass. The final
    // verdict on the chosen drive is what counts, and both texts are built first so that a failure
    // can name them side by side.
    void fixed_outcome() {
        if (!cell_.expected) return;
        const Expected& want = *cell_.expected;
        const Choice* got = last_choice(cell_.chosen);
        std::string wanted;
        switch (want.kind) {
        case Expected::Kind::Upgraded: wanted = "an upgrade"; break;
        case Expected::Kind::Refused: wanted = "a refusal of its revision"; break;
        case Expected::Kind::Error:
            wanted = "error " + std::to_string(want.error) + " \"" + error_message(want.error) + "\" (status " +
                     std::to_string(255 - want.error) + ")";
            break;
        }
        std::string seen;
        if (!got) seen = "no verdict on it";
        else if (got->kind == DriveOutcome::Kind::Upgraded) seen = "an upgrade";
        else if (got->kind == DriveOutcome::Kind::Refused) seen = "a refusal of its revision";
        else if (got->kind == DriveOutcome::Kind::Error)
            seen = "error \"" + got->message + "\" (status " + std::to_string(run_.status) + ")";
        else seen = "no end (" + got->message + ")";
        // Stays false when the drive got no verdict. Verdict and status must agree: an upgrade and
        // a revision refusal both need status 0, while an expected error 5 needs its own message
        // and status 250.
        bool ok = false;
        if (got) {
            switch (want.kind) {
            case Expected::Kind::Upgraded: ok = got->kind == DriveOutcome::Kind::Upgraded && run_.status == 0; break;
            case Expected::Kind::Refused: ok = got->kind == DriveOutcome::Kind::Refused && run_.status == 0; break;
            case Expected::Kind::Error:
                ok = got->kind == DriveOutcome::Kind::Error && got->message == error_message(want.error) &&
                     run_.status == 255 - want.error;
                break;
            }
        }
        if (!ok)
            fail("fixed_outcome", "its conditions fix " + wanted + " of " + where(cell_.chosen) + "; the run ended with " + seen);
    }

    const Cell& cell_;
    const CellRun& run_;
    const std::vector<std::uint8_t>& image_;
    const std::vector<Choice>& choices_;
    std::vector<Failure> failures_;
};

}  // namespace

// True if at least one counter is nonzero, whatever the flash holds afterwards.
bool writes_counted(const sim::FlashCounters& counters) {
    return counters.chip_erases || counters.sector_erases || counters.byte_programs || counters.page_writes;
}

// A negative cell.chosen names no drive in advance, so the last choice of the run is taken
// whichever drive it fell on. Null when nothing matches.
const Choice* outcome_choice(const Cell& cell, const std::vector<Choice>& choices) {
    const Choice* last = nullptr;
    for (const Choice& choice : choices)
        if (cell.chosen < 0 || choice.position == cell.chosen) last = &choice;
    return last;
}

// These strings must stay equal to the ones the Checker methods pass to fail(); a property added
// there needs its name here.
const std::vector<std::string>& property_names() {
    static const std::vector<std::string> names = {"finished_iff_image", "own_status",   "refused_untouched",
                                                   "others_unchanged",   "leaves_upgrade_mode", "time_bound",
                                                   "heap_clean",         "fixed_outcome"};
    return names;
}

// The choices are stored in the result before the Checker is made, because it refers to them
// there.
Judged judge(const Cell& cell, const CellRun& run, const std::vector<std::uint8_t>& image) {
    Judged judged;
    judged.choices = choices_of(run);
    judged.failures = Checker(cell, run, image, judged.choices).check();
    // A hang outranks a stop, and a stop outranks what the program printed. A run that showed an
    // upgrade and then hung is therefore "hang"; with no matching choice the outcome is "none".
    if (run.hang) {
        judged.outcome = "hang";
    } else if (!run.stopped.empty()) {
        judged.outcome = "stopped";
    } else {
        const Choice* last = outcome_choice(cell, judged.choices);
        judged.outcome = last ? outcome_name(last->kind) : "none";
    }
    return judged;
}

}  // namespace app::qualify

/*
 * Answers the drive prompt from the inventory the discovery filled, by walking it and counting as
 * the list counts. The returned line source and the object share one state, so that after the run
 * the object knows whether the prompt was reached.
 */
#include "app/position_answer.h"

#include <cstring>

#include "app/image_in_use.h"
#include "app/options.h"
#include "app/summary.h"
#include "driver/driver.h"
#include "getver/getver.h"

namespace app {

namespace {

std::string named(int position) {
    return "cdrwupd: --position " + std::to_string(position) + ": ";
}

std::string not_listed(int position) {
    return named(position) + "the program lists no drive at position " + std::to_string(position) + " (" +
           position_name(position) + ")";
}

// The revision as the list shows it, without its padding.
std::string revision_of(const cdrw::Drives& drive) {
    // The field need not end in NUL when the revision fills it, hence the bounded length.
    std::string revision(drive.firmware_version, strnlen(drive.firmware_version, sizeof drive.firmware_version));
    revision.erase(revision.find_last_not_of(' ') + 1);
    return revision;
}

}  // namespace

PositionAnswer::PositionAnswer(int position) : state_(std::make_shared<State>()) { state_->position = position; }

LineSource PositionAnswer::lines() const {
    return [state = state_](std::string& line) {
        if (state->asked) return false;
        // Set before the search, so a refusal thrown below also counts as asked and
        // unasked_refusal() stays empty.
        state->asked = true;
        int number = 0;
        for (const cdrw::Drives& drive : cdrw::found_drive) {
            if (drive.model_name[0] == '\0') continue;
            // Counted before the position is tested: with drives at positions 0 and 2 in that
            // order, position 2 is answered with "2" and Enter.
            ++number;
            if ((drive.drive_num & 3) != state->position) continue;
            if (!cdrw::revision_fits(drive.firmware_version))
                throw HostStop{kHostError, named(state->position) + "the drive at position " +
                                               std::to_string(state->position) + " (" + position_name(state->position) +
                                               "), revision \"" + revision_of(drive) + "\", does not fit this firmware (" +
                                               image_in_use().revision_pattern + ")"};
            line = std::to_string(number) + "\r";
            return true;
        }
        throw HostStop{kHostError, not_listed(state->position)};
    };
}

std::string PositionAnswer::unasked_refusal() const { return state_->asked ? "" : not_listed(state_->position); }

}  // namespace app

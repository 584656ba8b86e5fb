/*
 * Polls a drive's Alternate Status until its state is clear or time runs out, then words the
 * finding for the user. Busy and the ready status are both waited on, since either may still
 * change; any other status is decided at once from the cylinder registers. The limit is checked
 * after a reading, so even a limit of zero gives one real status.
 */
#include "realpc/after_leave.h"

#include <cstdio>

#include "flash/flash.h"
#include "platform/ata.h"

namespace realpc {

namespace {

using cdrw::kReadyStatus;
using cdrw::kRegAltStatus;
using cdrw::kRegCylinderHigh;
using cdrw::kRegCylinderLow;
using cdrw::kRegDriveHead;
using cdrw::kSignatureHigh;
using cdrw::kSignatureLow;
using cdrw::kStatusBsy;

const char* position_name(int position) {
    static const char* const kNames[] = {"ch1 master", "ch1 slave", "ch2 master", "ch2 slave"};
    return position >= 0 && position < 4 ? kNames[position] : "?";
}

}  // namespace

AfterLeave look_after_leave(PortBus& bus, int position, std::chrono::milliseconds limit,
                            std::chrono::milliseconds settle) {
    using Clock = std::chrono::steady_clock;
    // Positions 0 and 1 are on the first channel, 2 and 3 on the second; position 3 gives base
    // 0x170 and Drive/Head 0xB0.
    const WORD base = position < 2 ? 0x1F0 : 0x170;
    const WORD alternate = static_cast<WORD>(base + kRegAltStatus);
    // The drive must be selected before the first read, because both drives of a channel share
    // these registers. Bit 4 picks the slave.
    bus.outb(static_cast<WORD>(base + kRegDriveHead), position % 2 ? 0xB0 : 0xA0);
    const Clock::time_point start = Clock::now();
    Clock::time_point ready_since{};
    bool ready = false;
    AfterLeave seen;
    for (;;) {
        seen.status = bus.inb(alternate);
        const Clock::time_point now = Clock::now();
        if ((seen.status & kStatusBsy) != 0) {
            // Busy breaks the run of ready readings. With a settle of 100 ms, ready from 0 to 60
            // and again from 80 is decided at 180, not at 100.
            ready = false;
        } else if (seen.status == kReadyStatus) {
            if (!ready) ready_since = now;
            ready = true;
            if (now - ready_since >= settle) {
                seen.seen = AfterLeave::Seen::UpgradeMode;
                return seen;
            }
        } else {
            // Read only with busy clear, as the registers mean nothing before that. For the other
            // outcomes both fields stay 0.
            seen.cylinder_low = bus.inb(static_cast<WORD>(base + kRegCylinderLow));
            seen.cylinder_high = bus.inb(static_cast<WORD>(base + kRegCylinderHigh));
            const bool signature = seen.cylinder_low == kSignatureLow && seen.cylinder_high == kSignatureHigh;
            seen.seen = signature ? AfterLeave::Seen::AtapiDrive : AfterLeave::Seen::Other;
            return seen;
        }
        if (now - start >= limit) {
            // A ready run cut short by the limit still counts as upgrade mode, even if it lasted
            // less than settle.
            seen.seen = ready ? AfterLeave::Seen::UpgradeMode : AfterLeave::Seen::Busy;
            return seen;
        }
    }
}

std::string after_leave_text(int position, const AfterLeave& seen) {
    char status[8];
    std::snprintf(status, sizeof status, "0x%02X", seen.status);
    std::string what;
    switch (seen.seen) {
    case AfterLeave::Seen::AtapiDrive:
        what = std::string("answers as an ATAPI drive again (signature 0x14 0xEB, status ") + status + ")";
        break;
    case AfterLeave::Seen::UpgradeMode:
        what = std::string("still shows the upgrade-mode status ") + status +
               ": it is still in upgrade mode; switch the PC off and on";
        break;
    case AfterLeave::Seen::Busy:
        what = std::string("is still busy (status ") + status + "): whether it left upgrade mode is not known";
        break;
    case AfterLeave::Seen::Other: what = std::string("shows status ") + status + " but not the ATAPI signature"; break;
    }
    return "After the leave, the drive at position " + std::to_string(position) + " (" + position_name(position) + ") " +
           what + ".";
}

}  // namespace realpc

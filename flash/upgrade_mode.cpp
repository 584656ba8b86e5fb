// Putting the chosen drive into its vendor upgrade mode and taking it out
// again, and the ready wait that the entry and every window step use.
#include "driver/shared.h"
#include "flash/flash.h"
#include "platform/ata.h"

namespace cdrw {

namespace {

constexpr int kPollReads = 101;  // reads of one status wait; 100 pauses between them
constexpr unsigned kPollPauseMs = 5;

// The ready wait has to outlast the slowest step a drive can still be busy
// with when the wait starts. That is the entry command: the drive restarts
// into its loader, a matter of a second or two (its spin-down has already
// been waited for by the stop command); a window step takes microseconds.
// Ten seconds leaves a wide margin, and a drive that never shows the status
// is given up soon enough for the caller's failure handling to take over.
constexpr float kReadyWaitSeconds = 10.0f;
constexpr DWORD kReadyWaitTicks = timeout_ticks(kReadyWaitSeconds);

constexpr BYTE kTestUnitReady[12] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr BYTE kStopUnit[12] = {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

BYTE alt_status() { return inportb(static_cast<WORD>(_wPort + kRegAltStatus)); }
BYTE status() { return inportb(static_cast<WORD>(_wPort + kRegCommand)); }

// One packet command by direct register writes; the two callers differ
// only in the packet and in the pause while the command runs.
int16_t direct_packet(const BYTE (&packet)[12], unsigned busy_pause_ms) {
    bool idle = false;
    for (int i = 0; i < kPollReads; ++i) {
        if (i > 0) delay(kPollPauseMs);
        if ((alt_status() & (kStatusBsy | kStatusDrq)) == 0) {
            idle = true;
            break;
        }
    }
    if (!idle) return -1;

    outportb(static_cast<WORD>(_wPort + kRegFeatures), 0x00);
    outportb(static_cast<WORD>(_wPort + kRegCylinderLow), 0x0C);  // byte count 12
    outportb(static_cast<WORD>(_wPort + kRegCylinderHigh), 0x00);
    outportb(static_cast<WORD>(_wPort + kRegCommand), kCmdPacket);

    bool wants_packet = false;
    for (int i = 0; i < kPollReads; ++i) {
        if (i > 0) delay(kPollPauseMs);
        if ((status() & (kStatusBsy | kStatusDrq)) == kStatusDrq) {
            wants_packet = true;
            break;
        }
    }
    if (!wants_packet) return -1;

    for (int i = 0; i < 12; i += 2)
        outport(static_cast<WORD>(_wPort + kRegData), static_cast<WORD>(packet[i] | packet[i + 1] << 8));

    // A command still running after the last read is not a failure: the
    // entry goes on and the drive finishes on its own.
    for (int i = 0; i < kPollReads; ++i) {
        if ((alt_status() & kStatusBsy) == 0) break;
        delay(busy_pause_ms);
    }
    return (status() & kStatusErr) != 0 ? -2 : 0;
}

}  // namespace

void AtapiSoftRst() {
    outportb(static_cast<WORD>(_wPort + kRegCommand), kCmdDeviceReset);
    for (int i = 0; i < kPollReads; ++i) {
        if (i > 0) delay(kPollPauseMs);
        if ((alt_status() & kStatusBsy) == 0) break;
    }
}

int16_t iTestUnitReady() { return direct_packet(kTestUnitReady, 20); }

int16_t iStopUnit() { return direct_packet(kStopUnit, 200); }

BYTE fgResetIDE() {
    outportb(static_cast<WORD>(_wPort + kRegSectorCount), 0x88);
    outportb(static_cast<WORD>(_wPort + kRegFeatures), 0x03);
    outportb(static_cast<WORD>(_wPort + kRegCommand), kCmdLeaveUpgrade);
    (void)status();
    return 1;
}

BYTE fgWaitFlash(BYTE bStatus) {
    const DWORD start = clock();
    for (;;) {
        if (status() == bStatus) return 1;
        // Keys typed while the drive works must not reach a later prompt.
        if (kbhit()) (void)getch();
        outportb(static_cast<WORD>(_wPort + kRegDriveHead), _bMSSel);
        // Unsigned difference: right across a wrap of the tick count.
        const DWORD elapsed = clock() - start;
        if (elapsed >= kReadyWaitTicks) return 0;
    }
}

int16_t iInitIDE() {
    outportb(static_cast<WORD>(_wPort + kRegDriveHead), _bMSSel);
    if (status() == kReadyStatus) {
        // Left in upgrade mode by an earlier run: take it out first.
        fgResetIDE();
        if (status() == kReadyStatus) return -1;
    }
    AtapiSoftRst();
    (void)iTestUnitReady();
    if (iStopUnit() == -2) (void)iStopUnit();
    delay(1000);
    outportb(static_cast<WORD>(_wPort + kRegSectorNumber), 0x2A);
    outportb(static_cast<WORD>(_wPort + kRegCommand), kCmdEnterUpgrade);
    if (!fgWaitFlash(kReadyStatus)) return -2;
    delay(100);
    return 1;
}

}  // namespace cdrw

// The ATAPI packet engine: one packet command to the drive at the current
// position, its data taken into the receive area, every wait bounded on the
// BIOS tick clock.
#include <cstring>

#include "getver/getver.h"

namespace cdrw {

BYTE com[12];
DWORD byte_count_save;
BYTE receive_mem[kReceiveSize];
WORD receive_stored;
BYTE ide_io_buffer[8];
BYTE errorcode;
float now_time, time_out;

namespace {

constexpr float kBusyTimeOut = 2.0f;
constexpr float kDrqTimeOut = 1.0f;
constexpr float kPacketTimeOut = 2.0f;
constexpr float kDataTimeOut = 5.0f;
// A drive shows the phase it leaves for a while after the access that ends
// it (ATA allows 400 ns after the last word of a block): a pause of this
// length lets that go by before the registers are read again.
constexpr unsigned kSettleMs = 1;
// A drive may announce data blocks for ever; a command that sends more than
// this many is taken as failed. INQUIRY needs one or two.
constexpr int kMaxDataBlocks = 64;

constexpr WORD kBiosDataSegment = 0x40;
constexpr WORD kDiskInterruptFlag = 0x8E;

float seconds_now() { return static_cast<float>(static_cast<double>(clock()) / 18.2); }

void start_wait(float limit) {
    now_time = seconds_now();
    time_out = now_time + limit;
}

bool wait_expired() {
    now_time = seconds_now();
    return now_time >= time_out;
}

// Whether an interrupt has been captured since the last look: our own flag,
// and on IRQ 14 the fixed-disk flag that the BIOS handler sets. Taking it
// clears the flag, so an interrupt that comes later is seen on its own.
bool interrupt_captured() {
    if (cdrom_int_flag == 1) {
        cdrom_int_flag = 0;
        return true;
    }
    if (GetIRQ() == 14) {
        BYTE bios_flag = peekb(kBiosDataSegment, kDiskInterruptFlag);
        if (bios_flag != 0x80) {
            pokeb(kBiosDataSegment, kDiskInterruptFlag, static_cast<BYTE>(bios_flag & 0x7F));
        } else if (cdrom_int_flag == 1) {
            cdrom_int_flag = 0;
            return true;
        }
    }
    return false;
}

// An interrupt only says that something on the line wants attention: one
// latched behind the masked line, a disk's, or the drive's own for an
// earlier phase looks just the same. A phase of the command is taken when
// the drive's registers show it: not busy, then DRQ with the interrupt
// reason of that phase, or the status phase (no DRQ, reason 3).
bool registers_show_packet_request() {
    BYTE status = inportb(ide_status);
    if (status & kStatusBsy) return false;
    return (status & kStatusDrq) && inportb(int_reason_reg) == kReasonPacket;
}

bool registers_show_data_or_end() {
    BYTE status = inportb(ide_status);
    if (status & kStatusBsy) return false;
    BYTE reason = inportb(int_reason_reg);
    return (status & kStatusDrq) ? reason == kReasonDataIn : reason == kReasonStatus;
}

}  // namespace

void reset_packet_state() {
    std::memset(com, 0, sizeof com);
    byte_count_save = 0;
    std::memset(receive_mem, 0, sizeof receive_mem);
    receive_stored = 0;
    std::memset(ide_io_buffer, 0, sizeof ide_io_buffer);
    errorcode = 0;
    now_time = 0;
    time_out = 0;
}

int16_t wait_for_busy_low() {
    outportb(ide_drv_sel, drive_sel);
    start_wait(kBusyTimeOut);
    for (;;) {
        if (!(inportb(ide_status) & kStatusBsy)) return 1;
        if (wait_expired()) return 0;
    }
}

int16_t wait_for_drq(WORD drqbit) {
    BYTE expected = drqbit == 1 ? kStatusDrq : 0;
    start_wait(kDrqTimeOut);
    for (;;) {
        if ((inportb(ide_status) & kStatusDrq) == expected) return 1;
        if (wait_expired()) return 0;
    }
}

// An interrupt the registers do not confirm is dropped and the wait goes on
// to its deadline: the phase's own interrupt is still to come.
int16_t wait_for_int_or_drq(float INT_TIME_OUT) {
    enable_ide_irq();
    start_wait(INT_TIME_OUT);
    for (;;) {
        if (inportb(ide_status) & kStatusDrq) {
            disable_ide_irq();
            return 2;
        }
        if (interrupt_captured() && registers_show_packet_request()) {
            disable_ide_irq();
            return 1;
        }
        if (wait_expired()) {
            disable_ide_irq();
            return 0;
        }
    }
}

// The drive's registers end the wait, with or without an interrupt: the
// awaited one may never come as an edge of its own (a request still held
// from before keeps the line up; one that came while the capture was
// disarming went to the old handler), and one that does come proves
// nothing (see above). The captured flag is taken on every pass, so that
// an interrupt of this wait does not stay behind for the next.
int16_t wait_for_int(float INT_TIME_OUT) {
    enable_ide_irq();
    start_wait(INT_TIME_OUT);
    for (;;) {
        interrupt_captured();
        if (registers_show_data_or_end()) {
            disable_ide_irq();
            return 1;
        }
        if (wait_expired()) {
            disable_ide_irq();
            return 0;
        }
    }
}

void write_task_files() {
    for (int i = 0; i < 4; ++i) ide_io_buffer[i] = 0;
    ide_io_buffer[4] = static_cast<BYTE>(byte_count_save & 0xFF);
    ide_io_buffer[5] = static_cast<BYTE>((byte_count_save >> 8) & 0xFF);
    ide_io_buffer[6] = drive_sel;
    ide_io_buffer[7] = kCmdPacket;
    outportb(ide_byte_cnt, ide_io_buffer[4]);
    outportb(ide_byte_cnt_hi, ide_io_buffer[5]);
    outportb(ide_drv_sel, ide_io_buffer[6]);
    outportb(ide_status, ide_io_buffer[7]);
}

int16_t comen() {
    if (!wait_for_busy_low()) return 0;
    if (!wait_for_drq(0)) return 0;
    write_task_files();
    int16_t result = wait_for_int_or_drq(kPacketTimeOut);
    if (result == 0) return 0;
    if (result == 1 && inportb(int_reason_reg) != kReasonPacket) return 0;
    for (int k = 0; k < 6; ++k)
        outport(ide_data_reg, static_cast<WORD>(com[2 * k] | (com[2 * k + 1] << 8)));
    return 1;
}

BYTE GetStatus() {
    BYTE status = inportb(ide_status);
    BYTE reason = inportb(int_reason_reg);
    if (reason == kReasonStatus && !(status & kStatusErr)) return 1;
    errorcode = inportb(ide_error);
    return 0;
}

// Data beyond the receive area is read from the drive, so that the command
// runs to its end, and dropped.
BYTE GetTransferData() {
    DWORD total = 0;
    receive_stored = 0;
    for (int blocks = 0;; ++blocks) {
        if (!wait_for_int(kDataTimeOut)) return 0;
        inportb(ide_status);  // acknowledges the drive's interrupt
        BYTE status = inportb(ide_status);
        if (!(status & kStatusDrq)) {
            // Only a command that ends well may lower the limit: the drives
            // after a failed one would inherit a count that says nothing.
            if (!GetStatus()) return 0;
            if (total < byte_count_save) byte_count_save = total;
            return 1;
        }
        if (inportb(int_reason_reg) != kReasonDataIn) return 0;
        if (inportb(ide_status) & kStatusErr) return 0;
        if (blocks == kMaxDataBlocks) return 0;
        WORD high = inportb(ide_byte_cnt_hi);
        WORD low = inportb(ide_byte_cnt);
        WORD count = static_cast<WORD>(high * 256 + low);
        for (WORD word = 0; word < count / 2; ++word) {
            WORD data = inport(ide_data_reg);
            if (receive_stored + 2u <= sizeof receive_mem) {
                receive_mem[receive_stored] = static_cast<BYTE>(data & 0xFF);
                receive_mem[receive_stored + 1] = static_cast<BYTE>(data >> 8);
                receive_stored = static_cast<WORD>(receive_stored + 2);
            }
        }
        total += count;
        delay(kSettleMs);  // the drive may still show the block just read
    }
}

int16_t send_atapi_cmd() {
    if (!comen()) return 0;
    return GetTransferData() ? 1 : 0;
}

}  // namespace cdrw

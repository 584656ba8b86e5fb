// Drive discovery: the presence test and an INQUIRY at each of the four IDE
// positions, with a progress line and spinner per channel, filling the
// drive inventory.
#include <cstring>

#include "driver/shared.h"
#include "getver/getver.h"

namespace cdrw {

int16_t xpos, ypos, nextstep;

namespace {

constexpr WORD kSpinner[4] = {'\\', '|', '/', '-'};
constexpr int kPresenceTries = 5;
constexpr unsigned kPresencePauseMs = 50;
constexpr unsigned kResetSettleMs = 1;
constexpr BYTE kInquiry = 0x12;
constexpr BYTE kInquiryLength = 38;
constexpr int kModelOffset = 8;
constexpr int kModelLength = 24;
constexpr int kRevisionOffset = 32;

// strncpy as the DOS library has it: up to `length` bytes, stopping after a
// zero byte and filling the rest with zeros; no terminator is added.
void bounded_copy(char* destination, const BYTE* source, std::size_t length) {
    std::size_t i = 0;
    for (; i < length && source[i] != 0; ++i) destination[i] = static_cast<char>(source[i]);
    for (; i < length; ++i) destination[i] = 0;
}

bool drive_present() {
    outportb(ide_drv_sel, drive_sel);
    outportb(ide_status, kCmdDeviceReset);
    // A drive may take a while to show the reset at all (ATA allows it 400
    // ns): until then its registers read as before, an old signature passes
    // for the new one and its status says it is not busy.
    delay(kResetSettleMs);
    for (int attempt = 0; attempt < kPresenceTries; ++attempt) {
        if (inportb(ide_byte_cnt_hi) == kSignatureHigh && inportb(ide_byte_cnt) == kSignatureLow) return true;
        delay(kPresencePauseMs);
        ShowStatics(0);
    }
    return false;
}

void record_drive(Drives& drive, int position) {
    drive.drive_num = static_cast<BYTE>(position);
    // A limit too small to reach the revision leaves the revision empty.
    WORD limit = static_cast<WORD>(byte_count_save & 0xFFFF);
    if (limit > kRevisionOffset) {
        std::size_t revision_length = static_cast<std::size_t>(limit - kRevisionOffset);
        if (revision_length > sizeof drive.firmware_version) revision_length = sizeof drive.firmware_version;
        bounded_copy(drive.firmware_version, receive_mem + kRevisionOffset, revision_length);
    }
    // The model name takes only bytes that this reply stored: the limit says
    // nothing of them (a reply in blocks below it arrives whole, an odd last
    // byte is never read), and what lies beyond is an earlier drive's.
    std::size_t model_length = kModelLength;
    if (receive_stored < kModelOffset + kModelLength)
        model_length = receive_stored > kModelOffset ? static_cast<std::size_t>(receive_stored - kModelOffset) : 0;
    bounded_copy(drive.model_name, receive_mem + kModelOffset, model_length);
}

}  // namespace

void reset_getver_state() {
    reset_irq_capture_state();
    reset_packet_state();
    ide_data_reg = ide_error = int_reason_reg = ide_byte_cnt = ide_byte_cnt_hi = ide_drv_sel = ide_status = 0;
    ide_alt_6 = ide_alt_7 = 0;
    drive_sel = 0;
    xpos = ypos = nextstep = 0;
}

void ShowStatics(int16_t firsttime) {
    WORD bar[4];
    std::memcpy(bar, kSpinner, sizeof bar);
    if (firsttime) {
        xpos = static_cast<int16_t>(wherex());
        ypos = static_cast<int16_t>(wherey());
        nextstep = 0;
    }
    gotoxy(xpos, ypos);
    printf(" %c", bar[nextstep]);
    if (++nextstep > 3) nextstep = 0;
}

int16_t find_drives() {
    std::memset(found_drive, 0, sizeof found_drive);
    std::memset(com, 0, sizeof com);
    com[0] = kInquiry;
    com[4] = kInquiryLength;
    byte_count_save = kInquiryLength;
    int16_t count = 0;

    for (int position = 0; position < 4; ++position) {
        if (position % 2 == 0) {
            if (position == 2) {
                gotoxy(xpos, ypos);
                printf(" ok.");
            }
            printf("\nCheck IDE #%d", position / 2 + 1);
            ShowStatics(1);
        }
        drive_sel = static_cast<BYTE>(search_var[position].ms_port & 0xFF);
        set_all_port_value(search_var[position].ps_port);
        if (!drive_present()) continue;

        trap_irq();
        receive_mem[36] = ' ';
        found_drive[count].firmware_version[4] = ' ';
        if (send_atapi_cmd() == 1) {
            record_drive(found_drive[count], position);
            ++count;
        }
    }
    gotoxy(xpos, ypos);
    printf(" ok.\n");
    return count;
}

void getver() {
    clrscr();
    save_org_mask();
    printf("Detecting CD-ROM drives (Check 2 IDE cables, 4 ports)");
    if (find_drives() == 0) {
        printf("No CD-ROM drive are detected.\n");
        endproc();
    }
}

}  // namespace cdrw

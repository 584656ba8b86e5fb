// The drive choice: discovery, the list, the operator's number, and the
// firmware-revision match that accepts or refuses the chosen drive.
#include <cctype>
#include <cstring>

#include "driver/driver.h"
#include "getver/getver.h"
#include "image/image.h"

namespace cdrw {

char firmware[12];
int16_t NeedFlashDrive;
BYTE CurrentFlashDrive;

void reset_choice_state() {
    std::memset(firmware, 0, sizeof firmware);
    NeedFlashDrive = 0;
    CurrentFlashDrive = 0;
}

namespace {

// Characters 0, 1 and 3 of a revision are compared with these pattern bytes.
constexpr int kComparedCharacters[3] = {0, 1, 3};

bool listed(const Drives& drive) { return drive.model_name[0] != '\0'; }

void refuse_choice() {
    printf("Your choice is not in the above list. Thanks your using. \n");
    ShowBootMsg();
}

// The rest of the answer line goes with the answer, so a repeated cycle's
// prompt starts on a fresh line of input.
void discard_answer_line() {
    for (int c = getchar(); c != '\n' && c != -1; c = getchar()) {
    }
}

}  // namespace

bool revision_fits(const char* revision) {
    std::size_t length = std::strlen(revision);
    for (int i = 0; i < 3; ++i) {
        std::size_t at = static_cast<std::size_t>(kComparedCharacters[i]);
        char have = at < length ? revision[at] : '\0';
        char want = static_cast<char>(image_bank(1)[kPatternOffsets[i]]);
        if (std::tolower(static_cast<unsigned char>(have)) != std::tolower(static_cast<unsigned char>(want)))
            return false;
    }
    return true;
}

BYTE fgChkUsage(int16_t iArgc) {
    if (FlashAnotherDrive == 1) {
        dFLPos = 0;
        dFLen = 0;
    }
    if (iArgc < 1 || iArgc > kMaxArguments) return 0;

    getver();

    int16_t listed_count = 0;
    int16_t fitting_count = 0;
    for (const Drives& drive : found_drive) {
        if (listed(drive)) ++listed_count;
        if (revision_fits(drive.firmware_version)) ++fitting_count;
    }
    VornDriveCnt = fitting_count;
    if (fitting_count >= 2) FlashAnotherDrive = 1;

    if (listed_count == 0) {
        ShowBootMsg();
        return 0;
    }

    printf("In this system, there are %d drives on IDE port \n", listed_count);
    printf("This firmware for upgrade only support firmware version is %c%c*%c. \n\n",
           std::toupper(image_bank(1)[kPatternOffsets[0]]), std::toupper(image_bank(1)[kPatternOffsets[1]]),
           std::toupper(image_bank(1)[kPatternOffsets[2]]));
    // Listed entries are numbered 1, 2, ... in order, skipping entries without
    // a model name, so the number printed is the answer that chooses it.
    int16_t number = 0;
    for (const Drives& drive : found_drive)
        if (listed(drive))
            printf("[%d] : %s ( firmware versin : %s ) \n", ++number, drive.model_name, drive.firmware_version);

    printf("\nPlease slect one dirve for upgrade ( q : quit ) : ");
    int read = scanf_d(&NeedFlashDrive);
    if (read == 1) discard_answer_line();
    if (read != 1 || NeedFlashDrive < 1 || NeedFlashDrive > listed_count) {
        refuse_choice();
        return 0;
    }

    // The answer counts the same entries as the list above, those with a
    // model name: an entry without one can never be chosen.
    const Drives* chosen = nullptr;
    int16_t count = 0;
    for (const Drives& drive : found_drive) {
        if (listed(drive) && ++count == NeedFlashDrive) {
            chosen = &drive;
            break;
        }
    }
    if (!chosen) {
        refuse_choice();
        return 0;
    }
    std::memcpy(firmware, chosen->firmware_version, sizeof firmware);
    CurrentFlashDrive = chosen->drive_num;

    // The position table of discovery, which numbered the drive.
    _wPort = search_var[CurrentFlashDrive & 3].ps_port;
    _bMSSel = static_cast<BYTE>(search_var[CurrentFlashDrive & 3].ms_port & 0xFF);

    if (revision_fits(firmware)) {
        _dStartAddr = 0;
        _bFileCnt = 1;
        return 1;
    }
    printf("The Firmware Version is different. Please use the same model firmware\n");
    ShowBootMsg();
    return 0;
}

}  // namespace cdrw

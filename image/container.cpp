// The container of the embedded image: a payload is measured by scanning
// for the trailer text behind it, and copied byte by byte.
#include "image/image.h"

namespace cdrw {

namespace {

constexpr int32_t kScanLimit = 32778;  // trailer positions looked at: 0 to 32777

const unsigned char* const kBuiltInBanks[8] = {DataArray1, DataArray2, DataArray3, DataArray4,
                                               DataArray5, DataArray6, DataArray7, DataArray8};

// The banks a run uses: the built-in ones, or those of a firmware file.
const unsigned char* banks_in_use[8] = {DataArray1, DataArray2, DataArray3, DataArray4,
                                        DataArray5, DataArray6, DataArray7, DataArray8};

}  // namespace

void use_image_banks(const unsigned char* const banks[8]) {
    for (int i = 0; i < 8; ++i) banks_in_use[i] = banks ? banks[i] : kBuiltInBanks[i];
}

const unsigned char* image_bank(int bank) { return banks_in_use[bank - 1]; }

int32_t StringLength(const unsigned char* string) {
    for (int32_t i = 0; i < kScanLimit; ++i)
        if (string[i] == 'A' && string[i + 1] == 'Q' && string[i + 2] == 'A' && string[i + 3] == 'Q' &&
            string[i + 4] == 'A')
            return i;
    return string[0] == 'D' ? 0 : kScanLimit;
}

void StringCopy(unsigned char* Dis, const unsigned char* source, DWORD length) {
    for (DWORD i = 0; i < length; ++i) Dis[i] = source[i];
}

const unsigned char* payload_start(int bank) {
    return banks_in_use[bank - 1] + (bank == 1 ? kBank1PayloadStart : kBankPayloadStart);
}

}  // namespace cdrw

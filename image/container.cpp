// The container of the embedded image: a payload is measured by scanning
// for the trailer text behind it, and copied byte by byte.
#include "image/image.h"

namespace cdrw {

namespace {

constexpr int32_t kScanLimit = 32778;  // trailer positions looked at: 0 to 32777

const unsigned char* const kBanks[8] = {DataArray1, DataArray2, DataArray3, DataArray4,
                                        DataArray5, DataArray6, DataArray7, DataArray8};

}  // namespace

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
    return kBanks[bank - 1] + (bank == 1 ? kBank1PayloadStart : kBankPayloadStart);
}

}  // namespace cdrw

// The embedded firmware image and its staging into write buffers.
#pragma once

#include "image/release.h"
#include "platform/dos.h"
#include "platform/types.h"

namespace cdrw {

// The bank layout is the release file's (image/release.h).
constexpr DWORD kBankSize = release::kPayloadSize;           // 32768: one bank's firmware
constexpr DWORD kBank1Length = release::kBank1Size;          // 32829
constexpr DWORD kBankLength = release::kBankSize;            // 32804
constexpr DWORD kBank1PayloadStart = release::payload_offset(1);  // 39
constexpr DWORD kBankPayloadStart = release::kHeaderSize;    // 30
constexpr int kWriteBufferSlots = 4;

// The eight banks, generated at build time from the firmware release.
extern const unsigned char DataArray1[kBank1Length];
extern const unsigned char DataArray2[kBankLength];
extern const unsigned char DataArray3[kBankLength];
extern const unsigned char DataArray4[kBankLength];
extern const unsigned char DataArray5[kBankLength];
extern const unsigned char DataArray6[kBankLength];
extern const unsigned char DataArray7[kBankLength];
extern const unsigned char DataArray8[kBankLength];

// Container (container.cpp).
// The banks in use, 1 to 8: the built-in DataArray1 to DataArray8 unless
// use_image_banks put those of a firmware file in their place (nullptr: the
// built-in ones again). The banks handed over must outlive every run.
const unsigned char* image_bank(int bank);
void use_image_banks(const unsigned char* const banks[8]);
int32_t StringLength(const unsigned char* string);
void StringCopy(unsigned char* Dis, const unsigned char* source, DWORD length);
// The payload start of bank 1 to 8.
const unsigned char* payload_start(int bank);
// Revision pattern bytes: offsets 3, 0 and 5 of the first bank.
using release::kPatternOffsets;

// Staging (staging.cpp).
extern BYTE* _ppbWBuf[kWriteBufferSlots];
extern BYTE _bWBank;
extern WORD _wWIdx;
extern DWORD dFLPos;
extern int32_t dFLen;
extern DWORD _dISize;

int16_t iReadFile();
void release_write_buffers();

void reset_image_state();

}  // namespace cdrw

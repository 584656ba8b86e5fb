// The release file and the built-in banks are one container.
#include <gtest/gtest.h>

#include <vector>

#include "image/image.h"
#include "image/release.h"
#include "tests/support/scenario.h"

namespace {

namespace release = cdrw::release;

TEST(ReleaseFile, PackingGivesTheBuiltInBanksByteForByte) {
    std::string problem;
    std::vector<std::uint8_t> packed = release::pack(scenario::packed_firmware(), CDRW_REVISION_PREFIX, problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(packed.size(), release::kFileSize);
    const unsigned char* banks[8] = {cdrw::DataArray1, cdrw::DataArray2, cdrw::DataArray3, cdrw::DataArray4,
                                     cdrw::DataArray5, cdrw::DataArray6, cdrw::DataArray7, cdrw::DataArray8};
    for (int bank = 1; bank <= 8; ++bank) {
        SCOPED_TRACE(bank);
        std::vector<std::uint8_t> built_in(banks[bank - 1], banks[bank - 1] + release::bank_size(bank));
        std::vector<std::uint8_t> in_file(packed.begin() + static_cast<long>(release::bank_offset(bank)),
                                          packed.begin() + static_cast<long>(release::bank_offset(bank) + release::bank_size(bank)));
        EXPECT_EQ(in_file, built_in);
    }
    EXPECT_EQ(release::release_problem(packed), "");
    EXPECT_EQ(release::firmware_of(packed), scenario::packed_firmware());
}

TEST(ReleaseFile, TheProgramMeasuresAndReadsTheBanksOfAFileInUse) {
    std::string problem;
    std::vector<std::uint8_t> firmware(release::kFirmwareSize);
    for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 7 + (i >> 15));
    std::vector<std::uint8_t> packed = release::pack(firmware, ".8/D1A8 8", problem);
    ASSERT_EQ(problem, "");
    const unsigned char* banks[8];
    for (int bank = 1; bank <= 8; ++bank) banks[bank - 1] = packed.data() + release::bank_offset(bank);
    cdrw::use_image_banks(banks);
    EXPECT_EQ(cdrw::image_bank(1)[3], 'D');
    for (int bank = 1; bank <= 8; ++bank) {
        EXPECT_EQ(cdrw::StringLength(cdrw::payload_start(bank)), 32768);
        EXPECT_EQ(cdrw::payload_start(bank)[5], firmware[static_cast<std::size_t>(bank - 1) * 32768 + 5]);
    }
    cdrw::use_image_banks(nullptr);
    EXPECT_EQ(cdrw::payload_start(2), cdrw::DataArray2 + 30);
}

}  // namespace

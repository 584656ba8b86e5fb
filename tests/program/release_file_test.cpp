// The release file and the built-in banks are one container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "image/release.h"
#include "harness/scenario.h"

namespace {

namespace release = cdrw::release;

// Packs the firmware, compares each bank of the result with the array built into the program, then
// sends the file through the reading side: no problem may be found, and the same firmware must
// come out. A layout change made in pack or in firmware_of alone fails here.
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
    // 32768 times 7 is a multiple of 256, so i * 7 alone would give every bank the same bytes;
    // adding i >> 15, the bank index, makes them differ. Byte 5 is 35 in bank 1, 36 in bank 2 and
    // 37 in bank 3, so a bank read from the wrong place shows.
    for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 7 + (i >> 15));
    std::vector<std::uint8_t> packed = release::pack(firmware, ".8/D1A8 8", problem);
    ASSERT_EQ(problem, "");
    const unsigned char* banks[8];
    for (int bank = 1; bank <= 8; ++bank) banks[bank - 1] = packed.data() + release::bank_offset(bank);
    cdrw::use_image_banks(banks);
    EXPECT_EQ(cdrw::image_bank(1)[3], 'D');
    for (int bank = 1; bank <= 8; ++bank) {
        // The pattern contains zero bytes, beginning with firmware byte 0, so the full 32768 is
        // expected even where a count up to the first zero would stop early.
        EXPECT_EQ(cdrw::StringLength(cdrw::payload_start(bank)), 32768);
        EXPECT_EQ(cdrw::payload_start(bank)[5], firmware[static_cast<std::size_t>(bank - 1) * 32768 + 5]);
    }
    // The banks in use are program-wide state and point into `packed`, which dies with this test.
    // Going back to the built-in ones keeps later tests off freed memory.
    cdrw::use_image_banks(nullptr);
    EXPECT_EQ(cdrw::payload_start(2), cdrw::DataArray2 + 30);
}

// A byte changed after packing, anywhere, is found by the digest field
// behind the banks, and the checks say which field failed.
TEST(ReleaseFile, AChangedOrCutFileIsRefusedByItsDigestField) {
    std::string problem;
    const std::vector<std::uint8_t> good = release::pack(scenario::packed_firmware(), CDRW_REVISION_PREFIX, problem);
    ASSERT_EQ(problem, "");
    // Works on a copy, so one case's change never reaches the next.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto flipped = [&](std::size_t at) { return changed(at, static_cast<std::uint8_t>(good[at] ^ 0x01)); };
    const std::vector<std::uint8_t> older(good.begin(), good.begin() + static_cast<long>(release::kBanksSize));
    // The digest field is 8 bytes of tag and 32 of digest. The digest covers the banks and the
    // tag: 262457 + 8 = 262465, which is also where it starts, and 262465 + 32 gives the file size
    // 262497.
    const std::string mismatch = "the SHA-256 stored at file offset 262465 is not that of the 262465 bytes before it";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string problem;  // empty: accepted
    };
    const Case cases[] = {
        {"good", good, ""},
        {"payload_byte", flipped(100000), mismatch},
        // Still printable, but the revisions it fits are others.
        {"prefix_byte", changed(3, 'D'), mismatch},
        {"digest_byte", flipped(release::kFileSize - 1), mismatch},
        {"digest_tag", flipped(release::kBanksSize + 2), "the digest field at file offset 262457 does not begin with \"SHA-256:\""},
        {"digest_cut_short", std::vector<std::uint8_t>(good.begin(), good.end() - 1),
         "the file is 262496 bytes: the digest field behind the banks is cut short (it holds 39 of its 40 bytes)"},
        {"no_digest_field", older, "the file is 262457 bytes: the eight banks with no digest field behind them"},
        {"a_byte_more", [&] { auto b = good; b.push_back(0); return b; }(),
         "the file is 262498 bytes; a release file is exactly 262497"},
        // Sealed again after the change: the bank checks still stand behind the digest.
        {"header_changed_and_sealed", [&] {
             std::vector<std::uint8_t> bytes = changed(release::bank_offset(5) + 1, 'X');
             // Without the new seal the digest mismatch would be reported first and the header
             // check never seen.
             release::seal(bytes);
             return bytes;
         }(), "bank 5: the header field at file offset 131241 is not \"VORN CD-RW UPGRADE\" with 12 zero bytes "
              "(flash 0x20000 to 0x27FFF, the window the screen ends with \"Bank2 Ok!\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string found = release::release_problem(c.bytes);
        if (c.problem.empty()) {
            EXPECT_EQ(found, "");
        } else {
            // Only the beginning has to match, so a message may go on after the expected part. An
            // empty expectation would match any text at position 0, which is why accepted files
            // are compared separately above.
            EXPECT_EQ(found.find(c.problem), 0u) << found;
        }
    }
    // What a published digest of the whole file can let in: the banks of an
    // older file pass their own checks.
    EXPECT_EQ(release::banks_problem(older), "");
    EXPECT_NE(release::banks_problem(changed(release::bank_offset(8) + 1, 'X')), "");
}

}  // namespace

// The embedded image: bank layout, payload measurement by the trailer scan,
// and the revision pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"
#include "harness/scenario.h"

namespace {

using cdrw::StringLength;

TEST(ImageBanks, HoldTheReleaseInTheirContainers) {
    const std::vector<std::uint8_t>& firmware = scenario::packed_firmware();
    ASSERT_EQ(firmware.size(), 262144u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cdrw::DataArray1), 9), CDRW_REVISION_PREFIX);
    std::int32_t total = 0;
    for (int bank = 1; bank <= 8; ++bank) {
        SCOPED_TRACE(bank);
        // Banks count from 1, so bank b is compared with the release from (b - 1) * 32768 on; bank
        // 8 covers bytes 229376 to 262143.
        const unsigned char* payload = cdrw::payload_start(bank);
        // The container's text starts 30 bytes before the payload and is read as a C string, so a
        // zero byte has to follow its 18 characters.
        const unsigned char* header = payload - 30;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header)), "VORN CD-RW UPGRADE");
        EXPECT_EQ(std::memcmp(payload, firmware.data() + (bank - 1) * 32768, 32768), 0);
        EXPECT_EQ(std::memcmp(payload + 32768, "AQAQA", 6), 0);  // the trailer and its zero byte
        // StringLength is given no size. It arrives at 32768 because the trailer stands directly
        // behind the payload; the same five letters inside a payload would end the count early.
        std::int32_t length = StringLength(payload);
        EXPECT_EQ(length, 32768);
        total += length;
    }
    EXPECT_EQ(total, 262144);
}

// A scan area a little longer than the scan reads (bytes 0 to 32781), with text at `at`.
std::vector<unsigned char> area(const std::string& text, std::size_t at = 0, unsigned char fill = 'x') {
    std::vector<unsigned char> bytes(32790, fill);
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return bytes;
}

TEST(StringLength, FindsTheFirstTrailer) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::int32_t expected;
    };
    // In almost_a_trailer the text at 100 breaks off at its B and the real trailer starts five
    // bytes on, at 105. The last start tried is 32777, whose five bytes end at 32781. With no
    // trailer found the result is 32778, or 0 if the first byte is D.
    const Case cases[] = {
        {"trailer_at_once", area("AQAQA"), 0},
        {"almost_a_trailer", area("AQAQBAQAQA", 100), 105},
        {"broken_by_zero", area(std::string("AQ\0QAAQAQA", 10), 7), 12},
        {"overlapping_trailers", area("AQAQAQA", 50), 50},
        {"payload_holding_the_text", area("AQAQA", 1234), 1234},
        {"no_trailer", area(""), 32778},
        {"no_trailer_starting_with_D", area("D"), 0},
        {"last_position_scanned", area("AQAQA", 32777), 32777},
        {"past_the_scan", area("AQAQA", 32778), 32778},
    };
    for (const Case& c : cases) EXPECT_EQ(StringLength(c.bytes.data()), c.expected) << c.name;
}

TEST(StringCopy, CopiesExactlyTheLengthGiven) {
    std::vector<unsigned char> source = area("payload");
    std::vector<unsigned char> buffer(40, 0xFF);
    cdrw::StringCopy(buffer.data(), source.data(), 0);
    EXPECT_EQ(buffer, std::vector<unsigned char>(40, 0xFF));
    cdrw::StringCopy(buffer.data(), source.data(), 7);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "payload");
    // No terminator is added: the byte behind the seven copied ones keeps its fill.
    EXPECT_EQ(buffer[7], 0xFF);
}

}  // namespace

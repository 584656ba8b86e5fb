// The build-time packer: what it accepts, what it refuses and why.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scenario.h"

namespace {

namespace fs = std::filesystem;

// Runs the packer on firmware images made in memory and checks its exit status, its messages and
// the files it writes. pack() puts the image into the output directory, calls the tool through the
// shell and returns status and text together; the tests then look for the generated bank sources
// beside the input. The fixture only names and removes the directory, since pack() creates it.
struct PackRun {
    int status;
    std::string output;
};

PackRun pack(const std::vector<std::uint8_t>& firmware, const std::string& prefix, const fs::path& outdir) {
    fs::create_directories(outdir);
    fs::path input = outdir / "release.bin";
    // The temporary stream is closed at the end of the statement, before the packer opens the
    // file.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(firmware.data()),
                                                  static_cast<std::streamsize>(firmware.size()));
    // The prefix is quoted because it can hold a blank; it must not hold a single quote itself.
    // Standard error joins the pipe, so refusals end up in the output.
    std::string command = std::string(CDRW_FWPACK) + " " + input.string() + " '" + prefix + "' " + outdir.string() + " 2>&1";
    PackRun outcome{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe)) outcome.output += chunk.data();
    // Called after the pipe has been read to its end; it waits for the packer and returns a wait
    // status to be decoded.
    int raw = pclose(pipe);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

class FirmwarePack : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("cdrw-fwpack-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FirmwarePack, PacksTheEightBanks) {
    PackRun outcome = pack(scenario::packed_firmware(), ".8/Y1W8 8", dir);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    for (int bank = 1; bank <= 8; ++bank) EXPECT_TRUE(fs::exists(dir / ("seg" + std::to_string(bank) + ".cpp")));
}

TEST_F(FirmwarePack, RefusesWhatWouldNotMeasureRight) {
    std::vector<std::uint8_t> good = scenario::packed_firmware();
    // Overwrites bytes in a copy of the good image, so the size stays right and the text is the
    // only flaw. The text must fit between the offset and the end.
    auto with_text = [&](std::size_t at, const std::string& text) {
        std::vector<std::uint8_t> bytes = good;
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> firmware;
        std::string prefix;
        std::string message;
    };
    // Banks are 32768 bytes: 2 * 32768 + 100 is offset 100 of bank 3. 5 * 32768 - 2 is offset
    // 32766 of bank 5, its last two bytes, where "AQ" forms the full text only together with the
    // start of the trailer that follows.
    const Case cases[] = {
        {"short_file", std::vector<std::uint8_t>(good.begin(), good.end() - 1), ".8/Y1W8 8", "262143 bytes"},
        {"long_file", [&] { auto b = good; b.push_back(0); return b; }(), ".8/Y1W8 8", "262145 bytes"},
        {"trailer_in_bank_3", with_text(2 * 32768 + 100, "AQAQA"), ".8/Y1W8 8",
         "bank 3 holds the trailer text \"AQAQA\" at payload offset 100"},
        {"payload_end_joins_the_trailer", with_text(5 * 32768 - 2, "AQ"), ".8/Y1W8 8",
         "bank 5 holds the trailer text \"AQAQA\" at payload offset 32766"},
        {"prefix_too_short", good, ".8/Y1W8", "must be exactly 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackRun outcome = pack(c.firmware, c.prefix, dir);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        // The cases share one directory, so a file left by one would fail the later ones too.
        EXPECT_FALSE(fs::exists(dir / "seg1.cpp"));
    }
}

}  // namespace

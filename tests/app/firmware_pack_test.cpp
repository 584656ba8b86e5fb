// The packer: what it accepts, what it refuses and why; and the release
// file's digest field, as fwpack writes and reads it and the updater checks it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/image_in_use.h"
#include "app/options.h"
#include "tests/support/host_run.h"
#include "harness/scenario.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs fwpack and the updater as child processes and holds their exit status and text against the
// bytes each was given. The bank tests send an image through pack(), which goes by way of a shell
// and merges both output streams. The ReleaseDigest tests use host_run instead, which keeps the
// two streams apart, and they put changed copies of one good release file through both programs.
// Expected digests are worked out here from the bytes in hand, while file offsets are written out
// as numbers, so a change of layout fails these tests. The option test alone stays in process and
// calls the parser directly.
struct PackRun {
    int status;
    std::string output;
};

// Writes the image into outdir, runs fwpack on it there and returns the exit status with
// everything it printed. The directory is created first because the input file and the generated
// sources both go into it.
PackRun pack(const std::vector<std::uint8_t>& firmware, const std::string& prefix, const fs::path& outdir) {
    fs::create_directories(outdir);
    fs::path input = outdir / "release.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // fwpack opens the file.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(firmware.data()),
                                                  static_cast<std::streamsize>(firmware.size()));
    // The prefix holds a space and needs the quotes to stay one argument. With 2>&1 the refusals
    // on the error stream reach the pipe as well.
    std::string command = std::string(CDRW_FWPACK) + " " + input.string() + " '" + prefix + "' " + outdir.string() + " 2>&1";
    PackRun outcome{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe)) outcome.output += chunk.data();
    int raw = pclose(pipe);
    // An exit code exists only when the program ended by itself; a signal leaves -1, which matches
    // no status the tests expect.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

class FirmwarePack : public ::testing::Test {
protected:
    // Process id and test name together keep tests that run at the same time out of each other's
    // directory. The path is only named here; pack() creates it.
    fs::path dir = fs::temp_directory_path() / ("cdrw-fwpack-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FirmwarePack, PacksTheEightBanks) {
    PackRun outcome = pack(scenario::packed_firmware(), ".8/Y1W8 8", dir);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    for (int bank = 1; bank <= 8; ++bank) EXPECT_TRUE(fs::exists(dir / ("seg" + std::to_string(bank) + ".cpp")));
}

// All cases share one directory. That works because a refused image must leave no seg1.cpp, so a
// case that packed by mistake would also show up in the cases after it.
TEST_F(FirmwarePack, RefusesWhatWouldNotMeasureRight) {
    std::vector<std::uint8_t> good = scenario::packed_firmware();
    // Overwrites bytes in a copy, so the length stays right and only the planted text can be the
    // reason for a refusal. The text must fit between the offset and the end of the image.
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
    // A full image is 8 * 32768 = 262144 bytes, so the first two cases are one byte off either
    // way. Bank n starts at (n - 1) * 32768: the text at 3 * 32768 + 5 = 98309 is bank 4, payload
    // offset 5. In the joining case only "AQ" lies in the payload, at 32766 and 32767, and the
    // trailer that follows completes the text, so a search of the payload alone would not find it.
    const Case cases[] = {
        {"short_file", std::vector<std::uint8_t>(good.begin(), good.end() - 1), ".8/Y1W8 8", "262143 bytes"},
        {"long_file", [&] { auto b = good; b.push_back(0); return b; }(), ".8/Y1W8 8", "262145 bytes"},
        {"trailer_in_bank_3", with_text(2 * 32768 + 100, "AQAQA"), ".8/Y1W8 8",
         "bank 3 holds the trailer text \"AQAQA\" at payload offset 100"},
        {"payload_end_joins_the_trailer", with_text(5 * 32768 - 2, "AQ"), ".8/Y1W8 8",
         "bank 5 holds the trailer text \"AQAQA\" at payload offset 32766"},
        {"prefix_too_short", good, ".8/Y1W8", "must be exactly 9"},
        // Named as the screen names the window the bank is written in.
        {"trailer_in_bank_4", with_text(3 * 32768 + 5, "AQAQA"), ".8/Y1W8 8",
         "bank 4 holds the trailer text \"AQAQA\" at payload offset 5 (firmware offset 98309; flash 0x18000 to "
         "0x1FFFF, the window the screen ends with \"Bank1 Ok!\")"},
        {"trailer_in_bank_8", with_text(7 * 32768, "AQAQA"), ".8/Y1W8 8",
         "bank 8 holds the trailer text \"AQAQA\" at payload offset 0 (firmware offset 229376; flash 0x38000 to "
         "0x3FFFF, the last window, which the screen ends with \"Finished!\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackRun outcome = pack(c.firmware, c.prefix, dir);
        EXPECT_EQ(outcome.status, 2);  // bad input, as the updater's own
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        // The refusal has to come before the first bank is written, or a half-made set of sources
        // would be left behind.
        EXPECT_FALSE(fs::exists(dir / "seg1.cpp"));
    }
}

using host_run::bytes_of;
using host_run::Outcome;
using host_run::slurp;
using host_run::write_bytes;

// The tests only read this file; every changed copy is made in memory and written to the scratch
// directory.
const std::string kBuildsRelease = CDRW_RELEASE_FILE;

class ReleaseDigest : public ScratchDirTest {
protected:
    ReleaseDigest() : ScratchDirTest("cdrw-release-digest-") {}
    // Arguments go as a list, so a prefix with a space needs no quoting here.
    Outcome run(const std::string& program, const std::vector<std::string>& args) {
        return host_run::run(program, args, dir);
    }
};

// Packs with a D prefix rather than the Y of the build's own release file, so the revision pattern
// printed must come from the prefix given.
TEST_F(ReleaseDigest, FwpackSaysWhatItPackedAndTheDigestToPublish) {
    fs::path file = dir / "d.bin";
    Outcome packed = run(CDRW_FWPACK, {"--release", CDRW_PACKED_FIRMWARE, ".8/D1A8 8", file.string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_NE(packed.out.find("for revisions D.*A (prefix \".8/D1A8 8\")"), std::string::npos) << packed.out;
    // Two digests are printed and must not be mixed up: this one covers the raw firmware image,
    // the next one the finished file with its headers, trailers and digest field.
    EXPECT_NE(packed.out.find("firmware SHA-256 " + app::sha256_hex(scenario::packed_firmware()) + "\n"),
              std::string::npos)
        << packed.out;
    EXPECT_NE(packed.out.find("file SHA-256 " + app::sha256_hex(bytes_of(file)) + " "), std::string::npos) << packed.out;

    // The banks stand where they always stood; the digest field follows them.
    std::vector<std::uint8_t> bytes = bytes_of(file);
    // Bank 1 takes 32829 bytes and the other seven 32804 each, together 262457. The digest field
    // adds 40: the 8 characters of its label and 32 bytes of digest.
    ASSERT_EQ(bytes.size(), 262497u);
    EXPECT_EQ(std::string(bytes.begin() + 262457, bytes.begin() + 262465), "SHA-256:");
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 39, bytes.begin() + 39 + 32768),
              std::vector<std::uint8_t>(scenario::packed_firmware().begin(), scenario::packed_firmware().begin() + 32768));

    // Without a prefix and an output file the command line is incomplete, which ends with the same
    // status 2 as an input that cannot be opened.
    Outcome usage = run(CDRW_FWPACK, {"--release", CDRW_PACKED_FIRMWARE});
    EXPECT_EQ(usage.status, 2);
    Outcome missing = run(CDRW_FWPACK, {"--release", (dir / "none.bin").string(), ".8/D1A8 8", file.string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("none.bin: cannot open the firmware file"), std::string::npos) << missing.err;
}

// Each file goes to the updater (--image, with the published digest when the
// case has one) and to fwpack --info.
TEST_F(ReleaseDigest, AChangedFileIsRefusedBeforeAnythingRuns) {
    const std::vector<std::uint8_t> good = bytes_of(kBuildsRelease);
    ASSERT_EQ(good.size(), 262497u);
    // Flips one bit and keeps the length, so no size check can catch the change and only the
    // digest does.
    auto flipped = [&](std::size_t at) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] ^= 0x01;
        return bytes;
    };
    // The banks without the 40 bytes behind them, as a file that carries no digest field.
    const std::vector<std::uint8_t> older(good.begin(), good.begin() + 262457);
    auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        return text;
    };
    // The stored digest covers the banks and the label before it, 262457 + 8 = 262465 bytes, but
    // not itself.
    const std::string mismatch = "the SHA-256 stored at file offset 262465 is not that of the 262465 bytes before it";
    // The updater and fwpack --info get separate expectations because they can differ on the same
    // file: a published digest makes up for a missing field in the updater, while --info is never
    // given one.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string published;  // --image-sha256, none when empty
        std::string refusal;    // the updater's one line holds this; empty: it runs
        bool info_passes;       // fwpack --info ends with status 0
    };
    // Offset 100000 lies in bank 4, whose payload starts at 98467. Byte 3 is the revision letter
    // of the prefix, which stands at the very start of the file. The digest byte is at 262490,
    // inside the range 262465 to 262496. Cutting 20 bytes leaves the label and 12 digest bytes,
    // the 20 of 40 in the message. With the wrong published digest the file itself is intact, so
    // --info still passes.
    const Case cases[] = {
        {"good", good, "", "", true},
        {"good_with_its_published_digest", good, upper(app::sha256_hex(good)), "", true},
        {"payload_byte", flipped(100000), "", mismatch, false},
        {"prefix_byte", [&] { auto b = good; b[3] = 'D'; return b; }(), "", mismatch, false},
        {"digest_byte", flipped(262497 - 7), "", mismatch, false},
        {"digest_cut_short", std::vector<std::uint8_t>(good.begin(), good.end() - 20), "",
         "the digest field behind the banks is cut short (it holds 20 of its 40 bytes)", false},
        {"no_digest_field", older, "", "the file has no digest field", false},
        {"no_digest_field_with_its_published_digest", older, app::sha256_hex(older), "", false},
        {"wrong_published_digest", good, app::sha256_hex(older),
         "has the SHA-256 " + app::sha256_hex(good) + ", not the published " + app::sha256_hex(older), true},
        // The published digest is of the file as it stands; a changed file fails it first.
        {"payload_byte_with_the_good_files_digest", flipped(100000), app::sha256_hex(good),
         "not the published " + app::sha256_hex(good), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "release.bin";
        write_bytes(file, c.bytes);
        // Kept apart from the other arguments because the --version run below takes the same image
        // options again.
        std::vector<std::string> image = {"--image", file.string()};
        if (!c.published.empty()) image.insert(image.end(), {"--image-sha256", c.published});

        // The q answers the drive prompt with quit, so an accepted image ends the run without a
        // drive being chosen.
        std::vector<std::string> args = {"--keys", "q\\r", "--report", (dir / "report.json").string()};
        args.insert(args.end(), image.begin(), image.end());
        // A report left by the case before would satisfy the checks of an accepted file and break
        // the one that a refused file writes none.
        fs::remove(dir / "report.json");
        Outcome outcome = run(CDRW_UPDATER, args);
        if (c.refusal.empty()) {
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            nlohmann::json report = nlohmann::json::parse(slurp(dir / "report.json"))["image"];
            EXPECT_EQ(report["file_sha256"], app::sha256_hex(c.bytes));
            // The accepted cases come in two sizes, with the field and without it, so the length
            // tells which digest lines to expect.
            bool sealed = c.bytes.size() == 262497;
            // A default json value is null, the expected entry when the file stores no digest.
            EXPECT_EQ(report["stored_sha256"],
                      sealed ? nlohmann::json(app::sha256_hex(std::vector<std::uint8_t>(c.bytes.begin(),
                                                                                        c.bytes.begin() + 262465)))
                             : nlohmann::json());
            // The digest given in capitals must come back in the form sha256_hex produces.
            EXPECT_EQ(report["published_sha256"],
                      c.published.empty() ? nlohmann::json() : nlohmann::json(app::sha256_hex(c.bytes)));
            // This digest is of the firmware inside the banks, so it is the same with or without
            // the field behind them.
            EXPECT_EQ(report["sha256"], app::sha256_hex(scenario::packed_firmware()));

            image.push_back("--version");
            Outcome version = run(CDRW_UPDATER, image);
            ASSERT_EQ(version.status, 0) << version.err;
            EXPECT_NE(version.out.find("release file: SHA-256 " + app::sha256_hex(c.bytes)), std::string::npos)
                << version.out;
            EXPECT_NE(version.out.find(sealed ? "digest field: SHA-256 " + report["stored_sha256"].get<std::string>()
                                              : std::string("digest field: none")),
                      std::string::npos)
                << version.out;
        } else {
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.out, "");  // nothing ran
            EXPECT_FALSE(fs::exists(dir / "report.json"));
            EXPECT_NE(outcome.err.find("\"" + file.string() + "\""), std::string::npos) << outcome.err;
            EXPECT_NE(outcome.err.find(c.refusal), std::string::npos) << outcome.err;
            // One newline means one line: the refusal comes without usage text or a second
            // message.
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        }

        Outcome info = run(CDRW_FWPACK, {"--info", file.string()});
        // The listing is printed even for a file that then fails, so a changed revision letter
        // shows in it.
        EXPECT_NE(info.out.find("revisions " + std::string(c.bytes[3] == 'D' ? "D" : "Y") + ".*W"), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("file SHA-256 " + app::sha256_hex(c.bytes)), std::string::npos) << info.out;
        if (c.info_passes) {
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_NE(info.out.find("matches the bytes before it"), std::string::npos) << info.out;
            EXPECT_NE(info.out.find("checks: passed"), std::string::npos) << info.out;
        } else {
            EXPECT_EQ(info.status, 2);
            // Position 0 means the line starts with the program's name and the file.
            EXPECT_EQ(info.err.find("fwpack: " + file.string() + ": "), 0u) << info.err;
            EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 1) << info.err;
        }
    }
}

// The windows named here fit (bank - 1) / 2 in whole numbers: bank 1 gives 0, bank 6 gives 2, and
// bank 7 gives 3, the last window, which has a closing text of its own.
TEST_F(ReleaseDigest, InfoListsTheBanksAsTheScreenCountsTheirWindows) {
    Outcome info = run(CDRW_FWPACK, {"--info", kBuildsRelease});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("revisions Y.*W (prefix \".8/Y1W8 8\")"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("bank 1: file offset 0, 32829 bytes, payload at 39; flash 0x00000 to 0x07FFF, the window "
                            "the screen ends with \"Bank0 Ok!\"\n"),
              std::string::npos)
        << info.out;
    // Four banks of 32804 bytes lie between bank 1 and this one: 32829 + 4 * 32804 = 164045. The
    // payload starts 30 bytes in, against 39 in bank 1, which has the 9 characters of the prefix
    // in front.
    EXPECT_NE(info.out.find("bank 6: file offset 164045, 32804 bytes, payload at 164075; flash 0x28000 to 0x2FFFF, "
                            "the window the screen ends with \"Bank2 Ok!\"\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("bank 7: file offset 196849, 32804 bytes, payload at 196879; flash 0x30000 to 0x37FFF, "
                            "the last window, which the screen ends with \"Finished!\"\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("firmware SHA-256 " + app::sha256_hex(scenario::packed_firmware())), std::string::npos)
        << info.out;

    Outcome missing = run(CDRW_FWPACK, {"--info", (dir / "none.bin").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

// Capitals are accepted and stored in lower case, so later comparisons need only one form.
TEST(ImageSha256Option, IsASha256GivenWithImage) {
    const std::string digest(64, 'A');
    app::Parsed parsed = app::parse_options({"--image", "r.bin", "--image-sha256", digest});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->image_sha256, std::string(64, 'a'));  // as sha256sum prints it

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The first two cases are one digit short and the right length with a letter outside the hex
    // range. The last shows that --version does not lift the need for --image.
    const Case cases[] = {
        {{"--image", "r.bin", "--image-sha256", std::string(63, 'a')}, "is not a SHA-256: 64 hex digits"},
        {{"--image", "r.bin", "--image-sha256", std::string(63, 'a') + "g"}, "is not a SHA-256: 64 hex digits"},
        {{"--image-sha256", digest}, "--image-sha256: only with --image FILE"},
        {{"--image-sha256", digest, "--version"}, "--image-sha256: only with --image FILE"},
    };
    for (const Case& c : cases) {
        app::Parsed refused = app::parse_options(c.args);
        EXPECT_FALSE(refused.options);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.error.find(c.error), std::string::npos) << refused.error;
    }
}

}  // namespace

// The operator's options that go with every PC, on the simulated PC (and
// --position on QEMU's): --verify compares the chosen drive's flash with a
// firmware or release file and writes nothing; --position answers the drive
// prompt with the drive at an IDE position; --require-upgrade tells a run
// that upgraded no drive by its status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/options.h"
#include "tests/peer/need_qemu.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using host_run::bytes_of;
using host_run::Outcome;
using host_run::slurp;
using host_run::write_bytes;

// Builds simulated PCs as machine files in a scratch folder, runs the updater program on them and
// judges each run by its exit status, its console text, its JSON report and its dumped flash. The
// tests on a PC go through tables of cases: the fixture's helpers write the flash files and the
// machine file, the updater is started, and the report and dumps are read back. Those files have
// fixed names within the folder, so a case must read its results before the next one replaces
// them. The last test starts no program and calls the option parser directly.
const std::string kFirmware = CDRW_PACKED_FIRMWARE;
const std::string kRelease = CDRW_RELEASE_FILE;

// Bytes that are not the firmware, with no trailer text in them.
std::vector<std::uint8_t> other_bytes(std::size_t size) {
    // The multiplier 131 is odd, so each run of 256 bytes holds every byte value once. The shifted
    // index changes the pattern every 512 bytes: offset 0 gives 7 and offset 512 gives 7 ^ 1 = 6.
    // Data read from the wrong block therefore shows up. The pattern repeats only after 131072
    // bytes, when the shifted index passes 255.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 9));
    return bytes;
}

class OperatorOptions : public ScratchDirTest {
protected:
    // The text is the only thing this fixture gives its base; the tests then build every path from
    // the base's dir.
    OperatorOptions() : ScratchDirTest("cdrw-operator-") {}

    // Hands back the exit status and both output streams of one complete run, so the files the run
    // wrote can be read as soon as this returns.
    Outcome updater(const std::vector<std::string>& args) { return host_run::run(CDRW_UPDATER, args, dir); }

    // A machine file of `drives` (TOML tables), the first line `head`.
    std::string machine(const std::string& drives, const std::string& head = "") {
        // One fixed name: a second call in the same test replaces the first PC, so the text must
        // be written again before each run that needs it.
        fs::path path = dir / "machine.toml";
        // The head comes before the first table because TOML gives a key after a [[drive]] header
        // to that drive. The temporary stream closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << head << "\n" << drives;
        return path.string();
    }
    // A CD-RW drive at `position` whose flash starts as `flash`.
    std::string cdrw(int position, const std::string& chip, const std::vector<std::uint8_t>& flash,
                     const std::string& revision = "Y.1W") {
        // The position is part of the name, so two drives of one PC keep separate flash files. A
        // later call for the same position overwrites the earlier file.
        fs::path file = dir / ("flash" + std::to_string(position) + ".bin");
        write_bytes(file, flash);
        // The text ends with a newline and leaves this drive's table open, so a caller can append
        // more keys or a [drive.faults] table that belongs to this drive.
        return "[[drive]]\nposition = " + std::to_string(position) + "\ntype = \"cdrw\"\nvendor = \"VORN\"\n"
               "product = \"CD-RW RW-8432\"\nrevision = \"" + revision + "\"\nchip = \"" + chip + "\"\nflash = \"" +
               file.string() + "\"\n";
    }
    // Writes no chip and no flash file. An empty revision leaves the key out instead of writing an
    // empty string.
    static std::string drive(int position, const std::string& type, const std::string& revision = "") {
        return "[[drive]]\nposition = " + std::to_string(position) + "\ntype = \"" + type + "\"\n" +
               (revision.empty() ? "" : "revision = \"" + revision + "\"\n");
    }

    // What the report says was done to each chip: nothing written is no
    // erase and no program.
    bool nothing_written() {
        // Needs a finished run that was given --report with this path.
        nlohmann::json report = nlohmann::json::parse(slurp(dir / "report.json"));
        for (const nlohmann::json& d : report["drives"]) {
            // A drive without operation counts, such as one with no chip, has null here and is
            // skipped. The key itself must be present, because reading a missing key through a
            // const json reference is not allowed.
            if (d["operations"].is_null()) continue;
            for (const char* operation : {"chip_erases", "sector_erases", "byte_programs", "page_writes"})
                if (d["operations"][operation] != 0) return false;
        }
        // A PC without drives also ends here, as there is no count to contradict it.
        return true;
    }
};

std::vector<std::uint8_t> firmware() { return bytes_of(kFirmware); }

std::vector<std::uint8_t> with_byte_changed(std::vector<std::uint8_t> bytes, std::size_t at) {
    // XOR with a value other than zero changes the byte whatever it held, so exactly one byte
    // differs. The vector is a copy, so the caller's image stays whole; the offset must lie inside
    // it.
    bytes[at] ^= 0x5A;
    return bytes;
}

std::vector<std::uint8_t> followed_by(std::vector<std::uint8_t> bytes, std::size_t size) {
    // The size is that of the whole result and must not be less than the bytes given, or the
    // unsigned subtraction wraps. For the 512 KB chip, 524288 - 262144 leaves 262144 bytes of
    // filler.
    std::vector<std::uint8_t> rest = other_bytes(size - bytes.size());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// The offsets cover the ends of the comparison: 0x3FFFF is the last byte of the image (262143),
// and on the 64 KB chip the first difference is at 0x10000, just past its end, with 262144 - 65536
// = 196608 bytes counted as differing. Filler behind the image on the larger chip must not count.
TEST_F(OperatorOptions, VerifyComparesTheFlashWithTheFileAndWritesNothing) {
    struct Case {
        const char* name;
        const char* chip;
        std::vector<std::uint8_t> flash;
        std::string file;
        int status;
        std::vector<std::string> said;  // on the console
    };
    const std::vector<std::uint8_t> image = firmware();
    // A release file is longer than the image, yet its cases expect this same count: only the
    // 262144 bytes of firmware are compared.
    const std::string same = "all 262144 bytes are the same.";
    const Case cases[] = {
        {"equal", "SST39SF020", image, kFirmware, 0, {"The flash holds " + kFirmware + ": " + same}},
        {"one_byte_different", "SST39SF020", with_byte_changed(image, 0x12345), kFirmware, 6,
         {"1 of 262144 bytes differ, the first at 0x12345 (0x" + [&] {
              char hex[8];
              std::snprintf(hex, sizeof hex, "%02X", image[0x12345] ^ 0x5A);
              return std::string(hex);
          }() + " in the flash"}},
        {"old_firmware", "W29C020CP", other_bytes(262144), kFirmware, 6, {"The flash differs from " + kFirmware + ": "}},
        {"larger_chip_over_the_image", "SST39SF040", followed_by(image, 524288), kFirmware, 0,
         {"The chip holds 512 KB: its first 256 KB, where the image goes, are compared.", same}},
        {"larger_chip_one_byte_different", "SST39SF040", followed_by(with_byte_changed(image, 0x3FFFF), 524288),
         kFirmware, 6, {"1 of 262144 bytes differ, the first at 0x3FFFF"}},
        {"smaller_chip", "MX29F512T", std::vector<std::uint8_t>(image.begin(), image.begin() + 65536), kFirmware, 6,
         {"The chip holds 64 KB, less than the image's 256 KB: the 196608 bytes beyond it count as differing.",
          "196608 of 262144 bytes differ, the first at 0x10000 (beyond the chip)"}},
        {"release_file", "SST39SF020", image, kRelease, 0, {"The flash holds " + kRelease + ": " + same}},
        {"release_file_one_byte_different", "SST39SF020", with_byte_changed(image, 7), kRelease, 6,
         {"1 of 262144 bytes differ, the first at 0x00007"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keys argument holds a backslash and the letter r, not a carriage return. The dump is
        // taken as well as the report so that the flash can be checked after the run.
        Outcome outcome = updater({"--machine", machine(cdrw(1, c.chip, c.flash)), "--keys", "1\\r", "--verify", c.file,
                                   "--report", (dir / "report.json").string(), "--dump", (dir / "dumps").string()});
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find("Comparison of the flash of drive [1]; nothing is written to it."), std::string::npos)
            << outcome.out;
        for (const std::string& line : c.said) EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
        if (c.status == 0) {
            EXPECT_EQ(outcome.err, "");
        } else {
            // Searching backwards from position 0 can match only at the start, so this asks that
            // the error begins with the text.
            EXPECT_EQ(outcome.err.rfind("cdrwupd: --verify: the flash of position 1 differs from \"" + c.file + "\"", 0), 0u)
                << outcome.err;
            // The first newline is also the last character, so the error is one line. An empty
            // error would pass too, since npos equals 0 - 1; the check above excludes that.
            EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
        }
        // Both checks are needed. Rewriting the same bytes would leave the contents equal and show
        // only in the counts; the dump shows that the whole chip, beyond the image too, is as it
        // started.
        EXPECT_TRUE(nothing_written());
        EXPECT_EQ(bytes_of(dir / "dumps" / "drive1.bin"), c.flash);
        // Without this, a run that dumped nothing would be judged by the dump of the case before.
        fs::remove_all(dir / "dumps");
    }
}

TEST_F(OperatorOptions, VerifyTakesOnlyAFirmwareOrAGoodReleaseFile) {
    std::vector<std::uint8_t> changed = bytes_of(kRelease);
    // One bit is flipped and the length stays that of a release file, so the refusal has to come
    // from the contents and not from the size.
    changed[100] ^= 1;
    write_bytes(dir / "changed.bin", changed);
    write_bytes(dir / "short.bin", other_bytes(1000));
    struct Case {
        const char* name;
        std::string file;
        // A part of the error, not all of it: the folder's text stops before any reason that may
        // follow.
        std::string error;
    };
    const Case cases[] = {
        {"short", (dir / "short.bin").string(),
         "cdrwupd: --verify: \"" + (dir / "short.bin").string() +
             "\": the file is 1000 bytes; a firmware file is exactly 262144 and a release file 262497\n"},
        {"changed_after_packing", (dir / "changed.bin").string(), "was changed after it was packed\n"},
        {"folder", dir.string(), "cdrwupd: --verify: \"" + dir.string() + "\" cannot be read"},
        {"missing", (dir / "none.bin").string(), "cannot be read (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = updater({"--keys", "1\\r", "--verify", c.file});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");  // refused before the run
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }
}

// The demo-like PC: a disk at 0, fitting drives at 1 and 3, one that does
// not fit at 2. The list numbers the drives 1 (position 1), 2 (position 2)
// and 3 (position 3); a PC without the first two numbers position 3 as 1.
TEST_F(OperatorOptions, PositionChoosesTheDriveListedThere) {
    const std::vector<std::uint8_t> old = other_bytes(262144);
    // The revision "y.2w" is in small letters and must still fit the pattern that the refusals
    // show as Y.*W.
    const std::string four = drive(0, "disk") + cdrw(1, "SST39SF020", old) + drive(2, "cdrom", "D.3B") +
                             cdrw(3, "W29C020CP", old, "y.2w");
    // The same drive at position 3 is now the first one listed, so the answer typed must be 1 and
    // not the position.
    const std::string one = drive(0, "disk") + cdrw(3, "W29C020CP", old, "y.2w");
    struct Case {
        const char* name;
        std::string drives;
        std::string position;
        std::string typed;  // the answer on the prompt's line
        std::string upgraded;
    };
    const Case cases[] = {
        {"first", four, "1", "1", "1 ch1 slave  VORN    CD-RW RW-8432  Y.1W  upgraded"},
        {"last", four, "3", "3", "3 ch2 slave  VORN    CD-RW RW-8432  y.2w  upgraded"},
        {"listed_under_another_number", one, "3", "1", "3 ch2 slave  VORN    CD-RW RW-8432  y.2w  upgraded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = updater({"--machine", machine(c.drives), "--position", c.position, "--dump",
                                   (dir / "dumps").string()});
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find("Please slect one dirve for upgrade ( q : quit ) : " + c.typed + "\n"), std::string::npos)
            << outcome.out;
        // This also gives the next check its meaning: were the word missing, both searches there
        // would return npos and agree.
        EXPECT_NE(outcome.out.find(c.upgraded), std::string::npos) << outcome.out;
        // One drive only: with two that fit, the next prompt reads the end of the input.
        EXPECT_EQ(outcome.out.find("upgraded"), outcome.out.rfind("upgraded")) << outcome.out;
        // Both CD-RW chips hold exactly 262144 bytes, so the whole dump can be compared with the
        // firmware file. The flash started as other bytes, so equality means it was written.
        EXPECT_EQ(bytes_of(dir / "dumps" / ("drive" + c.position + ".bin")), firmware());
        fs::remove_all(dir / "dumps");
    }
}

// Each position has its channel and place in the error: 0 is ch1 master, 1 ch1 slave, 2 ch2 master
// and 3 ch2 slave. A drive that is listed but does not fit gets a different error from a place
// with none listed.
TEST_F(OperatorOptions, PositionNotToBeChosenIsRefusedBeforeAnythingIsWritten) {
    const std::vector<std::uint8_t> old = other_bytes(262144);
    const std::string pc = drive(0, "disk") + cdrw(1, "SST39SF020", old) + drive(2, "cdrom", "D.3B");
    struct Case {
        const char* name;
        std::string drives;
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {"a_disk", pc, {"--position", "0"}, "cdrwupd: --position 0: the program lists no drive at position 0 (ch1 master)\n"},
        {"empty_place", pc, {"--position", "3"}, "cdrwupd: --position 3: the program lists no drive at position 3 (ch2 slave)\n"},
        {"revision_does_not_fit", pc, {"--position", "2"},
         "cdrwupd: --position 2: the drive at position 2 (ch2 master), revision \"D.3B\", does not fit this firmware "
         "(Y.*W)\n"},
        {"no_drive_at_all", "", {"--position", "1"},
         "cdrwupd: --position 1: the program lists no drive at position 1 (ch1 slave)\n"},
        {"backup_of_a_drive_that_does_not_fit", pc, {"--position", "2", "--backup", (dir / "b.bin").string()},
         "cdrwupd: --position 2: the drive at position 2 (ch2 master), revision \"D.3B\", does not fit this firmware "
         "(Y.*W)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--machine", machine(c.drives), "--report", (dir / "report.json").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome outcome = updater(args);
        EXPECT_EQ(outcome.status, 2) << outcome.out;
        EXPECT_EQ(outcome.err, c.error);
        EXPECT_TRUE(nothing_written());
        // A refused run still has to write its report, with the same status as the process.
        EXPECT_EQ(nlohmann::json::parse(slurp(dir / "report.json"))["exit_status"], 2);
        // Only the last case asks for a backup; there the refusal must come before the backup file
        // is created.
        EXPECT_FALSE(fs::exists(dir / "b.bin"));
    }
}

// The option may turn only a 0 into a 7. A run that ends with the program's own error, 254,
// upgraded no drive either, but keeps its status and gets no extra message.
TEST_F(OperatorOptions, RequireUpgradeTellsARunThatUpgradedNoDrive) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {"upgraded", {"--keys", "1\\r"}, 0},
        {"upgraded_by_position", {"--position", "3"}, 0},
        {"quit", {"--keys", "q\\r"}, 7},
        {"no_input", {"--keys", ""}, 7},
        {"refused", {"--keys", "2\\r"}, 7},
        {"the_program_s_error_stays", {"--machine", "", "--keys", "1\\r"}, 254},
    };
    // The faults table attaches to the drive written just before it. The file is made once, before
    // the loop, and no other case here writes a machine file over it.
    const std::string never_ready = machine(cdrw(1, "SST39SF020", other_bytes(262144)) +
                                            "[drive.faults]\nwindow_never_ready = true\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        // The table cannot hold the path, so the empty argument after --machine is filled in here.
        // The other cases name no machine file.
        if (args[0] == "--machine") args[1] = never_ready;
        args.insert(args.end(), {"--require-upgrade", "--report", (dir / "report.json").string()});
        Outcome outcome = updater(args);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_EQ(nlohmann::json::parse(slurp(dir / "report.json"))["exit_status"], c.status);
        EXPECT_EQ(outcome.err.find("cdrwupd: --require-upgrade: no drive was upgraded\n") != std::string::npos,
                  c.status == 7)
            << outcome.err;
        // Without it, the same run ends as the program did.
        args.erase(args.end() - 3, args.end());
        // The three arguments erased are those added above: --require-upgrade, --report and its
        // path. What is left is the case's own command line, so 7 becomes 0 while 0 and 254 stay.
        EXPECT_EQ(updater(args).status, c.status == 7 ? 0 : c.status);
    }
}

TEST_F(OperatorOptions, PositionOnQemusDrivesChoosesTheListedDrive) {
    // The chip line is joined on before the second [[drive]] header and so belongs to drive 1.
    NEED_QEMU();
    // QEMU's drives answer at once; the entry's time limits pass in few accesses.
    const std::string pc = machine(drive(1, "cdrw", "Y.1W") + "chip = \"SST39SF020\"\n" + drive(2, "cdrom", "D.3B"),
                                   "port_cycle_ns = 1000000");
    Outcome chosen = updater({"--qemu", "--machine", pc, "--position", "1"});
    // The run is expected to fail after the choice, with the IDE port error below. What counts is
    // that the prompt line shows the 1 typed for position 1.
    EXPECT_EQ(chosen.status, 254) << chosen.out << chosen.err;
    EXPECT_NE(chosen.out.find("Please slect one dirve for upgrade ( q : quit ) : 1\n"), std::string::npos) << chosen.out;
    EXPECT_NE(chosen.out.find("ERR:fail to initial IDE port, check the IDE port!"), std::string::npos) << chosen.out;

    Outcome refused = updater({"--qemu", "--machine", pc, "--position", "2"});
    // Status 2 and not 254: a drive that does not fit is turned down before the step that fails
    // above.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("cdrwupd: --position 2: the drive at position 2 (ch2 master), revision \"D.3B\""),
              std::string::npos)
        << refused.err;
}

// No file named here is created by the test, so these rules have to be settled from the arguments
// alone. A position is exactly one digit from 0 to 3, which is why "01" is refused.
TEST(OperatorOptionsParse, WhatGoesWithWhat) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: taken
    };
    const Case cases[] = {
        {{"--position", "3"}, ""},
        {{"--hardware", "--position", "0"}, ""},
        {{"--hardware", "--keys", "1\\r"}, ""},
        {{"--qemu", "--position", "2"}, ""},
        {{"--position", "4"}, "cdrwupd: --position: \"4\" is not an IDE position: 0, 1, 2 or 3"},
        {{"--position", "x"}, "cdrwupd: --position: \"x\" is not an IDE position: 0, 1, 2 or 3"},
        {{"--position", ""}, "cdrwupd: --position: \"\" is not an IDE position: 0, 1, 2 or 3"},
        {{"--position", "01"}, "cdrwupd: --position: \"01\" is not an IDE position: 0, 1, 2 or 3"},
        {{"--position", "1", "--keys", "1\\r"}, "cdrwupd: --position: not with --keys; it types the answer itself"},
        {{"--verify", "f.bin", "--backup", "b.bin"}, "cdrwupd: --verify: not with --backup"},
        {{"--hardware", "--verify", "f.bin", "--record", "m.toml"}, "cdrwupd: --verify: not with --record"},
        {{"--verify", "f.bin", "--force"}, "cdrwupd: --force: only with --backup"},
        {{"--require-upgrade", "--backup", "b.bin"}, "cdrwupd: --require-upgrade: not with --backup, which upgrades no drive"},
        {{"--require-upgrade", "--verify", "f.bin"}, "cdrwupd: --require-upgrade: not with --verify, which upgrades no drive"},
        {{"--hardware", "--require-upgrade", "--record", "m.toml"},
         "cdrwupd: --require-upgrade: not with --record, which upgrades no drive"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        app::Parsed parsed = app::parse_options(c.args);
        EXPECT_EQ(parsed.error, c.error) << shown;
        // Options and error exclude each other: a refused command line yields no options, and an
        // accepted one yields an empty error.
        EXPECT_EQ(parsed.options.has_value(), c.error.empty()) << shown;
    }
    app::Parsed parsed = app::parse_options({"--position", "2", "--verify", "f.bin", "--require-upgrade"});
    ASSERT_FALSE(parsed.options) << "--require-upgrade goes not with --verify";
    parsed = app::parse_options({"--position", "2", "--verify", "f.bin"});
    // Has to be an ASSERT, which leaves the test on failure, because the next lines read through
    // the optional.
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->position, 2);
    EXPECT_EQ(parsed.options->verify, "f.bin");
}

}  // namespace

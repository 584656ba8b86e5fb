// The roads around a real flash: --backup of a drive's chip, a release file
// run with --image, and a restore made from a backup with fwpack --release.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/image_in_use.h"
#include "tests/support/host_run.h"
#include "tests/support/scenario.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using host_run::bytes_of;
using host_run::Outcome;
using host_run::slurp;
using host_run::write_bytes;

// A chip-sized flash that is not the packed firmware and holds no trailer text.
std::vector<std::uint8_t> old_flash(std::size_t size, unsigned seed) {
    // The product i * 131 repeats in its low byte every 256 bytes, so i >> 9 is mixed in to make
    // neighbouring 512-byte stretches differ: with seed 7, byte 0 is 7 and byte 512 is 7 ^ 1 = 6.
    // A block read from the wrong place nearby therefore shows up in a compare. The cast keeps
    // eight bits, so the whole pattern starts again after 131072 bytes.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

// The release file lies beside the packed firmware: the path is cut before its last slash and the
// file name is put on, so "/b/fw.bin" would give "/b/cdrwupd-release.bin".
const std::string kRelease = std::string(CDRW_PACKED_FIRMWARE).substr(0, std::string(CDRW_PACKED_FIRMWARE).rfind('/')) +
                             "/cdrwupd-release.bin";

// The tests work through files in the scratch folder: a run's flash, backup, dump or report is the
// input of the next step or of a check. The names are reused, so a later run overwrites what an
// earlier one left.
class BackupRestore : public ScratchDirTest {
protected:
    BackupRestore() : ScratchDirTest("cdrw-backup-") {}

    Outcome run(const std::string& program, const std::vector<std::string>& args) {
        return host_run::run(program, args, dir);
    }
    Outcome updater(const std::vector<std::string>& args) { return run(CDRW_UPDATER, args); }

    // A machine with one CD-RW drive at position 1, its flash from `flash`.
    fs::path machine(const std::string& chip, const fs::path& flash, const std::string& faults = "",
                     const std::string& revision = "Y.1W") {
        // Each call rewrites the same machine.toml, so the returned path describes only the latest
        // machine. The stream is a temporary and closes at the end of its statement, before the
        // updater can read the file. The faults come last because in TOML the keys after a table
        // header belong to that table.
        fs::path path = dir / "machine.toml";
        std::ofstream(path) << "[[drive]]\nposition = 1\ntype = \"cdrw\"\nvendor = \"VORN\"\nproduct = \"CD-RW RW-8432\"\n"
                            << "revision = \"" << revision << "\"\nchip = \"" << chip << "\"\nflash = \"" << flash.string()
                            << "\"\n" << (faults.empty() ? "" : "[drive.faults]\n" + faults + "\n");
        return path;
    }

    // Index 0 counts the drives in the report, not their positions: it fits the one-drive machine
    // file above, whose drive is at position 1.
    nlohmann::json drive_report() { return nlohmann::json::parse(slurp(dir / "report.json"))["drives"][0]; }
};

TEST_F(BackupRestore, BackupIsTheChipAsTheMachineFileFilledIt) {
    // A byte-program chip and a page-write chip, one of them twice the image.
    struct Case {
        const char* chip;
        std::size_t size;
    };
    // The last chip holds 524288 bytes, twice the 262144 of the image, so a backup that stopped at
    // the image size would fail here.
    for (const Case& c : {Case{"SST39SF020", 262144}, Case{"W29C020CP", 262144}, Case{"SST39SF040", 524288}}) {
        SCOPED_TRACE(c.chip);
        std::vector<std::uint8_t> flash = old_flash(c.size, 7);
        write_bytes(dir / "old.bin", flash);
        fs::path file = dir / "backup.bin";
        // The doubled backslash hands the updater a backslash and an r as text, not a carriage
        // return.
        Outcome outcome = updater({"--machine", machine(c.chip, dir / "old.bin").string(), "--keys", "1\\r", "--backup",
                                   file.string(), "--report", (dir / "report.json").string()});
        ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        EXPECT_EQ(bytes_of(file), flash);
        EXPECT_NE(outcome.out.find(std::to_string(c.size) + " bytes"), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("SHA-256 " + app::sha256_hex(flash)), std::string::npos) << outcome.out;
        EXPECT_FALSE(fs::exists(dir / "backup.bin.part"));

        // Read only, and the drive is back out of upgrade mode.
        nlohmann::json drive = drive_report();
        EXPECT_EQ(drive["in_upgrade_mode"], false);
        for (const char* operation : {"chip_erases", "sector_erases", "byte_programs", "page_writes"})
            EXPECT_EQ(drive["operations"][operation], 0) << operation;
        // Without this the next chip's checks could find the file of the chip before.
        fs::remove(file);
    }
}

TEST_F(BackupRestore, AFailedStepLeavesNoFileAndTheDriveOutOfUpgradeMode) {
    write_bytes(dir / "old.bin", old_flash(262144, 3));
    struct Case {
        const char* name;
        std::string faults;
        std::string revision;
        std::string step;
    };
    // Each row pairs a fault, or a revision outside the supported pattern, with the part of the
    // error text that names the failed step. The fourth row has two faults at once and expects
    // both in the message, so the failed leave must not hide the failed read.
    const Case cases[] = {
        {"one_spoilt_read", "flaky_read = 1", "Y.1W", "failed at the compare: the two reads differ at address 0x00000"},
        {"no_upgrade_mode", "window_never_ready = true", "Y.1W", "failed at the upgrade-mode entry"},
        {"leave_ignored", "ignore_leave = true", "Y.1W", "failed at the leave"},
        {"spoilt_read_and_leave_ignored", "flaky_read = 1\nignore_leave = true", "Y.1W",
         "the window is not reliable; the drive still shows upgrade mode after the leave command"},
        {"revision_does_not_fit", "", "D.2A", "failed at the drive choice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "backup.bin";
        Outcome outcome = updater({"--machine", machine("SST39SF020", dir / "old.bin", c.faults, c.revision).string(),
                                   "--keys", "1\\r", "--backup", file.string(), "--report", (dir / "report.json").string()});
        EXPECT_EQ(outcome.status, 5);
        EXPECT_NE(outcome.err.find(c.step), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(dir / "backup.bin.part"));
        // A drive told to ignore the leave command cannot be expected out of upgrade mode, so
        // those two rows are left out here.
        if (c.faults.find("ignore_leave") == std::string::npos) {
            EXPECT_EQ(drive_report()["in_upgrade_mode"], false);
        }
    }
}

// The parent folders do not exist. The empty standard output checks that the refusal comes before
// the program shows anything, and status 2 sets it apart from the 5 of a backup that fails at the
// drive.
TEST_F(BackupRestore, BackupToAFolderThatCannotBeWrittenStopsBeforeTheDrive) {
    Outcome outcome = updater({"--keys", "1\\r", "--backup", (dir / "no" / "such" / "backup.bin").string()});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("cannot be written"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

// With no machine file the updater uses its default machine, where the drive written is at
// position 1: hence drive1.bin, and index 1 in the report.
TEST_F(BackupRestore, TheBuildsReleaseFileRunsAsTheBuiltInImage) {
    Outcome outcome = updater({"--keys", "1\\r", "--image", kRelease, "--dump", (dir / "dumps").string(), "--report",
                               (dir / "report.json").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(bytes_of(dir / "dumps" / "drive1.bin"), scenario::packed_firmware());
    nlohmann::json report = nlohmann::json::parse(slurp(dir / "report.json"));
    EXPECT_EQ(report["image"]["source"], kRelease);
    // The hash is that of the 262144-byte flash image, not of the release file, which is larger
    // because of its prefix, headers and trailers.
    EXPECT_EQ(report["image"]["sha256"], app::sha256_hex(scenario::packed_firmware()));
    EXPECT_EQ(report["drives"][1]["holds_packed_image"], true);

    // Without --image the report names the built-in banks, the same bytes.
    ASSERT_EQ(updater({"--keys", "q\\r", "--report", (dir / "report.json").string()}).status, 0);
    report = nlohmann::json::parse(slurp(dir / "report.json"));
    EXPECT_EQ(report["image"]["source"], "built-in");
    EXPECT_EQ(report["image"]["sha256"], app::sha256_hex(scenario::packed_firmware()));
}

TEST_F(BackupRestore, TheRevisionPatternComesFromTheReleaseFile) {
    // Pattern bytes 3, 0 and 5 of ".8/D1A8 8" fit the DVD drive's "D.2A" only.
    ASSERT_EQ(run(CDRW_FWPACK, {"--release", CDRW_PACKED_FIRMWARE, ".8/D1A8 8", (dir / "d.bin").string()}).status, 0);
    // The q leaves at the prompt, so only the listing is tested and no drive is written.
    Outcome outcome = updater({"--keys", "q\\r", "--image", (dir / "d.bin").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("support firmware version is D.*A."), std::string::npos) << outcome.out;

    Outcome version = updater({"--image", (dir / "d.bin").string(), "--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("firmware image: " + (dir / "d.bin").string() + ", 262144 bytes, for revisions D.*A, SHA-256 " +
                               app::sha256_hex(scenario::packed_firmware())),
              std::string::npos)
        << version.out;
}

TEST_F(BackupRestore, ABadReleaseFileIsRefusedBeforeTheRun) {
    // The offsets below follow from the layout: a 9-byte prefix, bank 1 of 32804 bytes and 16
    // padding bytes put bank 2 at 32829, and each later bank starts 32804 further on. A bank is a
    // 30-byte header, 32768 bytes of payload and a 6-byte trailer. Bank 4 thus starts at 32829 + 2
    // * 32804, and two bytes before 32829 + 7 * 32804 is inside the trailer of bank 8.
    std::vector<std::uint8_t> good = bytes_of(kRelease);
    // Works on a fresh copy, so each case has one wrong byte and only the check it names can
    // refuse it. The index is not range-checked and must lie inside the file.
    auto spoilt = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string check;
    };
    const Case cases[] = {
        {"short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "the file is 262496 bytes"},
        {"long", [&] {
             std::vector<std::uint8_t> bytes = good;
             // The message gives only the limit, not the real size, unlike the one for a short
             // file.
             bytes.resize(good.size() + 4096);
             return bytes;
         }(), "the file is larger than 262497 bytes"},
        {"prefix", spoilt(4, 0x07), "the revision prefix holds a byte that is not a printable character at offset 4"},
        {"header_of_bank_4", spoilt(32829 + 2 * 32804 + 3, 'X'), "bank 4: the header field"},
        {"trailer_of_bank_8", spoilt(32829 + 7 * 32804 - 2, 'B'), "bank 8: the trailer"},
        {"bank_1_padding", spoilt(32829 - 1, 1), "bank 1: the 16 bytes behind the trailer"},
        {"trailer_text_in_bank_2", [&] {
             std::vector<std::uint8_t> bytes = good;
             std::string text = "AQAQA";
             // Overwrites five payload bytes in place, at file offset 33859. Size, headers and
             // trailers stay right, so only a search of the payload can find this.
             std::copy(text.begin(), text.end(), bytes.begin() + 32829 + 30 + 1000);
             return bytes;
         }(), "bank 2 holds the trailer text \"AQAQA\" at payload offset 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "bad.bin";
        write_bytes(file, c.bytes);
        Outcome outcome = updater({"--keys", "1\\r", "--image", file.string()});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // Position 0, not just a match: the message must begin with the option and the file name.
        EXPECT_EQ(outcome.err.find("cdrwupd: --image: \"" + file.string() + "\": "), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.check), std::string::npos) << outcome.err;
        // One line break means one complaint, with no usage text or second error after it.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    }
}

// Three runs per chip: back up the old flash, upgrade it, then write the repacked backup over the
// upgraded flash. In the second round backup.bin already exists, so the backup must accept an
// existing file.
TEST_F(BackupRestore, BackUpUpgradeRestoreGivesTheOldFlashBack) {
    for (const char* chip : {"SST39SF020", "W29C020CP"}) {
        SCOPED_TRACE(chip);
        std::vector<std::uint8_t> flash = old_flash(262144, 11);
        write_bytes(dir / "old.bin", flash);
        fs::path backup = dir / "backup.bin";
        ASSERT_EQ(updater({"--machine", machine(chip, dir / "old.bin").string(), "--keys", "1\\r", "--backup",
                           backup.string()})
                      .status,
                  0);

        ASSERT_EQ(updater({"--machine", machine(chip, dir / "old.bin").string(), "--keys", "1\\r", "--dump",
                           (dir / "upgraded").string()})
                      .status,
                  0);
        // Shows that the old contents are really gone; otherwise the last compare could pass
        // without a restore having happened.
        ASSERT_EQ(bytes_of(dir / "upgraded" / "drive1.bin"), scenario::packed_firmware());

        // The prefix is the build's own, so the restore file accepts the same Y.1W drive as the
        // upgrade did.
        Outcome packed = run(CDRW_FWPACK, {"--release", backup.string(), CDRW_REVISION_PREFIX, (dir / "restore.bin").string()});
        ASSERT_EQ(packed.status, 0) << packed.err;
        // The machine now starts from the dump of the upgraded drive, which carries the flash from
        // one run to the next.
        Outcome restored = updater({"--machine", machine(chip, dir / "upgraded" / "drive1.bin").string(), "--keys", "1\\r",
                                    "--image", (dir / "restore.bin").string(), "--dump", (dir / "restored").string(),
                                    "--report", (dir / "report.json").string()});
        ASSERT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(bytes_of(dir / "restored" / "drive1.bin"), bytes_of(backup));
        EXPECT_EQ(drive_report()["holds_packed_image"], true);  // compared with the image in use
        EXPECT_EQ(nlohmann::json::parse(slurp(dir / "report.json"))["image"]["sha256"], app::sha256_hex(bytes_of(backup)));
    }
}

}  // namespace

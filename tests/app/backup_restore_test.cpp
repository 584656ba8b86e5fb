// The roads around a real flash: --backup of a drive's chip, a release file
// run with --image, and a restore made from a backup with fwpack --release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/image_in_use.h"
#include "app/options.h"
#include "flash/flash.h"
#include "tests/support/host_run.h"
#include "harness/scenario.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using host_run::bytes_of;
using host_run::Outcome;
using host_run::slurp;
using host_run::write_bytes;

// A chip-sized flash that is not the packed firmware and holds no trailer text.
std::vector<std::uint8_t> old_flash(std::size_t size, unsigned seed) {
    // The product sets a new value at each offset, and the XOR with the 512-byte block number
    // makes neighbouring blocks differ, so shifted or swapped data does not compare equal by
    // chance. With seed 7, byte 0 is 7, byte 1 is 138 and byte 512 is 7 ^ 1 = 6. Two seeds below
    // 256 give chips that differ at each offset.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

// The path comes from the build as a macro. The tests below use it as a good release file and also
// as the bytes from which bad ones are made.
const std::string kRelease = CDRW_RELEASE_FILE;

// The helpers share `dir`: machine files, flash contents, backups and reports go there under fixed
// names. A test that loops over cases therefore has to remove or overwrite what the case before it
// left behind.
class BackupRestore : public ScratchDirTest {
protected:
    BackupRestore() : ScratchDirTest("cdrw-backup-") {}

    Outcome run(const std::string& program, const std::vector<std::string>& args) {
        return host_run::run(program, args, dir);
    }
    Outcome updater(const std::vector<std::string>& args) { return run(CDRW_UPDATER, args); }

    // A machine with one CD-RW drive at position 1, its flash from `flash`.
    fs::path machine(const std::string& chip, const fs::path& flash, const std::string& faults = "",
                     const std::string& revision = "Y.1W", const std::string& name = "machine.toml") {
        // The default name means that a second call in the same test overwrites the first machine
        // file; pass another `name` where two runs must each keep their own.
        fs::path path = dir / name;
        // The faults go last because in TOML the keys after a table header belong to that table: a
        // drive key written below [drive.faults] would be read as a fault. The temporary stream
        // closes at the end of the statement, so the file is complete when the path is returned.
        std::ofstream(path) << "[[drive]]\nposition = 1\ntype = \"cdrw\"\nvendor = \"VORN\"\nproduct = \"CD-RW RW-8432\"\n"
                            << "revision = \"" << revision << "\"\nchip = \"" << chip << "\"\nflash = \"" << flash.string()
                            << "\"\n" << (faults.empty() ? "" : "[drive.faults]\n" + faults + "\n");
        return path;
    }

    // This fits a run with a machine() file, whose single drive is element 0, and it needs a run
    // that was given --report with this path. Text that is not JSON makes parse() throw, which
    // fails the test.
    nlohmann::json drive_report() { return nlohmann::json::parse(slurp(dir / "report.json"))["drives"][0]; }

    // The names in the scratch folder that start with `prefix`.
    std::set<std::string> names_from(const std::string& prefix) {
        // Names are compared from position 0, so "backup.bin" also picks up "backup.bin.json",
        // "backup.bin.part" and a temporary file with any other ending. Comparing the whole set
        // with the expected one therefore shows leftovers whose names the test does not know.
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.insert(name);
        }
        return names;
    }
};

// The SHA-256 a backup printed.
std::string printed_sha256(const std::string& out) {
    // The label is 8 characters long and the digest 64 hex digits. Without the label the result is
    // empty, so a comparison with a real digest fails instead of throwing.
    std::size_t at = out.find("SHA-256 ");
    return at == std::string::npos ? "" : out.substr(at + 8, 64);
}

// The description's name is the whole file name plus ".json": backup.bin gives backup.bin.json,
// not backup.json.
nlohmann::json description_of(const fs::path& file) { return nlohmann::json::parse(slurp(file.string() + ".json")); }

TEST_F(BackupRestore, BackupIsTheChipAsTheMachineFileFilledIt) {
    // A byte-program chip and a page-write chip, one of them twice the image.
    struct Case {
        const char* chip;
        std::size_t size;
    };
    // The 524288-byte chip shows that the backup's length follows the chip and not the 262144
    // bytes of a firmware image.
    for (const Case& c : {Case{"SST39SF020", 262144}, Case{"W29C020CP", 262144}, Case{"SST39SF040", 524288}}) {
        SCOPED_TRACE(c.chip);
        std::vector<std::uint8_t> flash = old_flash(c.size, 7);
        write_bytes(dir / "old.bin", flash);
        fs::path file = dir / "backup.bin";
        // In C++ "1\\r" is three characters, a 1, a backslash and an r; the argument itself holds
        // no carriage return.
        Outcome outcome = updater({"--machine", machine(c.chip, dir / "old.bin").string(), "--keys", "1\\r", "--backup",
                                   file.string(), "--report", (dir / "report.json").string()});
        // Fatal, because the checks below read the backup and the report that only a finished run
        // is sure to leave.
        ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        EXPECT_EQ(bytes_of(file), flash);
        EXPECT_NE(outcome.out.find(std::to_string(c.size) + " bytes"), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("SHA-256 " + app::sha256_hex(flash)), std::string::npos) << outcome.out;
        EXPECT_FALSE(fs::exists(dir / "backup.bin.part"));
        EXPECT_EQ(names_from("backup.bin"), (std::set<std::string>{"backup.bin", "backup.bin.json"}));

        // Read only, and the drive is back out of upgrade mode.
        nlohmann::json drive = drive_report();
        EXPECT_EQ(drive["in_upgrade_mode"], false);
        // Counters of all four kinds must stay at 0, since byte-program and page-write chips are
        // changed by different operations.
        for (const char* operation : {"chip_erases", "sector_erases", "byte_programs", "page_writes"})
            EXPECT_EQ(drive["operations"][operation], 0) << operation;
        // Both files have to go before the next chip: without --force an existing FILE or
        // description is refused.
        fs::remove(file);
        fs::remove(dir / "backup.bin.json");
    }
}

// Each case breaks the run at another step, and the message must name that step. Status 5 stands
// for a run that failed at the drive, unlike the 2 that the tests below expect when a file or
// option is refused beforehand.
TEST_F(BackupRestore, AFailedStepLeavesNoFileAndTheDriveOutOfUpgradeMode) {
    write_bytes(dir / "old.bin", old_flash(262144, 3));
    struct Case {
        const char* name;
        std::string faults;
        std::string revision;
        std::string step;
    };
    // `faults` holds whole lines for the [drive.faults] table, so two faults are joined by a
    // newline. The case with both expects one message that carries both failures, the compare
    // first and then the leave: the second must not hide the first.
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
        // An empty set covers the description and temporary files of any name as well, beyond the
        // two names checked above.
        EXPECT_EQ(names_from("backup.bin"), std::set<std::string>{});
        // With ignore_leave the simulated drive stays in upgrade mode whatever the updater does,
        // so this check would fail for a reason the case already expects.
        if (c.faults.find("ignore_leave") == std::string::npos) {
            EXPECT_EQ(drive_report()["in_upgrade_mode"], false);
        }
    }
}

// Neither "no" nor "no/such" exists in the scratch folder. The empty standard output shows that
// the run stopped before it printed its banner.
TEST_F(BackupRestore, BackupToAFolderThatCannotBeWrittenStopsBeforeTheDrive) {
    Outcome outcome = updater({"--keys", "1\\r", "--backup", (dir / "no" / "such" / "backup.bin").string()});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("cannot be written"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

TEST_F(BackupRestore, TheBuildsReleaseFileRunsAsTheBuiltInImage) {
    Outcome outcome = updater({"--keys", "1\\r", "--image", kRelease, "--dump", (dir / "dumps").string(), "--report",
                               (dir / "report.json").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The dump is named after the drive's position. Here position 1 is also element 1 of the
    // report's drives, while in the one-drive machine files position 1 is element 0; that is why
    // drive_report() is not used in this test.
    EXPECT_EQ(bytes_of(dir / "dumps" / "drive1.bin"), scenario::packed_firmware());
    nlohmann::json report = nlohmann::json::parse(slurp(dir / "report.json"));
    EXPECT_EQ(report["image"]["source"], kRelease);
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
    Outcome outcome = updater({"--keys", "q\\r", "--image", (dir / "d.bin").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Bytes 3, 0 and 5 of the prefix are 'D', '.' and 'A', and the third place of the revision is
    // left open, which gives "D.*A". The full stop after it belongs to the sentence.
    EXPECT_NE(outcome.out.find("support firmware version is D.*A."), std::string::npos) << outcome.out;

    Outcome version = updater({"--image", (dir / "d.bin").string(), "--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    // The size and the digest are those of the 262144 image bytes, not of d.bin, which also holds
    // the prefix and the fields around each bank. That keeps the digest comparable with a dump or
    // a backup.
    EXPECT_NE(version.out.find("firmware image: " + (dir / "d.bin").string() + ", 262144 bytes, for revisions D.*A, SHA-256 " +
                               app::sha256_hex(scenario::packed_firmware())),
              std::string::npos)
        << version.out;
}

TEST_F(BackupRestore, ABadReleaseFileIsRefusedBeforeTheRun) {
    // Each case starts from a copy of the good file and breaks one thing, so the message can be
    // tied to a single check.
    std::vector<std::uint8_t> good = bytes_of(kRelease);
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
    // The offsets follow the file's layout: bank 2 begins at 32829, and the banks after it lie
    // 32804 bytes apart. Bank 4 thus begins at 32829 + 2 * 32804 = 98437, and the case changes the
    // byte at 98440 in its header. Bank 8 ends at 32829 + 7 * 32804 = 262457, so offset 262455
    // falls in its trailer. Offset 32828 is the last padding byte of bank 1.
    const Case cases[] = {
        {"short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "the file is 262496 bytes"},
        {"long", [&] {
             std::vector<std::uint8_t> bytes = good;
             // The growth is 4096 zero bytes, to 266593 in all. The expected message gives the
             // limit and not this size, unlike the one for the short file.
             bytes.resize(good.size() + 4096);
             return bytes;
         }(), "is larger than 262497 bytes; a release file is exactly 262497"},
        {"prefix", spoilt(4, 0x07), "the revision prefix holds a byte that is not a printable character at offset 4"},
        {"header_of_bank_4", spoilt(32829 + 2 * 32804 + 3, 'X'), "bank 4: the header field"},
        {"trailer_of_bank_8", spoilt(32829 + 7 * 32804 - 2, 'B'), "bank 8: the trailer"},
        {"bank_1_padding", spoilt(32829 - 1, 1), "bank 1: the 16 bytes behind the trailer"},
        {"trailer_text_in_bank_2", [&] {
             std::vector<std::uint8_t> bytes = good;
             std::string text = "AQAQA";
             // Bank 2 begins at 32829 and its payload 30 bytes later, so payload offset 1000 is
             // file offset 33859. The text overwrites bytes in place; the length stays right and
             // only the search for the trailer text can object.
             std::copy(text.begin(), text.end(), bytes.begin() + 32829 + 30 + 1000);
             return bytes;
         }(), "bank 2 holds the trailer text \"AQAQA\" at payload offset 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "bad.bin";
        write_bytes(file, c.bytes);
        // The keys would choose a drive if the image were accepted, so the empty output below
        // shows that the refusal came before the prompt.
        Outcome outcome = updater({"--keys", "1\\r", "--image", file.string()});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // find() must return 0: the message has to begin with the program, the option and the
        // quoted path. Together with the newline count this holds the refusal to one line.
        EXPECT_EQ(outcome.err.find("cdrwupd: --image: \"" + file.string() + "\""), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.check), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    }
}

// Four runs feed one another: the backup saves the old chip, the upgrade replaces its contents,
// fwpack turns the backup into a release file, and the last updater run flashes that file. Flash
// contents pass from run to run through --dump and the next machine file.
TEST_F(BackupRestore, BackUpUpgradeRestoreGivesTheOldFlashBack) {
    for (const char* chip : {"SST39SF020", "W29C020CP"}) {
        SCOPED_TRACE(chip);
        std::vector<std::uint8_t> flash = old_flash(262144, 11);
        write_bytes(dir / "old.bin", flash);
        fs::path backup = dir / "backup.bin";
        fs::remove(backup);
        fs::remove(dir / "backup.bin.json");
        ASSERT_EQ(updater({"--machine", machine(chip, dir / "old.bin").string(), "--keys", "1\\r", "--backup",
                           backup.string()})
                      .status,
                  0);

        ASSERT_EQ(updater({"--machine", machine(chip, dir / "old.bin").string(), "--keys", "1\\r", "--dump",
                           (dir / "upgraded").string()})
                      .status,
                  0);
        // This must hold before the restore means anything: if the upgrade had changed nothing,
        // the old bytes would be found at the end without a restore.
        ASSERT_EQ(bytes_of(dir / "upgraded" / "drive1.bin"), scenario::packed_firmware());

        // A backup is the bare chip contents, while --image takes a release file, so fwpack has to
        // add the prefix and the bank fields. The build's own revision prefix is used so that the
        // file fits the same drive.
        Outcome packed = run(CDRW_FWPACK, {"--release", backup.string(), CDRW_REVISION_PREFIX, (dir / "restore.bin").string()});
        ASSERT_EQ(packed.status, 0) << packed.err;
        // The chip in this run starts from the dump of the upgraded one, not from old.bin.
        Outcome restored = updater({"--machine", machine(chip, dir / "upgraded" / "drive1.bin").string(), "--keys", "1\\r",
                                    "--image", (dir / "restore.bin").string(), "--dump", (dir / "restored").string(),
                                    "--report", (dir / "report.json").string()});
        ASSERT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(bytes_of(dir / "restored" / "drive1.bin"), bytes_of(backup));
        EXPECT_EQ(drive_report()["holds_packed_image"], true);  // compared with the image in use
        EXPECT_EQ(nlohmann::json::parse(slurp(dir / "report.json"))["image"]["sha256"], app::sha256_hex(bytes_of(backup)));
    }
}

// A run of the updater that waits at the drive prompt until it is given its
// keys, so that another run can come and go in between.
class PausedRun {
public:
    // Starts the updater with its standard input and output on pipes and its standard error in a
    // file. With errors in a file, only one pipe has to be read, and a long error text cannot
    // block the program.
    PausedRun(const std::vector<std::string>& args, const fs::path& errors) {
        std::vector<std::string> words{CDRW_UPDATER};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers are taken only after `words` is complete, because a vector that grows moves
        // its strings and would leave earlier pointers dangling. `words` must also stay alive up
        // to execv().
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        // On failure pid_ stays -1, and finish() then returns an empty Outcome without touching a
        // descriptor.
        if (pipe(in) != 0 || pipe(out) != 0) return;
        // Close-on-exec does not harm the redirection: dup2() clears the flag on its copy, so
        // descriptor 2 stays open in the updater while this one closes.
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // After the fork the parent closes its copy of the output pipe's write end. If it stayed
        // open, read() would not report the end of output when the updater exits, and finish()
        // would hang.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execv(argv[0], argv.data());
            // Reached only when execv() fails. _exit() skips the exit handlers and stream buffers
            // copied from the test process, which would otherwise run or be written a second time.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err);
        in_ = in[1];
        out_ = out[0];
        errors_ = errors;
    }
    // The object owns a child process and two descriptors; a copy would close and wait for them
    // twice.
    PausedRun(const PausedRun&) = delete;
    PausedRun& operator=(const PausedRun&) = delete;
    // After an explicit finish() pid_ is -1, so this call does nothing.
    ~PausedRun() { finish(""); }

    // Reads its standard output until `text` shows; false when it ended first.
    bool wait_for(const std::string& text) {
        // The search runs over all output so far, so a text split between two reads is still
        // found, and one that came earlier counts at once.
        while (out_text_.find(text) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }

    // Types `keys`, ends its input and waits for its end.
    Outcome finish(const std::string& keys) {
        if (pid_ <= 0) return Outcome{};
        // A short write is recorded as a non-fatal failure, because the descriptors must still be
        // closed and the child waited for. The fatal form would not compile in a function that
        // returns a value.
        if (!keys.empty() && write(in_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();
        ::close(in_);
        // The output is drained before waitpid(): a child with more to print than the pipe holds
        // would block in its write and not exit, and both sides would wait for each other.
        while (read_some()) {
        }
        ::close(out_);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        // Marks the child as reaped, so that a later finish() neither waits for this pid nor
        // closes the descriptors again.
        pid_ = -1;
        // The error file is read after the child has ended, when its text is complete. A child
        // ended by a signal gives -1, which no exit status can equal.
        return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out_text_, slurp(errors_)};
    }

private:
    bool read_some() {
        char buffer[4096];
        ssize_t got = ::read(out_, buffer, sizeof buffer);
        // End of output (0) and a read error (-1) look the same to the callers: both stop their
        // loops.
        if (got <= 0) return false;
        out_text_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string out_text_;
    fs::path errors_;
};

// wait_for() looks for these exact bytes, so the odd spelling must stay as the program prints it.
// With a corrected text the search would go on reading while the updater waits for keys.
constexpr char kDrivePrompt[] = "Please slect one dirve for upgrade ( q : quit ) : ";

TEST_F(BackupRestore, TwoBackupsIntoOneFileNeverSplice) {
    // The first run waits at the prompt with its output pending while the
    // second, of a chip twice the size, saves into the same FILE.
    std::vector<std::uint8_t> small = old_flash(262144, 5), large = old_flash(524288, 9);
    write_bytes(dir / "small.bin", small);
    write_bytes(dir / "large.bin", large);
    fs::path file = dir / "backup.bin";
    struct Case {
        const char* name;
        bool force;
    };
    // FILE does not exist when the first run starts, so in both cases that run gets as far as the
    // prompt. What differs is what it does at its end, when the second run has saved FILE
    // meanwhile.
    for (const Case& c : {Case{"without_force", false}, Case{"with_force", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(dir / "backup.bin.json");
        std::vector<std::string> force = c.force ? std::vector<std::string>{"--force"} : std::vector<std::string>{};
        // The two runs overlap, so each has a machine file of its own name.
        std::vector<std::string> first{"--machine", machine("SST39SF020", dir / "small.bin", "", "Y.1W", "small.toml").string(),
                                       "--backup", file.string()};
        first.insert(first.end(), force.begin(), force.end());
        PausedRun waiting(first, dir / "first.err");
        // The prompt is the point of synchronisation: once it shows, the first run has passed its
        // early check of FILE and will not go on until it is given keys.
        ASSERT_TRUE(waiting.wait_for(kDrivePrompt)) << slurp(dir / "first.err");

        std::vector<std::string> second{"--machine", machine("SST39SF040", dir / "large.bin", "", "Y.1W", "large.toml").string(),
                                        "--keys", "1\\r", "--backup", file.string()};
        second.insert(second.end(), force.begin(), force.end());
        Outcome later = updater(second);
        ASSERT_EQ(later.status, 0) << later.err;
        // These keys go through the pipe, so the newline is a real one and not the escaped form
        // given to --keys.
        Outcome earlier = waiting.finish("1\n");

        // Whichever run saved last, FILE is its chip whole, and what it
        // printed and the description beside it match FILE.
        std::vector<std::uint8_t> saved = bytes_of(file);
        std::string digest = app::sha256_hex(saved);
        // With --force the first run saves last, and its 262144 bytes replace 524288. Writing over
        // the old file in place without cutting it would leave the tail of the large chip behind,
        // which the comparison with `small` would show.
        if (c.force) {
            ASSERT_EQ(earlier.status, 0) << earlier.err;
            EXPECT_TRUE(saved == small);
            EXPECT_EQ(printed_sha256(earlier.out), digest);
        } else {
            // It found FILE there at its end, and kept it.
            EXPECT_EQ(earlier.status, 2) << earlier.out;
            EXPECT_NE(earlier.err.find("\"" + file.string() + "\""), std::string::npos) << earlier.err;
            EXPECT_TRUE(saved == large);
            EXPECT_EQ(printed_sha256(later.out), digest);
        }
        nlohmann::json description = description_of(file);
        EXPECT_EQ(description["sha256"], digest);
        EXPECT_EQ(description["size"], saved.size());
        EXPECT_EQ(names_from("backup.bin"), (std::set<std::string>{"backup.bin", "backup.bin.json"}));
    }
}

TEST_F(BackupRestore, AFilePartBesideFileIsNeitherFollowedNorRemoved) {
    // Planted before the run under the name a fixed temporary file would take.
    write_bytes(dir / "old.bin", old_flash(262144, 3));
    const std::string victim_text = "not to be touched\n";
    struct Case {
        const char* name;
        bool symlink;
        std::string faults;
    };
    const Case cases[] = {
        {"symlink_saved", true, ""},
        {"symlink_failed", true, "flaky_read = 1"},
        {"regular_saved", false, ""},
        {"regular_failed", false, "flaky_read = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "backup.bin", part = dir / "backup.bin.part", victim = dir / "victim.txt";
        // remove() deletes a symbolic link itself and not its target, so clearing `part` leaves
        // victim.txt alone.
        for (const fs::path& path : {file, fs::path(file.string() + ".json"), part}) fs::remove(path);
        std::ofstream(victim) << victim_text;
        if (c.symlink) fs::create_symlink(victim, part);
        else std::ofstream(part) << "someone's own file\n";

        Outcome outcome = updater({"--machine", machine("SST39SF020", dir / "old.bin", c.faults).string(), "--keys", "1\\r",
                                   "--backup", file.string()});
        bool saved = c.faults.empty();
        EXPECT_EQ(outcome.status, saved ? 0 : 5) << outcome.err;
        // Had the updater opened backup.bin.part for writing, the link would have led it to this
        // file and changed its text.
        EXPECT_TRUE(slurp(victim) == victim_text) << fs::file_size(victim) << " bytes";
        if (c.symlink) {
            ASSERT_TRUE(fs::is_symlink(part));
            EXPECT_EQ(fs::read_symlink(part), victim);
        } else {
            EXPECT_EQ(slurp(part), "someone's own file\n");
        }
        // The planted entry must be there in each case; FILE and its description join it only when
        // the backup succeeded. Any other temporary name left over breaks the equality.
        std::set<std::string> expected{"backup.bin.part"};
        if (saved) expected.insert({"backup.bin", "backup.bin.json"});
        EXPECT_EQ(names_from("backup.bin"), expected);
    }
}

TEST_F(BackupRestore, AFileThatMustNotBeReplacedIsRefusedBeforeTheDrive) {
    write_bytes(dir / "old.bin", old_flash(262144, 3));
    const fs::path plain = dir / "plain.txt";
    std::ofstream(plain) << "kept\n";
    struct Case {
        const char* name;
        std::string path;    // FILE as given
        bool force;
        std::string named;   // the path the line names
        std::string reason;
        // `plant` puts the obstacle in place just before the run, and `kept` tells afterwards
        // whether it is still as it was.
        std::function<void()> plant;
        std::function<bool()> kept;
    };
    const std::string file = (dir / "backup.bin").string();
    // The inner lambda captures by value because it is called long after this one has returned;
    // captured by reference, `path` and `text` would be gone.
    auto is_kept_text = [](std::string path, std::string text) { return [=] { return slurp(path) == text; }; };
    // --force goes with the FIFO only, to show that it permits replacing an earlier backup but not
    // an entry of another kind. In the two description cases FILE itself is free, and the message
    // must name the ".json" path instead.
    const Case cases[] = {
        {"empty_name", "", false, "", "the file name is empty", [] {}, [] { return true; }},
        {"folder", file, false, file, "is a folder", [&] { fs::create_directory(file); }, [&] { return fs::is_directory(file); }},
        {"missing_folder_with_slash", file + "/", false, file + "/", "names a folder", [] {},
         [&] { return !fs::exists(file); }},
        {"folder_with_slash", (dir / "sub/").string(), false, (dir / "sub/").string(), "names a folder",
         [&] { fs::create_directory(dir / "sub"); }, [&] { return fs::is_empty(dir / "sub"); }},
        {"fifo", file, false, file, "is a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
         [&] { return fs::is_fifo(file); }},
        {"fifo_with_force", file, true, file, "is a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
         [&] { return fs::is_fifo(file); }},
        {"symlink_to_a_file", file, false, file, "is a symbolic link", [&] { fs::create_symlink(plain, file); },
         [&] { return fs::is_symlink(file) && slurp(plain) == "kept\n"; }},
        {"existing_file", file, false, file, "already exists; give --force", [&] { std::ofstream(file) << "earlier\n"; },
         is_kept_text(file, "earlier\n")},
        {"existing_description", file, false, file + ".json", "already exists; give --force",
         [&] { std::ofstream(file + ".json") << "{}\n"; }, is_kept_text(file + ".json", "{}\n")},
        {"description_is_a_folder", file, false, file + ".json", "is a folder",
         [&] { fs::create_directory(file + ".json"); }, [&] { return fs::is_directory(file + ".json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all() is needed because a case before may have left a folder here. It removes a
        // symbolic link without following it, so plain.txt stays for its case.
        for (const std::string& path : {file, file + ".json"}) fs::remove_all(path);
        fs::remove_all(dir / "sub");
        c.plant();
        std::vector<std::string> args{"--machine", machine("SST39SF020", dir / "old.bin").string(), "--keys", "1\\r",
                                      "--report", (dir / "report.json").string(), "--backup", c.path};
        if (c.force) args.push_back("--force");
        // A report from an earlier run would spoil the check below that a refused run writes none.
        fs::remove(dir / "report.json");
        Outcome outcome = updater(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");  // not even the banner: the drive was not reached
        EXPECT_EQ(outcome.err.rfind("cdrwupd: --backup: ", 0), 0u) << outcome.err;
        // An empty name gives no path to look for; that case is told by its reason alone.
        if (!c.named.empty()) {
            EXPECT_NE(outcome.err.find("\"" + c.named + "\""), std::string::npos) << outcome.err;
        }
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_FALSE(fs::exists(dir / "report.json"));
        EXPECT_TRUE(c.kept());
    }
}

TEST_F(BackupRestore, ADeviceNodeIsRefusedBeforeTheDrive) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const fs::path node = dir / "null";
    // Major 1, minor 3 is the null device on Linux. Even root may be denied device nodes, in a
    // container for example, so a failure here skips the test.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno) << " (no device nodes here)";
    Outcome outcome = updater({"--keys", "1\\r", "--backup", node.string()});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // The whole of standard error is compared, so a second line or other wording fails too.
    EXPECT_EQ(outcome.err, "cdrwupd: --backup: \"" + node.string() + "\" is a character device, not a regular file\n");
    EXPECT_TRUE(fs::is_character_file(node));
}

TEST_F(BackupRestore, OnTheRealPcFileIsCheckedBeforeAnyPort) {
    // Refused for FILE, not for the ports: the check comes first. An empty
    // FILE is no run without --backup.
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "earlier.bin") << "earlier\n";
    for (const std::string& path : {std::string(), (dir / "folder").string(), (dir / "earlier.bin").string()}) {
        SCOPED_TRACE(path);
        Outcome outcome = updater({"--hardware", "--backup", path});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // An empty name has no path to quote, so its message is worded differently. For the other
        // two only the beginning is fixed, since the reasons, a folder and an existing file,
        // differ.
        EXPECT_EQ(outcome.err.rfind(path.empty() ? "cdrwupd: --backup: the file name is empty"
                                                 : "cdrwupd: --backup: \"" + path + "\"",
                                    0),
                  0u)
            << outcome.err;
    }
    EXPECT_EQ(slurp(dir / "earlier.bin"), "earlier\n");
}

TEST_F(BackupRestore, TheDescriptionBesideFileNamesTheDriveAndChip) {
    std::vector<std::uint8_t> first = old_flash(262144, 21), second = old_flash(262144, 22);
    write_bytes(dir / "first.bin", first);
    write_bytes(dir / "second.bin", second);
    fs::path file = dir / "backup.bin";
    ASSERT_EQ(updater({"--machine", machine("SST39SF020", dir / "first.bin").string(), "--keys", "1\\r", "--backup",
                       file.string()})
                  .status,
              0);
    // The expected row is looked up by the chip's name, so the test does not depend on the order
    // of the table. It stays -1 when the name is not there.
    int row = -1;
    for (int i = 0; i < cdrw::kChipRows; ++i)
        if (std::string(cdrw::_rManuInfo[i].pcFlashStr) == "SST(SST39SF020)") row = i;
    nlohmann::json description = description_of(file);
    EXPECT_EQ(description["file"], "backup.bin");
    EXPECT_EQ(description["position"], 1);
    // The vendor fills 8 characters: "VORN" and four spaces, then the product follows.
    EXPECT_EQ(description["model"], "VORN    CD-RW RW-8432");
    EXPECT_EQ(description["revision"], "Y.1W");
    EXPECT_EQ(description["chip"], "SST(SST39SF020)");
    EXPECT_EQ(description["chip_table_row"], row);
    EXPECT_EQ(description["size"], 262144);
    EXPECT_EQ(description["sha256"], app::sha256_hex(first));

    // Another drive's flash replaces both only with --force.
    std::vector<std::string> again{"--machine", machine("SST39SF020", dir / "second.bin").string(), "--keys", "1\\r",
                                   "--backup", file.string()};
    // The refused run must leave the first chip's bytes in place. The same arguments with --force
    // added then replace FILE and its description together.
    EXPECT_EQ(updater(again).status, 2);
    EXPECT_EQ(bytes_of(file), first);
    again.push_back("--force");
    Outcome forced = updater(again);
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(bytes_of(file), second);
    EXPECT_EQ(description_of(file)["sha256"], app::sha256_hex(second));
    EXPECT_EQ(printed_sha256(forced.out), app::sha256_hex(second));
    EXPECT_EQ(names_from("backup.bin"), (std::set<std::string>{"backup.bin", "backup.bin.json"}));
}

TEST(BackupOptions, ForceGoesWithBackupOnly) {
    app::Parsed alone = app::parse_options({"--force"});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.error, "cdrwupd: --force: only with --backup");
    app::Parsed with = app::parse_options({"--backup", "b.bin", "--force"});
    // Fatal, because the next line dereferences `options`, which is empty when parsing fails.
    ASSERT_TRUE(with.options) << with.error;
    EXPECT_TRUE(with.options->force);
    EXPECT_FALSE(app::parse_options({"--backup", "b.bin"}).options->force);
}

}  // namespace

// Machine files: every field read into the machine, and every mistake
// refused with one line naming the file, the field and the problem, which
// the executable prints before it ends with status 2.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/machine_file.h"
#include "app/toml_nesting.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes machine files into a scratch folder, loads them through app::load_machine_file and checks
// the configuration, error and warnings that come back. Refused files go through two routes: the
// loader is called in this process, then the built executable is run on the same path, and its
// standard error must be the loader's message plus a newline. Most mistakes are rows of one table
// that a single test walks; files at the size bound, the layout switch and paths that are no
// regular file have tests of their own. The nesting counter is tested directly on strings, without
// files.
class MachineFile : public ScratchDirTest {
protected:
    MachineFile() : ScratchDirTest("cdrw-machine-") {}

    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // file is complete before the path is handed out. Binary mode keeps the size equal to the
    // text's length, which the test at the 1 MB bound counts on.
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    fs::path write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return dir / name;
    }

    // The executable's status and standard error for this machine file.
    std::pair<int, std::string> run_updater(const fs::path& machine) {
        fs::path err = dir / "stderr.txt";
        // The shell is needed for the redirections: standard output is dropped and standard error
        // goes to a file, since std::system returns nothing but a status. The doubled backslash
        // hands the program a backslash and an r, not a carriage return.
        std::string command = std::string(CDRW_UPDATER) + " --machine '" + machine.string() + "' --keys 'q\\r' >/dev/null 2>'" +
                              err.string() + "'";
        int raw = std::system(command.c_str());
        std::ifstream in(err);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The raw value is a wait status, not the exit code. A run killed by a signal gives -1,
        // which cannot be mistaken for the expected 2.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
    }
};

constexpr std::uint32_t kChip = 256 * 1024;  // SST39SF020

TEST_F(MachineFile, ReadsEveryField) {
    std::vector<std::uint8_t> old(kChip);
    // The pattern makes neighbouring bytes differ, so an image read at a wrong offset would show:
    // byte 0 is 3, byte 1 is 10, byte 36 is 255, and byte 37 wraps round to 6. It repeats every
    // 256 bytes.
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + 3);
    write_bytes("old.bin", old);
    // The literal starts with a line break, so even its first field has one before it; the search
    // at the end of this test looks for keys in that form.
    fs::path machine = write("machine.toml", R"(
port_cycle_ns = 250

[[drive]]
position = 3
type = "cdrw"
vendor = "VORNTECH"
product = "CD-RW RW-8432 XL"
revision = "Y.1W"
inquiry_length = 96
packet_irq = true
packet_latency_us = 7500
inquiry_delay_us = 1200
irq_wired = false
status_settle_ns = 2000
chip = "0xBF/0xB6"
sectors_kb = [128, 96, 8, 8, 16]
sectors_kb_mismatch = true
flash = "old.bin"

[drive.faults]
erase_fail = 1
bad_write = 2
stuck_busy = 3
flaky_read = 4
window_never_ready = true
ignore_leave = true
oversize_block = true
from_kb = 192

[[drive]]
position = 0
type = "disk"

[[drive]]
position = 2
type = "cdrom"
revision = "D.2A"

[[drive]]
position = 1
type = "cdrom"
packet_drq = "accelerated"
packet_irq = false
)");
    sim::MachineConfig config;
    std::string error;
    std::vector<std::string> warnings;
    // An assertion that stops the test, as the checks below index the drives and would run past
    // the end of an empty list.
    ASSERT_TRUE(app::load_machine_file(machine.string(), config, error, warnings)) << error;
    EXPECT_TRUE(warnings.empty());  // the layout is not the chip's own, on purpose
    EXPECT_EQ(config.port_cycle_ns, 250u);
    ASSERT_EQ(config.drives.size(), 4u);

    // Drives keep the order of the file, not of their positions: the file gives positions 3, 0, 2
    // and 1, so index 0 is the drive at position 3 and index 3 the one at position 1.
    const sim::DriveConfig& cdrw = config.drives[0];
    EXPECT_EQ(cdrw.position, 3);
    EXPECT_EQ(cdrw.type, sim::DriveType::Cdrw);
    EXPECT_EQ(cdrw.vendor, "VORNTECH");
    EXPECT_EQ(cdrw.product, "CD-RW RW-8432 XL");
    EXPECT_EQ(cdrw.revision, "Y.1W");
    EXPECT_EQ(cdrw.inquiry_length, 96);
    EXPECT_EQ(cdrw.packet_drq, sim::PacketDrq::Interrupt);  // what packet_irq = true stands for
    EXPECT_EQ(cdrw.packet_latency_us, 7500u);
    EXPECT_EQ(cdrw.inquiry_delay_us, 1200u);
    EXPECT_FALSE(cdrw.irq_wired);
    EXPECT_EQ(cdrw.status_settle_ns, 2000u);
    // The file names the chip by its pair of IDs, and that must lead to the same table entry as
    // the name. Other tests here use the short name "SST39SF020", which the messages show in the
    // long form.
    EXPECT_EQ(cdrw.chip, sim::find_chip("SST(SST39SF020)"));
    // 128 + 96 + 8 + 8 + 16 = 256 KB, the whole chip; a layout with any other sum is refused.
    EXPECT_EQ(cdrw.sectors_kb, (std::vector<std::uint32_t>{128, 96, 8, 8, 16}));
    EXPECT_TRUE(cdrw.sectors_kb_mismatch);
    // Must hold before the next check dereferences the optional.
    ASSERT_TRUE(cdrw.flash);
    EXPECT_EQ(*cdrw.flash, old);  // found beside the machine file, not in the working folder
    EXPECT_EQ(cdrw.faults.erase_fail, 1);
    EXPECT_EQ(cdrw.faults.bad_write, 2);
    EXPECT_EQ(cdrw.faults.stuck_busy, 3);
    EXPECT_EQ(cdrw.faults.flaky_read, 4);
    EXPECT_TRUE(cdrw.faults.window_never_ready);
    EXPECT_TRUE(cdrw.faults.ignore_leave);
    EXPECT_TRUE(cdrw.faults.oversize_block);
    EXPECT_EQ(cdrw.faults.from_kb, 192u);

    // What a drive leaves out keeps the machine's defaults.
    const sim::DriveConfig& cdrom = config.drives[2];
    EXPECT_EQ(cdrom.type, sim::DriveType::Cdrom);
    EXPECT_EQ(cdrom.revision, "D.2A");
    EXPECT_EQ(cdrom.inquiry_length, 36);
    EXPECT_EQ(cdrom.packet_drq, sim::PacketDrq::Microprocessor);
    EXPECT_FALSE(cdrom.packet_latency_us);  // the type's own limit
    EXPECT_EQ(cdrom.inquiry_delay_us, 500u);
    EXPECT_TRUE(cdrom.irq_wired);
    EXPECT_EQ(cdrom.status_settle_ns, 400u);  // as ATA allows
    // A cdrom drive has no flash chip, and -1 stands for none.
    EXPECT_EQ(cdrom.chip, -1);
    EXPECT_FALSE(cdrom.flash);
    EXPECT_EQ(config.drives[1].type, sim::DriveType::Disk);
    // This drive also says packet_irq = false. That agrees with the accelerated type, as false
    // contradicts nothing but "interrupt".
    EXPECT_EQ(config.drives[3].packet_drq, sim::PacketDrq::Accelerated);

    // Every field of the field table is in this file.
    std::ifstream in(machine);
    // Read back so that the test covers itself: a field added to sim::kMachineFields but not to
    // the file above fails here.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const sim::FieldRow& row : sim::kMachineFields) {
        const std::string key(row.key);
        // The text to look for depends on the row. A plain field is "\nposition = ", where the
        // line break keeps a key from matching the tail of a longer one and the " = " keeps
        // "sectors_kb" from matching "sectors_kb_mismatch". The tables are "[[drive]]" and
        // "[drive.faults]".
        const std::string shown = row.kind != sim::FieldKind::Table ? "\n" + key + " = "
                                  : row.place == sim::FieldPlace::Machine ? "[[" + key + "]]"
                                                                          : "[drive." + key + "]";
        EXPECT_NE(text.find(shown), std::string::npos) << key;
    }
}

// One mistake and the message it must produce. The name is both the trace label and the file's
// stem, so names must be unique: "missing_file" would no longer be missing if another case wrote a
// file of that name.
struct Bad {
    const char* name;
    std::optional<std::string> toml;  // none: no machine file at all (or a folder)
    std::string error;  // after "<file>: "; {dir} is the machine file's folder
    bool prefix = false;  // the rest of the line is the TOML parser's own wording
    bool folder = false;  // a folder where the machine file should be
};

// The smallest cdrw drive that loads: position, type and chip are each required. The messages
// therefore speak of drive[0].
const char* const kCdrw = "[[drive]]\nposition = 1\ntype = \"cdrw\"\nchip = \"SST39SF020\"\n";

// Added lines belong to the drive itself until they open a table. After "[drive.faults]" in the
// added text, every key is a fault.
std::string cdrw_with(const std::string& extra) { return std::string(kCdrw) + extra; }

std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// The table of mistakes. Most rows hold a single mistake, so that the message cannot depend on
// which check runs first. The numbers sit just past their limits: sectors of 128, 96, 8 and 8 KB
// add up to 240 of 256, a fault count of 2147483648 is one more than a signed 32-bit integer
// holds, and from_kb = 256 is the first place beyond a 256 KB chip.
const std::vector<Bad>& bad_files() {
    // How the oversized rows are reckoned: "x" and 64 times ".a" make 65 levels, as do "x" and 64
    // brackets. A header of 40 parts and a key of 26 are each within 64 but make 66 together, so
    // the key's line is named. The large file is 16384 comment lines of 64 bytes, 1048576 in all,
    // and its first line of 21 bytes takes it over.
    static const std::vector<Bad> cases = {
        {"missing_file", std::nullopt, "cannot be read (No such file or directory)"},
        {"folder", std::nullopt, "cannot be read (Is a directory)", false, true},
        {"syntax", "port_cycle_ns = 1000\n[[drive]\n", "line 2, column", true},
        {"unknown_top_field", "prot_cycle_ns = 5\n", "prot_cycle_ns: unknown field (did you mean port_cycle_ns?)"},
        {"unknown_drive_field", "[[drive]]\nposition = 0\ntype = \"disk\"\ncolour = \"red\"\n",
         "drive[0].colour: unknown field"},
        {"unknown_fault", cdrw_with("[drive.faults]\nerase_fial = 1\n"),
         "drive[0].faults.erase_fial: unknown field (did you mean erase_fail?)"},
        {"wrong_type_integer", "[[drive]]\nposition = \"1\"\ntype = \"disk\"\n",
         "drive[0].position: expected an integer, found a string"},
        {"wrong_type_boolean", cdrw_with("packet_irq = 1\n"),
         "drive[0].packet_irq: expected a boolean, found an integer"},
        {"packet_drq_unknown", cdrw_with("packet_drq = \"fast\"\n"),
         "drive[0].packet_drq: \"fast\" is not a packet DRQ type (microprocessor, interrupt or accelerated)"},
        {"packet_irq_contradicts_type", cdrw_with("packet_drq = \"accelerated\"\npacket_irq = true\n"),
         "drive[0].packet_irq: true contradicts packet_drq = \"accelerated\""},
        {"packet_irq_false_contradicts_interrupt_type", cdrw_with("packet_drq = \"interrupt\"\npacket_irq = false\n"),
         "drive[0].packet_irq: false contradicts packet_drq = \"interrupt\""},
        {"packet_latency_negative", cdrw_with("packet_latency_us = -5\n"),
         "drive[0].packet_latency_us: -5 is out of range (0 to 10000000 microseconds)"},
        {"inquiry_delay_too_long", cdrw_with("inquiry_delay_us = 10000001\n"),
         "drive[0].inquiry_delay_us: 10000001 is out of range (0 to 10000000 microseconds)"},
        {"settle_too_long", cdrw_with("status_settle_ns = 1000001\n"),
         "drive[0].status_settle_ns: 1000001 is out of range (0 to 1000000 nanoseconds)"},
        {"wrong_type_faults", cdrw_with("faults = 3\n"), "drive[0].faults: expected a table, found an integer"},
        {"drive_not_an_array", "drive = 5\n", "drive: expected an array of tables ([[drive]]), found an integer"},
        {"position_out_of_range", "[[drive]]\nposition = 4\ntype = \"disk\"\n",
         "drive[0].position: 4 is out of range (0 to 3)"},
        {"position_negative", "[[drive]]\nposition = -1\ntype = \"disk\"\n",
         "drive[0].position: -1 is out of range (0 to 3)"},
        {"position_twice", "[[drive]]\nposition = 1\ntype = \"disk\"\n[[drive]]\nposition = 1\ntype = \"disk\"\n",
         "drive[1].position: 1 is given twice (also drive[0])"},
        {"position_missing", "[[drive]]\ntype = \"disk\"\n", "drive[0].position: missing; every drive needs one (0 to 3)"},
        {"type_missing", "[[drive]]\nposition = 0\n",
         "drive[0].type: missing; every drive needs one (cdrw, cdrom or disk)"},
        {"type_unknown", "[[drive]]\nposition = 0\ntype = \"floppy\"\n",
         "drive[0].type: \"floppy\" is not a drive type (cdrw, cdrom or disk)"},
        {"vendor_too_long",
         "[[drive]]\nposition = 0\ntype = \"disk\"\n[[drive]]\nposition = 1\ntype = \"disk\"\n"
         "[[drive]]\nposition = 2\ntype = \"cdrom\"\nvendor = \"ABCDEFGHIJ\"\n",
         "drive[2].vendor: \"ABCDEFGHIJ\" is 10 characters; INQUIRY vendor holds at most 8"},
        {"product_too_long", cdrw_with("product = \"CD-RW RW-8432 XXL\"\n"),
         "drive[0].product: \"CD-RW RW-8432 XXL\" is 17 characters; INQUIRY product holds at most 16"},
        {"revision_too_long", cdrw_with("revision = \"Y.1W8\"\n"),
         "drive[0].revision: \"Y.1W8\" is 5 characters; INQUIRY revision holds at most 4"},
        {"chip_unknown", "[[drive]]\nposition = 1\ntype = \"cdrw\"\nchip = \"XY29F999\"\n",
         "drive[0].chip: \"XY29F999\" is not in the chip table; cdrwupd --list-chips shows them all"},
        {"chip_near_miss", "[[drive]]\nposition = 1\ntype = \"cdrw\"\nchip = \"W29C020\"\n",
         "drive[0].chip: \"W29C020\" is not in the chip table (did you mean W29C020CP, W29C040 or W39L020?); "
         "cdrwupd --list-chips shows them all"},
        {"chip_missing", "[[drive]]\nposition = 1\ntype = \"cdrw\"\n", "drive[0].chip: missing; a cdrw drive needs one"},
        {"chip_on_cdrom", "[[drive]]\nposition = 2\ntype = \"cdrom\"\nchip = \"SST39SF020\"\n",
         "drive[0].chip: a cdrom drive has no flash chip"},
        {"inquiry_length_low", cdrw_with("inquiry_length = 1\n"),
         "drive[0].inquiry_length: 1 is out of range (2 to 255)"},
        {"inquiry_length_high", cdrw_with("inquiry_length = 256\n"),
         "drive[0].inquiry_length: 256 is out of range (2 to 255)"},
        {"port_cycle_zero", "port_cycle_ns = 0\n", "port_cycle_ns: 0 is not positive"},
        {"sectors_short", cdrw_with("sectors_kb = [128, 96, 8, 8]\n"),
         "drive[0].sectors_kb: the sectors add up to 240 KB; SST(SST39SF020) holds 256 KB"},
        {"sector_zero", cdrw_with("sectors_kb = [128, 0, 128]\n"),
         "drive[0].sectors_kb[1]: 0 is not a positive number of KB"},
        {"flash_missing", cdrw_with("flash = \"none.bin\"\n"),
         "drive[0].flash: \"none.bin\" cannot be read ({dir}/none.bin: No such file or directory)"},
        {"flash_wrong_size", cdrw_with("flash = \"small.bin\"\n"),
         "drive[0].flash: \"small.bin\" is 1000 bytes; SST(SST39SF020) holds 262144"},
        {"fault_negative", cdrw_with("[drive.faults]\nbad_write = -1\n"),
         "drive[0].faults.bad_write: -1 is negative; a fault count is 0 or more"},
        {"fault_too_large", cdrw_with("[drive.faults]\nflaky_read = 2147483648\n"),
         "drive[0].faults.flaky_read: 2147483648 is too large"},
        {"fault_switch_wrong_type", cdrw_with("[drive.faults]\noversize_block = 1\n"),
         "drive[0].faults.oversize_block: expected a boolean, found an integer"},
        {"layout_switch_on_cdrom", "[[drive]]\nposition = 2\ntype = \"cdrom\"\nsectors_kb_mismatch = true\n",
         "drive[0].sectors_kb_mismatch: a cdrom drive has no flash chip"},
        {"layout_switch_wrong_type_among_faults", cdrw_with("[drive.faults]\nsectors_kb_mismatch = \"yes\"\n"),
         "drive[0].faults.sectors_kb_mismatch: expected a boolean, found a string"},
        {"layout_switch_in_both_places_disagrees",
         cdrw_with("sectors_kb_mismatch = false\n[drive.faults]\nsectors_kb_mismatch = true\n"),
         "drive[0].faults.sectors_kb_mismatch: true contradicts sectors_kb_mismatch = false"},
        // Past the bounds: the parser recurses once per level, and a 62 KB
        // header of 31000 parts overflowed its stack.
        {"deep_dotted_header", "[" + repeated("a.", 30999) + "a]\n",
         "line 1: nests more than 64 levels deep (dotted keys, tables, arrays); a machine file nests at most 64"},
        {"deep_dotted_key", "port_cycle_ns = 1000\n\nx" + repeated(".a", 64) + " = 1\n",
         "line 3: nests more than 64 levels deep (dotted keys, tables, arrays); a machine file nests at most 64"},
        {"deep_arrays", "x = " + repeated("[", 64) + repeated("]", 64) + "\n",
         "line 1: nests more than 64 levels deep (dotted keys, tables, arrays); a machine file nests at most 64"},
        {"deep_inline_tables", "x = " + repeated("{a = ", 64) + "1" + repeated("}", 64) + "\n",
         "line 1: nests more than 64 levels deep (dotted keys, tables, arrays); a machine file nests at most 64"},
        {"deep_header_and_key_together", "[" + repeated("a.", 39) + "a]\n" + repeated("b.", 25) + "b = 1\n",
         "line 2: nests more than 64 levels deep (dotted keys, tables, arrays); a machine file nests at most 64"},
        {"larger_than_1_mb", "port_cycle_ns = 1000\n" + repeated("#" + std::string(62, '-') + "\n", 16384),
         "is larger than 1 MB (1048576 bytes), the most a machine file may be"},
        // A value or key of the file in a message is cut, not echoed whole.
        {"long_value_cut", "[[drive]]\nposition = 0\ntype = \"" + std::string(500000, 'x') + "\"\n",
         "drive[0].type: \"" + std::string(60, 'x') + "\"... is not a drive type (cdrw, cdrom or disk)"},
        {"long_key_cut", "\"" + std::string(500000, 'k') + "\" = 1\n", std::string(60, 'k') + "...: unknown field"},
        {"long_key_in_the_parsers_words", std::string(500000, 'k') + " = 1\n" + std::string(500000, 'k') + " = 2\n",
         "line 2, column", true},
        {"fault_place_beyond_chip", cdrw_with("[drive.faults]\nerase_fail = 1\nfrom_kb = 256\n"),
         "drive[0].faults.from_kb: 256 KB is not below the end of SST(SST39SF020) (256 KB)"},
    };
    return cases;
}

TEST_F(MachineFile, RefusesWithOneLineAndStatus2) {
    // For the row whose flash image has the wrong size. The "none.bin" of another row is
    // deliberately not written.
    write_bytes("small.bin", std::vector<std::uint8_t>(1000, 0xFF));
    for (const Bad& bad : bad_files()) {
        SCOPED_TRACE(bad.name);
        fs::path machine = dir / (std::string(bad.name) + ".toml");
        // A row with neither text nor the folder flag leaves nothing at the path, which is the
        // missing-file case.
        if (bad.toml) write(machine.filename().string(), *bad.toml);
        if (bad.folder) fs::create_directories(machine);
        std::string expected = machine.string() + ": " + bad.error;
        // The scratch folder is known only at run time, so the table carries a five-character
        // placeholder for it.
        if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.string());

        sim::MachineConfig config;
        // A value that none of the files gives. Some of them set port_cycle_ns correctly before
        // their mistake, so a loader that stored fields as it went would be caught here.
        config.port_cycle_ns = 777;
        std::string error;
        EXPECT_FALSE(app::load_machine_file(machine.string(), config, error));
        EXPECT_EQ(config.port_cycle_ns, 777u);  // left as it was
        // Searching backwards from position 0 can match only at the start, so this compares the
        // beginning and leaves the parser's own wording open.
        if (bad.prefix) EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
        else EXPECT_EQ(error, expected);
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // The rows with keys and values of 500000 characters would break this if a message echoed
        // them whole. The bound includes the path of the machine file, and the failure output is
        // cut too.
        EXPECT_LT(error.size(), 600u) << error.substr(0, 600);

        auto [status, err] = run_updater(machine);
        EXPECT_EQ(status, 2);
        // An exact match, so the program may print nothing else on standard error, not even a
        // warning.
        EXPECT_EQ(err, error + "\n");
    }
}

// Older files give sectors_kb_mismatch among the faults, where it means the
// same; a file may give it in both places if they agree.
TEST_F(MachineFile, TakesTheLayoutSwitchAtTheDriveOrAmongItsFaults) {
    struct Case {
        const char* name;
        // Goes after the sectors_kb line. The order matters, because a "[drive.faults]" header
        // placed first would take sectors_kb in as a fault.
        const char* fields;
        // The value the switch must end up with, wherever it was given.
        bool meant;
    };
    const Case cases[] = {
        {"neither", "", false},
        {"at_the_drive", "sectors_kb_mismatch = true\n", true},
        {"at_the_drive_false", "sectors_kb_mismatch = false\n", false},
        {"among_the_faults", "[drive.faults]\nsectors_kb_mismatch = true\n", true},
        {"both", "sectors_kb_mismatch = true\n[drive.faults]\nsectors_kb_mismatch = true\n", true},
        {"both_false", "sectors_kb_mismatch = false\n[drive.faults]\nsectors_kb_mismatch = false\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout fills the chip but is not the chip's own, so the file loads either way and
        // the switch decides whether there is a warning.
        fs::path machine = write(std::string(c.name) + ".toml", cdrw_with(std::string("sectors_kb = [128, 96, 8, 8, 16]\n") + c.fields));
        sim::MachineConfig config;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(app::load_machine_file(machine.string(), config, error, warnings)) << error;
        ASSERT_EQ(config.drives.size(), 1u);
        EXPECT_EQ(config.drives[0].sectors_kb_mismatch, c.meant);
        // Setting the switch declares the mismatch intended and silences the warning; false or
        // left out, exactly one is given.
        EXPECT_EQ(warnings.size(), c.meant ? 0u : 1u);
    }
}

// What counts as a level, at the edge of the bound: header parts, key parts,
// arrays and inline tables do; strings, comments and the dots of a number do
// not.
TEST(TomlNesting, CountsTheLevelsTheParserWouldGo) {
    struct Case {
        const char* text;
        std::size_t most;
        std::size_t line;  // 0: within the bound
    };
    // The string rows check where a string ends, since a wrong end would count the brackets inside
    // it. An escaped quote does not close it, line breaks inside it still count towards the line
    // number, and of five closing single quotes the first two belong to the text, as TOML allows.
    const Case cases[] = {
        {"[a.b.c]\n", 3, 0},
        {"[a.b.c]\n", 2, 1},
        {"[[a.b.c]]\n", 2, 1},
        {"a.b.c = 1\n", 3, 0},
        {"a . \"b.x\" . 'c' = 1\n", 2, 1},
        {"x = [[1]]\n", 3, 0},
        {"x = [[1]]\n", 2, 1},
        {"x = {a.b = 1}\n", 3, 0},
        {"x = {a.b = 1}\n", 2, 1},
        {"[a.b]\nc.d = 1\n", 3, 2},  // a key nests inside its table
        {"[a.b.c]\n[d]\ne.f = 1\n", 3, 0},  // a new header starts again
        {"x = [1.5, 2.5, 3.5, 4.5]\n", 3, 0},
        {"x = [\n  1.5,\n  2.5,\n]\ny = [[[1]]]\n", 3, 5},
        {"a = \"x.y.z.w[[[[\"  # p.q.r.s [[[[\n", 2, 0},
        {"a = 'x.y.z.w{{{{'\n", 2, 0},
        {"a = \"\\\"[[[[[[\"\n", 2, 0},
        {"a = \"\"\"\n[[[[.....\n\"\"\"\nb.c.d = 1\n", 2, 4},
        {"a = '''\n{{{{.....\n'''''\nb.c.d = 1\n", 3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(app::line_nesting_past(c.text, c.most), c.line) << c.text;
}

TEST_F(MachineFile, TakesAFileAtItsBounds) {
    // 1 MB exactly, three levels of tables, and dots in comments and strings.
    std::string text = cdrw_with("product = \"A.B.C.D.E.F.G.H.\"\n# " + repeated("a.", 1000) + "\n[drive.faults]\n");
    // Fills the file up to exactly 1048576 bytes with one long comment. The subtraction is
    // unsigned, so the text before it has to be shorter than the bound; it is a little over 2000
    // bytes. The last line ends without a line break.
    text += repeated("#", 1048576 - text.size());
    fs::path machine = write("edge.toml", text);
    ASSERT_EQ(fs::file_size(machine), 1048576u);
    sim::MachineConfig config;
    std::string error;
    ASSERT_TRUE(app::load_machine_file(machine.string(), config, error)) << error.substr(0, 300);
    ASSERT_EQ(config.drives.size(), 1u);
    // Sixteen characters, the most an INQUIRY product holds, so this field is at its own limit
    // too.
    EXPECT_EQ(config.drives[0].product, "A.B.C.D.E.F.G.H.");
}

// A device is read without end and a FIFO waits for a writer for ever: the
// machine file and its flash file are read from regular files only.
TEST_F(MachineFile, RefusesWhatIsNotARegularFile) {
    // Nothing ever opens the FIFO for writing, so a loader that simply opened it would block and
    // hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Both files are valid apart from the kind of file that flash names. The first path is
    // relative and found beside the machine file, the second is absolute.
    write("flash_fifo.toml", cdrw_with("flash = \"fifo\"\n"));
    write("flash_device.toml", cdrw_with("flash = \"/dev/zero\"\n"));
    struct Case {
        fs::path machine;
        std::string error;  // after "<machine>: "
    };
    // The first two rows hand the path over as the machine file itself, the last two reach it
    // through the flash field, so the message names the field as well.
    const Case cases[] = {
        {dir / "fifo", "is not a regular file (a FIFO)"},
        {"/dev/zero", "is not a regular file (a character device)"},
        {dir / "flash_fifo.toml", "drive[0].flash: \"fifo\" is not a regular file (a FIFO)"},
        {dir / "flash_device.toml", "drive[0].flash: \"/dev/zero\" is not a regular file (a character device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine.string());
        sim::MachineConfig config;
        std::string error;
        EXPECT_FALSE(app::load_machine_file(c.machine.string(), config, error));
        EXPECT_EQ(error, c.machine.string() + ": " + c.error);
        // The executable opens the same paths itself, so it too must refuse them before reading.
        auto [status, err] = run_updater(c.machine);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, error + "\n");
    }
}

}  // namespace

// A failing cell's reproducer is the cell: its machine file, read back the
// way --machine reads it, builds the same PC (every field, the flash bytes
// and the faults with their place), without a warning, and its keys and
// command are those of the cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/machine_file.h"
#include "app/options.h"
#include "app/qualify/matrix.h"
#include "app/qualify/reproducer.h"
#include "tests/support/host_run.h"
#include "tests/qualify/demo_definition.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace app::qualify;

// Writes reproducer files for a sample of cells into a scratch folder, loads the machine file
// again and compares the PC it describes with the one machine_of makes from the cell. The keys
// file and the shell script are checked as text against keys_argument and the paths in the Rerun.
// A separate test takes the quoted keys apart the way a shell would and decodes them, so the text
// comparisons rest on a checked encoding.
class Reproducer : public ScratchDirTest {
protected:
    Reproducer() : ScratchDirTest("cdrw-reproducer-") {}
};

// One cell of each column of the default matrix, and random PCs.
std::vector<Cell> sample() {
    // insert reports whether the part and column pair was new, so the first cell of each pair is
    // kept and later ones, such as the same column on another chip, are skipped. The random cells
    // are all kept, and the fixed seed makes them the same on each run.
    std::vector<Cell> cells;
    std::set<std::string> seen;
    for (const Cell& cell : build_cells(demo_definition("default")))
        if (seen.insert(cell.part + cell.column).second) cells.push_back(cell);
    MatrixDefinition random = demo_definition("default");
    random.random = 40;
    random.seed = 99;
    for (const Cell& cell : build_cells(random)) cells.push_back(cell);
    return cells;
}

// Compares field by field, so a failure names the field that was lost. A field added to
// DriveConfig or DriveFaults needs its own line here, or its loss in the machine file goes
// unnoticed.
void expect_same_drive(const sim::DriveConfig& read, const sim::DriveConfig& made) {
    EXPECT_EQ(read.position, made.position);
    EXPECT_EQ(read.type, made.type);
    EXPECT_EQ(read.vendor, made.vendor);
    EXPECT_EQ(read.product, made.product);
    EXPECT_EQ(read.revision, made.revision);
    EXPECT_EQ(read.inquiry_length, made.inquiry_length);
    EXPECT_EQ(read.packet_drq, made.packet_drq);
    EXPECT_EQ(read.packet_latency_us, made.packet_latency_us);
    EXPECT_EQ(read.inquiry_delay_us, made.inquiry_delay_us);
    EXPECT_EQ(read.irq_wired, made.irq_wired);
    EXPECT_EQ(read.chip, made.chip);
    EXPECT_EQ(read.sectors_kb, made.sectors_kb);
    EXPECT_EQ(read.flash.has_value(), made.flash.has_value());
    // Both must hold flash before either is dereferenced; if just one does, the check above has
    // already failed. EXPECT_TRUE on the comparison keeps the flash contents out of the failure
    // message.
    if (read.flash && made.flash) {
        EXPECT_TRUE(*read.flash == *made.flash);
    }
    const sim::DriveFaults& a = read.faults;
    const sim::DriveFaults& b = made.faults;
    EXPECT_EQ(a.erase_fail, b.erase_fail);
    EXPECT_EQ(a.bad_write, b.bad_write);
    EXPECT_EQ(a.stuck_busy, b.stuck_busy);
    EXPECT_EQ(a.flaky_read, b.flaky_read);
    EXPECT_EQ(a.window_never_ready, b.window_never_ready);
    EXPECT_EQ(a.ignore_leave, b.ignore_leave);
    EXPECT_EQ(a.oversize_block, b.oversize_block);
    EXPECT_EQ(a.from_kb, b.from_kb);
}

TEST_F(Reproducer, MachineFileBuildsTheCellsPc) {
    // The program comes already quoted for the shell, while the image path is plain and has a
    // space in it, so the script must add the quotes itself.
    Rerun rerun{"'/opt/cdrwupd'", "/srv/releases/r 1.bin"};
    // Each cell's files are read back before the next cell is written, so a later cell with the
    // same index may overwrite them without harm.
    for (const Cell& cell : sample()) {
        SCOPED_TRACE(describe(cell));
        std::string error;
        ASSERT_TRUE(write_reproducer(dir.string(), cell, rerun, error)) << error;
        const fs::path stem = dir / reproducer_stem(cell.index);
        sim::MachineConfig read;
        std::vector<std::string> warnings;
        ASSERT_TRUE(app::load_machine_file(stem.string() + ".toml", read, error, warnings)) << error;
        EXPECT_EQ(warnings, std::vector<std::string>{});
        const sim::MachineConfig made = machine_of(cell);
        EXPECT_EQ(read.port_cycle_ns, made.port_cycle_ns);
        // ASSERT, since the loop below indexes both lists by the size of one.
        ASSERT_EQ(read.drives.size(), made.drives.size());
        for (std::size_t i = 0; i < made.drives.size(); ++i) expect_same_drive(read.drives[i], made.drives[i]);

        EXPECT_EQ(host_run::slurp(stem.string() + ".keys"), keys_argument(cell.keys) + "\n");
        const std::string script = host_run::slurp(stem.string() + ".sh");
        EXPECT_NE(script.find("exec '/opt/cdrwupd' --machine '" + stem.filename().string() + ".toml' --keys " +
                              keys_argument(cell.keys) + " --budget "),
                  std::string::npos)
            << script;
        EXPECT_NE(script.find("--image '/srv/releases/r 1.bin'"), std::string::npos) << script;
        // The script must carry the owner's execute bit, so it can be started directly.
        EXPECT_NE(fs::status(stem.string() + ".sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST(ReproducerKeys, EveryByteSurvivesTheShellAndTheKeyEscapes) {
    // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
    // The quote added below puts one at the very end too, where its escape meets the closing
    // quote.
    std::string keys;
    for (int c = 0; c < 256; ++c) keys += static_cast<char>(c);
    const std::string argument = keys_argument(keys + "'");
    // What the shell hands the host from that word...
    ASSERT_EQ(argument.front(), '\'');
    std::string word;
    // Starts at 1, past the opening quote. The sequence '\'' closes the quotes, gives one literal
    // quote and opens them again, so it counts as one character: for 'a'\''' the walk takes a at
    // 1, a quote at 2, jumps to 6 and drops the closing quote there, leaving a'.
    for (std::size_t i = 1; i < argument.size(); ++i) {
        if (argument.compare(i, 4, "'\\''") == 0) {
            word += '\'';
            // Three here and one from the loop step over the four characters of the sequence.
            i += 3;
        } else if (argument[i] != '\'') {
            word += argument[i];
        }
    }
    // ...decodes to the keys again, as --keys decodes them.
    std::string decoded;
    std::string error;
    ASSERT_TRUE(app::decode_keys(word, decoded, error)) << error;
    EXPECT_EQ(decoded, keys + "'");
}

}  // namespace

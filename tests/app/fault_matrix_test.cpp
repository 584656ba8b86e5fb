// Every fault a machine file can give a drive (each row of the field table's
// [drive.faults]), with both write methods (byte program on an SST39SF020,
// page write on a W29C020), and counted faults landing in each image window:
// how the run ends, what the flash holds, whether the drive left upgrade
// mode, and that no write buffer is left on the heap.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/atapi_drive.h"
#include "sim/flash_chip.h"
#include "sim/machine_fields.h"
#include "harness/scenario.h"

namespace {

constexpr char kSst[] = "SST39SF020";
constexpr char kWinbond[] = "W29C020CP";

// What a stretch of the flash holds after the run.
enum class Holds {
    Image,           // the packed firmware
    Old,             // what the drive held before the run
    Erased,          // 0xFF
    Zero,            // a failed erase
    ImageBitFlipped  // the firmware with one byte's bit 0 flipped: a bad write
};

struct Region {
    std::uint32_t start;
    std::uint32_t length;
    Holds holds;
};

struct Row {
    const char* name;
    const char* chip;
    const char* fault;  // its key in [drive.faults]
    int count = 0;      // counted faults: how many
    int window = 0;     // counted faults: armed when the updater reaches this image window
    int status = 0;
    const char* message = nullptr;  // the error's message; null for a finished upgrade
    int passes = 0;                 // write passes begun ("\rUpdating.....00%")
    std::vector<Region> flash;
    bool stays_in_upgrade_mode = false;
    bool chosen_twice = false;  // a second fitting drive, and the same one chosen in both cycles
    int inquiry_length = 36;    // bytes the drive sends for INQUIRY
};

const std::vector<Region> kImage = {{0, 0x40000, Holds::Image}};
const std::vector<Region> kUntouched = {{0, 0x40000, Holds::Old}};

std::vector<Row> rows() {
    return {
        // A failed erase is tried again inside the erase, 10 times; the 11th
        // failure of one erase is a failure of the write sequence.
        {.name = "erase_fail_10_retried_inside_the_erase", .chip = kSst, .fault = "erase_fail", .count = 10,
         .passes = 1, .flash = kImage},
        {.name = "erase_fail_11_window_0", .chip = kSst, .fault = "erase_fail", .count = 11, .passes = 1,
         .flash = kImage},
        {.name = "erase_fail_11_window_1", .chip = kSst, .fault = "erase_fail", .count = 11, .window = 1,
         .passes = 2, .flash = kImage},
        {.name = "erase_fail_11_window_2", .chip = kSst, .fault = "erase_fail", .count = 11, .window = 2,
         .passes = 2, .flash = kImage},
        {.name = "erase_fail_11_window_3", .chip = kSst, .fault = "erase_fail", .count = 11, .window = 3,
         .passes = 2, .flash = kImage},
        {.name = "erase_fail_121_ends_the_run", .chip = kSst, .fault = "erase_fail", .count = 121, .status = 246,
         .message = "fail to erase flash!", .flash = {{0, 0x1000, Holds::Zero}, {0x1000, 0x3F000, Holds::Old}}},
        {.name = "erase_fail_page_write_chip_is_never_erased", .chip = kWinbond, .fault = "erase_fail",
         .count = 5, .passes = 1, .flash = kImage},

        {.name = "bad_write_window_0", .chip = kSst, .fault = "bad_write", .count = 1, .passes = 2,
         .flash = kImage},
        {.name = "bad_write_window_1", .chip = kSst, .fault = "bad_write", .count = 1, .window = 1, .passes = 2,
         .flash = kImage},
        {.name = "bad_write_window_2", .chip = kSst, .fault = "bad_write", .count = 1, .window = 2, .passes = 2,
         .flash = kImage},
        {.name = "bad_write_window_3", .chip = kSst, .fault = "bad_write", .count = 1, .window = 3, .passes = 2,
         .flash = kImage},
        {.name = "bad_write_10_retried", .chip = kSst, .fault = "bad_write", .count = 10, .passes = 11,
         .flash = kImage},
        {.name = "bad_write_11_ends_the_run", .chip = kSst, .fault = "bad_write", .count = 11, .status = 245,
         .message = "verify flash failed!", .passes = 11,
         .flash = {{0, 128, Holds::ImageBitFlipped}, {128, 0xFF80, Holds::Erased}, {0x10000, 0x30000, Holds::Old}}},
        {.name = "bad_page_window_0", .chip = kWinbond, .fault = "bad_write", .count = 1, .passes = 2,
         .flash = kImage},
        {.name = "bad_page_window_1", .chip = kWinbond, .fault = "bad_write", .count = 1, .window = 1,
         .passes = 2, .flash = kImage},
        {.name = "bad_page_window_2", .chip = kWinbond, .fault = "bad_write", .count = 1, .window = 2,
         .passes = 2, .flash = kImage},
        {.name = "bad_page_window_3", .chip = kWinbond, .fault = "bad_write", .count = 1, .window = 3,
         .passes = 2, .flash = kImage},
        {.name = "bad_page_11_ends_the_run", .chip = kWinbond, .fault = "bad_write", .count = 11, .status = 245,
         .message = "verify flash failed!", .passes = 11,
         .flash = {{0, 128, Holds::ImageBitFlipped}, {128, 0x3FF80, Holds::Old}}},

        // A program that never ends: the toggle poll (byte program) or the
        // data polling (page write) gives up, and the retry's read-mode
        // command resets the chip.
        {.name = "stuck_busy_window_0", .chip = kSst, .fault = "stuck_busy", .count = 1, .passes = 2,
         .flash = kImage},
        {.name = "stuck_busy_window_1", .chip = kSst, .fault = "stuck_busy", .count = 1, .window = 1,
         .passes = 2, .flash = kImage},
        {.name = "stuck_busy_window_2", .chip = kSst, .fault = "stuck_busy", .count = 1, .window = 2,
         .passes = 2, .flash = kImage},
        {.name = "stuck_busy_window_3", .chip = kSst, .fault = "stuck_busy", .count = 1, .window = 3,
         .passes = 2, .flash = kImage},
        {.name = "stuck_busy_11_ends_the_run", .chip = kSst, .fault = "stuck_busy", .count = 11, .status = 247,
         .message = "fail to write flash!", .passes = 11,
         .flash = {{0, 0x10000, Holds::Erased}, {0x10000, 0x30000, Holds::Old}}},
        {.name = "stuck_page_window_0", .chip = kWinbond, .fault = "stuck_busy", .count = 1, .passes = 2,
         .flash = kImage},
        {.name = "stuck_page_window_1", .chip = kWinbond, .fault = "stuck_busy", .count = 1, .window = 1,
         .passes = 2, .flash = kImage},
        {.name = "stuck_page_window_2", .chip = kWinbond, .fault = "stuck_busy", .count = 1, .window = 2,
         .passes = 2, .flash = kImage},
        {.name = "stuck_page_window_3", .chip = kWinbond, .fault = "stuck_busy", .count = 1, .window = 3,
         .passes = 2, .flash = kImage},
        {.name = "stuck_page_11_ends_the_run", .chip = kWinbond, .fault = "stuck_busy", .count = 11,
         .status = 247, .message = "fail to write flash!", .passes = 11, .flash = kUntouched},

        // The reads of the toggle poll (byte program) and of the data
        // polling (page write) come before any read-back, and poll again: a
        // few wrong reads are taken by them. With every read wrong, each
        // verify of a byte program fails, and the data polling of a page
        // write, which waits to read the byte written, runs out.
        {.name = "flaky_read_taken_by_the_polls", .chip = kSst, .fault = "flaky_read", .count = 11, .passes = 1,
         .flash = kImage},
        {.name = "flaky_read_on_every_read_ends_the_run", .chip = kSst, .fault = "flaky_read", .count = INT_MAX,
         .status = 245, .message = "verify flash failed!", .passes = 11,
         .flash = {{0, 128, Holds::Image}, {128, 0xFF80, Holds::Erased}, {0x10000, 0x30000, Holds::Old}}},
        {.name = "flaky_page_taken_by_the_polls", .chip = kWinbond, .fault = "flaky_read", .count = 11, .passes = 1,
         .flash = kImage},
        {.name = "flaky_page_on_every_read_ends_the_run", .chip = kWinbond, .fault = "flaky_read", .count = INT_MAX,
         .status = 247, .message = "fail to write flash!", .passes = 11,
         .flash = {{0, 128, Holds::Image}, {128, 0x3FF80, Holds::Old}}},

        // Replies in one block: the INQUIRY of a longer reply than the
        // byte-count limit still lists the drive.
        {.name = "oversize_block", .chip = kSst, .fault = "oversize_block", .passes = 1, .flash = kImage,
         .inquiry_length = 120},

        {.name = "window_never_ready", .chip = kSst, .fault = "window_never_ready", .status = 254,
         .message = "fail to initial IDE port, check the IDE port!", .flash = kUntouched},
        {.name = "window_never_ready_page_write_chip", .chip = kWinbond, .fault = "window_never_ready",
         .status = 254, .message = "fail to initial IDE port, check the IDE port!", .flash = kUntouched},
        {.name = "ignore_leave", .chip = kSst, .fault = "ignore_leave", .passes = 1, .flash = kImage,
         .stays_in_upgrade_mode = true},
        {.name = "ignore_leave_page_write_chip", .chip = kWinbond, .fault = "ignore_leave", .passes = 1,
         .flash = kImage, .stays_in_upgrade_mode = true},
        // Still in upgrade mode when chosen again: the entry's reset does not
        // take it out either.
        {.name = "ignore_leave_then_chosen_again", .chip = kWinbond, .fault = "ignore_leave", .status = 255,
         .message = "fail to initial IDE port, please reboot PC!", .passes = 1, .flash = kImage,
         .stays_in_upgrade_mode = true, .chosen_twice = true},
    };
}

const sim::FieldRow& fault_field(const Row& row) {
    static const sim::FieldRow none{};
    const sim::FieldRow* field = sim::find_field(sim::FieldPlace::Faults, row.fault);
    return field ? *field : none;
}

bool counted(const Row& row) { return fault_field(row).kind == sim::FieldKind::Integer; }

sim::DriveFaults machine_file_faults(const Row& row) {
    sim::DriveConfig drive;
    sim::set_field(fault_field(row), drive, counted(row) ? row.count : 1);
    return drive.faults;
}

// Gives the chip its counted faults when the updater's first address phase
// in `window` reaches the drive (channel 1): the image window is told by
// A16 in Sector Count and A17 in Features.
struct WindowArming {
    const Row* row = nullptr;
    sim::FlashChip* chip = nullptr;
    std::uint8_t features = 0;
    bool armed = false;

    void operator()(const sim::BusAccess& access) {
        if (armed || !access.write) return;
        if (access.port == 0x1F1) features = static_cast<std::uint8_t>(access.value);
        if (access.port != 0x1F2 || (access.value & 0x7F) != 0x15) return;
        if ((features & 3) * 2 + (access.value >> 7) != row->window) return;
        chip->faults() = sim::chip_faults(machine_file_faults(*row));
        armed = true;
    }
};

int passes(const std::string& console) {
    int n = 0;
    const std::string opening = "\rUpdating.....00%";
    for (std::size_t at = console.find(opening); at != std::string::npos; at = console.find(opening, at + 1))
        if (console.compare(at + opening.size(), 2, " \b") != 0) ++n;  // not the opening of a later window
    return n;
}

std::vector<std::string> last_lines(const scenario::Result& run, std::size_t count) {
    std::vector<std::string> lines;
    for (const std::string& row : run.rows())
        if (!row.empty()) lines.push_back(row);
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

void expect_flash(const std::vector<Region>& regions, const std::vector<std::uint8_t>& flash,
                  const std::vector<std::uint8_t>& old) {
    const std::vector<std::uint8_t>& image = scenario::packed_firmware();
    for (const Region& region : regions) {
        SCOPED_TRACE(testing::Message() << "flash from 0x" << std::hex << region.start);
        int differing = 0;
        std::uint8_t flipped = 0;
        for (std::uint32_t at = region.start; at < region.start + region.length; ++at) {
            std::uint8_t want = 0;
            switch (region.holds) {
            case Holds::Image:
            case Holds::ImageBitFlipped: want = image[at]; break;
            case Holds::Old: want = old[at]; break;
            case Holds::Erased: want = 0xFF; break;
            case Holds::Zero: want = 0x00; break;
            }
            if (flash[at] == want) continue;
            ++differing;
            flipped = static_cast<std::uint8_t>(flash[at] ^ want);
            if (region.holds != Holds::ImageBitFlipped) {
                ADD_FAILURE() << "first difference at 0x" << std::hex << at;
                break;
            }
        }
        if (region.holds == Holds::ImageBitFlipped) {
            EXPECT_EQ(differing, 1);
            EXPECT_EQ(flipped, 0x01);
        }
    }
}

// Each fault of the field table has its rows in the matrix, and each row
// is a fault of the table.
TEST(FaultMatrix, HasRowsForEveryFaultOfTheFieldTable) {
    const std::vector<Row> matrix = rows();
    for (const sim::FieldRow& field : sim::kMachineFields) {
        if (field.place != sim::FieldPlace::Faults || field.places_faults) continue;
        bool found = false;
        for (const Row& row : matrix) found = found || row.fault == field.key;
        EXPECT_TRUE(found) << "no row of the fault matrix for " << field.key;
    }
    for (const Row& row : matrix)
        EXPECT_NE(sim::find_field(sim::FieldPlace::Faults, row.fault), nullptr) << row.name << ": " << row.fault;
}

TEST(FaultMatrix, EveryFaultWithBothWriteMethods) {
    char finished[40];
    std::snprintf(finished, sizeof finished, "Updating.....Finished!(%04X)", scenario::firmware_checksum());
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const bool windowed = counted(row) && row.window > 0;
        sim::DriveConfig drive = scenario::cdrw(1, "Y.1W", row.chip);
        drive.inquiry_length = row.inquiry_length;
        if (!windowed) drive.faults = machine_file_faults(row);
        std::vector<sim::DriveConfig> drives{drive};
        if (row.chosen_twice) {
            sim::DriveConfig second = drive;
            second.position = 3;
            drives.push_back(second);
        }
        sim::MachineConfig config = scenario::machine(drives);
        config.port_cycle_ns = 10'000;  // keeps the waits that run out short on the host

        WindowArming arming{&row};
        std::vector<std::uint8_t> old_flash;
        sim::AtapiDrive* target = nullptr;
        scenario::Result run = scenario::run(config, row.chosen_twice ? "1\r1\r" : "1\r", 1, [&](sim::Machine& pc) {
            target = dynamic_cast<sim::AtapiDrive*>(pc.device(1));
            old_flash = target->chip()->contents();
            arming.chip = target->chip();
            if (windowed) pc.set_trace(std::ref(arming));
        });
        run.machine->set_trace({});

        ASSERT_FALSE(run.hang);
        EXPECT_EQ(run.status, row.status);
        if (row.message) {
            EXPECT_EQ(last_lines(run, 1), std::vector<std::string>{std::string("ERR:") + row.message});
        } else {
            EXPECT_EQ(last_lines(run, 2), (std::vector<std::string>{finished, ">>> Please REBOOT your PC !"}));
        }
        if (windowed) {
            EXPECT_TRUE(arming.armed);
        }
        EXPECT_EQ(passes(run.console), row.passes);
        expect_flash(row.flash, target->chip()->contents(), old_flash);
        EXPECT_EQ(target->in_upgrade_mode(), row.stays_in_upgrade_mode);
        EXPECT_EQ(run.machine->heap().blocks_held(), 0u);
    }
}

}  // namespace

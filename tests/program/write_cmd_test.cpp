// The write sequence end to end on the simulated drive: the image in the
// chip, the progress, bank and finish texts, the retries and their count,
// and the failures that end the program before anything is erased.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "flash/flash.h"
#include "image/image.h"
#include "tests/support/program_pc.h"
#include "harness/scenario.h"

namespace {

// Joins the eight payloads into the 262144 bytes expected at the start of the chip. They are
// copied once, at the first call, so a later change of the banks in use is not seen here.
const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> all;
        for (int bank = 1; bank <= 8; ++bank)
            all.insert(all.end(), cdrw::payload_start(bank), cdrw::payload_start(bank) + cdrw::kBankSize);
        return all;
    }();
    return bytes;
}

// Builds the closing text from the image itself: the byte sum cut to 16 bits, as four hex digits.
// The four backspaces take back the "100%" printed before it.
std::string finish_text() {
    unsigned sum = 0;
    for (std::uint8_t b : image()) sum += b;
    char text[32];
    std::snprintf(text, sizeof text, "\b\b\b\bFinished!(%04X)\n", sum & 0xFFFF);
    return text;
}

// The first image address at or above `from` that holds a byte to program.
std::uint32_t programmed_byte_from(std::uint32_t from) {
    while (image()[from] == 0xFF) ++from;
    // A fault set at an address is met only when that byte is programmed, hence the skipping of
    // 0xFF, the erased value. The image must hold another value at or above `from` for the loop to
    // end.
    return from;
}

// The write sequence on a drive at position 0, whose chip holds old
// firmware to begin with. A page-write part loads its pages within the
// byte-load limit only on a fast bus; the others get a slow one, which
// keeps their erase and time-out polls short.
struct WriteRig : progpc::ProgramPc {
    explicit WriteRig(const char* chip, bool real_layout = false) : WriteRig(cdrw_drive(0, chip, real_layout), nullptr) {}
    // Without `faults`, the drive is attached plain, which keeps the
    // simulated PC's fast path for it.
    WriteRig(const sim::DriveConfig& config, const sim::ChipModel* model, bool faults = true)
        : ProgramPc(chip_model(config, model).page_write ? 10'000 : 100'000) {
        machine.clock().set_budget_ns(4 * 3600 * sim::kNsPerSecond);
        start_program();
        pc.recording = false;
        if (faults) faulty = &attach_faulty(config, model);
        else attach(config, model);
        old_flash = chip().contents();
        cdrw::InitVar();
    }
    // Static because the constructor calls it to choose the base class's argument, before any
    // member of the rig exists. A given model wins over the catalogue row that the config names.
    static const sim::ChipModel& chip_model(const sim::DriveConfig& config, const sim::ChipModel* model) {
        return model ? *model : sim::chip_catalogue()[static_cast<std::size_t>(config.chip)];
    }
    int write() {
        return progpc::exit_status_of([] { cdrw::WriteCmd(); });
    }
    sim::FlashChip& chip() { return *atapi().chip(); }
    sim::AtapiDrive& atapi() { return drive(0); }
    // Compares only the image's length, so a larger chip may hold anything behind it. The chip
    // must not be smaller than the image.
    bool chip_holds_image() { return std::equal(image().begin(), image().end(), chip().contents().begin()); }
    std::string& console() { return pc.console; }

    sim::FaultyDrive* faulty = nullptr;  // null when attached plain
    std::vector<std::uint8_t> old_flash;
};

// The percentages printed for the write sectors of each window, from the
// console: each window's part runs from "\rUpdating.....00%" to its bank or
// finish text.
std::vector<std::vector<int>> window_percentages(const std::string& console) {
    std::vector<std::vector<int>> windows;
    const std::string opening = "\rUpdating.....00%";
    for (std::size_t at = console.find(opening); at != std::string::npos; at = console.find(opening, at + 1)) {
        // The opening is 17 characters. It may be followed by a space and a backspace, and that
        // backspace would join the three of a percentage right behind it into a run of four, the
        // mark looked for here. Starting 2 further on steps over it. With no end text, the search
        // runs to the end of the console.
        const std::size_t end = console.find("\b\b\b\b", at + opening.size() + 2);
        std::vector<int> values;
        for (std::size_t p = console.find("\b\b\b", at); p != std::string::npos && p < end;
             p = console.find("\b\b\b", p + 3)) {
            while (console[p] == '\b') ++p;
            // p now stands on the digits, and atoi stops at the percent sign, so 01% gives 1. The
            // four backspaces of the end text are kept out by p < end.
            values.push_back(std::atoi(console.c_str() + p));
        }
        windows.push_back(values);
    }
    return windows;
}

// The last row's part, answering codes that no row has.
const sim::ChipModel& unlisted_page_write_chip() {
    // Kept in static storage because the case table holds a pointer to it. Only the two
    // identification codes differ from the catalogue's last row.
    static const sim::ChipModel model = [] {
        sim::ChipModel unknown = sim::chip_catalogue().back();
        unknown.manufacturer = 0x12;
        unknown.device = 0x34;
        return unknown;
    }();
    return model;
}

// Runs one write without faults per kind of chip. A chip erased as a whole shows a single erase
// text, the others one for each of the four 64 KB windows.
TEST(WriteCmd, WholeImageIsWrittenAndVerified) {
    struct Case {
        const char* name;
        sim::DriveConfig config;
        const sim::ChipModel* model;
        int erase_calls;
        int write_sector;
        // The percentage is rounded down: with 512 sectors of 128 bytes, 5 sectors are 500/512,
        // still 0, and 6 are 600/512, so 1. With 256 sectors of 256 bytes, 2 give 200/256 and 3
        // give 300/256.
        int sectors_before_01;  // write sectors that still show 00
        bool whole_chip;
    };
    using progpc::ProgramPc;
    const Case cases[] = {
        {"sector_erase_4k", ProgramPc::cdrw_drive(0, "SST39SF020"), nullptr, 4, 128, 5, false},
        {"whole_chip_erase_list", ProgramPc::cdrw_drive(0, "HY29F002T"), nullptr, 1, 128, 5, true},
        {"page_write_256", ProgramPc::cdrw_drive(0, "W29C040"), nullptr, 4, 256, 2, false},
        {"unknown_chip_as_page_write", ProgramPc::cdrw_drive(0, "Unknown Flash Memory"), &unlisted_page_write_chip(), 4,
         128, 5, false},
        {"sectors_larger_than_the_window", ProgramPc::cdrw_drive(0, "PM29F002T"), nullptr, 4, 128, 5, false},
        {"sectors_larger_than_the_window_real_layout", ProgramPc::cdrw_drive(0, "PM29F002T", true), nullptr, 4, 128, 5,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig(c.config, c.model, false);
        ASSERT_EQ(rig.write(), -1) << rig.console();
        EXPECT_TRUE(rig.chip_holds_image());
        EXPECT_EQ(rig.atapi().unexpected_window_cycles(), 0u) << describe(rig.atapi().last_unexpected_window_write());
        EXPECT_EQ(rig.chip().counters().unexpected_cycles, 0u) << describe(rig.chip().last_unexpected());
        EXPECT_EQ(rig.machine.heap().blocks_held(), 0u);

        const std::string& out = rig.console();
        EXPECT_EQ(scenario::occurrences(out, "\nErasing.....00%"), c.erase_calls);
        EXPECT_EQ(scenario::occurrences(out, "\rUpdating.....00%"), 4);
        const std::size_t bank0 = out.find("\b\b\b\bBank0 Ok!"), bank1 = out.find("\b\b\b\bBank1 Ok!"),
                          bank2 = out.find("\b\b\b\bBank2 Ok!");
        // npos is the largest value, so ascending order with the last one found means that all
        // three were found.
        EXPECT_TRUE(bank0 < bank1 && bank1 < bank2 && bank2 != std::string::npos);
        EXPECT_EQ(out.find("Bank3"), std::string::npos);
        EXPECT_TRUE(out.ends_with("\b\b\b100%" + finish_text())) << out.substr(out.size() - 40);
        const std::string between = c.whole_chip ? "Bank0 Ok!\n\rUpdating.....00% \b" : "Bank0 Ok!\nErasing.....00%";
        EXPECT_NE(out.find(between), std::string::npos);

        const std::vector<std::vector<int>> windows = window_percentages(out);
        ASSERT_EQ(windows.size(), 4u);
        for (const std::vector<int>& values : windows) {
            ASSERT_EQ(values.size(), static_cast<std::size_t>(0x10000 / c.write_sector));
            EXPECT_EQ(values[static_cast<std::size_t>(c.sectors_before_01) - 1], 0);
            EXPECT_EQ(values[static_cast<std::size_t>(c.sectors_before_01)], 1);
            EXPECT_EQ(values.back(), 100);
        }
    }
}

// A single failed verify in the third window must restart the image from address 0, not repeat
// that window alone.
TEST(WriteCmd, MismatchInWindowTwoWritesTheWholeImageAgainFromZero) {
    WriteRig rig("SST39SF020");
    rig.faulty->program_faults[programmed_byte_from(0x20000)] = "V";
    // The read-mode command's last cycle; the image has another byte at 0x5555.
    ASSERT_NE(image()[0x5555], 0xF0);
    rig.faulty->log_cycles([](const sim::ChipCycle& cycle) { return cycle == sim::ChipCycle{true, 0x5555, 0xF0}; });
    ASSERT_EQ(rig.write(), -1);
    EXPECT_TRUE(rig.chip_holds_image());
    EXPECT_TRUE(rig.faulty->program_faults.begin()->second.empty());
    // Identification and the retry each sent the read-mode command.
    EXPECT_EQ(rig.faulty->cycles().size(), 2u);
    // Three windows' erases, then the new attempt from address 0.
    const std::vector<std::uint32_t>& erases = rig.faulty->sector_erases();
    ASSERT_GT(erases.size(), 48u);
    EXPECT_EQ(erases[48], 0u);
    // A 64 KB window has 16 sectors of 4 KB: 48 erases for the three windows tried, then 64 for
    // the full repeat.
    EXPECT_EQ(erases.size(), 48u + 64u);
    const std::string& out = rig.console();
    EXPECT_EQ(scenario::occurrences(out, "\nErasing.....00%"), 3 + 4);
    // Taking away the openings followed by a space and a backspace leaves one for each of the two
    // attempts.
    EXPECT_EQ(scenario::occurrences(out, "\rUpdating.....00%") - scenario::occurrences(out, "\rUpdating.....00% \b"), 2);
    EXPECT_TRUE(out.ends_with(finish_text()));
    EXPECT_EQ(rig.machine.heap().blocks_held(), 0u);
}

// The ten retries are one count for the whole run: mismatches in different windows and failed
// erases all draw on it, and the failure that exceeds it decides the exit status. Ten mismatches
// followed by a program failure end with 255 - 8 = 247, not the 245 of a mismatch.
TEST(WriteCmd, TenFailuresAreRetriedTheEleventhEndsWithItsOwnCode) {
    const std::uint32_t w0 = programmed_byte_from(0x00000);
    const std::uint32_t w1 = programmed_byte_from(0x10000);
    struct Case {
        const char* name;
        const char* chip;
        std::map<std::uint32_t, std::string> program_faults;
        std::string erase_faults;
        int status;  // -1: finished
        const char* message;
    };
    const std::string ten(10, 'V');
    // One erase call uses up 11 of these letters before it counts as failed, so eleven failed
    // calls take 121. One failed call and nine mismatches make ten failures and still finish; one
    // more mismatch makes eleven.
    const std::string eleven_erases(11, 'F');  // one failed erase call
    const Case cases[] = {
        {"ten_mismatches", "SST39SF020", {{w0, ten}}, "", -1, nullptr},
        {"eleven_mismatches", "SST39SF020", {{w0, ten + "V"}}, "", 255 - 10, "verify flash failed!"},
        {"ten_mismatches_then_a_program_failure", "SST39SF020", {{w0, ten + "S"}}, "", 255 - 8, "fail to write flash!"},
        {"spread_over_windows_ten", "SST39SF020", {{w0, "VVVVVV"}, {w1, "VVVV"}}, "", -1, nullptr},
        {"spread_over_windows_eleven", "SST39SF020", {{w0, "VVVVVV"}, {w1, "VVVVV"}}, "", 255 - 10, "verify flash failed!"},
        {"an_erase_failure_and_nine_mismatches", "HY29F002T", {{w0, "VVVVVVVVV"}}, eleven_erases, -1, nullptr},
        {"an_erase_failure_and_ten_mismatches", "HY29F002T", {{w0, ten}}, eleven_erases, 255 - 10, "verify flash failed!"},
        {"eleven_erase_failures", "HY29F002T", {}, std::string(11 * 11, 'F'), 255 - 9, "fail to erase flash!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig(c.chip);
        rig.faulty->program_faults = c.program_faults;
        rig.faulty->erase_faults = c.erase_faults;
        EXPECT_EQ(rig.write(), c.status);
        EXPECT_EQ(rig.machine.heap().blocks_held(), 0u);
        // Every planned fault must have been used up; letters left over would mean that the run
        // ended early or never reached the address.
        for (const auto& [address, left] : rig.faulty->program_faults) EXPECT_EQ(left, "") << std::hex << address;
        EXPECT_EQ(rig.faulty->erase_faults, "");
        if (c.status == -1) {
            EXPECT_TRUE(rig.chip_holds_image());
            EXPECT_TRUE(rig.console().ends_with(finish_text()));
        } else {
            EXPECT_TRUE(rig.console().ends_with(std::string("\nERR:") + c.message + "\n"));
            EXPECT_EQ(rig.atapi().upgrade_leaves(), 1);
        }
    }
}

// The cases fail in turn at leaving upgrade mode, entering it, identifying the chip and checking
// its size. Each must end with its own status and print nothing but its error text, so no erase or
// update text may appear either.
TEST(WriteCmd, FailuresBeforeTheEraseLeaveTheChipUntouched) {
    struct Case {
        const char* name;
        const char* chip;
        bool ignores_leave;
        void (*setup)(WriteRig&);
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"still_in_upgrade_mode", "SST39SF020", true, [](WriteRig& rig) { rig.enter_upgrade_mode(0); }, 255,
         "fail to initial IDE port, please reboot PC!"},
        {"upgrade_mode_not_reached", "SST39SF020", false,
         [](WriteRig& rig) { rig.faulty->command_faults[0x80] = "N"; }, 254,
         "fail to initial IDE port, check the IDE port!"},
        {"identification_fails", "SST39SF020", false, [](WriteRig& rig) { rig.faulty->step_faults = "S"; }, 243,
         "fail to identify the flash type!"},
        {"chip_smaller_than_the_image", "MX29F512T", false, [](WriteRig&) {}, 242,
         "flash size is smaller then the selected address!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DriveConfig config = progpc::ProgramPc::cdrw_drive(0, c.chip);
        config.faults.ignore_leave = c.ignores_leave;
        WriteRig rig(config, nullptr);
        c.setup(rig);
        EXPECT_EQ(rig.write(), c.status);
        EXPECT_EQ(rig.console(), std::string("\nERR:") + c.message + "\n");
        EXPECT_EQ(rig.chip().counters().chip_erases, 0u);
        EXPECT_EQ(rig.chip().counters().sector_erases, 0u);
        EXPECT_EQ(rig.chip().counters().byte_programs + rig.chip().counters().page_writes, 0u);
        // The counters above also catch an erase or write that would leave the same bytes; this
        // compare catches a change that no counter saw.
        EXPECT_EQ(rig.chip().contents(), rig.old_flash);
        EXPECT_EQ(rig.pc.allocations, 0);
    }
}

}  // namespace

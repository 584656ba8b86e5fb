// The write sequence end to end on a behavioural drive: the image in the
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
#include "tests/program/fake_flash.h"
#include "tests/support/scenario.h"

namespace {

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> all;
        for (int bank = 1; bank <= 8; ++bank)
            all.insert(all.end(), cdrw::payload_start(bank), cdrw::payload_start(bank) + cdrw::kBankSize);
        return all;
    }();
    return bytes;
}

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
    return from;
}

struct WriteRig {
    explicit WriteRig(progfake::ChipConfig config) {
        progfake::start_program(pc);
        pc.recording = false;
        pc.cycle_ns = 10000;  // keeps the bounded waits of the failure cases short in real time
        drive = std::make_unique<progfake::FakeDrive>(pc, std::move(config));
        old_flash = drive->chip.array;
        cdrw::InitVar();
    }
    int write() {
        return progfake::exit_status_of([] { cdrw::WriteCmd(); });
    }
    progfake::FakeChip& chip() { return drive->chip; }
    bool chip_holds_image() const {
        return std::equal(image().begin(), image().end(), drive->chip.array.begin());
    }

    progfake::FakePc pc;
    std::unique_ptr<progfake::FakeDrive> drive;
    std::vector<std::uint8_t> old_flash;
};

// The percentages printed for the write sectors of each window, from the
// console: each window's part runs from "\rUpdating.....00%" to its bank or
// finish text.
std::vector<std::vector<int>> window_percentages(const std::string& console) {
    std::vector<std::vector<int>> windows;
    const std::string opening = "\rUpdating.....00%";
    for (std::size_t at = console.find(opening); at != std::string::npos; at = console.find(opening, at + 1)) {
        const std::size_t end = console.find("\b\b\b\b", at + opening.size() + 2);
        std::vector<int> values;
        for (std::size_t p = console.find("\b\b\b", at); p != std::string::npos && p < end;
             p = console.find("\b\b\b", p + 3)) {
            while (console[p] == '\b') ++p;
            values.push_back(std::atoi(console.c_str() + p));
        }
        windows.push_back(values);
    }
    return windows;
}

TEST(WriteCmd, WholeImageIsWrittenAndVerified) {
    struct Case {
        const char* name;
        progfake::ChipConfig config;
        int erase_calls;
        int write_sector;
        int sectors_before_01;  // write sectors that still show 00
        bool whole_chip;
    };
    const Case cases[] = {
        {"sector_erase_4k", progfake::chip_named("SST39SF020"), 4, 128, 5, false},
        {"whole_chip_erase_list", progfake::chip_named("HY29F002T"), 1, 128, 5, true},
        {"page_write_256", progfake::chip_named("W29C040"), 4, 256, 2, false},
        {"unknown_chip_as_page_write", {0x12, 0x34, 0x80000, {}, true}, 4, 128, 5, false},
        {"sectors_larger_than_the_window", progfake::chip_named("PM29F002T"), 4, 128, 5, false},
        {"sectors_larger_than_the_window_real_layout", progfake::chip_named("PM29F002T", progfake::Layout::Real), 4, 128, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig(c.config);
        ASSERT_EQ(rig.write(), -1) << rig.pc.console;
        EXPECT_TRUE(rig.chip_holds_image());
        EXPECT_EQ(rig.drive->window_errors(), 0u) << rig.drive->last_window_error();
        EXPECT_EQ(rig.chip().unexpected, 0) << std::hex << rig.chip().last_unexpected.addr << " "
                                            << int{rig.chip().last_unexpected.data};
        EXPECT_TRUE(rig.pc.live_blocks.empty());

        const std::string& out = rig.pc.console;
        EXPECT_EQ(scenario::occurrences(out, "\nErasing.....00%"), c.erase_calls);
        EXPECT_EQ(scenario::occurrences(out, "\rUpdating.....00%"), 4);
        const std::size_t bank0 = out.find("\b\b\b\bBank0 Ok!"), bank1 = out.find("\b\b\b\bBank1 Ok!"),
                          bank2 = out.find("\b\b\b\bBank2 Ok!");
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

TEST(WriteCmd, MismatchInWindowTwoWritesTheWholeImageAgainFromZero) {
    WriteRig rig(progfake::chip_named("SST39SF020"));
    rig.chip().program_faults[programmed_byte_from(0x20000)] = "V";
    ASSERT_EQ(rig.write(), -1);
    EXPECT_TRUE(rig.chip_holds_image());
    // Identification and the retry each sent the read-mode command.
    EXPECT_EQ(rig.chip().read_mode_commands, 2);
    // Three windows' erases, then the new attempt from address 0.
    ASSERT_GT(rig.chip().sector_erases.size(), 48u);
    EXPECT_EQ(rig.chip().sector_erases[48], 0u);
    EXPECT_EQ(rig.chip().sector_erases.size(), 48u + 64u);
    const std::string& out = rig.pc.console;
    EXPECT_EQ(scenario::occurrences(out, "\nErasing.....00%"), 3 + 4);
    EXPECT_EQ(scenario::occurrences(out, "\rUpdating.....00%") - scenario::occurrences(out, "\rUpdating.....00% \b"), 2);
    EXPECT_TRUE(out.ends_with(finish_text()));
    EXPECT_TRUE(rig.pc.live_blocks.empty());
}

TEST(WriteCmd, TenFailuresAreRetriedTheEleventhEndsWithItsOwnCode) {
    const std::uint32_t w0 = programmed_byte_from(0x00000);
    const std::uint32_t w1 = programmed_byte_from(0x10000);
    const std::uint32_t w3 = programmed_byte_from(0x30000);
    struct Case {
        const char* name;
        const char* chip;
        std::map<std::uint32_t, std::string> program_faults;
        std::string erase_faults;
        int status;  // -1: finished
        const char* message;
    };
    const std::string ten(10, 'V');
    const std::string eleven_erases(11, 'F');  // one failed erase call
    const Case cases[] = {
        {"ten_mismatches", "SST39SF020", {{w0, ten}}, "", -1, nullptr},
        {"eleven_mismatches", "SST39SF020", {{w0, ten + "V"}}, "", 255 - 10, "verify flash failed!"},
        {"ten_mismatches_then_a_program_failure", "SST39SF020", {{w0, ten + "S"}}, "", 255 - 8, "fail to write flash!"},
        {"spread_over_windows_ten", "SST39SF020", {{w1, "VVVVVV"}, {w3, "VVVV"}}, "", -1, nullptr},
        {"spread_over_windows_eleven", "SST39SF020", {{w1, "VVVVVV"}, {w3, "VVVVV"}}, "", 255 - 10, "verify flash failed!"},
        {"an_erase_failure_and_nine_mismatches", "HY29F002T", {{w0, "VVVVVVVVV"}}, eleven_erases, -1, nullptr},
        {"an_erase_failure_and_ten_mismatches", "HY29F002T", {{w0, ten}}, eleven_erases, 255 - 10, "verify flash failed!"},
        {"eleven_erase_failures", "HY29F002T", {}, std::string(11 * 11, 'F'), 255 - 9, "fail to erase flash!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig(progfake::chip_named(c.chip));
        rig.chip().program_faults = c.program_faults;
        rig.chip().erase_faults = c.erase_faults;
        EXPECT_EQ(rig.write(), c.status);
        EXPECT_TRUE(rig.pc.live_blocks.empty());
        if (c.status == -1) {
            EXPECT_TRUE(rig.chip_holds_image());
            EXPECT_TRUE(rig.pc.console.ends_with(finish_text()));
        } else {
            EXPECT_TRUE(rig.pc.console.ends_with(std::string("\nERR:") + c.message + "\n"));
            EXPECT_EQ(rig.drive->leaves, 1);
        }
    }
}

TEST(WriteCmd, FailuresBeforeTheEraseLeaveTheChipUntouched) {
    struct Case {
        const char* name;
        progfake::ChipConfig config;
        void (*setup)(progfake::FakeDrive&);
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"still_in_upgrade_mode", progfake::chip_named("SST39SF020"),
         [](progfake::FakeDrive& d) {
             d.in_upgrade = true;
             d.ignore_leave = true;
         },
         255, "fail to initial IDE port, please reboot PC!"},
        {"upgrade_mode_not_reached", progfake::chip_named("SST39SF020"), [](progfake::FakeDrive& d) { d.enters = false; }, 254,
         "fail to initial IDE port, check the IDE port!"},
        {"identification_fails", progfake::chip_named("SST39SF020"), [](progfake::FakeDrive& d) { d.ready_answers = 1; }, 243,
         "fail to identify the flash type!"},
        {"chip_smaller_than_the_image", progfake::chip_named("MX29F512T"), [](progfake::FakeDrive&) {}, 242,
         "flash size is smaller then the selected address!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig(c.config);
        c.setup(*rig.drive);
        EXPECT_EQ(rig.write(), c.status);
        EXPECT_EQ(rig.pc.console, std::string("\nERR:") + c.message + "\n");
        EXPECT_EQ(rig.chip().chip_erases, 0);
        EXPECT_TRUE(rig.chip().sector_erases.empty());
        EXPECT_EQ(rig.chip().array, rig.old_flash);
        EXPECT_EQ(rig.pc.allocations, 0);
    }
}

}  // namespace

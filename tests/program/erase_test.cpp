// The erase: which chips are left alone, erased whole or window by window,
// the progress shown, the retries, and chips whose sectors are larger than
// the window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "flash/flash.h"
#include "tests/support/program_pc.h"

namespace {

// A drive in upgrade mode whose chip, identified, holds old firmware with
// no byte blank. The bus is slow: the erases take the datasheets' times,
// seconds for some parts, and the toggle poll reads all the while.
struct Rig : progpc::ProgramPc {
    explicit Rig(const char* chip, bool real_layout = false, std::vector<std::uint8_t> contents = {})
        : ProgramPc(100'000) {
        start_program();
        sim::DriveConfig config = cdrw_drive(0, chip, real_layout);
        const sim::ChipModel& model = sim::chip_catalogue()[static_cast<std::size_t>(config.chip)];
        config.flash = contents.empty() ? progpc::nothing_blank(model.size) : std::move(contents);
        faulty = &attach_faulty(config);
        enter_upgrade_mode(0);
        pc.recording = false;
        EXPECT_EQ(cdrw::fgIdentifyFlash(), 1);
        pc.console.clear();
    }
    const std::vector<std::uint8_t>& flash() const { return faulty->chip()->contents(); }
    const sim::FlashCounters& counters() const { return faulty->chip()->counters(); }
    std::string& console() { return pc.console; }
    // Programs one byte through the window, as the write sequence does.
    void program(std::uint32_t address, std::uint8_t value) {
        ASSERT_EQ(cdrw::fgFlashCmd(0xA0), 1);
        cdrw::_bRWData = value;
        ASSERT_EQ(cdrw::fgFlashBWrite(address), 1);
        ASSERT_EQ(cdrw::fgWaitToggle(), 1);
    }

    sim::FaultyDrive* faulty = nullptr;
};

std::string erase_text(const std::vector<int>& percentages) {
    std::string text = "\nErasing.....00%";
    char item[16];
    for (int p : percentages) {
        std::snprintf(item, sizeof item, "\b\b\b%02d%%", p);
        text += item;
    }
    return text + "\rErasing.....100%";
}

TEST(Erase, PageWriteChipsAreLeftAlone) {
    for (const char* chip : {"WINBOND(W29C020CP)", "WINBOND(W29C040)", "Unknown Flash Memory"}) {
        SCOPED_TRACE(chip);
        Rig rig(chip);
        ASSERT_STREQ(cdrw::_rManuInfo[cdrw::_bFlashId].pcFlashStr, chip);
        const std::uint64_t before = rig.machine.port_accesses();
        EXPECT_EQ(cdrw::fgEraseFlash(), 1);
        EXPECT_EQ(rig.machine.port_accesses(), before);
        EXPECT_EQ(rig.console(), erase_text({}));
    }
}

TEST(Erase, SectorBySectorCoversExactlyTheWindow) {
    struct Case {
        const char* chip;
        cdrw::DWORD start;
        std::size_t erases;
        cdrw::DWORD step;
        std::vector<int> percentages;  // empty: not checked
    };
    const Case cases[] = {
        {"SST39SF020", 0x10000, 16, 0x1000, {0, 6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93}},
        {"A29002L", 0x00000, 8, 0x2000, {0, 12, 25, 37, 50, 62, 75, 87}},
        {"AT49F040", 0x30000, 4, 0x4000, {0, 25, 50, 75}},
        {"IM29002T", 0x20000, 128, 0x200, {}},
        {"W39L020", 0x30000, 1, 0x10000, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig(c.chip);
        const std::vector<std::uint8_t> before = rig.flash();
        cdrw::_dStartAddr = c.start;
        ASSERT_EQ(cdrw::fgEraseFlash(), 1);

        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < c.erases; ++i) expected.push_back(c.start + static_cast<cdrw::DWORD>(i) * c.step);
        EXPECT_EQ(rig.faulty->sector_erases(), expected);
        EXPECT_EQ(rig.counters().chip_erases, 0u);
        if (!c.percentages.empty()) {
            EXPECT_EQ(rig.console(), erase_text(c.percentages));
        }
        for (std::uint32_t a = 0; a < before.size(); ++a) {
            const bool inside = a >= c.start && a < c.start + 0x10000;
            ASSERT_EQ(rig.flash()[a], inside ? 0xFF : before[a]) << std::hex << a;
        }
        EXPECT_EQ(cdrw::_dStartAddr, c.start);
    }
}

TEST(Erase, WholeChipForSmallChipsAndTheListedOnes) {
    for (const char* chip : {"HY29F002T", "W49F002U", "MX29F512T"}) {
        SCOPED_TRACE(chip);
        Rig rig(chip);
        cdrw::_dStartAddr = 0x20000;
        ASSERT_EQ(cdrw::fgEraseFlash(), 1);
        EXPECT_EQ(rig.counters().chip_erases, 1u);
        EXPECT_TRUE(rig.faulty->sector_erases().empty());
        EXPECT_EQ(rig.console(), erase_text({}));
        for (std::uint8_t b : rig.flash()) ASSERT_EQ(b, 0xFF);
    }
}

TEST(Erase, FailedEraseIsRetriedTenTimes) {
    struct Case {
        const char* name;
        const char* chip;
        std::string faults;
        int result;
        std::size_t erases;
    };
    const std::string ten(10, 'F');
    const Case cases[] = {
        {"sector_ten_retries_then_done", "W39L020", ten, 1, 11},
        {"sector_eleven_failures", "W39L020", ten + "F", 0, 11},
        {"whole_chip_ten_retries_then_done", "HY29F002T", ten, 1, 11},
        {"whole_chip_eleven_failures", "HY29F002T", ten + "F", 0, 11},
        {"count_starts_again_for_each_sector", "SST39SF020", ten + "." + ten, 1, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.chip);
        rig.faulty->erase_faults = c.faults;
        EXPECT_EQ(cdrw::fgEraseFlash(), c.result);
        EXPECT_EQ(rig.counters().sector_erases + rig.counters().chip_erases, c.erases);
        EXPECT_TRUE(rig.faulty->erase_faults.empty());
        EXPECT_EQ(rig.console().find("100%") != std::string::npos, c.result == 1);
    }
}

// Programs each window after its erase, as the write sequence does (a byte
// in every 2 KB, so that any sector of the real layout holds some), and
// checks that every window found its 64 KB blank and that no window's erase
// took anything written before it.
TEST(Erase, SectorsLargerThanTheWindowKeepEarlierWindows) {
    struct Case {
        const char* name;
        bool real_layout;  // the table's two 128 KB sectors, or the real top boot layout
        std::vector<std::uint32_t> erases;
    };
    const Case cases[] = {
        {"table_geometry", false, {0x00000, 0x20000}},
        {"real_top_boot_layout", true, {0x00000, 0x20000, 0x38000, 0x3A000, 0x3C000}},
    };
    auto data = [](std::uint32_t a) { return static_cast<std::uint8_t>((a * 31) >> 3 & 0x7F); };
    constexpr std::uint32_t kEvery = 0x800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("PMC(PM29F002T)", c.real_layout);
        ASSERT_STREQ(cdrw::_rManuInfo[cdrw::_bFlashId].pcFlashStr, "PMC(PM29F002T)");
        for (cdrw::DWORD window = 0; window < 4; ++window) {
            SCOPED_TRACE(window);
            rig.console().clear();
            cdrw::_dStartAddr = window * 0x10000;
            ASSERT_EQ(cdrw::fgEraseFlash(), 1);
            EXPECT_EQ(rig.console(), erase_text({0}));
            for (std::uint32_t a = window * 0x10000; a < (window + 1) * 0x10000; ++a)
                ASSERT_EQ(rig.flash()[a], 0xFF) << std::hex << a;
            for (std::uint32_t a = window * 0x10000; a < (window + 1) * 0x10000; a += kEvery) rig.program(a, data(a));
        }
        for (std::uint32_t a = 0; a < 0x40000; ++a)
            ASSERT_EQ(rig.flash()[a], a % kEvery == 0 ? data(a) : 0xFF) << std::hex << a;
        EXPECT_EQ(rig.faulty->sector_erases(), c.erases);
    }
}

// Window 0 written, and a byte that is not blank in window 1, which lies in
// the same 128 KB table sector.
TEST(Erase, WindowInsideAnEarlierSectorThatIsNotBlankFailsWithoutErasing) {
    std::vector<std::uint8_t> flash(0x40000, 0xFF);
    for (std::uint32_t a = 0; a < 0x10000; ++a) flash[a] = 0x11;
    flash[0x1C000] = 0x00;
    Rig rig("PM29F002T", false, flash);
    cdrw::_dStartAddr = 0x10000;
    EXPECT_EQ(cdrw::fgEraseFlash(), 0);
    EXPECT_EQ(rig.counters().sector_erases + rig.counters().chip_erases, 0u);
    EXPECT_EQ(rig.flash(), flash);
}

}  // namespace

// A whole upgrade on every chip of the table: the image written and
// verified, with the checksum line, on every part that can hold it; the
// 64 KB part refused before anything is erased.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sim/atapi_drive.h"
#include "sim/chip_catalogue.h"
#include "harness/scenario.h"

namespace {

std::string finished_line() {
    char line[32];
    std::snprintf(line, sizeof line, "Finished!(%04X)", scenario::firmware_checksum());
    return line;
}

bool holds_image(const sim::FlashChip& chip) {
    const std::vector<std::uint8_t>& image = scenario::packed_firmware();
    return std::equal(image.begin(), image.end(), chip.contents().begin());
}

struct Row {
    const sim::ChipModel* model;
    bool real_layout;  // the part's real sector layout instead of the table's uniform sectors
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.model->name << (row.real_layout ? ", real layout" : ""); }

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.model->name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name + (info.param.real_layout ? "_real_layout" : "");
}

std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (const sim::ChipModel& model : sim::chip_catalogue()) rows.push_back({&model, false});
    // PM29F002T as the part really is: top boot block.
    rows.push_back({&sim::chip_catalogue()[static_cast<std::size_t>(sim::find_chip("PM29F002T"))], true});
    return rows;
}

class ChipRows : public ::testing::TestWithParam<Row> {};

TEST_P(ChipRows, UpgradeEndsAsTheChipAllows) {
    const Row& param = GetParam();
    const sim::ChipModel& model = *param.model;
    sim::DriveConfig drive = scenario::cdrw(1, "Y.1W", model.name);
    if (param.real_layout) drive.sectors_kb = model.real_sectors_kb;
    scenario::Result run = scenario::run(scenario::machine({drive}), "1\r");
    ASSERT_FALSE(run.hang);

    auto* atapi = dynamic_cast<sim::AtapiDrive*>(run.machine->device(1));
    ASSERT_NE(atapi, nullptr);
    const sim::FlashChip& chip = *atapi->chip();
    const sim::FlashCounters& counts = chip.counters();
    EXPECT_FALSE(atapi->in_upgrade_mode());
    EXPECT_EQ(run.machine->heap().blocks_held(), 0u);
    EXPECT_EQ(atapi->unexpected_window_cycles(), 0u) << sim::describe(atapi->last_unexpected_window_write());

    if (model.size < 0x40000) {
        // Too small for the image: refused before anything is erased.
        EXPECT_EQ(run.status, 242);
        EXPECT_TRUE(run.screen_has("ERR:flash size is smaller then the selected address!"));
        EXPECT_EQ(counts.chip_erases + counts.sector_erases + counts.byte_programs + counts.page_writes, 0u);
        return;
    }
    EXPECT_EQ(run.status, 0) << run.screen();
    EXPECT_TRUE(holds_image(chip));
    EXPECT_TRUE(run.screen_has(finished_line()));
    EXPECT_TRUE(run.screen_has(">>> Please REBOOT your PC !"));

    if (model.page_write) {
        EXPECT_EQ(counts.chip_erases + counts.sector_erases, 0u);  // page-write parts are never erased
        EXPECT_EQ(counts.page_writes, 262144u / model.page_size);
    } else if (model.erase_whole) {
        EXPECT_EQ(counts.chip_erases, 1u);
        EXPECT_EQ(counts.sector_erases, 0u);
    } else {
        EXPECT_EQ(counts.chip_erases, 0u);
        EXPECT_GE(counts.sector_erases, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChipRows, ::testing::ValuesIn(all_rows()), row_name);

TEST(BootBlockParts, EraseThatReachesAnEarlierWindowIsNeverReportedAsFinished) {
    // The AT49F002(N) really has a 16 KB boot block, two 8 KB parameter
    // blocks, then 96 and 128 KB; its table row gives 8 KB sectors. The erase
    // for the window at 0x10000 then clears the 96 KB block that holds the
    // second half of the window already written. Every write sector was
    // verified when it was written, but the image is gone: the run must say so.
    sim::DriveConfig drive = scenario::cdrw(1, "Y.1W", "ATMEL(AT49F002(N))");
    drive.sectors_kb = sim::chip_catalogue()[static_cast<std::size_t>(sim::find_chip("AT49F002(N)"))].real_sectors_kb;
    ASSERT_EQ(drive.sectors_kb, (std::vector<std::uint32_t>{16, 8, 8, 96, 128}));
    scenario::Result run = scenario::run(scenario::machine({drive}), "1\r");
    EXPECT_EQ(run.status, 245);
    EXPECT_TRUE(run.screen_has("ERR:verify flash failed!"));
    EXPECT_FALSE(run.console_has("Finished!"));
    auto* atapi = dynamic_cast<sim::AtapiDrive*>(run.machine->device(1));
    ASSERT_NE(atapi, nullptr);
    EXPECT_FALSE(atapi->in_upgrade_mode());
    EXPECT_EQ(run.machine->heap().blocks_held(), 0u);
}

}  // namespace

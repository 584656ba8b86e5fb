// The updater's chip table and the simulated chip catalogue, side by side:
// the same chips in the same order, with the same codes, sizes, sector
// sizes, names, write methods, whole-chip erases and pages, so that a chip
// added to one and not the other, or entered differently, fails here at once.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "flash/flash.h"
#include "sim/chip_catalogue.h"
#include "tests/support/program_pc.h"

namespace {

TEST(ChipTables, ProgramTableAndCatalogueAgreeRowByRow) {
    const std::vector<sim::ChipModel>& catalogue = sim::chip_catalogue();
    ASSERT_EQ(catalogue.size(), std::size_t{cdrw::kChipRows});
    std::set<std::pair<int, int>> codes;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const cdrw::strucManuInfo& row = cdrw::_rManuInfo[i];
        const sim::ChipModel& model = catalogue[i];
        SCOPED_TRACE(row.pcFlashStr);
        EXPECT_STREQ(model.name, row.pcFlashStr);
        EXPECT_LT(std::strlen(row.pcFlashStr), sizeof row.pcFlashStr);
        EXPECT_EQ(model.manufacturer, row.bManuId);
        EXPECT_EQ(model.device, row.bDevId);
        EXPECT_EQ(model.size, row.dSize);
        EXPECT_EQ(model.sector_size, row.dSecSize);
        EXPECT_EQ(model.page_write, row.eWrt == cdrw::WRT_ATMEL);
        // The program keeps its chip quirks in lists of its own, by codes.
        EXPECT_EQ(model.erase_whole, cdrw::on_whole_chip_erase_list(row.bManuId, row.bDevId));
        EXPECT_EQ(cdrw::write_sector_size(row.bManuId, row.bDevId), model.page_write ? model.page_size : 128u);
        EXPECT_TRUE(codes.insert({row.bManuId, row.bDevId}).second) << "a manufacturer and device pair twice";
    }
    // The last row answers no identifier codes.
    EXPECT_EQ(cdrw::_rManuInfo[cdrw::kChipRows - 1].bManuId, 0xFF);
    EXPECT_EQ(cdrw::_rManuInfo[cdrw::kChipRows - 1].bDevId, 0xFF);
}

// A page-write part takes pages of the write-sector size that identification
// picks for its codes: a page larger than the write sector would blank what
// the sector before it wrote.
TEST(ChipTables, PageWritePartsGetTheirPageAsWriteSector) {
    for (const sim::ChipModel& model : sim::chip_catalogue()) {
        if (!model.page_write) continue;
        SCOPED_TRACE(model.name);
        progpc::ProgramPc rig;
        rig.start_program();
        rig.attach(progpc::ProgramPc::cdrw_drive(0, model.name));
        rig.enter_upgrade_mode(0);
        ASSERT_EQ(cdrw::fgIdentifyFlash(), 1);
        EXPECT_STREQ(cdrw::_rManuInfo[cdrw::_bFlashId].pcFlashStr, model.name);
        EXPECT_EQ(cdrw::_wWRITE_SEC_SIZE, model.page_size);
    }
}

}  // namespace

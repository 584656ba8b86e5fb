// The flash chips on their own bus: the chip table, JEDEC sequences,
// identifier mode, AND programming, erase, the status bits while busy, page
// write with its byte-load limit, real sector layouts and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/chip_catalogue.h"
#include "sim/clock.h"
#include "sim/flash_chip.h"

namespace {

using sim::FlashChip;

const sim::ChipModel& row(const char* name) {
    int index = sim::find_chip(name);
    EXPECT_GE(index, 0) << name;
    return sim::chip_catalogue()[static_cast<std::size_t>(index)];
}

// A chip whose array counts up (byte i holds i & 0xFF), on its own clock.
struct Bench {
    explicit Bench(const char* name, std::vector<std::uint32_t> sectors_kb = {})
        : chip(row(name), clock, std::move(sectors_kb), counting(row(name).size)) {}
    static std::vector<std::uint8_t> counting(std::uint32_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }
    void command(std::uint8_t value) {
        chip.write(0x5555, 0xAA);
        chip.write(0x2AAA, 0x55);
        chip.write(0x5555, value);
    }
    void program(std::uint32_t address, std::uint8_t value) {
        command(0xA0);
        chip.write(address, value);
    }
    void erase(std::uint8_t value, std::uint32_t address = 0x5555) {
        command(0x80);
        chip.write(0x5555, 0xAA);
        chip.write(0x2AAA, 0x55);
        chip.write(address, value);
    }
    // Waits out the running operation the way a toggle poll does; false when
    // DQ6 still toggles after `limit_ns`.
    bool settle(std::uint64_t limit_ns) {
        std::uint64_t until = clock.now() + limit_ns;
        std::uint8_t before = chip.read(0);
        while (clock.now() < until) {
            clock.advance(1000);
            std::uint8_t now = chip.read(0);
            if ((now & 0x40) == (before & 0x40)) return true;
            before = now;
        }
        return false;
    }
    sim::Clock clock;
    FlashChip chip;
};

TEST(ChipCatalogue, RowsStayWithinTheUpdatersLimits) {
    for (const sim::ChipModel& chip : sim::chip_catalogue()) {
        SCOPED_TRACE(chip.name);
        if (chip.page_write) {
            EXPECT_EQ(chip.sector_size, 0u);
            EXPECT_TRUE(chip.page_size == 128 || chip.page_size == 256);
            EXPECT_GT(chip.page_write_ns, 0u);
            EXPECT_LE(chip.page_write_ns, 5 * sim::kNsPerMs);  // over by the updater's first data poll
            EXPECT_EQ(chip.byte_load_ns, 200 * sim::kNsPerUs);
        } else {
            EXPECT_GT(chip.sector_size, 0u);
            EXPECT_EQ(chip.size % chip.sector_size, 0u);
            EXPECT_GT(chip.byte_program_ns, 0u);
            EXPECT_LT(chip.sector_erase_ns, 10 * sim::kNsPerSecond);
        }
        EXPECT_LT(chip.chip_erase_ns, 15 * sim::kNsPerSecond);
        if (!chip.real_sectors_kb.empty()) {
            std::uint64_t kb = 0;
            for (std::uint32_t sector : chip.real_sectors_kb) kb += sector;
            EXPECT_EQ(kb * 1024, chip.size);
        }
    }
    EXPECT_EQ(row("A29040").size, 256u * 1024);  // as the table lists it
    EXPECT_EQ(row("W39L020").size, 512u * 1024);
}

TEST(ChipCatalogue, FindsRowsByNamePartOrCodes) {
    struct Case {
        const char* text;
        const char* name;  // of the row found; null for none
    };
    const Case cases[] = {
        {"SST(SST39SF020)", "SST(SST39SF020)"},
        {"SST39SF020", "SST(SST39SF020)"},
        {"sst39sf020", "SST(SST39SF020)"},
        {"0xBF/0xB6", "SST(SST39SF020)"},
        {"0xbf/0XB6", "SST(SST39SF020)"},
        {"AT49F002(N)", "ATMEL(AT49F002(N))"},
        {"AT49F002(N)T", "ATMEL(AT49F002(N)T)"},
        {"EN29F002/EN29F002N", "EON(EN29F002/EN29F002N)"},
        {"0xFF/0xFF", "Unknown Flash Memory"},
        {"Unknown Flash Memory", "Unknown Flash Memory"},
        {"0x7F/0xA1", "IMT(IM29002T)"},
        {"W29C020", nullptr},
        {"0xBF/0xB5", nullptr},
        {"BF/B6", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int found = sim::find_chip(c.text);
        if (!c.name) {
            EXPECT_EQ(found, -1);
            continue;
        }
        ASSERT_GE(found, 0);
        EXPECT_STREQ(sim::chip_catalogue()[static_cast<std::size_t>(found)].name, c.name);
    }
}

TEST(FlashChip, IdentifierModeAnswersAtZeroAndOneUntilReadMode) {
    for (const char* name : {"SST39SF020", "W29C040", "Unknown Flash Memory"}) {
        SCOPED_TRACE(name);
        Bench bench(name);
        const sim::ChipModel& model = row(name);
        bench.command(0x90);
        EXPECT_EQ(bench.chip.read(0), model.manufacturer);
        EXPECT_EQ(bench.chip.read(1), model.device);
        EXPECT_EQ(bench.chip.read(3), 0x00);
        bench.chip.write(0x1234, 0x55);  // a stray cycle does not end identifier mode
        EXPECT_EQ(bench.chip.read(1), model.device);
        bench.command(0xF0);
        EXPECT_EQ(bench.chip.read(1), 0x01);
        bench.command(0x90);
        bench.chip.write(0x0000, 0xF0);  // the single-cycle reset
        EXPECT_EQ(bench.chip.read(3), 0x03);
    }
}

TEST(FlashChip, ProgramAndsIntoTheArrayAndShowsStatusWhileBusy) {
    Bench bench("SST39SF020");
    bench.program(0x00F0, 0x3C);  // 0xF0 & 0x3C
    std::uint8_t first = bench.chip.read(0x00F0);
    std::uint8_t second = bench.chip.read(0x1234);  // any address shows the status
    EXPECT_EQ(first & 0x80, 0x80);                  // DQ7: complement of bit 7 of 0x3C
    EXPECT_NE(first & 0x40, second & 0x40);         // DQ6 toggles on every read
    bench.chip.write(0x5555, 0xAA);                 // ignored while busy
    ASSERT_TRUE(bench.settle(row("SST39SF020").byte_program_ns + 1000));
    EXPECT_EQ(bench.chip.read(0x00F0), 0x30);
    bench.program(0x00F0, 0xFF);  // a 1 over a 0 stays 0
    ASSERT_TRUE(bench.settle(100 * sim::kNsPerUs));
    EXPECT_EQ(bench.chip.read(0x00F0), 0x30);
    EXPECT_EQ(bench.chip.counters().byte_programs, 2u);
    EXPECT_EQ(bench.chip.counters().unexpected_cycles, 1u);
    // The cycle that came while busy is kept, with what the chip was doing.
    const sim::UnexpectedCycle& last = bench.chip.last_unexpected();
    EXPECT_EQ(last.address, 0x5555u);
    EXPECT_EQ(last.data, 0xAA);
    EXPECT_STREQ(last.state, "busy with a byte program") << sim::describe(last);
}

TEST(FlashChip, EraseSetsItsAreaToFFAndReadsDq7Low) {
    Bench bench("SST39SF020");
    bench.erase(0x30, 0x21234);  // any address inside the 4 KB sector at 0x21000
    EXPECT_EQ(bench.chip.read(0) & 0x80, 0x00);
    EXPECT_EQ(bench.chip.contents()[0x21000], 0x00);  // still the old byte until the erase ends
    ASSERT_TRUE(bench.settle(row("SST39SF020").sector_erase_ns + 1000));
    const auto& bytes = bench.chip.contents();
    EXPECT_EQ(bytes[0x20FFE], 0xFE);
    for (std::uint32_t a = 0x21000; a < 0x22000; ++a) ASSERT_EQ(bytes[a], 0xFF) << a;
    EXPECT_EQ(bytes[0x22000], 0x00);

    bench.erase(0x10);
    ASSERT_TRUE(bench.settle(row("SST39SF020").chip_erase_ns + 1000));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), static_cast<long>(bytes.size()));
    EXPECT_EQ(bench.chip.counters().sector_erases, 1u);
    EXPECT_EQ(bench.chip.counters().chip_erases, 1u);
}

TEST(FlashChip, WrongCycleReturnsToReadModeAndUnlockComparesA14ToA0) {
    struct Cycle {
        std::uint32_t address;
        std::uint8_t data;
    };
    struct Case {
        const char* name;
        std::vector<Cycle> cycles;
        bool programs;
    };
    const Case cases[] = {
        {"program", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {0x1F3, 0x00}}, true},
        {"high_address_bits_ignored", {{0x35555, 0xAA}, {0x1AAAA, 0x55}, {0x25555, 0xA0}, {0x1F3, 0x00}}, true},
        {"wrong_second_unlock", {{0x5555, 0xAA}, {0x2AAB, 0x55}, {0x5555, 0xA0}, {0x1F3, 0x00}}, false},
        {"wrong_unlock_data", {{0x5555, 0xAA}, {0x2AAA, 0x54}, {0x5555, 0xA0}, {0x1F3, 0x00}}, false},
        {"command_at_wrong_address", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5556, 0xA0}, {0x1F3, 0x00}}, false},
        {"reset_mid_sequence", {{0x5555, 0xAA}, {0x2AAA, 0xF0}, {0x5555, 0xA0}, {0x1F3, 0x00}}, false},
        {"erase_without_second_unlock", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0x10}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench("SST39SF020");
        for (const Cycle& cycle : c.cycles) bench.chip.write(cycle.address, cycle.data);
        bench.settle(sim::kNsPerSecond);
        EXPECT_EQ(bench.chip.read(0x1F3), c.programs ? 0x00 : 0xF3);
        EXPECT_EQ(bench.chip.counters().byte_programs, c.programs ? 1u : 0u);
        EXPECT_EQ(bench.chip.counters().chip_erases, 0u);
        // Whatever happened, the chip takes a full sequence afterwards.
        bench.program(0x101, 0x00);
        ASSERT_TRUE(bench.settle(sim::kNsPerMs));
        EXPECT_EQ(bench.chip.read(0x101), 0x00);
    }
}

TEST(FlashChip, PageWriteReplacesThePageAndUnloadedBytesBecomeFF) {
    Bench bench("W29C020CP");  // 128-byte pages
    bench.command(0xA0);
    for (std::uint32_t i = 0; i < 128; ++i)
        if (i != 5) bench.chip.write(0x300 + i, 0xA5);  // a byte over a 0 bit too: a page write erases first
    bench.clock.advance(100 * sim::kNsPerUs);  // within the byte-load limit: still loading
    EXPECT_TRUE(bench.chip.busy());
    EXPECT_EQ(bench.chip.contents()[0x300], 0x00);
    bench.clock.advance(150 * sim::kNsPerUs);  // the limit has passed: the write cycle runs
    std::uint8_t first = bench.chip.read(0x37F);
    std::uint8_t second = bench.chip.read(0x37F);
    EXPECT_EQ(first & 0x80, 0x00);  // DQ7: complement of bit 7 of the last byte, 0xA5
    EXPECT_NE(first & 0x40, second & 0x40);
    bench.clock.advance(row("W29C020CP").page_write_ns);
    EXPECT_FALSE(bench.chip.busy());
    for (std::uint32_t i = 0; i < 128; ++i) ASSERT_EQ(bench.chip.read(0x300 + i), i == 5 ? 0xFF : 0xA5) << i;
    EXPECT_EQ(bench.chip.read(0x2FE), 0xFE);  // the pages around are untouched
    EXPECT_EQ(bench.chip.read(0x380), 0x80);
    EXPECT_EQ(bench.chip.counters().page_writes, 1u);
}

TEST(FlashChip, ByteLoadLimitOrAnotherPageEndsTheLoad) {
    for (bool other_page : {false, true}) {
        SCOPED_TRACE(other_page ? "byte for another page" : "byte too late");
        Bench bench("W29C040");  // 256-byte pages
        bench.command(0xA0);
        bench.chip.write(0x1000, 0x11);
        if (other_page) bench.chip.write(0x1100, 0x22);
        else bench.clock.advance(201 * sim::kNsPerUs);
        EXPECT_TRUE(bench.chip.busy());
        bench.chip.write(0x1001, 0x33);  // arrives while the page is written: lost
        bench.clock.advance(row("W29C040").page_write_ns);
        EXPECT_EQ(bench.chip.read(0x1000), 0x11);
        EXPECT_EQ(bench.chip.read(0x1001), 0xFF);
        EXPECT_EQ(bench.chip.read(0x1100), 0x00);
        EXPECT_EQ(bench.chip.counters().page_writes, 1u);
    }
}

TEST(FlashChip, SectorLayoutDecidesWhatASectorEraseTakes) {
    Bench bench("SST39SF020", {128, 96, 8, 8, 16});
    struct Case {
        std::uint32_t address;
        std::uint32_t start;
        std::uint32_t size;
    };
    const Case cases[] = {{0x1A000, 0x00000, 0x20000}, {0x20000, 0x20000, 0x18000},
                          {0x39FFF, 0x38000, 0x2000},  {0x3C000, 0x3C000, 0x4000}};
    for (const Case& c : cases) {
        EXPECT_EQ(bench.chip.sector_start(c.address), c.start);
        EXPECT_EQ(bench.chip.sector_size(c.address), c.size);
    }
    bench.erase(0x30, 0x39000);
    ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
    const auto& bytes = bench.chip.contents();
    EXPECT_EQ(bytes[0x37FFE], 0xFE);
    EXPECT_EQ(bytes[0x38000], 0xFF);
    EXPECT_EQ(bytes[0x39FFF], 0xFF);
    EXPECT_EQ(bytes[0x3A000], 0x00);

    sim::Clock clock;
    EXPECT_THROW(FlashChip(row("SST39SF020"), clock, {128, 96, 8, 8}), std::invalid_argument);
    EXPECT_THROW(FlashChip(row("SST39SF020"), clock, {}, std::vector<std::uint8_t>(1000)), std::invalid_argument);
}

TEST(FlashChip, FaultsFireAndCountDown) {
    {
        SCOPED_TRACE("erase_fail");
        Bench bench("SST39SF020");
        bench.chip.faults().erase_fail = 1;
        bench.erase(0x30, 0x1000);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        EXPECT_EQ(bench.chip.read(0x1000), 0x00);
        EXPECT_EQ(bench.chip.read(0x1FFF), 0x00);
        bench.erase(0x30, 0x1000);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        EXPECT_EQ(bench.chip.read(0x1FFF), 0xFF);
    }
    {
        SCOPED_TRACE("bad_write byte program");
        Bench bench("SST39SF020");
        bench.chip.faults().bad_write = 3;
        bench.erase(0x30, 0x0000);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        // One byte per 128-byte block: each count spoils one write sector.
        for (std::uint32_t address : {0x10u, 0x11u, 0x80u, 0x81u}) {
            bench.program(address, 0x5A);
            ASSERT_TRUE(bench.settle(sim::kNsPerMs));
        }
        EXPECT_EQ(bench.chip.read(0x10), 0x5B);
        EXPECT_EQ(bench.chip.read(0x11), 0x5A);
        EXPECT_EQ(bench.chip.read(0x80), 0x5B);
        EXPECT_EQ(bench.chip.read(0x81), 0x5A);
        bench.erase(0x30, 0x0000);  // the block written again after an erase: spoilt again
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        bench.program(0x10, 0x5A);
        ASSERT_TRUE(bench.settle(sim::kNsPerMs));
        bench.program(0x12, 0x5A);
        ASSERT_TRUE(bench.settle(sim::kNsPerMs));
        EXPECT_EQ(bench.chip.read(0x10), 0x5B);
        EXPECT_EQ(bench.chip.read(0x12), 0x5A);
        EXPECT_EQ(bench.chip.faults().bad_write, 0);
    }
    {
        SCOPED_TRACE("bad_write page");
        Bench bench("W29C020CP");
        bench.chip.faults().bad_write = 1;
        for (std::uint32_t page : {0x000u, 0x080u}) {
            bench.command(0xA0);
            for (std::uint32_t i = 0; i < 128; ++i) bench.chip.write(page + i, 0x5A);
            bench.clock.advance(sim::kNsPerMs + row("W29C020CP").page_write_ns);
        }
        EXPECT_EQ(bench.chip.read(0x000), 0x5B);
        EXPECT_EQ(bench.chip.read(0x001), 0x5A);
        EXPECT_EQ(bench.chip.read(0x080), 0x5A);
    }
    for (const char* name : {"SST39SF020", "W29C020CP"}) {
        SCOPED_TRACE(std::string("stuck_busy ") + name);
        Bench bench(name);
        bench.chip.faults().stuck_busy = 1;
        bench.program(0x10, 0x00);
        bench.clock.advance(sim::kNsPerMs);
        EXPECT_FALSE(bench.settle(sim::kNsPerSecond));  // DQ6 toggles on
        bench.command(0xF0);                                // the read/reset command ends it
        EXPECT_FALSE(bench.chip.busy());
        EXPECT_EQ(bench.chip.read(0x10), 0x10);  // nothing was programmed
        bench.program(0x10, 0x00);               // the count is spent
        ASSERT_TRUE(bench.settle(10 * sim::kNsPerMs));
        EXPECT_EQ(bench.chip.read(0x10), 0x00);
        bench.chip.faults().stuck_busy = 1;
        bench.program(0x20, 0x00);
        bench.chip.reset();  // the drive restarting resets the chip as well
        EXPECT_FALSE(bench.chip.busy());
    }
}

// With `from` set, each counted fault passes over what lies below it and
// fires at the first operation from there on: a fault placed in a later
// image window.
TEST(FlashChip, PlacedFaultsFireOnlyFromTheirAddress) {
    constexpr std::uint32_t kFrom = 0x20000;
    {
        SCOPED_TRACE("erase_fail");
        Bench bench("SST39SF020");
        bench.chip.faults() = sim::FlashFaults{.erase_fail = 1, .from = kFrom};
        bench.erase(0x30, kFrom - 0x1000);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        EXPECT_EQ(bench.chip.read(kFrom - 0x1000), 0xFF);
        bench.erase(0x30, kFrom);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        EXPECT_EQ(bench.chip.read(kFrom), 0x00);
        EXPECT_EQ(bench.chip.faults().erase_fail, 0);
    }
    {
        SCOPED_TRACE("bad_write and flaky_read");
        Bench bench("SST39SF020");
        bench.erase(0x30, 0x0000);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        bench.erase(0x30, kFrom);
        ASSERT_TRUE(bench.settle(sim::kNsPerSecond));
        bench.chip.faults() = sim::FlashFaults{.bad_write = 1, .flaky_read = 1, .from = kFrom};
        bench.program(0x10, 0x5A);
        ASSERT_TRUE(bench.settle(sim::kNsPerMs));
        EXPECT_EQ(bench.chip.read(0x10), 0x5A);
        bench.program(kFrom + 0x10, 0x5A);
        ASSERT_TRUE(bench.settle(sim::kNsPerMs));
        EXPECT_EQ(bench.chip.faults().flaky_read, 1);  // the reads below kFrom were answered right
        EXPECT_EQ(bench.chip.read(kFrom + 0x11), 0xFE);  // flaky: bit 0 of the erased byte
        EXPECT_EQ(bench.chip.read(kFrom + 0x10), 0x5B);  // spoilt
    }
    {
        SCOPED_TRACE("bad_write page");
        Bench bench("W29C020CP");
        bench.chip.faults() = sim::FlashFaults{.bad_write = 1, .from = kFrom};
        for (std::uint32_t page : {0x000u, kFrom}) {
            bench.command(0xA0);
            for (std::uint32_t i = 0; i < 128; ++i) bench.chip.write(page + i, 0x5A);
            bench.clock.advance(sim::kNsPerMs + row("W29C020CP").page_write_ns);
        }
        EXPECT_EQ(bench.chip.read(0x000), 0x5A);
        EXPECT_EQ(bench.chip.read(kFrom), 0x5B);
    }
    for (const char* name : {"SST39SF020", "W29C020CP"}) {
        SCOPED_TRACE(std::string("stuck_busy ") + name);
        Bench bench(name);
        bench.chip.faults() = sim::FlashFaults{.stuck_busy = 1, .from = kFrom};
        bench.program(0x10, 0x00);
        ASSERT_TRUE(bench.settle(10 * sim::kNsPerMs));
        bench.program(kFrom + 0x10, 0x00);
        bench.clock.advance(sim::kNsPerMs);
        EXPECT_FALSE(bench.settle(sim::kNsPerSecond));
    }
}

}  // namespace

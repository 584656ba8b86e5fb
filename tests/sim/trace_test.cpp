// The trace's decoded lines: each register and meaning, the layout of time
// and values, and the line that describe_line() writes without allocating.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/trace.h"

namespace {

// The access is initialised in the order time in nanoseconds, port, value, write flag, word flag.
// The line is held without its newline.
struct TraceCase {
    sim::BusAccess access;
    const char* line;
};

// The same port can decode differently by direction: 0x1F7 is Status when read and Command when
// written. Flag names come from the set bits, so mask 0xA5 (1010 0101) gives 0,2,5,7, and a value
// with no known meaning ends the line without a semicolon. Times are padded to 12 characters but
// not cut: 1500 ns becomes 1.500 after seven spaces, while the last case runs to 16 characters.
const TraceCase kCases[] = {
    {{0, 0x1F7, 0x58, false, false}, "       0.000 us IN B 0x1F7 IDE1 Status = 0x58  ; DRDY DSC DRQ"},
    {{1500, 0x1F7, 0xA0, true, false}, "       1.500 us OUTB 0x1F7 IDE1 Command = 0xA0  ; PACKET"},
    {{7, 0x1F0, 0xBEEF, false, true}, "       0.007 us IN W 0x1F0 IDE1 Data = 0xBEEF"},
    {{123456789, 0x172, 0x15, true, false}, "  123456.789 us OUTB 0x172 IDE2 Sector Count = 0x15  ; window address phase, A16=0"},
    {{2, 0x172, 0x0B, false, false}, "       0.002 us IN B 0x172 IDE2 Sector Count / Interrupt Reason = 0x0B"},
    {{3, 0x376, 0x81, false, false}, "       0.003 us IN B 0x376 IDE2 Alternate Status = 0x81  ; BSY ERR"},
    {{3, 0x3F6, 0x00, false, false}, "       0.003 us IN B 0x3F6 IDE1 Alternate Status = 0x00"},
    {{3, 0x3F6, 0x04, true, false}, "       0.003 us OUTB 0x3F6 IDE1 Device Control = 0x04"},
    {{4, 0x3F7, 0xFF, false, false}, "       0.004 us IN B 0x3F7 IDE1 Drive Address = 0xFF"},
    {{5, 0x1F4, 0x12, true, false}, "       0.005 us OUTB 0x1F4 IDE1 Cylinder Low / Byte Count Low = 0x12"},
    {{5, 0x1F5, 0x12, false, false}, "       0.005 us IN B 0x1F5 IDE1 Cylinder High / Byte Count High = 0x12"},
    {{6, 0x20, 0x20, true, false}, "       0.006 us OUTB 0x020 PIC1 Command = 0x20  ; EOI"},
    {{6, 0x20, 0x0B, false, false}, "       0.006 us IN B 0x020 PIC1 Command = 0x0B"},
    {{6, 0xA1, 0xA5, true, false}, "       0.006 us OUTB 0x0A1 PIC2 Mask = 0xA5  ; masked:0,2,5,7"},
    {{6, 0x21, 0x00, true, false}, "       0.006 us OUTB 0x021 PIC1 Mask = 0x00"},
    {{8, 0x80, 0x01, true, false}, "       0.008 us OUTB 0x080 unmapped = 0x01"},
    {{8, 0xFFFF, 0x1234, true, true}, "       0.008 us OUTW 0xFFFF unmapped = 0x1234"},
    {{9, 0x1F1, 0x04, false, false}, "       0.009 us IN B 0x1F1 IDE1 Error = 0x04"},
    {{9, 0x1F7, 0x99, true, false}, "       0.009 us OUTB 0x1F7 IDE1 Command = 0x99"},
    {{123456789012345ull, 0x1F7, 0x50, false, false},
     "123456789012.345 us IN B 0x1F7 IDE1 Status = 0x50  ; DRDY DSC"},
};

TEST(Trace, EachAccessDecodesToItsLine) {
    for (const TraceCase& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(sim::describe(c.access), c.line);
        char line[sim::kTraceLineMax];
        // describe_line() ends its text with a newline and counts it in the length, while
        // describe() leaves it off. The string is built from that length, so the check doesn't
        // rely on a terminating zero.
        const std::size_t length = sim::describe_line(c.access, line);
        EXPECT_EQ(std::string(line, length), std::string(c.line) + '\n');
    }
}

// Bit 7 of a Sector Count write carries A16 and the other bits carry the step, so 0x15 and 0x95
// are the same step with A16 as 0 and 1.
TEST(Trace, WindowStepsNameTheirStrobeAndA16) {
    const std::pair<std::uint16_t, const char*> steps[] = {
        {0x15, "window address phase, A16=0"},  {0x20, "window strobe 0x20, A16=0"},
        {0x08, "window read strobe 0x08, A16=0"}, {0x40, "window write strobe 0x40, A16=0"},
        {0x42, "window write strobe 0x42, A16=0"}, {0x01, "window write strobe 0x01, A16=0"},
    };
    for (const auto& [value, text] : steps) {
        std::string with_a16 = text;
        // The texts end in the A16 digit, so swapping the last character gives the text expected
        // with bit 7 set.
        with_a16.replace(with_a16.size() - 1, 1, "1");
        EXPECT_EQ(sim::meaning({0, 0x1F2, value, true, false}), text);
        EXPECT_EQ(sim::meaning({0, 0x1F2, static_cast<std::uint16_t>(value | 0x80), true, false}), with_a16);
    }
}

// Times are the one part of the line not made of fixed text and table
// entries: they match printf's own rendering, padding and all.
TEST(Trace, TimeIsPrintfsMicrosecondsWithThreeDecimals) {
    // The values sit around the places where the layout changes: below one microsecond, at the
    // carry to the next digit, and beyond the 12-character field. The largest ones also exceed
    // what a double holds exactly, so the last is expected as 18446744073709552.000 and not as
    // ...551.615.
    const std::uint64_t times[] = {0,      1,          999,        1000,  1001, 999999999, 1000000000,
                                   99999999999999ull, 999999999999999ull, 1000000000000000ull,
                                   18446744073709551615ull};
    for (std::uint64_t ns : times) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%12.3f us", static_cast<double>(ns) / 1000.0);
        const std::string line = sim::describe({ns, 0x1F7, 0, false, false});
        // Cuts the line just after " us", whose three characters the + 3 keeps, so the register
        // and value play no part here.
        EXPECT_EQ(line.substr(0, line.find(" us") + 3), expected) << ns;
    }
}

// Two candidates for the longest line: one with a long register name and no flags, one with a
// short name and all eight status flags. A longer name or meaning added to the tables belongs here
// too.
TEST(Trace, LongestLineFits) {
    const sim::BusAccess longest{18446744073709551615ull, 0x175, 0xFFFF, false, true};
    char line[sim::kTraceLineMax];
    // The length must stay below the buffer size, not merely reach it.
    EXPECT_LT(sim::describe_line(longest, line), sim::kTraceLineMax);
    // The low byte 0xFF sets all the status bits, so each flag name has to appear.
    const sim::BusAccess status{18446744073709551615ull, 0x1F7, 0xFFFF, false, true};
    const std::size_t length = sim::describe_line(status, line);
    EXPECT_LT(length, sim::kTraceLineMax);
    EXPECT_NE(std::string(line, length).find("BSY DRDY DF DSC DRQ CORR IDX ERR"), std::string::npos);
}

}  // namespace

#include "sim/chip_catalogue.h"

#include <cctype>
#include <cstdlib>

namespace sim {

namespace {

constexpr std::uint32_t KB = 1024;
constexpr std::uint64_t us = 1000;  // nanoseconds
constexpr std::uint64_t ms = 1000 * us;
constexpr std::uint64_t s = 1000 * ms;

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The part number inside the outer parentheses: "AT49F002(N)" of "ATMEL(AT49F002(N))".
std::string_view part_of(std::string_view name) {
    std::size_t open = name.find('(');
    std::size_t close = name.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
    return name.substr(open + 1, close - open - 1);
}

// "0xBF" -> 0xBF; -1 unless it is 0x followed by one or two hex digits.
int hex_byte(std::string_view text) {
    if (text.size() < 3 || text.size() > 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return -1;
    int value = 0;
    for (char c : text.substr(2)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return value;
}

}  // namespace

// Typical times from the makers' datasheets, one note per family:
//  Winbond W29C020/W29C040: page write 5 ms typ (10 ms max), byte-load cycle
//    200 us, chip erase 50 ms.
//  SST 39SF/39VF 0x0: byte 14 us, sector 18 ms, chip 70 ms.
//  PMC Pm29F00x: byte 12 us, block or chip erase 50 ms.
//  Hynix HY29F002T: byte 7 us, sector 1.0 s, chip 7 s.
//  Winbond W49F002U: byte 35 us, erase 100 ms.
//  AMIC A290xx: byte 35 us; erase as the AMD-class parts, 1 s sector, 7 s chip.
//  Macronix MX29F00x/MX29F512 byte 7 us, MX29LV004 byte 9 us; erase 1 s sector,
//    4 s chip (typical of the family).
//  EON EN29F002: byte 10 us, sector 500 ms, chip 3.5 s.
//  IMT IM29xxx: no datasheet found; small-sector AMD-class values.
//  Winbond W39L020: the sheet gives maxima only: byte 50 us, sector 25 ms,
//    chip 100 ms.
//  Atmel AT49F002/AT49F040: byte 50 us, chip erase 10 s; no sector erase time
//    given, 1 s taken.
//  Unknown part: taken as a Winbond-like page-write part.
// Every chip erase stays under 15 s and every sector erase under 10 s.
// The real layouts are the boot-block parts' datasheet sectors, top boot
// (small sectors at the end) or bottom boot (at the start).
const std::vector<ChipModel>& chip_catalogue() {
    static const std::vector<ChipModel> catalogue = {
        {.name = "WINBOND(W29C020CP)", .manufacturer = 0xDA, .device = 0x45, .size = 256 * KB, .page_write = true,
         .page_size = 128, .chip_erase_ns = 50 * ms, .page_write_ns = 5 * ms, .byte_load_ns = 200 * us},
        {.name = "SST(SST39SF020)", .manufacturer = 0xBF, .device = 0xB6, .size = 256 * KB, .sector_size = 4 * KB,
         .byte_program_ns = 14 * us, .sector_erase_ns = 18 * ms, .chip_erase_ns = 70 * ms},
        {.name = "PMC(PM29F002T)", .manufacturer = 0x9D, .device = 0x1D, .size = 256 * KB, .sector_size = 128 * KB,
         .byte_program_ns = 12 * us, .sector_erase_ns = 50 * ms, .chip_erase_ns = 50 * ms,
         .real_sectors_kb = {128, 96, 8, 8, 16}},
        {.name = "HYUNDAI(HY29F002T)", .manufacturer = 0xAD, .device = 0xB0, .size = 256 * KB, .sector_size = 64 * KB,
         .erase_whole = true,
         .byte_program_ns = 7 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 7 * s},
        {.name = "WIBOND(W49F002U)", .manufacturer = 0xDA, .device = 0x0B, .size = 256 * KB, .sector_size = 128 * KB,
         .erase_whole = true,
         .byte_program_ns = 35 * us, .sector_erase_ns = 100 * ms, .chip_erase_ns = 100 * ms},
        {.name = "AMIC(A29002L)", .manufacturer = 0x37, .device = 0x8C, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 35 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 7 * s,
         .real_sectors_kb = {16, 8, 8, 32, 64, 64, 64}},
        {.name = "MXIC(MX29F002T)", .manufacturer = 0xC2, .device = 0xB0, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 7 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 4 * s,
         .real_sectors_kb = {64, 64, 64, 32, 8, 8, 16}},
        {.name = "MXIC(MX29F002B)", .manufacturer = 0xC2, .device = 0x34, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 7 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 4 * s,
         .real_sectors_kb = {16, 8, 8, 32, 64, 64, 64}},
        {.name = "MXIC(MX29F512T)", .manufacturer = 0xC2, .device = 0x17, .size = 64 * KB, .sector_size = 4 * KB,
         .byte_program_ns = 7 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 4 * s},
        {.name = "SST(SST39VF020)", .manufacturer = 0xBF, .device = 0xD6, .size = 256 * KB, .sector_size = 4 * KB,
         .byte_program_ns = 14 * us, .sector_erase_ns = 18 * ms, .chip_erase_ns = 70 * ms},
        {.name = "EON(EN29F002/EN29F002N)", .manufacturer = 0x7F, .device = 0x7F, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 10 * us, .sector_erase_ns = 500 * ms, .chip_erase_ns = 3500 * ms},
        {.name = "AMIC(A29002U)", .manufacturer = 0x37, .device = 0x0D, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 35 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 7 * s,
         .real_sectors_kb = {64, 64, 64, 32, 8, 8, 16}},
        {.name = "AMIC(A29040)", .manufacturer = 0x37, .device = 0x86, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 35 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 7 * s},
        {.name = "SST(SST39SF040)", .manufacturer = 0xBF, .device = 0xB7, .size = 512 * KB, .sector_size = 4 * KB,
         .byte_program_ns = 14 * us, .sector_erase_ns = 18 * ms, .chip_erase_ns = 70 * ms},
        {.name = "SST(SST39VF040)", .manufacturer = 0xBF, .device = 0xD7, .size = 512 * KB, .sector_size = 4 * KB,
         .byte_program_ns = 14 * us, .sector_erase_ns = 18 * ms, .chip_erase_ns = 70 * ms},
        {.name = "IMT(IM29002T)", .manufacturer = 0x7F, .device = 0xA1, .size = 256 * KB, .sector_size = 512,
         .byte_program_ns = 10 * us, .sector_erase_ns = 20 * ms, .chip_erase_ns = 1 * s},
        {.name = "IMT(IM29002B)", .manufacturer = 0x7F, .device = 0xA2, .size = 256 * KB, .sector_size = 512,
         .byte_program_ns = 10 * us, .sector_erase_ns = 20 * ms, .chip_erase_ns = 1 * s},
        {.name = "WINBOND(W39L020)", .manufacturer = 0xDA, .device = 0xB5, .size = 512 * KB, .sector_size = 64 * KB,
         .byte_program_ns = 50 * us, .sector_erase_ns = 25 * ms, .chip_erase_ns = 100 * ms},
        {.name = "ATMEL(AT49F002(N))", .manufacturer = 0x1F, .device = 0x07, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 50 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 10 * s,
         .real_sectors_kb = {16, 8, 8, 96, 128}},
        {.name = "ATMEL(AT49F002(N)T)", .manufacturer = 0x1F, .device = 0x08, .size = 256 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 50 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 10 * s,
         .real_sectors_kb = {128, 96, 8, 8, 16}},
        {.name = "WINBOND(W29C040)", .manufacturer = 0xDA, .device = 0x46, .size = 512 * KB, .page_write = true,
         .page_size = 256, .chip_erase_ns = 50 * ms, .page_write_ns = 5 * ms, .byte_load_ns = 200 * us},
        {.name = "ATMEL(AT49F040)", .manufacturer = 0x1F, .device = 0x13, .size = 512 * KB, .sector_size = 16 * KB,
         .byte_program_ns = 50 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 10 * s},
        {.name = "IMT(IM29F004T)", .manufacturer = 0x7F, .device = 0xAF, .size = 512 * KB, .sector_size = 1 * KB,
         .byte_program_ns = 10 * us, .sector_erase_ns = 20 * ms, .chip_erase_ns = 1 * s},
        {.name = "IMT(IM29F004B)", .manufacturer = 0x7F, .device = 0xAE, .size = 512 * KB, .sector_size = 1 * KB,
         .byte_program_ns = 10 * us, .sector_erase_ns = 20 * ms, .chip_erase_ns = 1 * s},
        {.name = "MXIC(MX29LV004T)", .manufacturer = 0xC2, .device = 0xB5, .size = 512 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 9 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 4 * s},
        {.name = "MXIC(MX29LV004B)", .manufacturer = 0xC2, .device = 0xB6, .size = 512 * KB, .sector_size = 8 * KB,
         .byte_program_ns = 9 * us, .sector_erase_ns = 1 * s, .chip_erase_ns = 4 * s},
        {.name = "Unknown Flash Memory", .manufacturer = 0xFF, .device = 0xFF, .size = 512 * KB, .page_write = true,
         .page_size = 128, .chip_erase_ns = 50 * ms, .page_write_ns = 5 * ms, .byte_load_ns = 200 * us},
    };
    return catalogue;
}

int find_chip(std::string_view text) {
    const std::vector<ChipModel>& rows = chip_catalogue();
    std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        int manufacturer = hex_byte(text.substr(0, slash));
        int device = hex_byte(text.substr(slash + 1));
        if (manufacturer >= 0 && device >= 0)
            for (std::size_t row = 0; row < rows.size(); ++row)
                if (rows[row].manufacturer == manufacturer && rows[row].device == device) return static_cast<int>(row);
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        std::string_view name = rows[row].name;
        std::string_view part = part_of(name);
        if (same_text(text, name) || (!part.empty() && same_text(text, part))) return static_cast<int>(row);
    }
    return -1;
}

}  // namespace sim

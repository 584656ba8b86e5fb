#include "sim/chip_catalogue.h"

#include <cctype>
#include <cstdlib>

namespace sim {

namespace {

constexpr std::uint32_t KB = 1024;
constexpr std::uint64_t us = 1000;  // nanoseconds
constexpr std::uint64_t ms = 1000 * us;
constexpr std::uint64_t s = 1000 * ms;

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
ChipModel jedec(const char* name, std::uint8_t manufacturer, std::uint8_t device, std::uint32_t size,
                std::uint32_t sector_size, std::uint64_t byte_ns, std::uint64_t sector_ns, std::uint64_t chip_ns) {
    return ChipModel{name, manufacturer, device, size, sector_size, false, 0, byte_ns, sector_ns, chip_ns, 0, 0};
}

ChipModel page_part(const char* name, std::uint8_t manufacturer, std::uint8_t device, std::uint32_t size,
                    std::uint32_t page_size) {
    return ChipModel{name, manufacturer, device, size, 0, true, page_size, 0, 0, 50 * ms, 5 * ms, 200 * us};
}

std::vector<ChipModel> build() {
    return {
        page_part("WINBOND(W29C020CP)", 0xDA, 0x45, 256 * KB, 128),
        jedec("SST(SST39SF020)", 0xBF, 0xB6, 256 * KB, 4 * KB, 14 * us, 18 * ms, 70 * ms),
        jedec("PMC(PM29F002T)", 0x9D, 0x1D, 256 * KB, 128 * KB, 12 * us, 50 * ms, 50 * ms),
        jedec("HYUNDAI(HY29F002T)", 0xAD, 0xB0, 256 * KB, 64 * KB, 7 * us, 1 * s, 7 * s),
        jedec("WIBOND(W49F002U)", 0xDA, 0x0B, 256 * KB, 128 * KB, 35 * us, 100 * ms, 100 * ms),
        jedec("AMIC(A29002L)", 0x37, 0x8C, 256 * KB, 8 * KB, 35 * us, 1 * s, 7 * s),
        jedec("MXIC(MX29F002T)", 0xC2, 0xB0, 256 * KB, 8 * KB, 7 * us, 1 * s, 4 * s),
        jedec("MXIC(MX29F002B)", 0xC2, 0x34, 256 * KB, 8 * KB, 7 * us, 1 * s, 4 * s),
        jedec("MXIC(MX29F512T)", 0xC2, 0x17, 64 * KB, 4 * KB, 7 * us, 1 * s, 4 * s),
        jedec("SST(SST39VF020)", 0xBF, 0xD6, 256 * KB, 4 * KB, 14 * us, 18 * ms, 70 * ms),
        jedec("EON(EN29F002/EN29F002N)", 0x7F, 0x7F, 256 * KB, 8 * KB, 10 * us, 500 * ms, 3500 * ms),
        jedec("AMIC(A29002U)", 0x37, 0x0D, 256 * KB, 8 * KB, 35 * us, 1 * s, 7 * s),
        jedec("AMIC(A29040)", 0x37, 0x86, 256 * KB, 8 * KB, 35 * us, 1 * s, 7 * s),
        jedec("SST(SST39SF040)", 0xBF, 0xB7, 512 * KB, 4 * KB, 14 * us, 18 * ms, 70 * ms),
        jedec("SST(SST39VF040)", 0xBF, 0xD7, 512 * KB, 4 * KB, 14 * us, 18 * ms, 70 * ms),
        jedec("IMT(IM29002T)", 0x7F, 0xA1, 256 * KB, 512, 10 * us, 20 * ms, 1 * s),
        jedec("IMT(IM29002B)", 0x7F, 0xA2, 256 * KB, 512, 10 * us, 20 * ms, 1 * s),
        jedec("WINBOND(W39L020)", 0xDA, 0xB5, 512 * KB, 64 * KB, 50 * us, 25 * ms, 100 * ms),
        jedec("ATMEL(AT49F002(N))", 0x1F, 0x07, 256 * KB, 8 * KB, 50 * us, 1 * s, 10 * s),
        jedec("ATMEL(AT49F002(N)T)", 0x1F, 0x08, 256 * KB, 8 * KB, 50 * us, 1 * s, 10 * s),
        page_part("WINBOND(W29C040)", 0xDA, 0x46, 512 * KB, 256),
        jedec("ATMEL(AT49F040)", 0x1F, 0x13, 512 * KB, 16 * KB, 50 * us, 1 * s, 10 * s),
        jedec("IMT(IM29F004T)", 0x7F, 0xAF, 512 * KB, 1 * KB, 10 * us, 20 * ms, 1 * s),
        jedec("IMT(IM29F004B)", 0x7F, 0xAE, 512 * KB, 1 * KB, 10 * us, 20 * ms, 1 * s),
        jedec("MXIC(MX29LV004T)", 0xC2, 0xB5, 512 * KB, 8 * KB, 9 * us, 1 * s, 4 * s),
        jedec("MXIC(MX29LV004B)", 0xC2, 0xB6, 512 * KB, 8 * KB, 9 * us, 1 * s, 4 * s),
        page_part("Unknown Flash Memory", 0xFF, 0xFF, 512 * KB, 128),
    };
}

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

const std::vector<ChipModel>& chip_catalogue() {
    static const std::vector<ChipModel> rows = build();
    return rows;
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

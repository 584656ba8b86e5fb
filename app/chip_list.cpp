/*
 * Renders the chip table _rManuInfo as fixed-width text or as JSON. Both forms walk the kChipRows
 * rows in table order and take the write and erase words from the same two helpers, so they agree
 * on them. The text shows sizes in KB and codes in hex, while the JSON keeps the table's own
 * numbers.
 */
#include "app/chip_list.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "flash/flash.h"

namespace app {

namespace {

// The 64 KB image window: a chip no larger is erased whole.
constexpr cdrw::DWORD kWindowBytes = 0x10000;

const char* write_method(const cdrw::strucManuInfo& row) {
    return row.eWrt == cdrw::WRT_ATMEL ? "page write" : "byte program";
}

// How the write sequence erases the chip before it programs it.
const char* erase_kind(const cdrw::strucManuInfo& row) {
    // Tested before the size, or a small page-write chip would be called "whole chip".
    if (row.eWrt == cdrw::WRT_ATMEL) return "none";
    // A chip of 0x10000 bytes (64 KB) still counts as whole; one of 0x20000 is erased by sector
    // unless its codes are on the list.
    if (row.dSize <= kWindowBytes || cdrw::on_whole_chip_erase_list(row.bManuId, row.bDevId)) return "whole chip";
    return "by sector";
}

std::string code(cdrw::BYTE value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

std::string chip_list_text() {
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%-3s  %-24s  %-5s  %-6s  %-7s  %-9s  %-12s  %s\n", "row", "name", "maker",
                  "device", "size KB", "sector KB", "write", "erase");
    out += line;
    for (int i = 0; i < cdrw::kChipRows; ++i) {
        const cdrw::strucManuInfo& row = cdrw::_rManuInfo[i];
        std::string sector = "-";
        // A sector size of 0 stays "-".
        if (row.dSecSize) {
            char kb[16];
            // A fraction shows only when there is one: 4096 bytes print as "4", 1536 as "1.5".
            std::snprintf(kb, sizeof kb, row.dSecSize % 1024 ? "%.1f" : "%.0f", row.dSecSize / 1024.0);
            sector = kb;
        }
        std::snprintf(line, sizeof line, "%-3d  %-24s  %-5s  %-6s  %-7u  %-9s  %-12s  %s\n", i, row.pcFlashStr,
                      code(row.bManuId).c_str(), code(row.bDevId).c_str(), static_cast<unsigned>(row.dSize / 1024),
                      sector.c_str(), write_method(row), erase_kind(row));
        out += line;
    }
    out += "A machine file's chip is the name, the part inside its parentheses, or \"maker/device\" (\"0xBF/0xB6\").\n";
    return out;
}

std::string chip_list_json() {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < cdrw::kChipRows; ++i) {
        const cdrw::strucManuInfo& row = cdrw::_rManuInfo[i];
        rows.push_back({
            {"row", i},
            {"name", row.pcFlashStr},
            {"maker_code", row.bManuId},
            {"device_code", row.bDevId},
            {"size_bytes", row.dSize},
            {"sector_bytes", row.dSecSize},
            {"write_method", write_method(row)},
            {"erase", erase_kind(row)},
        });
    }
    return rows.dump(2) + "\n";
}

}  // namespace app

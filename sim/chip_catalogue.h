// The flash chips a simulated drive can carry: one model per row of the
// updater's chip table, in the same order, with sizes, sector sizes and the
// timings of the real parts' datasheets.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim {

struct ChipModel {
    const char* name = "";  // as in the chip table, e.g. "SST(SST39SF020)"
    std::uint8_t manufacturer = 0;
    std::uint8_t device = 0;
    std::uint32_t size = 0;         // bytes
    std::uint32_t sector_size = 0;  // bytes of one erase sector, as the table gives it; 0 for page-write parts
    bool page_write = false;        // written a page at a time after one 0xA0 sequence
    std::uint32_t page_size = 0;    // page-write parts: bytes of one page
    // On the updater's whole-chip erase list: erased by one chip erase before
    // the first window, never sector by sector.
    bool erase_whole = false;
    std::uint64_t byte_program_ns = 0;  // byte program time
    std::uint64_t sector_erase_ns = 0;  // sector erase time
    std::uint64_t chip_erase_ns = 0;    // chip erase time
    std::uint64_t page_write_ns = 0;    // page-write parts: internal write cycle
    std::uint64_t byte_load_ns = 0;     // page-write parts: byte-load limit
    // The datasheet's sector layout from address 0, in KB, where the part is
    // not uniform (boot-block parts); empty otherwise. A drive carries it
    // only when its machine file gives it.
    std::vector<std::uint32_t> real_sectors_kb = {};
};

// One row per row of the updater's chip table, in its order; the last is a
// part that answers no identifier codes (0xFF/0xFF).
const std::vector<ChipModel>& chip_catalogue();

// A row by its name ("SST(SST39SF020)"), the part inside its parentheses
// ("SST39SF020"), or its manufacturer and device codes ("0xBF/0xB6");
// -1 when nothing matches.
int find_chip(std::string_view text);

}  // namespace sim

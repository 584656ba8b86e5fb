// A parallel flash chip behind a drive's upgrade window: the JEDEC command
// set, embedded erase and program operations on virtual time, and the page
// write of the page-write parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_catalogue.h"
#include "sim/clock.h"

namespace sim {

struct FlashCounters {
    std::uint64_t chip_erases = 0;
    std::uint64_t sector_erases = 0;
    std::uint64_t byte_programs = 0;
    std::uint64_t page_writes = 0;
    std::uint64_t reads = 0;
    std::uint64_t unexpected_cycles = 0;  // wrong command cycles and writes while busy
};

// A write cycle the chip did not expect, kept for a failing check to print.
struct UnexpectedCycle {
    std::uint32_t address = 0;
    std::uint8_t data = 0;
    const char* state = nullptr;  // what the chip was doing, e.g. "read mode"
};
std::string describe(const UnexpectedCycle& cycle);

// Faults count down as they fire.
struct FlashFaults {
    int erase_fail = 0;  // erases that end with their whole area reading 0x00
    // Write sectors stored with one byte wrong (bit 0 flipped): on a
    // page-write part the next page, else the next byte programmed in a
    // 128-byte block other than the last one spoilt (or in any block once an
    // erase has run), so that each count spoils one write sector.
    int bad_write = 0;
    int stuck_busy = 0;  // programs that never finish, until the chip is reset
    int flaky_read = 0;  // array reads answered with bit 0 flipped, the stored byte unchanged
    // The faults above fire only for operations at flash addresses from
    // here on (an erase at its first address, a page write at its page's),
    // so that one can be placed in a later image window.
    std::uint32_t from = 0;
};

class FlashChip {
public:
    // `sectors_kb`: the real sector layout from address 0 (it must add up to
    // the chip size); empty for uniform sectors of the model's sector size.
    // `contents`: chip-sized; empty for an erased chip.
    FlashChip(const ChipModel& model, Clock& clock, std::vector<std::uint32_t> sectors_kb = {},
              std::vector<std::uint8_t> contents = {});
    ~FlashChip();
    FlashChip(const FlashChip&) = delete;
    FlashChip& operator=(const FlashChip&) = delete;

    // Bus cycles; the address is taken modulo the chip size.
    std::uint8_t read(std::uint32_t address);
    void write(std::uint32_t address, std::uint8_t data);
    // Hardware reset (the drive restarting): any operation is abandoned and
    // the chip is back in read mode.
    void reset();

    const ChipModel& model() const { return model_; }
    const std::vector<std::uint8_t>& contents() const { return array_; }
    const FlashCounters& counters() const { return counters_; }
    const UnexpectedCycle& last_unexpected() const { return last_unexpected_; }
    FlashFaults& faults() { return faults_; }
    bool busy() const { return work_ != Work::None || step_ == Step::PageLoad; }
    bool identifier_mode() const { return id_mode_; }

    // The erase sector holding `address`: its first address and its size;
    // size 0 when the chip has no erase sectors.
    std::uint32_t sector_start(std::uint32_t address) const;
    std::uint32_t sector_size(std::uint32_t address) const;

private:
    enum class Step : std::uint8_t {
        Idle,
        Unlocked,        // (0x5555, 0xAA)
        Commanding,      // (0x2AAA, 0x55): the command cycle comes next
        EraseSetUp,      // 0x80
        EraseUnlocked,   // 0x80, (0x5555, 0xAA)
        EraseCommanding, // 0x80, (0x5555, 0xAA), (0x2AAA, 0x55)
        ProgramData,     // 0xA0: the byte (or the first byte of a page) comes next
        PageLoad,        // page-write parts: loading the bytes of one page
    };
    enum class Work : std::uint8_t { None, ByteProgram, SectorErase, ChipErase, PageWrite };

    void command(std::uint32_t address, std::uint8_t data);
    void unexpected(std::uint32_t address, std::uint8_t data);
    const char* state_name() const;
    void begin_byte_program(std::uint32_t address, std::uint8_t data);
    void begin_erase(Work kind, std::uint32_t start, std::uint32_t length, std::uint64_t time_ns);
    void load_page_byte(std::uint32_t address, std::uint8_t data);
    void begin_page_write();
    bool begin_program_faults(std::uint32_t address);  // false: the operation sticks
    void on_timer();
    void finish();

    const ChipModel& model_;
    Clock& clock_;
    std::uint32_t mask_;
    std::vector<std::uint8_t> array_;
    std::vector<std::uint32_t> sector_starts_;  // real layout; empty for uniform sectors

    Step step_ = Step::Idle;
    bool id_mode_ = false;

    Work work_ = Work::None;
    std::uint32_t work_start_ = 0;
    std::uint32_t work_length_ = 0;
    std::uint8_t work_value_ = 0;  // the byte programmed (after any fault)
    std::uint8_t dq7_ = 0;         // DQ7 while busy
    std::uint8_t toggle_ = 0;      // DQ6 while busy
    bool work_fails_ = false;      // erase_fail fired for this erase
    std::int64_t spoilt_block_ = -1;  // the 128-byte block bad_write spoilt last

    std::uint32_t page_base_ = 0;
    std::vector<std::uint8_t> page_data_;
    std::vector<std::uint8_t> page_loaded_;
    std::uint32_t page_first_ = 0;  // offset of the first byte loaded
    bool page_bad_ = false;

    FlashCounters counters_;
    UnexpectedCycle last_unexpected_;
    FlashFaults faults_;
    Timer timer_;
};

}  // namespace sim

// Faults put into a real drive from outside it: a decorator around an
// AtapiDrive that changes what the host reads, drops or changes what the
// drive takes, and arms the faults of the drive's flash chip for one
// address or one operation. It passes the window's steps to the drive's
// own decoder, so it also tells which chip bus cycles the window carried.
//
// Tests and fuzz targets put their faults into the simulated drive with it
// instead of modelling a faulty drive of their own: whatever is not a fault
// armed here is the real drive and the real chip.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/atapi_drive.h"
#include "sim/flash_chip.h"
#include "sim/ide_device.h"
#include "sim/window_decoder.h"

namespace sim {

// One bus cycle at the chip, as the window carried it (address A18 to A0).
struct ChipCycle {
    bool write = false;
    std::uint32_t address = 0;
    std::uint8_t data = 0;  // writes only
    bool operator==(const ChipCycle&) const = default;
};

class FaultyDrive : public IdeDevice {
public:
    static constexpr std::uint64_t kForever = UINT64_MAX;

    explicit FaultyDrive(std::unique_ptr<IdeDevice> drive);  // an AtapiDrive

    std::uint8_t read_register(int reg) override { return filter_read(reg, drive_->read_register(reg)); }
    void write_register(int reg, std::uint8_t value, bool selected) override {
        if (filter_write(reg, value)) take_write(reg, value, selected);
    }
    std::uint16_t read_data() override { return drive_->read_data(); }
    void write_data(std::uint16_t value) override { drive_->write_data(value); }
    bool interrupt_pending() const override { return drive_->interrupt_pending(); }

    AtapiDrive& drive() { return *drive_; }
    const AtapiDrive& drive() const { return *drive_; }
    FlashChip* chip() { return drive_->chip(); }

    // --- What the host reads ------------------------------------------------
    // The next `reads` Status and Alternate Status reads show `value`; it
    // takes the place of any status fault armed before.
    void hold_status(std::uint8_t value, std::uint64_t reads = kForever);
    // The next Status and Alternate Status reads show these, one a read,
    // after any status fault armed before.
    void answer_status(const std::vector<std::uint8_t>& values);
    // The next `reads` Sector Number reads with the bits of `mask` flipped.
    void flip_reads(std::uint8_t mask, std::uint64_t reads = kForever);
    // The next `reads` Sector Number reads with DQ6 toggling from one to the
    // next, as from a chip still at work.
    void keep_toggling(std::uint64_t reads);
    // The next Sector Number reads answer these bytes, one a read (the flips
    // and the toggling above still apply to them).
    void answer_reads(const std::vector<std::uint8_t>& bytes);
    std::size_t read_answers_left() const { return read_answers_.size(); }

    // --- What the drive takes -------------------------------------------------
    void drop_next_write() { drop_next_ = true; }
    void change_next_write(std::uint8_t mask) { change_next_ = mask; }
    // Per command byte, one letter for each time it is written: 'N' the
    // drive never gets it; 'E' the drive runs it, but once it is done its
    // Status shows ERR until the next command; '.' as the drive does.
    std::map<std::uint8_t, std::string> command_faults;
    // One letter for each window address phase to come: 'S' the drive stays
    // busy with it (every register reads 0xD0, window writes are refused)
    // until the next command; '.' as the drive does.
    std::string step_faults;
    // Called with every register write before anything else here sees it:
    // where a fault is to be armed at one moment of the protocol.
    std::function<void(int reg, std::uint8_t value)> before_write;

    // --- The flash chip -------------------------------------------------------
    // Per chip address, one letter for each program operation that begins
    // there (a page write at the first byte loaded): 'V' the chip stores the
    // byte with bit 0 flipped (its own bad_write fault, which spoils one byte
    // of a 128-byte block between two erases), 'S' the operation never ends
    // until the chip is reset (its stuck_busy fault), '.' as the chip does.
    std::map<std::uint32_t, std::string> program_faults;
    // One letter for each erase to come: 'F' it ends with its whole area
    // reading 0x00 (the chip's erase_fail fault), '.' as the chip does.
    std::string erase_faults;

    // --- What the window carried ------------------------------------------------
    // Logs the chip bus cycles that `keep` takes (every one without it).
    void log_cycles(std::function<bool(const ChipCycle&)> keep = {});
    const std::vector<ChipCycle>& cycles() const { return cycles_; }
    // The address each sector erase that began was given, in order.
    const std::vector<std::uint32_t>& sector_erases() const { return sector_erases_; }

protected:
    // The two halves of every access, for a decorator built on this one:
    // the byte the host gets for a register read the drive answered with
    // `value`; and for a write, whether the drive gets it (the value may be
    // changed), then the drive taking it.
    std::uint8_t filter_read(int reg, std::uint8_t value);
    bool filter_write(int reg, std::uint8_t& value);
    void take_write(int reg, std::uint8_t value, bool selected);
    // Whether the last filter_write() dropped or changed its write.
    bool last_write_tampered() const { return tampered_; }

private:
    struct StatusRun {
        std::uint8_t value;
        std::uint64_t reads;
    };

    std::uint8_t filter_status(std::uint8_t value);
    std::uint8_t filter_sector_number(std::uint8_t value);
    void latched();
    void chip_write(const WindowEvent& write);
    void settle_page_fault();
    void log(const ChipCycle& cycle) {
        if (logging_ && (!keep_ || keep_(cycle))) cycles_.push_back(cycle);
    }

    std::unique_ptr<AtapiDrive> drive_;

    std::deque<StatusRun> status_runs_;
    std::deque<std::uint8_t> read_answers_;
    std::uint64_t flips_left_ = 0;
    std::uint8_t flip_mask_ = 0;
    std::uint64_t toggles_left_ = 0;
    std::uint8_t toggle_ = 0;
    bool drop_next_ = false;
    std::uint8_t change_next_ = 0;
    bool tampered_ = false;
    bool error_when_done_ = false;  // a command's 'E'
    bool step_stuck_ = false;       // a step's 'S'

    // A page write's fault stays armed from the first byte loaded until the
    // chip begins its write cycle; the chip's own count is given back then.
    bool page_fault_armed_ = false;
    std::uint64_t page_writes_at_arm_ = 0;
    FlashFaults chip_faults_at_arm_{};

    bool logging_ = false;
    std::function<bool(const ChipCycle&)> keep_;
    std::vector<ChipCycle> cycles_;
    std::vector<std::uint32_t> sector_erases_;
};

}  // namespace sim

// What the fuzz targets share: a watch on the flash byte window that knows,
// for every flash address, whether the updater read it back after its last
// change; a wrapper that puts such a watch, and faults, on a real drive; and
// a checked run of the whole program that aborts on any broken property.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/atapi_drive.h"
#include "sim/faulty_drive.h"
#include "sim/flash_chip.h"
#include "sim/ide_device.h"
#include "sim/machine.h"
#include "sim/window_decoder.h"

namespace fuzzing {

// Prints what broke and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

// The firmware release the build packed into the updater.
const std::vector<std::uint8_t>& image();

// Follows the window protocol as the drive takes it (address phase, read
// and write strobes) and records read-backs and changes of the flash.
class WindowWatch {
public:
    // `chip_size` is a power of two; image addresses wrap onto it.
    explicit WindowWatch(std::uint32_t chip_size);

    // Writes the drive took in upgrade mode, in order. True when the write
    // ended a write strobe: one bus cycle reached the chip.
    bool wrote(int reg, std::uint8_t value);
    // Whether the drive counts this write as out of protocol (it then
    // ignores it, or for an address code, takes it with a complaint).
    bool out_of_protocol(int reg, std::uint8_t value) const { return decoder_.out_of_protocol(reg, value); }
    // A Sector Number read, with the byte the updater got.
    void read_sector_number(std::uint8_t seen);
    // The drive dropped its window state (reset, restart, new command).
    void forget_window();

    // The flash changed at these addresses (chip addresses).
    void changed(std::uint32_t start, std::uint32_t length);
    void changed_all();

    // Whether Sector Number now holds a byte read from the flash, and from
    // which chip address.
    bool reading(std::uint32_t& address) const {
        address = read_address_;
        return read_valid_;
    }
    // The bus cycle of the last write strobe.
    std::uint32_t last_write_address() const { return last_write_; }
    std::uint8_t last_write_data() const { return last_data_; }

    // Every address of the image read back after its last change, with
    // the image's byte; `why` names the first one that was not.
    bool image_verified(std::string& why) const;
    // A bus fault made the drive take a register write other than the one
    // the updater wrote: a read-back may then prove another address, and
    // the updater cannot tell. Such a run is not judged.
    void cannot_judge() { judging_ = false; }
    bool judging() const { return judging_; }
    // A global order of watch activity: the highest is the drive the
    // updater talks to now.
    std::uint64_t last_activity() const { return last_activity_; }

private:
    void touch();

    std::uint32_t mask_;
    // Fed only the writes the drive takes with its window open; Sector
    // Number holds what the updater last wrote there.
    sim::WindowDecoder decoder_;
    bool read_valid_ = false;  // Sector Number holds the byte read at read_address_
    std::uint32_t read_address_ = 0;
    std::uint32_t last_write_ = 0;
    std::uint8_t last_data_ = 0;

    std::uint64_t sequence_ = 1;
    std::vector<std::uint64_t> last_change_;  // per chip address
    std::vector<std::uint64_t> last_read_;
    std::vector<std::uint8_t> read_value_;
    std::uint64_t last_activity_ = 0;
    bool judging_ = true;
};

// A real drive behind a watch, with the faults of sim::FaultyDrive to put
// into it; a subclass arms them through the hooks.
class WatchedDrive : public sim::FaultyDrive {
public:
    explicit WatchedDrive(std::unique_ptr<sim::IdeDevice> drive);  // an AtapiDrive
    ~WatchedDrive() override = default;

    std::uint8_t read_register(int reg) override;
    void write_register(int reg, std::uint8_t value, bool selected) override;
    std::uint16_t read_data() override;
    void write_data(std::uint16_t value) override;

    WindowWatch* watch() { return watch_.get(); }  // null for a drive without flash

protected:
    // Called on every access before it reaches the drive.
    virtual void access() {}
    // A Sector Number read that the faults changed, or one in upgrade mode
    // while the chip was busy.
    virtual void unreliable_read(std::uint8_t seen) { (void)seen; }
    // The faults dropped or changed a write in upgrade mode: the drive took
    // something other than what the updater wrote.
    virtual void write_tampered() {}

private:
    void sync_chip();

    std::unique_ptr<WindowWatch> watch_;
    sim::FlashCounters seen_{};
};

// The drive's machine-file faults: one input byte for each fault of the
// field table, which now and then gives a count of 1 to 3, or turns the
// fault on.
void fuzzed_faults(FuzzedDataProvider& input, sim::DriveConfig& drive);
// The upgrade passes the drive's counted faults can fail, at most.
std::uint64_t counted_faults(const sim::DriveConfig& drive);

// Makes a real drive of `config` on `clock`, behind a watch.
std::unique_ptr<WatchedDrive> watched(const sim::DriveConfig& config, sim::Clock& clock);

struct Outcome {
    int status = -1;
    std::string console;
    int finished = 0;  // "Finished!" lines
};

// Runs the updater on `pc` with `keys` and checks what must hold on every
// input: no hang within `budget_ns` of virtual time, an exit status of 0 or
// 242 to 255, no write buffer left, interrupt vectors and masks back as
// they were, and "Finished!" only when the drive the updater was writing
// (the watch last active) had every image byte read back after its last
// change. Aborts when one does not hold.
Outcome run_checked(sim::Machine& pc, std::string_view keys, std::uint64_t budget_ns,
                    const std::vector<WindowWatch*>& watches);

}  // namespace fuzzing

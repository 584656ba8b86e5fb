/*
 * Runs the cdrw program code against a simulated PC and keeps a log of what it does. RecordingPc
 * passes port accesses, delays, console text and memory requests on to the machine and notes them
 * on the way, while ProgramPc attaches the drives and points the program at one of them. A test
 * attaches a drive first, since enter_upgrade_mode() needs it, and calls start_program() before
 * running program code. Accesses made on the machine directly bypass the log.
 */
#include "tests/support/program_pc.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "driver/run.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "image/image.h"
#include "platform/dos.h"
#include "sim/devices.h"
#include "sim/flash_chip.h"
#include "harness/scenario.h"

namespace progpc {

// The value of a read is the device's answer and not something the program chose, so it is left
// out: two reads of 0x1F7 are equal even if one gave 0x80 and the other 0x50. Writes and pauses
// must match in value too.
bool operator==(const Access& a, const Access& b) {
    if (a.kind != b.kind || a.port != b.port) return false;
    return a.kind == Access::Kind::Read || a.kind == Access::Kind::ReadWord || a.value == b.value;
}

// Capital R and W are byte accesses, small r and w are words, and P is a pause in milliseconds.
// Writing 0xA0 to port 0x1F6 shows as "W1F6=A0 ", with a space after every item, the last
// included.
std::string show(const std::vector<Access>& accesses) {
    std::string text;
    char item[32];
    for (const Access& a : accesses) {
        switch (a.kind) {
        case Access::Kind::Read: std::snprintf(item, sizeof item, "R%03X(%02X) ", a.port, a.value); break;
        case Access::Kind::Write: std::snprintf(item, sizeof item, "W%03X=%02X ", a.port, a.value); break;
        case Access::Kind::ReadWord: std::snprintf(item, sizeof item, "r%03X(%04X) ", a.port, a.value); break;
        case Access::Kind::WriteWord: std::snprintf(item, sizeof item, "w%03X=%04X ", a.port, a.value); break;
        case Access::Kind::Pause: std::snprintf(item, sizeof item, "P%u ", unsigned{a.value}); break;
        }
        text += item;
    }
    return text;
}

// --- RecordingPc -------------------------------------------------------------------

std::vector<Access> RecordingPc::writes() const {
    // Reads and pauses are dropped and the order is kept, so a test can compare what was sent
    // without fixing how often the program polled.
    std::vector<Access> out;
    for (const Access& a : accesses)
        if (a.kind == Access::Kind::Write || a.kind == Access::Kind::WriteWord) out.push_back(a);
    return out;
}

std::uint64_t RecordingPc::paused_ms() const {
    std::uint64_t total = 0;
    for (const Access& a : accesses)
        if (a.kind == Access::Kind::Pause) total += a.value;
    return total;
}

// A read is logged after the machine has answered, because the entry holds the value; writes and
// delays are logged before they are passed on. With recording off the access still takes place.
std::uint8_t RecordingPc::inb(std::uint16_t port) {
    const std::uint8_t value = machine_.inb(port);
    if (recording) accesses.push_back({Access::Kind::Read, port, value});
    return value;
}

void RecordingPc::outb(std::uint16_t port, std::uint8_t value) {
    if (recording) accesses.push_back(W(port, value));
    machine_.outb(port, value);
}

std::uint16_t RecordingPc::inw(std::uint16_t port) {
    const std::uint16_t value = machine_.inw(port);
    if (recording) accesses.push_back({Access::Kind::ReadWord, port, value});
    return value;
}

void RecordingPc::outw(std::uint16_t port, std::uint16_t value) {
    if (recording) accesses.push_back(WW(port, value));
    machine_.outw(port, value);
}

void RecordingPc::delay_ms(unsigned ms) {
    if (recording) accesses.push_back(Pause(ms));
    machine_.delay_ms(ms);
}

// Kept whatever the recording flag says, which governs the access log alone.
void RecordingPc::write_console(std::string_view text) {
    console.append(text);
    machine_.write_console(text);
}

// A failed request isn't counted, so equal counts of allocations and releases mean that every
// block obtained was given back.
void* RecordingPc::allocate(std::size_t bytes) {
    void* block = machine_.allocate(bytes);
    if (block) ++allocations;
    return block;
}

// A null release is passed on but not counted, as it matches no allocation.
void RecordingPc::release(void* block) {
    if (block) ++releases;
    machine_.release(block);
}

// --- ProgramPc ---------------------------------------------------------------------

ProgramPc::ProgramPc(std::uint64_t cycle_ns) { machine.clock().set_cycle_ns(cycle_ns); }

// Starts from the scenario's drive. An empty flash argument keeps the contents that come with it,
// and real_layout replaces the sector sizes with those the catalogue lists as real for the chip.
sim::DriveConfig ProgramPc::cdrw_drive(int position, const char* chip, bool real_layout, std::vector<std::uint8_t> flash) {
    sim::DriveConfig config = scenario::cdrw(position, "Y.1W", chip);
    if (real_layout) config.sectors_kb = sim::chip_catalogue()[static_cast<std::size_t>(config.chip)].real_sectors_kb;
    if (!flash.empty()) config.flash = std::move(flash);
    return config;
}

// Without a model the drive comes from the usual factory. With one, the chip is built from that
// model and not looked up by config.chip; if the config has no contents, it is filled by
// nothing_blank().
std::unique_ptr<sim::IdeDevice> ProgramPc::make(const sim::DriveConfig& config, const sim::ChipModel* model) {
    if (!model) return sim::make_ide_device(config, machine.clock());
    auto chip = std::make_unique<sim::FlashChip>(*model, machine.clock(), config.sectors_kb,
                                                 config.flash ? *config.flash : nothing_blank(model->size));
    return std::make_unique<sim::AtapiDrive>(config, machine.clock(), std::move(chip));
}

sim::AtapiDrive& ProgramPc::attach(const sim::DriveConfig& config, const sim::ChipModel* model) {
    machine.attach(config.position, make(config, model));
    return drive(config.position);
}

sim::FaultyDrive& ProgramPc::attach_faulty(const sim::DriveConfig& config, const sim::ChipModel* model) {
    auto faulty = std::make_unique<sim::FaultyDrive>(make(config, model));
    // The reference is taken before the pointer is moved into the machine, which owns the drive
    // from then on.
    sim::FaultyDrive& attached = *faulty;
    machine.attach(config.position, std::move(faulty));
    return attached;
}

// Looks through a FaultyDrive to the drive inside, so callers needn't know which attach function
// was used. An empty position throws logic_error, and a device of another class throws bad_cast.
sim::AtapiDrive& ProgramPc::drive(int position) {
    sim::IdeDevice* device = machine.device(position);
    if (!device) throw std::logic_error("no drive at position " + std::to_string(position));
    if (auto* faulty = dynamic_cast<sim::FaultyDrive*>(device)) return faulty->drive();
    return dynamic_cast<sim::AtapiDrive&>(*device);
}

void ProgramPc::enter_upgrade_mode(int position) {
    // Positions 0 and 1 are on the channel at 0x1F0, 2 and 3 on the one at 0x170; odd positions
    // are slaves. Position 3 therefore gives 0x170 and 0xB0.
    const std::uint16_t base = position < 2 ? 0x1F0 : 0x170;
    machine.outb(static_cast<std::uint16_t>(base + 6), position % 2 ? 0xB0 : 0xA0);
    machine.outb(static_cast<std::uint16_t>(base + 3), 0x2A);
    machine.outb(static_cast<std::uint16_t>(base + 7), 0x80);
    // Asks the drive object and not its status register, one simulated millisecond at a time for
    // up to 2000, so waiting adds no port reads.
    for (int ms = 0; ms < 2000 && !drive(position).in_upgrade_mode(); ++ms) machine.delay_ms(1);
    if (!drive(position).in_upgrade_mode()) throw std::logic_error("the drive did not go into upgrade mode");
    // Drops what was logged before, so the log starts with the drive ready for the test.
    pc.accesses.clear();
}

void ProgramPc::start_program(int position) {
    cdrw::attach_pc(&pc);
    // The reset comes before the port and drive selection are set, so it can't undo them.
    cdrw::reset_program_state();
    cdrw::_wPort = position < 2 ? 0x1F0 : 0x170;
    cdrw::_bMSSel = position % 2 ? 0xB0 : 0xA0;
}

// The mask keeps bit 7 clear, so no byte is 0xFF, the value of erased flash, and an erase shows at
// any address. The contents begin 0x03, 0x0A, 0x11.
std::vector<std::uint8_t> nothing_blank(std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0x7F);
    return bytes;
}

}  // namespace progpc

// The program's modules on the simulated PC, for register-level tests: a
// sim::Machine with real drives (behind sim::FaultyDrive where a test puts
// faults in), which the program sees through a recorder that keeps every
// port access, with the byte it read, and every pause, in order, and the
// console text and the heap's traffic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "platform/pc.h"
#include "sim/atapi_drive.h"
#include "sim/chip_catalogue.h"
#include "sim/faulty_drive.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace progpc {

struct Access {
    enum class Kind : std::uint8_t { Read, Write, ReadWord, WriteWord, Pause };
    Kind kind;
    std::uint16_t port;   // 0 for a pause
    std::uint16_t value;  // as written or as read; a pause's milliseconds
};

// As the tests write them: a read matches a read of the same port, whatever
// it read.
bool operator==(const Access& a, const Access& b);

inline Access W(std::uint16_t port, std::uint16_t value) { return {Access::Kind::Write, port, value}; }
inline Access R(std::uint16_t port) { return {Access::Kind::Read, port, 0}; }
inline Access WW(std::uint16_t port, std::uint16_t value) { return {Access::Kind::WriteWord, port, value}; }
inline Access Pause(unsigned ms) { return {Access::Kind::Pause, 0, static_cast<std::uint16_t>(ms)}; }

// "W1F2=95 R1F7(70) P5 ...", for a failing check to print.
std::string show(const std::vector<Access>& accesses);

// The program's PC: everything goes on to the machine; what the program
// did on the way is kept.
class RecordingPc final : public cdrw::Pc {
public:
    explicit RecordingPc(sim::Machine& machine) : machine_(machine) {}

    bool recording = true;
    std::vector<Access> accesses;
    std::string console;
    int allocations = 0;  // blocks granted
    int releases = 0;     // blocks given back

    std::vector<Access> writes() const;  // the port writes among the accesses
    std::uint64_t paused_ms() const;     // the recorded pauses together

    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t inw(std::uint16_t port) override;
    void outw(std::uint16_t port, std::uint16_t value) override;
    void delay_ms(unsigned ms) override;
    std::uint32_t bios_ticks() override { return machine_.bios_ticks(); }
    bool key_waiting() override { return machine_.key_waiting(); }
    int read_key() override { return machine_.read_key(); }
    bool read_line(std::string& line) override { return machine_.read_line(line); }
    cdrw::InterruptHandler get_vector(std::uint8_t vector) override { return machine_.get_vector(vector); }
    void set_vector(std::uint8_t vector, cdrw::InterruptHandler handler) override {
        machine_.set_vector(vector, handler);
    }
    std::uint8_t peek_bios_data(std::uint16_t offset) override { return machine_.peek_bios_data(offset); }
    void poke_bios_data(std::uint16_t offset, std::uint8_t value) override { machine_.poke_bios_data(offset, value); }
    void write_console(std::string_view text) override;
    void clear_screen() override { machine_.clear_screen(); }
    void move_cursor(int column, int row) override { machine_.move_cursor(column, row); }
    int cursor_column() override { return machine_.cursor_column(); }
    int cursor_row() override { return machine_.cursor_row(); }
    void* allocate(std::size_t bytes) override;
    void release(void* block) override;

private:
    sim::Machine& machine_;
};

// A bus slow enough that every window step of the drive is over by the
// next access: each ready wait is then met at its first read, and a page
// of a page-write part still loads well within its byte-load limit.
constexpr std::uint64_t kWindowCycleNs = 10'000;

// A simulated PC whose drives the program reaches through `pc`.
class ProgramPc {
public:
    explicit ProgramPc(std::uint64_t cycle_ns = kWindowCycleNs);
    ProgramPc(const ProgramPc&) = delete;
    ProgramPc& operator=(const ProgramPc&) = delete;

    sim::Machine machine;
    RecordingPc pc{machine};

    // A CD-RW drive at `position` with the catalogue's chip `chip`, the
    // real sector layout of the part when `real_layout`, and `flash` in it
    // (chip-sized; empty: the machine's old firmware).
    static sim::DriveConfig cdrw_drive(int position, const char* chip, bool real_layout = false,
                                 std::vector<std::uint8_t> flash = {});
    // Puts the drive `config` describes at its position; with `model`, the
    // drive carries a chip of that model in place of its catalogue row.
    sim::AtapiDrive& attach(const sim::DriveConfig& config, const sim::ChipModel* model = nullptr);
    // The same behind a FaultyDrive, for faults and the window's chip cycles.
    sim::FaultyDrive& attach_faulty(const sim::DriveConfig& config, const sim::ChipModel* model = nullptr);

    // Takes the drive at `position` into upgrade mode by the drive's own
    // protocol, leaving it selected and the record empty.
    void enter_upgrade_mode(int position);

    // The program's modules as a fresh start leaves them, with the drive at
    // `position` chosen.
    void start_program(int position = 0);

    double seconds() { return static_cast<double>(machine.clock().now()) / 1e9; }
    sim::AtapiDrive& drive(int position = 0);

private:
    std::unique_ptr<sim::IdeDevice> make(const sim::DriveConfig& config, const sim::ChipModel* model);
};

// Old firmware with no byte blank, so that a skipped erase shows.
std::vector<std::uint8_t> nothing_blank(std::uint32_t size);

// Runs `body`; returns the exit status when it ends the program, -1 when it
// returns.
template <typename Body>
int exit_status_of(Body body) {
    try {
        body();
    } catch (const cdrw::ProgramExit& end) {
        return end.status;
    }
    return -1;
}

}  // namespace progpc

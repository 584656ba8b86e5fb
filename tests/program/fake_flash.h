// A behavioural stand-in for a CD-RW drive on FakePc: just enough ATAPI for
// the upgrade-mode entry, the flash byte window's decode, and a parallel
// flash chip behind it with the JEDEC command set, toggling DQ6 while it
// works, and faults to count retries with.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/chip_catalogue.h"
#include "sim/window_decoder.h"
#include "tests/program/fake_pc.h"

namespace progfake {

struct ChipConfig {
    std::uint8_t manu = 0xBF;
    std::uint8_t dev = 0xB6;
    std::uint32_t size = 0x40000;
    std::vector<std::uint32_t> sectors;  // sector sizes from address 0; empty: one sector
    bool page_write = false;
    std::uint32_t page_size = 128;       // page-write chips
};

enum class Layout { Table, Real };

// A chip of the catalogue by name ("SST39SF020" or "SST(SST39SF020)"): with
// the uniform sectors of its table row, or with the part's real layout.
inline ChipConfig chip_named(std::string_view name, Layout layout = Layout::Table) {
    const int row = sim::find_chip(name);
    if (row < 0) throw std::invalid_argument("no chip " + std::string(name));
    const sim::ChipModel& model = sim::chip_catalogue()[static_cast<std::size_t>(row)];
    ChipConfig config{model.manufacturer, model.device, model.size, {}, model.page_write, model.page_size};
    if (layout == Layout::Real && !model.real_sectors_kb.empty()) {
        for (std::uint32_t kb : model.real_sectors_kb) config.sectors.push_back(kb * 1024);
    } else if (model.sector_size != 0) {
        for (std::uint32_t at = 0; at < model.size; at += model.sector_size) config.sectors.push_back(model.sector_size);
    }
    return config;
}

// One bus cycle at the chip: a byte read or written at an address.
struct Cycle {
    bool write;
    std::uint32_t addr;
    std::uint8_t data;
    bool operator==(const Cycle&) const = default;
};

class FakeChip {
public:
    explicit FakeChip(ChipConfig config) : array(config.size), config_(std::move(config)) {
        // Old firmware: nothing blank, so a skipped erase shows.
        for (std::uint32_t i = 0; i < config_.size; ++i) array[i] = static_cast<std::uint8_t>(i * 7 + 3) & 0x7F;
        if (config_.sectors.empty()) config_.sectors.push_back(config_.size);
    }

    std::vector<std::uint8_t> array;

    // Faults, each used up as it fires.
    // One letter for each erase to come: 'F' leaves the area reading
    // erase_fail_value, anything else works.
    std::string erase_faults;
    std::uint8_t erase_fail_value = 0x00;
    // Per address, one letter for each program there (a page write counts at
    // its first byte): 'V' stores the byte with bit 0 flipped, 'S' never
    // finishes until the chip is sent the read-mode command, '.' works.
    std::map<std::uint32_t, std::string> program_faults;
    bool never_settles = false;
    int busy_reads = 2;     // reads that still toggle after an operation

    // What the chip was asked to do.
    int chip_erases = 0;
    std::vector<std::uint32_t> sector_erases;
    int byte_programs = 0;
    int page_writes = 0;
    int read_mode_commands = 0;
    int unexpected = 0;
    Cycle last_unexpected{};  // the last cycle counted in `unexpected`

    bool logging = false;
    std::vector<Cycle> log;

    std::uint8_t read(std::uint32_t addr) {
        if (logging) log.push_back({false, addr, 0});
        addr %= config_.size;
        commit_page();
        if (never_settles || busy_left_ > 0) {
            if (busy_left_ > 0) --busy_left_;
            toggle_ ^= 0x40;
            return static_cast<std::uint8_t>((~busy_byte_ & 0x80) | toggle_);
        }
        if (id_mode_) return addr == 0 ? config_.manu : addr == 1 ? config_.dev : 0x00;
        return array[addr];
    }

    void write(std::uint32_t addr, std::uint8_t data) {
        if (logging) log.push_back({true, addr, data});
        addr %= config_.size;
        if (loading_page_) {
            page_[addr] = data;
            return;
        }
        if (programming_) {
            programming_ = false;
            ++byte_programs;
            array[addr] &= faulty(addr, data);
            busy(array[addr]);
            return;
        }
        switch (cycle_) {
            case 0:
                if (addr == 0x5555 && data == 0xAA) return void(cycle_ = 1);
                if (data == 0xF0) return void(read_mode());
                break;
            case 1:
                if (addr == 0x2AAA && data == 0x55) return void(cycle_ = 2);
                break;
            case 2:
                cycle_ = 0;
                if (erase_armed_) {
                    erase_armed_ = false;
                    if (addr == 0x5555 && data == 0x10) return chip_erase();
                    if (data == 0x30) return sector_erase(addr);
                    break;
                }
                if (addr != 0x5555) break;
                if (data == 0x90) return void(id_mode_ = true);
                if (data == 0xF0) return void(read_mode());
                if (data == 0x80) return void(erase_armed_ = true);
                if (data == 0xA0) {
                    if (config_.page_write)
                        loading_page_ = true;
                    else
                        programming_ = true;
                    return;
                }
                break;
        }
        ++unexpected;
        last_unexpected = {true, addr, data};
        reset();
    }

    // The sector that holds `addr` on the chip's real layout.
    std::pair<std::uint32_t, std::uint32_t> sector_of(std::uint32_t addr) const {
        std::uint32_t start = 0;
        for (std::uint32_t size : config_.sectors) {
            if (addr < start + size) return {start, size};
            start += size;
        }
        return {0, config_.size};
    }

private:
    std::uint8_t faulty(std::uint32_t addr, std::uint8_t data) {
        auto fault = program_faults.find(addr);
        if (fault == program_faults.end() || fault->second.empty()) return data;
        const char kind = fault->second.front();
        fault->second.erase(0, 1);
        if (kind == 'S') stuck_ = true;
        return kind == 'V' ? static_cast<std::uint8_t>(data ^ 0x01) : data;
    }
    void read_mode() {
        ++read_mode_commands;
        reset();
    }
    void busy(std::uint8_t data) {
        busy_left_ = busy_reads;
        busy_byte_ = data;
        if (stuck_) never_settles = true;
        stuck_ = false;
    }
    void reset() {
        cycle_ = 0;
        id_mode_ = false;
        erase_armed_ = false;
        programming_ = false;
        busy_left_ = 0;
        never_settles = false;
    }
    void fill(std::uint32_t start, std::uint32_t size) {
        std::uint8_t value = 0xFF;
        if (!erase_faults.empty()) {
            if (erase_faults.front() == 'F') value = erase_fail_value;
            erase_faults.erase(0, 1);
        }
        for (std::uint32_t i = 0; i < size; ++i) array[start + i] = value;
        busy(value);
    }
    void chip_erase() {
        ++chip_erases;
        fill(0, config_.size);
    }
    void sector_erase(std::uint32_t addr) {
        sector_erases.push_back(addr);
        auto [start, size] = sector_of(addr);
        fill(start, size);
    }
    void commit_page() {
        if (!loading_page_) return;
        loading_page_ = false;
        if (page_.empty()) return;
        ++page_writes;
        // The page is the one of the first byte loaded; bytes not loaded
        // become 0xFF.
        const std::uint32_t page_size = config_.page_size;
        const std::uint32_t base = page_.begin()->first / page_size * page_size;
        for (std::uint32_t i = 0; i < page_size; ++i) array[base + i] = 0xFF;
        bool first = true;
        std::uint8_t last = 0xFF;
        for (auto [addr, data] : page_) {
            array[addr] = first ? faulty(addr, data) : data;
            first = false;
            last = array[addr];
        }
        page_.clear();
        busy(last);
    }

    ChipConfig config_;
    int cycle_ = 0;
    bool id_mode_ = false;
    bool erase_armed_ = false;
    bool programming_ = false;
    bool stuck_ = false;
    bool loading_page_ = false;
    std::map<std::uint32_t, std::uint8_t> page_;
    int busy_left_ = 0;
    std::uint8_t busy_byte_ = 0;
    std::uint8_t toggle_ = 0;
};

// The drive: upgrade-mode entry and exit, and the window decode.
class FakeDrive {
public:
    FakeDrive(FakePc& pc, ChipConfig config, std::uint16_t base = 0x1F0) : chip(std::move(config)), base_(base) {
        pc.on_read = [this](std::uint16_t port) { return read(port); };
        pc.on_write = [this](std::uint16_t port, std::uint8_t value) { write(port, value); };
        pc.on_write_word = [this](std::uint16_t port, std::uint16_t) {
            if (port == base_ && packet_words_ > 0) --packet_words_;
        };
    }

    FakeChip chip;
    bool enters = true;          // false: the entry command is ignored
    bool ignore_leave = false;   // the leave command is ignored
    long ready_answers = -1;     // in upgrade mode, how many more status reads show ready; -1: always
    bool in_upgrade = false;
    int entries = 0;
    int leaves = 0;

    // Window writes out of protocol, and the last of them.
    std::uint64_t window_errors() const { return window_.unexpected(); }
    std::string last_window_error() const { return sim::describe(window_.last_unexpected()); }

private:
    std::uint8_t status() {
        if (!in_upgrade) return packet_words_ > 0 ? 0x08 : 0x00;
        if (ready_answers == 0) return 0xD0;
        if (ready_answers > 0) --ready_answers;
        return 0x70;
    }

    std::uint8_t read(std::uint16_t port) {
        if (port == base_ + 7 || port == base_ + 0x206) return status();
        if (port == base_ + 3) return window_.data();
        return 0x00;
    }

    void write(std::uint16_t port, std::uint8_t value) {
        const int reg = port - base_;
        if (reg == 7) return command(value);
        registers_[reg & 7] = value;
        if (!in_upgrade) return;
        const sim::WindowEvent event = window_.feed(reg, value);
        if (event.kind == sim::WindowEvent::Kind::Read) window_.loaded(chip.read(event.address));
        if (event.kind == sim::WindowEvent::Kind::Write) chip.write(event.address, event.data);
    }

    void command(std::uint8_t value) {
        if (value == 0xA0) packet_words_ = 6;
        if (value == 0x80 && registers_[3] == 0x2A && enters && !in_upgrade) {
            in_upgrade = true;
            ++entries;
            window_.forget();
        }
        if (value == 0x81 && in_upgrade && !ignore_leave && registers_[2] == sim::window::kLeaveCount &&
            registers_[1] == 0x03) {
            in_upgrade = false;
            ++leaves;
        }
    }

    std::uint16_t base_;
    std::uint8_t registers_[8] = {};
    int packet_words_ = 0;
    sim::WindowDecoder window_;
};

}  // namespace progfake

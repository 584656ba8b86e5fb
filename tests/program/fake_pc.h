// A recording PC for register-level tests of the updater's modules: every
// port access is kept, reads are answered by a scriptable function, time is
// virtual (a fixed cost per port access, plus delays), and the console, the
// keyboard and the heap are plain in-memory stand-ins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "image/image.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace progfake {

struct Access {
    bool write;
    bool word;
    std::uint16_t port;
    std::uint16_t value;
};

inline bool operator==(const Access& a, const Access& b) {
    return a.write == b.write && a.word == b.word && a.port == b.port && (!a.write || a.value == b.value);
}

inline Access W(std::uint16_t port, std::uint16_t value) { return {true, false, port, value}; }
inline Access R(std::uint16_t port) { return {false, false, port, 0}; }
inline Access WW(std::uint16_t port, std::uint16_t value) { return {true, true, port, value}; }

inline std::string show(const std::vector<Access>& accesses) {
    std::string text;
    char item[32];
    for (const Access& a : accesses) {
        if (a.write)
            std::snprintf(item, sizeof item, "%s%03X=%02X ", a.word ? "w" : "W", a.port, a.value);
        else
            std::snprintf(item, sizeof item, "%s%03X ", a.word ? "r" : "R", a.port);
        text += item;
    }
    return text;
}

class FakePc final : public cdrw::Pc {
public:
    // The device behind the ports. Without one, every read answers `idle`.
    std::function<std::uint8_t(std::uint16_t port)> on_read;
    std::function<void(std::uint16_t port, std::uint8_t value)> on_write;
    std::function<void(std::uint16_t port, std::uint16_t value)> on_write_word;
    std::uint8_t idle = 0x70;

    bool recording = true;
    std::vector<Access> accesses;
    std::uint64_t port_accesses = 0;

    std::uint64_t now_ns = 0;
    std::uint64_t cycle_ns = 1000;  // one ISA-era bus cycle
    std::uint64_t delayed_ms = 0;

    std::deque<int> keys;
    std::string console;

    long heap_blocks_left = -1;  // allocations still granted; -1: no limit
    std::set<void*> live_blocks;
    int allocations = 0;
    int releases = 0;
    int bad_releases = 0;

    ~FakePc() override {
        for (void* block : live_blocks) std::free(block);
    }

    double seconds() const { return static_cast<double>(now_ns) / 1e9; }

    std::uint8_t inb(std::uint16_t port) override {
        tick();
        if (recording) accesses.push_back(R(port));
        return on_read ? on_read(port) : idle;
    }
    void outb(std::uint16_t port, std::uint8_t value) override {
        tick();
        if (recording) accesses.push_back(W(port, value));
        if (on_write) on_write(port, value);
    }
    std::uint16_t inw(std::uint16_t port) override {
        tick();
        if (recording) accesses.push_back({false, true, port, 0});
        return 0;
    }
    void outw(std::uint16_t port, std::uint16_t value) override {
        tick();
        if (recording) accesses.push_back(WW(port, value));
        if (on_write_word) on_write_word(port, value);
    }

    void delay_ms(unsigned ms) override {
        delayed_ms += ms;
        now_ns += std::uint64_t{ms} * 1000000;
    }
    std::uint32_t bios_ticks() override { return static_cast<std::uint32_t>(now_ns * 182 / 10000000000ULL); }

    bool key_waiting() override { return !keys.empty(); }
    int read_key() override {
        if (keys.empty()) return -1;
        int key = keys.front();
        keys.pop_front();
        return key;
    }
    bool read_line(std::string&) override { return false; }

    cdrw::InterruptHandler get_vector(std::uint8_t) override { return nullptr; }
    void set_vector(std::uint8_t, cdrw::InterruptHandler) override {}
    std::uint8_t peek_bios_data(std::uint16_t) override { return 0; }
    void poke_bios_data(std::uint16_t, std::uint8_t) override {}

    void write_console(std::string_view text) override { console.append(text); }
    void clear_screen() override {}
    void move_cursor(int, int) override {}
    int cursor_column() override { return 1; }
    int cursor_row() override { return 1; }

    void* allocate(std::size_t bytes) override {
        if (heap_blocks_left == 0) return nullptr;
        if (heap_blocks_left > 0) --heap_blocks_left;
        void* block = std::malloc(bytes);
        live_blocks.insert(block);
        ++allocations;
        return block;
    }
    void release(void* block) override {
        if (live_blocks.erase(block) == 0) {
            ++bad_releases;
            return;
        }
        std::free(block);
        ++releases;
    }

    // The writes among the recorded accesses.
    std::vector<Access> writes() const {
        std::vector<Access> out;
        for (const Access& a : accesses)
            if (a.write) out.push_back(a);
        return out;
    }

private:
    void tick() {
        now_ns += cycle_ns;
        ++port_accesses;
    }
};

// The program's modules as a fresh start leaves them, on `pc`, with the
// drive at `port`/`select` chosen.
inline void start_program(FakePc& pc, cdrw::WORD port = 0x1F0, cdrw::BYTE select = 0xA0) {
    cdrw::attach_pc(&pc);
    cdrw::reset_program_state();
    cdrw::_wPort = port;
    cdrw::_bMSSel = select;
}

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

}  // namespace progfake

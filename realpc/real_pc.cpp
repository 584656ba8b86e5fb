/*
 * Carries out the program's port, time, keyboard and screen requests on the machine it runs on.
 * IDE accesses go to the port bus and are then reported to drives_, interrupt controller ports are
 * served by pics(), and other ports read as 0xFF and ignore writes. after_access() turns drive
 * states into interrupts and delivers them; besides port accesses, the delay, tick, BIOS data and
 * key polling calls run it, so a program waiting in a loop on one of these still gets its
 * interrupts.
 */
#include "realpc/real_pc.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pckit/line_input.h"
#include "pckit/word_access.h"
#include "realpc/hardware_checks.h"

namespace realpc {

namespace {

// A terminal's Backspace key sends DEL.
constexpr int kTerminalBackspace = 0x7F;

}  // namespace

RealPc::RealPc(PortBus& ports, int input_fd, int output_fd, bool ansi, TimeSource& time)
    : ports_(ports),
      time_(time),
      drives_(ports, pics()),
      input_fd_(input_fd),
      output_fd_(output_fd),
      start_us_(time.microseconds()) {
    if (output_fd_ >= 0) {
        // The sink holds `this`, so the object must stay at its address while the screen can
        // write.
        auto sink = [this](std::string_view text) { write_out(text); };
        if (ansi) screen().set_terminal_sink(sink);
        else screen().set_console_sink(sink);
    }
}

// --- Ports -------------------------------------------------------------------

std::uint8_t RealPc::inb(std::uint16_t port) {
    BYTE value = 0xFF;  // a port nothing decodes floats
    if (pckit::is_pic_port(port)) {
        value = pics().read(port);
    } else if (is_ide_port(port)) {
        value = ports_.inb(port);
        drives_.read(port, value);
    }
    after_access();
    return value;
}

void RealPc::outb(std::uint16_t port, std::uint8_t value) {
    if (pckit::is_pic_port(port)) {
        pics().write(port, value);
    } else if (is_ide_port(port)) {
        // The hardware gets the value before the observer does: reporting a command reads
        // Alternate Status to let the drive settle, which has to follow the write.
        ports_.outb(port, value);
        drives_.wrote(port, value);
    }
    after_access();
}

std::uint16_t RealPc::inw(std::uint16_t port) {
    // Only the two data registers take a real 16-bit access; any other word is split into bytes
    // that go through inb().
    if (port != 0x1F0 && port != 0x170)
        return pckit::read_word_as_bytes(port, [this](std::uint16_t at) { return inb(at); });
    WORD value = ports_.inw(port);
    drives_.read_data_word(port);
    after_access();
    return value;
}

void RealPc::outw(std::uint16_t port, std::uint16_t value) {
    if (port != 0x1F0 && port != 0x170) {
        pckit::write_word_as_bytes(port, value, [this](std::uint16_t at, std::uint8_t byte) { outb(at, byte); });
        return;
    }
    ports_.outw(port, value);
    drives_.wrote_data_word(port);
    after_access();
}

void RealPc::after_access() {
    // Polled first, so that an interrupt raised now is delivered in the same call.
    drives_.poll();
    deliver_interrupts();
}

// --- Time ----------------------------------------------------------------------

void RealPc::delay_ms(unsigned ms) {
    time_.sleep_ms(ms);
    after_access();
}

// Counted from the start of the run, so that seconds stay exact in the
// single-precision arithmetic of the program's waits.
std::uint32_t RealPc::bios_ticks() {
    after_access();
    const std::uint64_t now_us = time_.microseconds();
    // A clock that reads earlier than the start counts as no time passed, not as a huge unsigned
    // difference.
    const std::uint64_t us = now_us > start_us_ ? now_us - start_us_ : 0;
    // The BIOS timer runs at about 18.2 ticks a second: ten seconds are 10,000,000 us and give
    // 182.
    return static_cast<std::uint32_t>(us * 182 / 10'000'000);
}

std::uint8_t RealPc::peek_bios_data(std::uint16_t offset) {
    after_access();
    return bios_data(offset);
}

// --- Keyboard ------------------------------------------------------------------

bool RealPc::key_waiting() {
    after_access();
    if (line_source_) return !typed_.empty();
    if (pending_key_ >= 0) return true;
    if (input_ended_ || input_fd_ < 0) return false;
    pollfd ready{input_fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    unsigned char key;
    // poll() also reports the end of input as ready, and only the read tells it from a key. The
    // byte taken is kept for read_key().
    ssize_t got = read(input_fd_, &key, 1);
    if (got == 1) pending_key_ = key;
    else if (got == 0 || errno != EINTR) input_ended_ = true;
    return pending_key_ >= 0;
}

// Waits for the operator, as DOS does.
int RealPc::read_key() {
    if (line_source_) {
        while (typed_.empty())
            if (!line_source_(typed_)) return -1;
        // Through unsigned char, so a byte such as 0xFF cannot be mistaken for -1, the end of
        // input.
        int key = static_cast<unsigned char>(typed_.front());
        typed_.erase(0, 1);
        return key;
    }
    if (pending_key_ >= 0) {
        int key = pending_key_;
        pending_key_ = -1;
        return key;
    }
    if (input_ended_ || input_fd_ < 0) return -1;
    for (;;) {
        unsigned char key;
        ssize_t got = read(input_fd_, &key, 1);
        if (got == 1) return key;
        if (got < 0 && errno == EINTR) continue;
        input_ended_ = true;
        return -1;
    }
}

bool RealPc::read_line(std::string& line) {
    auto key = [this] {
        int typed = read_key();
        return typed == kTerminalBackspace ? '\b' : typed;
    };
    return pckit::read_dos_line(line, key, screen());
}

// --- Screen and heap -------------------------------------------------------------

void RealPc::write_out(std::string_view text) const {
    while (!text.empty()) {
        // write() may take only part of the text; the loop sends the rest.
        ssize_t written = write(output_fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the terminal has gone: nothing left to show it on
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void* RealPc::allocate(std::size_t bytes) { return std::malloc(bytes); }
void RealPc::release(void* block) { std::free(block); }

}  // namespace realpc

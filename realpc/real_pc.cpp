#include "realpc/real_pc.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "realpc/hardware_checks.h"

namespace realpc {

RealPc* RealPc::active_ = nullptr;

namespace {

constexpr WORD kMasterCommand = 0x20;
constexpr WORD kMasterData = 0x21;
constexpr WORD kSlaveCommand = 0xA0;
constexpr WORD kSlaveData = 0xA1;
constexpr int kCascadeLine = 2;

constexpr BYTE kBsy = 0x80;
constexpr BYTE kDrq = 0x08;
constexpr BYTE kPacketCommand = 0xA0;
constexpr BYTE kDeviceReset = 0x08;
constexpr int kPacketWords = 6;
constexpr BYTE kDeviceControlNien = 0x02;
constexpr BYTE kDeviceControlSrst = 0x04;

bool is_pic_port(WORD port) {
    return port == kMasterCommand || port == kMasterData || port == kSlaveCommand || port == kSlaveData;
}

int lowest_bit(BYTE bits) {
    for (int line = 0; line < 8; ++line)
        if (bits & (1u << line)) return line;
    return -1;
}

BYTE bit(int line) { return static_cast<BYTE>(1u << line); }

// The BIOS handlers, as the simulated PC has them: an interrupt the BIOS
// does not serve just ends; the fixed-disk lines also set 0040:008E.
void bios_master_irq() { RealPc::active()->outb(kMasterCommand, 0x20); }

void bios_slave_irq() {
    RealPc::active()->outb(kSlaveCommand, 0x20);
    RealPc::active()->outb(kMasterCommand, 0x20);
}

void bios_disk_irq() {
    RealPc* pc = RealPc::active();
    pc->poke_bios_data(RealPc::kDiskInterruptFlag, 0xFF);
    pc->outb(kSlaveCommand, 0x20);
    pc->outb(kMasterCommand, 0x20);
}

std::uint64_t microseconds_since(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t us = (static_cast<std::int64_t>(now.tv_sec) - start.tv_sec) * 1'000'000 +
                      (now.tv_nsec - start.tv_nsec) / 1000;
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

}  // namespace

RealPc::RealPc(PortBus& ports, int input_fd, int output_fd, bool ansi)
    : ports_(ports),
      input_fd_(input_fd),
      output_fd_(output_fd),
      pics_{Pic{0x08, kBootMasterMask}, Pic{0x70, kBootSlaveMask}},
      channels_{Channel{0x1F0, 0x3F6, 14}, Channel{0x170, 0x376, 15}} {
    for (int irq = 0; irq < 8; ++irq) vectors_[static_cast<std::size_t>(0x08 + irq)] = bios_master_irq;
    for (int irq = 8; irq < 16; ++irq) vectors_[static_cast<std::size_t>(0x70 + irq - 8)] = bios_slave_irq;
    vectors_[0x76] = bios_disk_irq;
    vectors_[0x77] = bios_disk_irq;
    clock_gettime(CLOCK_MONOTONIC, &start_);
    if (output_fd_ >= 0) {
        auto sink = [this](std::string_view text) { write_out(text); };
        if (ansi) screen_.set_terminal_sink(sink);
        else screen_.set_console_sink(sink);
    }
    active_ = this;
}

RealPc::~RealPc() {
    if (active_ == this) active_ = nullptr;
}

// --- Ports -------------------------------------------------------------------

std::uint8_t RealPc::inb(std::uint16_t port) {
    BYTE value = 0xFF;  // a port nothing decodes floats
    if (is_pic_port(port)) {
        value = pic_read(port);
    } else if (is_ide_port(port)) {
        value = ports_.inb(port);
        watch_read(port, value);
    }
    after_access();
    return value;
}

void RealPc::outb(std::uint16_t port, std::uint8_t value) {
    if (is_pic_port(port)) {
        pic_write(port, value);
    } else if (is_ide_port(port)) {
        ports_.outb(port, value);
        watch_write(port, value);
    }
    after_access();
}

std::uint16_t RealPc::inw(std::uint16_t port) {
    WORD value;
    if (port == 0x1F0 || port == 0x170) {
        value = ports_.inw(port);
        watch_data_read_at(port);
        after_access();
        return value;
    }
    value = inb(port);
    value = static_cast<WORD>(value | inb(static_cast<WORD>(port + 1)) << 8);
    return value;
}

void RealPc::outw(std::uint16_t port, std::uint16_t value) {
    if (port == 0x1F0 || port == 0x170) {
        ports_.outw(port, value);
        watch_data_write_at(port);
        after_access();
        return;
    }
    outb(port, static_cast<BYTE>(value));
    outb(static_cast<WORD>(port + 1), static_cast<BYTE>(value >> 8));
}

// --- Interrupt controllers ---------------------------------------------------

BYTE RealPc::pic_read(WORD port) {
    const Pic& pic = pics_[port & 0x80 ? 1 : 0];
    if (port & 1) return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

void RealPc::pic_write(WORD port, BYTE value) {
    Pic& pic = pics_[port & 0x80 ? 1 : 0];
    if (port & 1) {
        switch (pic.init_step) {
        case 2:
            pic.vector_base = value & 0xF8;
            pic.init_step = 3;
            return;
        case 3:
            pic.init_step = pic.icw4_expected ? 4 : 0;
            return;
        case 4:
            pic.init_step = 0;
            return;
        default:
            pic.imr = value;
            return;
        }
    }
    if (value & 0x10) {  // ICW1
        pic.init_step = 2;
        pic.icw4_expected = value & 0x01;
        pic.imr = 0;
        pic.irr = 0;
        pic.isr = 0;
        pic.read_isr = false;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) pic.read_isr = value & 0x01;
        return;
    }
    int code = value >> 5;  // OCW2
    if (code == 1) {
        int line = lowest_bit(pic.isr);
        if (line >= 0) pic.isr = static_cast<BYTE>(pic.isr & ~bit(line));
    } else if (code == 3) {
        pic.isr = static_cast<BYTE>(pic.isr & ~bit(value & 7));
    }
}

// The line a controller would interrupt for now, or -1: fully nested, a
// request waits while a line of the same or higher priority is in service.
int RealPc::pending(const Pic& pic, int cascade_line) const {
    BYTE requests = static_cast<BYTE>(pic.irr & ~pic.imr);
    if (cascade_line >= 0 && !(pic.imr & bit(cascade_line))) requests = static_cast<BYTE>(requests | bit(cascade_line));
    int request = lowest_bit(requests);
    int in_service = lowest_bit(pic.isr);
    if (request < 0 || (in_service >= 0 && in_service <= request)) return -1;
    return request;
}

// Edge-triggered: each event latches its IRR bit, masked or not.
void RealPc::raise_irq(int irq) {
    Pic& pic = pics_[irq >= 8 ? 1 : 0];
    pic.irr = static_cast<BYTE>(pic.irr | bit(irq & 7));
}

void RealPc::deliver_interrupts() {
    if (in_interrupt_) return;
    RealPc* previous = active_;
    active_ = this;
    for (;;) {
        Pic& master = pics_[0];
        Pic& slave = pics_[1];
        int slave_line = pending(slave, -1);
        int line = pending(master, slave_line >= 0 ? kCascadeLine : -1);
        if (line < 0) break;
        int vector;
        if (line == kCascadeLine && slave_line >= 0) {
            master.irr = static_cast<BYTE>(master.irr & ~bit(kCascadeLine));
            master.isr = static_cast<BYTE>(master.isr | bit(kCascadeLine));
            slave.irr = static_cast<BYTE>(slave.irr & ~bit(slave_line));
            slave.isr = static_cast<BYTE>(slave.isr | bit(slave_line));
            vector = slave.vector_base + slave_line;
        } else {
            master.irr = static_cast<BYTE>(master.irr & ~bit(line));
            master.isr = static_cast<BYTE>(master.isr | bit(line));
            vector = master.vector_base + line;
        }
        cdrw::InterruptHandler handler = vectors_[static_cast<std::size_t>(vector & 0xFF)];
        in_interrupt_ = true;  // the CPU clears IF on the way in; IRET sets it again
        if (handler) handler();
        in_interrupt_ = false;
    }
    active_ = previous;
}

void RealPc::after_access() {
    poll_drives();
    deliver_interrupts();
}

// --- The drives' interrupts --------------------------------------------------

RealPc::Channel* RealPc::channel_of(WORD port) {
    for (Channel& channel : channels_)
        if ((port & 0xFFF8) == channel.base || port == channel.alternate) return &channel;
    return nullptr;
}

void RealPc::watch_write(WORD port, BYTE value) {
    Channel* channel = channel_of(port);
    if (!channel) return;
    if (port == channel->alternate) {  // device control
        channel->interrupts_enabled = !(value & kDeviceControlNien);
        if (value & kDeviceControlSrst) channel->phase = Phase::Idle;
        return;
    }
    switch (port - channel->base) {
    case 6:  // another drive answers from now on
        channel->phase = Phase::Idle;
        return;
    case 7:
        channel->packet_words = 0;
        if (value == kPacketCommand) {
            channel->phase = Phase::PacketOut;
        } else if (value == kDeviceReset) {
            channel->phase = Phase::Idle;
        } else {
            channel->phase = Phase::Command;
            settle(*channel);
        }
        return;
    default:
        return;
    }
}

void RealPc::watch_read(WORD port, BYTE value) {
    Channel* channel = channel_of(port);
    if (!channel || channel->phase != Phase::Reply || port == channel->alternate) return;
    // The program reads a block's byte count before the block.
    if (port - channel->base == 4) {
        channel->count_low = value;
        channel->low_seen = true;
    } else if (port - channel->base == 5) {
        channel->count_high = value;
        channel->high_seen = true;
    }
    if (channel->low_seen && channel->high_seen)
        channel->block_bytes = channel->count_high << 8 | channel->count_low;
}

void RealPc::watch_data_read_at(WORD port) {
    Channel* channel = channel_of(port);
    if (!channel || channel->phase != Phase::Reply) return;
    ++channel->block_words;
    // A drive may put up the next block at once, without a busy state in
    // between: once the whole block is taken, the next DRQ is a new event.
    if (channel->block_bytes >= 0 && channel->block_words * 2 >= channel->block_bytes) channel->announced = false;
}

void RealPc::watch_data_write_at(WORD port) {
    Channel* channel = channel_of(port);
    if (!channel || channel->phase != Phase::PacketOut) return;
    if (++channel->packet_words < kPacketWords) return;
    settle(*channel);
    channel->phase = Phase::Reply;
    channel->announced = false;
    channel->block_words = 0;
    channel->block_bytes = -1;
    channel->low_seen = channel->high_seen = false;
}

// Status is not valid for 400 ns after a command or a packet; four reads of
// Alternate Status give the drive that time.
void RealPc::settle(Channel& channel) {
    for (int i = 0; i < 4; ++i) ports_.inb(channel.alternate);
}

void RealPc::poll_drives() {
    for (Channel& channel : channels_) {
        if (channel.phase != Phase::Reply && channel.phase != Phase::Command) continue;
        BYTE status = ports_.inb(channel.alternate);
        if (status & kBsy) {
            channel.announced = false;
            continue;
        }
        if (channel.phase == Phase::Command) {
            channel.phase = Phase::Idle;
            if (channel.interrupts_enabled) raise_irq(channel.irq);
            continue;
        }
        if (status & kDrq) {
            if (channel.announced) continue;
            channel.announced = true;
            channel.block_words = 0;
            channel.block_bytes = -1;
            channel.low_seen = channel.high_seen = false;
        } else {
            channel.phase = Phase::Idle;  // the command has ended
        }
        if (channel.interrupts_enabled) raise_irq(channel.irq);
    }
}

// --- Time ----------------------------------------------------------------------

void RealPc::delay_ms(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    after_access();
}

// Counted from the start of the run, so that seconds stay exact in the
// single-precision arithmetic of the program's waits.
std::uint32_t RealPc::bios_ticks() {
    after_access();
    return static_cast<std::uint32_t>(microseconds_since(start_) * 182 / 10'000'000);
}

std::uint8_t RealPc::peek_bios_data(std::uint16_t offset) {
    after_access();
    return bios_data_[offset & 0xFF];
}

// --- Keyboard ------------------------------------------------------------------

bool RealPc::key_waiting() {
    after_access();
    if (pending_key_ >= 0) return true;
    if (input_ended_ || input_fd_ < 0) return false;
    pollfd ready{input_fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    unsigned char key;
    ssize_t got = read(input_fd_, &key, 1);
    if (got == 1) pending_key_ = key;
    else if (got == 0 || errno != EINTR) input_ended_ = true;
    return pending_key_ >= 0;
}

// Waits for the operator, as DOS does.
int RealPc::read_key() {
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

// DOS line input: typed keys are echoed, Backspace (the terminal's DEL too)
// takes one back, Enter ends the line; control keys are not stored.
bool RealPc::read_line(std::string& line) {
    line.clear();
    for (;;) {
        int key = read_key();
        if (key < 0) return !line.empty();
        if (key == '\r' || key == '\n') {
            screen_.write("\r\n");
            return true;
        }
        if (key == '\b' || key == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                screen_.write("\b \b");
            }
            continue;
        }
        if (key < 0x20) continue;
        char typed = static_cast<char>(key);
        line += typed;
        screen_.write(std::string_view(&typed, 1));
    }
}

// --- Screen and heap -------------------------------------------------------------

void RealPc::write_out(std::string_view text) const {
    while (!text.empty()) {
        ssize_t written = write(output_fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the terminal has gone: nothing left to show it on
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void* RealPc::allocate(std::size_t bytes) { return std::malloc(bytes); }
void RealPc::release(void* block) { std::free(block); }

}  // namespace realpc

// The PC the program runs on when it is a real one: Linux on x86, the IDE
// ports reached with the CPU's port instructions.
//
// The interrupt controllers belong to the kernel, so this PC keeps its own:
// the vectors, both mask registers, in-service bookkeeping and EOIs, and the
// BIOS byte 0040:008E, all behaving towards the program as on the simulated
// PC. Ports 0x20/0x21/0xA0/0xA1 never reach the hardware. A drive's
// interrupt is seen in its Alternate Status, polled between the program's
// port accesses (a read without side effect), and raised on the channel's
// line when the drive would raise INTRQ: a data block ready, or the command
// ended, once per event. The packet request raises nothing, so drives that
// interrupt for it and drives that do not are served alike; DEVICE RESET
// raises nothing either, as on a packet device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/pc.h"
#include "realpc/port_bus.h"
#include "pckit/text_screen.h"
#include "platform/types.h"

namespace realpc {

class RealPc final : public cdrw::Pc {
public:
    // The masks DOS leaves: timer, keyboard, cascade and fixed-disk lines open.
    static constexpr BYTE kBootMasterMask = 0xB8;
    static constexpr BYTE kBootSlaveMask = 0x8F;
    static constexpr WORD kDiskInterruptFlag = 0x8E;

    // Keys come from `input_fd` and the console goes to `output_fd` (either
    // may be -1: no keys, no output). With `ansi` the screen is drawn with
    // ANSI sequences; without it the console stream is written as printed.
    RealPc(PortBus& ports, int input_fd, int output_fd, bool ansi);
    ~RealPc() override;
    RealPc(const RealPc&) = delete;
    RealPc& operator=(const RealPc&) = delete;

    // The PC whose BIOS handlers are running.
    static RealPc* active() { return active_; }

    const pckit::TextScreen& screen() const { return screen_; }

    // cdrw::Pc
    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t inw(std::uint16_t port) override;
    void outw(std::uint16_t port, std::uint16_t value) override;
    void delay_ms(unsigned ms) override;
    std::uint32_t bios_ticks() override;
    bool key_waiting() override;
    int read_key() override;
    bool read_line(std::string& line) override;
    cdrw::InterruptHandler get_vector(std::uint8_t vector) override { return vectors_[vector]; }
    void set_vector(std::uint8_t vector, cdrw::InterruptHandler handler) override { vectors_[vector] = handler; }
    std::uint8_t peek_bios_data(std::uint16_t offset) override;
    void poke_bios_data(std::uint16_t offset, std::uint8_t value) override { bios_data_[offset & 0xFF] = value; }
    void write_console(std::string_view text) override { screen_.write(text); }
    void clear_screen() override { screen_.clear(); }
    void move_cursor(int column, int row) override { screen_.move_cursor(column, row); }
    int cursor_column() override { return screen_.cursor_column(); }
    int cursor_row() override { return screen_.cursor_row(); }
    void* allocate(std::size_t bytes) override;
    void release(void* block) override;

private:
    // One 8259 as the program sees it.
    struct Pic {
        BYTE vector_base;
        BYTE imr;
        BYTE irr = 0;
        BYTE isr = 0;
        bool read_isr = false;
        int init_step = 0;  // ICW2..ICW4 still expected after an ICW1
        bool icw4_expected = false;
    };

    // What a channel's drive is doing, as far as its interrupt goes:
    // Command, a command other than PACKET that ends with an interrupt;
    // PacketOut, the packet being written; Reply, a packet command's data
    // blocks and end.
    enum class Phase { Idle, Command, PacketOut, Reply };
    struct Channel {
        WORD base;
        WORD alternate;
        int irq;
        Phase phase = Phase::Idle;
        int packet_words = 0;
        bool announced = false;  // the present ready state has had its interrupt
        int block_words = 0;     // data words the program has read of this block
        int block_bytes = -1;    // the block's byte count, once the program has read it
        BYTE count_low = 0, count_high = 0;
        bool low_seen = false, high_seen = false;
        bool interrupts_enabled = true;  // nIEN clear
    };

    BYTE pic_read(WORD port);
    void pic_write(WORD port, BYTE value);
    int pending(const Pic& pic, int cascade_line) const;
    void raise_irq(int irq);

    Channel* channel_of(WORD port);
    void watch_write(WORD port, BYTE value);
    void watch_read(WORD port, BYTE value);
    void watch_data_read_at(WORD port);
    void watch_data_write_at(WORD port);
    void settle(Channel& channel);
    void poll_drives();

    // What the CPU does between two instructions: note the drives'
    // interrupts and run the handlers of those the controllers let through.
    void after_access();
    void deliver_interrupts();

    void write_out(std::string_view text) const;

    static RealPc* active_;

    PortBus& ports_;
    int input_fd_;
    int output_fd_;
    pckit::TextScreen screen_;
    std::array<Pic, 2> pics_;
    std::array<Channel, 2> channels_;
    std::array<cdrw::InterruptHandler, 256> vectors_{};
    std::array<BYTE, 256> bios_data_{};
    bool in_interrupt_ = false;
    timespec start_{};
    int pending_key_ = -1;
    bool input_ended_ = false;
};

}  // namespace realpc

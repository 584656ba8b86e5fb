// The start of the conversation with QEMU: whatever QEMU says before, at and
// after its first answers (interrupt lines among them) either ends the PC
// with a one-line reason or leaves each channel's interrupt request where
// QEMU last put its line. The input is what QEMU sends, line by line; a last
// line without its end is QEMU going quiet.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "qemupc/qemu_pc.h"
#include "qemupc/qtest_answer.h"

namespace {

class ScriptedQemu final : public qemupc::QtestPeer {
public:
    explicit ScriptedQemu(std::string_view said) : said_(said) {}

    void send(std::string_view) override {}
    std::optional<std::string> read_line(std::chrono::milliseconds) override {
        std::size_t end = said_.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string line(said_.substr(0, end));
        said_.remove_prefix(end + 1);
        // The levels QEMU has set so far, as a check of the PC's.
        qemupc::QtestAnswer answer;
        std::string error;
        if (qemupc::parse_answer(line, answer, error) && (answer.irq == 14 || answer.irq == 15))
            levels[static_cast<std::size_t>(answer.irq - 14)] = answer.kind == qemupc::QtestAnswer::Kind::IrqRaise;
        return line;
    }

    bool levels[2] = {false, false};

private:
    std::string_view said_;
};

void check_reason(const std::string& reason) {
    if (reason.empty()) fuzzing::fail("QEMU's error without a reason");
    for (char c : reason)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            fuzzing::fail("a reason with a byte that is not printable: " + reason);
}

// `started`: no port access yet, so no interrupt can have been taken.
void check_lines(qemupc::QemuPc& pc, const ScriptedQemu& qemu, bool started) {
    for (int channel = 0; channel < 2; ++channel) {
        bool level = qemu.levels[channel];
        for (int position = 0; position < 2; ++position)
            if (pc.machine().device(channel * 2 + position)->interrupt_pending() != level)
                fuzzing::fail("channel " + std::to_string(channel + 1) + "'s request is not QEMU's line");
        // A line raised before the ports were there has reached the
        // interrupt controller (IRQ 14 and 15: the slave's lines 6 and 7).
        if (started && level && !(pc.machine().pics().slave().irr() & (1u << (6 + channel))))
            fuzzing::fail("IRQ " + std::to_string(14 + channel) + " is raised but not requested");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptedQemu qemu(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        qemupc::QemuPc pc(sim::MachineConfig{}, qemu);
        check_lines(pc, qemu, true);
        // The first port accesses of a discovery, each answered by what follows.
        const std::uint16_t reads[] = {0x1F7, 0x3F6, 0x177, 0x1F0};
        for (int step = 0; step < 12; ++step) {
            if (step % 3 == 1) pc.machine().outb(0x1F6, step & 4 ? 0xB0 : 0xA0);
            else if (step % 3 == 2) pc.machine().inw(0x1F0);
            else pc.machine().inb(reads[step % 4]);
            check_lines(pc, qemu, false);
        }
    } catch (const qemupc::QemuError& e) {
        check_reason(e.what());
    } catch (const std::exception& e) {
        fuzzing::fail(std::string("not QEMU's error: ") + e.what());
    }
    return 0;
}

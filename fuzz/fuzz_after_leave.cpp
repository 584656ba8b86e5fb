// What the real PC's host reads of a drive after the leave command: any
// answers of Status and the cylinder registers give a verdict that agrees
// with the bytes read and one line that says it, and the look writes
// nothing but the drive selection.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "realpc/after_leave.h"

namespace {

// A drive whose registers answer with the input's bytes, the last one again
// once the input has run out.
class AnsweringBus final : public realpc::PortBus {
public:
    explicit AnsweringBus(FuzzedDataProvider& input) : input_(input) {}

    realpc::BYTE inb(realpc::WORD) override {
        if (input_.remaining_bytes() > 0) last_ = input_.ConsumeIntegral<realpc::BYTE>();
        return last_;
    }
    void outb(realpc::WORD port, realpc::BYTE value) override {
        if ((port & 7) != 6 || (value != 0xA0 && value != 0xB0)) fuzzing::fail("a write other than the drive selection");
        ++writes_;
    }
    realpc::WORD inw(realpc::WORD) override { fuzzing::fail("a word read"); }
    void outw(realpc::WORD, realpc::WORD) override { fuzzing::fail("a word write"); }

    int writes() const { return writes_; }

private:
    FuzzedDataProvider& input_;
    realpc::BYTE last_ = 0x80;
    int writes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int position = input.ConsumeIntegralInRange(0, 3);
    const bool settle_first = input.ConsumeBool();  // a settle within the limit, or past it
    AnsweringBus bus(input);
    const auto limit = std::chrono::milliseconds(2);
    const realpc::AfterLeave seen =
        realpc::look_after_leave(bus, position, limit, settle_first ? std::chrono::milliseconds(1) : limit * 2);
    if (bus.writes() != 1) fuzzing::fail("the drive selected " + std::to_string(bus.writes()) + " times");
    using Seen = realpc::AfterLeave::Seen;
    switch (seen.seen) {
    case Seen::AtapiDrive:
        if ((seen.status & 0x80) || seen.status == 0x70 || seen.cylinder_low != 0x14 || seen.cylinder_high != 0xEB)
            fuzzing::fail("an ATAPI drive without its signature, or busy");
        break;
    case Seen::UpgradeMode:
        if (seen.status != 0x70) fuzzing::fail("upgrade mode without its status");
        break;
    case Seen::Busy:
        if (!(seen.status & 0x80)) fuzzing::fail("busy without BSY");
        break;
    case Seen::Other:
        if ((seen.status & 0x80) || seen.status == 0x70 || (seen.cylinder_low == 0x14 && seen.cylinder_high == 0xEB))
            fuzzing::fail("no verdict for what was read");
        break;
    }
    const std::string told = realpc::after_leave_text(position, seen);
    if (told.rfind("After the leave, the drive at position " + std::to_string(position) + " (", 0) != 0 ||
        told.find('\n') != std::string::npos)
        fuzzing::fail("a line that does not name the drive: " + told);
    return 0;
}

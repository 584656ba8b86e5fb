// The recording of a discovery on the real PC (--hardware --record): any
// port accesses, any answers of the drives' registers and any inventory the
// program was left with give a machine file that --machine reads back, with
// the drives the inventory and the bus showed.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/discovery_recorder.h"
#include "app/machine_file.h"
#include "fuzz/fuzz_support.h"
#include "getver/getver.h"

namespace {

// Answers every read with the input's next bytes; 0x00 once the input has
// run out, so that every wait of the recorder's own ends.
class AnsweringBus final : public realpc::PortBus {
public:
    explicit AnsweringBus(FuzzedDataProvider& input) : input_(input) {}

    realpc::BYTE inb(realpc::WORD) override {
        return input_.remaining_bytes() > 0 ? input_.ConsumeIntegral<realpc::BYTE>() : 0;
    }
    void outb(realpc::WORD, realpc::BYTE) override {}
    realpc::WORD inw(realpc::WORD) override {
        return input_.remaining_bytes() > 1 ? input_.ConsumeIntegral<realpc::WORD>() : 0;
    }
    void outw(realpc::WORD, realpc::WORD) override {}

private:
    FuzzedDataProvider& input_;
};

// The ports the program addresses its two channels by.
constexpr realpc::WORD kPorts[] = {0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F6,
                                   0x170, 0x171, 0x172, 0x173, 0x174, 0x175, 0x176, 0x177, 0x376};
constexpr int kMostAccesses = 4000;

std::string machine_path() {
    static const std::string path = [] {
        char name[] = "/tmp/cdrw-fuzz-recording-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) fuzzing::fail("cannot make a temporary file");
        close(fd);
        return std::string(name);
    }();
    return path;
}

void fill_inventory(FuzzedDataProvider& input) {
    for (cdrw::Drives& found : cdrw::found_drive) {
        found = cdrw::Drives{};
        found.drive_num = input.ConsumeIntegral<std::uint8_t>();
        std::string model = input.ConsumeRandomLengthString(sizeof found.model_name - 1);
        std::string revision = input.ConsumeRandomLengthString(sizeof found.firmware_version - 1);
        model.copy(found.model_name, model.size());
        revision.copy(found.firmware_version, revision.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fill_inventory(input);
    AnsweringBus bus(input);
    app::DiscoveryRecorder recorder(bus);
    for (int access = 0; access < kMostAccesses && input.remaining_bytes() > 0; ++access) {
        const realpc::WORD port = input.PickValueInArray(kPorts);
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: recorder.outb(port, input.ConsumeIntegral<realpc::BYTE>()); break;
        case 1: recorder.inb(port); break;
        case 2: recorder.outw(port, input.ConsumeIntegral<realpc::WORD>()); break;
        default: recorder.inw(port); break;
        }
    }
    const std::string recorded = recorder.machine_file();
    const std::string path = machine_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << recorded;
    }
    sim::MachineConfig config;
    std::string error;
    if (!app::load_machine_file(path, config, error))
        fuzzing::fail("a recording that --machine refuses: " + error + "\n" + recorded);
    for (const sim::DriveConfig& drive : config.drives)
        if (drive.type != sim::DriveType::Cdrom && drive.type != sim::DriveType::Disk)
            fuzzing::fail("a recording of a drive that is neither a cdrom nor a disk");
    return 0;
}

// The machine-file reader of the host: any text is either refused with one
// line that names the file, or taken as a machine the simulated PC can be
// built from.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/machine_file.h"
#include "fuzz/fuzz_support.h"
#include "sim/chip_catalogue.h"
#include "sim/machine.h"

namespace {

// A folder of this process with the machine file and two flash files that
// machine files may name: one for 256 KB chips, one for 512 KB chips.
struct Folder {
    Folder() {
        char name[] = "/tmp/cdrw-fuzz-machine-XXXXXX";
        if (!mkdtemp(name)) fuzzing::fail("cannot make a temporary folder");
        path = name;
        for (auto [file, size] : {std::pair{"old.bin", 0x40000}, std::pair{"big.bin", 0x80000}}) {
            std::ofstream out(path + "/" + file, std::ios::binary);
            std::vector<char> bytes(static_cast<std::size_t>(size), '\x5A');
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~Folder() {
        for (const char* file : {"machine.toml", "old.bin", "big.bin"}) std::remove((path + "/" + file).c_str());
        rmdir(path.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string path;
};

const std::string& folder() {
    static const Folder made;
    return made.path;
}

void check_accepted(const sim::MachineConfig& config) {
    std::set<int> positions;
    const std::size_t rows = sim::chip_catalogue().size();
    for (const sim::DriveConfig& drive : config.drives) {
        if (drive.position < 0 || drive.position > 3) fuzzing::fail("accepted position " + std::to_string(drive.position));
        if (!positions.insert(drive.position).second)
            fuzzing::fail("accepted two drives at position " + std::to_string(drive.position));
        if (drive.vendor.size() > 8 || drive.product.size() > 16 || drive.revision.size() > 4)
            fuzzing::fail("accepted an INQUIRY text longer than its field");
        if (drive.type == sim::DriveType::Cdrw && (drive.chip < 0 || static_cast<std::size_t>(drive.chip) >= rows))
            fuzzing::fail("accepted a cdrw drive without a chip of the table");
        if (drive.packet_latency_us.value_or(0) > 10'000'000 || drive.inquiry_delay_us > 10'000'000)
            fuzzing::fail("accepted a drive time longer than 10 s");
        if (drive.status_settle_ns > 1'000'000) fuzzing::fail("accepted a status settle time longer than 1 ms");
    }
    // Whatever is accepted must make a PC.
    try {
        sim::Machine pc(config);
    } catch (const std::exception& e) {
        fuzzing::fail(std::string("an accepted machine file does not make a PC: ") + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = folder() + "/machine.toml";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    sim::MachineConfig config;
    config.port_cycle_ns = 4321;  // a refused file leaves it alone
    std::string error;
    std::vector<std::string> warnings;
    if (app::load_machine_file(path, config, error, warnings)) {
        for (const std::string& warning : warnings)
            if (warning.find('\n') != std::string::npos) fuzzing::fail("a warning of more than one line: " + warning);
        check_accepted(config);
        return 0;
    }
    if (error.empty()) fuzzing::fail("refused without a message");
    if (error.find('\n') != std::string::npos) fuzzing::fail("a message of more than one line: " + error);
    if (error.find("machine.toml") == std::string::npos) fuzzing::fail("a message that does not name the file: " + error);
    if (config.port_cycle_ns != 4321 || !config.drives.empty()) fuzzing::fail("a refused file changed the machine");
    return 0;
}

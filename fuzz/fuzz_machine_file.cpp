// The machine-file reader of the host: any text is either refused with one
// line that names the file, or taken as a machine the simulated PC can be
// built from.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "app/machine_file.h"
#include "fuzz/fuzz_support.h"
#include "sim/chip_catalogue.h"
#include "sim/machine.h"
#include "sim/machine_fields.h"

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

// A field's value as the field table allows it: an integer in its range,
// a text of printable ASCII no longer than its room, an enum one of its names.
template <class Holder>
void check_field(const sim::FieldRow& row, const Holder& holder, const std::string& where) {
    const std::string field = where + std::string(row.key);
    if (row.kind == sim::FieldKind::Integer) {
        const std::optional<std::int64_t> value = sim::field_value(row, holder);
        if (value && (*value < row.min || *value > row.max))
            fuzzing::fail("accepted " + field + " = " + std::to_string(*value) + ", out of its range");
    }
    if (row.kind == sim::FieldKind::Enum) {
        const std::optional<std::int64_t> value = sim::field_value(row, holder);
        bool named = false;
        for (const sim::FieldName& name : row.names) named = named || value == name.value;
        if (!named) fuzzing::fail("accepted " + field + " with a value of no name");
    }
    if constexpr (std::is_same_v<Holder, sim::DriveConfig>) {
        if (row.form != sim::FieldForm::Text) return;
        const std::string* text = sim::text_field(row, holder);
        if (!text) fuzzing::fail(field + " is a text field without text");
        if (text->size() > static_cast<std::size_t>(row.max))
            fuzzing::fail("accepted " + field + " longer than it may be");
        for (char c : *text)
            if (c < 0x20 || c > 0x7E) fuzzing::fail("accepted " + field + " with a byte that is not printable ASCII");
    }
}

void check_accepted(const sim::MachineConfig& config) {
    for (const sim::FieldRow& row : sim::kMachineFields)
        if (row.place == sim::FieldPlace::Machine) check_field(row, config, "");
    std::set<int> positions;
    const std::size_t rows = sim::chip_catalogue().size();
    for (const sim::DriveConfig& drive : config.drives) {
        for (const sim::FieldRow& row : sim::kMachineFields)
            if (row.place != sim::FieldPlace::Machine) check_field(row, drive, "drive.");
        if (!positions.insert(drive.position).second)
            fuzzing::fail("accepted two drives at position " + std::to_string(drive.position));
        if (drive.type == sim::DriveType::Cdrw && (drive.chip < 0 || static_cast<std::size_t>(drive.chip) >= rows))
            fuzzing::fail("accepted a cdrw drive without a chip of the table");
        if (drive.type != sim::DriveType::Cdrw && (drive.chip >= 0 || !drive.sectors_kb.empty() || drive.flash))
            fuzzing::fail("accepted a flash chip on a drive that has none");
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

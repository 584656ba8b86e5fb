#include "app/outputs.h"

#include <filesystem>
#include <iterator>

#include "sim/atapi_drive.h"
#include "sim/trace.h"

namespace app {

namespace {

namespace fs = std::filesystem;

void complain(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

bool OutputFiles::open(std::string& error) {
    if (options_.report) {
        if (options_.firmware.empty()) {
            error = "cdrwupd: --report: no packed firmware to compare with; give --firmware FILE";
            return false;
        }
        if (!read_file(options_.firmware, firmware_) || firmware_.size() < kImageBytes) {
            error = "cdrwupd: --firmware: \"" + options_.firmware + "\" is not a readable firmware file of " +
                    std::to_string(kImageBytes) + " bytes";
            return false;
        }
        report_.open(*options_.report, std::ios::trunc);
        if (!report_) {
            error = "cdrwupd: --report: \"" + *options_.report + "\" cannot be written";
            return false;
        }
    }
    if (options_.dump) {
        std::error_code failed;
        fs::create_directories(*options_.dump, failed);
        if (failed || !fs::is_directory(*options_.dump)) {
            error = "cdrwupd: --dump: \"" + *options_.dump + "\" is not a folder that can be written";
            return false;
        }
    }
    if (options_.trace) {
        trace_.reset(std::fopen(options_.trace->c_str(), "w"));
        if (!trace_) {
            error = "cdrwupd: --trace: \"" + *options_.trace + "\" cannot be written";
            return false;
        }
    }
    return true;
}

void OutputFiles::attach_trace(sim::Machine& machine) {
    if (!trace_) return;
    std::FILE* file = trace_.get();
    machine.set_trace([file](const sim::BusAccess& access) {
        std::string line = sim::describe(access);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file);
    });
}

bool OutputFiles::finish(sim::Machine& machine, const std::vector<sim::DriveConfig>& drives, const RunEnd& end) {
    machine.set_trace({});
    bool written = true;
    if (trace_ && (std::fflush(trace_.get()) != 0 || std::ferror(trace_.get()))) {
        complain("cdrwupd: --trace: \"" + *options_.trace + "\" could not be written in full");
        written = false;
    }
    if (options_.dump) {
        for (const sim::DriveConfig& drive : drives) {
            auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine.device(drive.position));
            if (drive.type != sim::DriveType::Cdrw || !atapi || !atapi->chip()) continue;
            fs::path path = fs::path(*options_.dump) / ("drive" + std::to_string(drive.position) + ".bin");
            if (!write_file(path, atapi->chip()->contents())) {
                complain("cdrwupd: --dump: \"" + path.string() + "\" cannot be written");
                written = false;
            }
        }
    }
    if (options_.report) {
        report_ << run_report(machine, drives, end, options_.firmware, firmware_).dump(2) << '\n';
        report_.close();
        if (!report_) {
            complain("cdrwupd: --report: \"" + *options_.report + "\" could not be written in full");
            written = false;
        }
    }
    return written;
}

}  // namespace app

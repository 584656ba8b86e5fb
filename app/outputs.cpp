#include "app/outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "app/firmware_file.h"
#include "app/image_in_use.h"
#include "sim/atapi_drive.h"
#include "sim/trace.h"

namespace app {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTraceBufferBytes = std::size_t{1} << 20;

void complain(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The dump folder: made when missing, but never its missing parents (a
// mistyped path should not grow a tree of folders).
bool dump_folder_ready(const std::string& dir, std::string& problem) {
    std::error_code error;
    if (!fs::exists(dir, error)) {
        if (!fs::create_directory(dir, error)) {
            problem = fs::exists(fs::path(dir).parent_path()) || fs::path(dir).parent_path().empty()
                          ? "cannot be made (" + error.message() + ")"
                          : "cannot be made: its parent folder does not exist";
            return false;
        }
        return true;
    }
    if (!fs::is_directory(dir, error)) {
        problem = "is not a folder";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        problem = std::string("cannot be written (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// The drive whose flash window the program is using, if any: its window
// traffic is most of a full trace.
bool in_upgrade_mode(const std::vector<sim::AtapiDrive*>& drives) {
    for (const sim::AtapiDrive* drive : drives)
        if (drive->in_upgrade_mode()) return true;
    return false;
}

}  // namespace

bool OutputFiles::open(std::string& error) {
    if (options_.report && options_.image && options_.firmware.empty()) {
        firmware_ = image_in_use().firmware;  // the release file's own
        report_.open(*options_.report, std::ios::trunc);
        if (!report_) {
            error = "cdrwupd: --report: \"" + *options_.report + "\" cannot be written";
            return false;
        }
    } else if (options_.report) {
        if (options_.firmware.empty()) {
            error = "cdrwupd: --report: no packed firmware to compare with; give --firmware FILE";
            return false;
        }
        if (!read_firmware_file(options_.firmware, firmware_, error)) return false;
        report_.open(*options_.report, std::ios::trunc);
        if (!report_) {
            error = "cdrwupd: --report: \"" + *options_.report + "\" cannot be written (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (options_.dump) {
        std::string problem;
        if (!dump_folder_ready(*options_.dump, problem)) {
            error = "cdrwupd: --dump: \"" + *options_.dump + "\" " + problem;
            return false;
        }
    }
    if (options_.trace) {
        trace_.reset(std::fopen(options_.trace->c_str(), "w"));
        if (!trace_) {
            error = "cdrwupd: --trace: \"" + *options_.trace + "\" cannot be written (" + std::strerror(errno) + ")";
            return false;
        }
        // A full trace is tens of millions of short lines: write them in large blocks.
        std::setvbuf(trace_.get(), nullptr, _IOFBF, kTraceBufferBytes);
    }
    return true;
}

void OutputFiles::attach_trace(sim::Machine& machine) {
    if (!trace_) return;
    std::FILE* file = trace_.get();
    auto put = [file](const std::string& line) { std::fwrite(line.data(), 1, line.size(), file); };
    auto put_access = [file](const sim::BusAccess& access) {
        char line[sim::kTraceLineMax];
        std::fwrite(line, 1, sim::describe_line(access, line), file);
    };
    if (options_.trace_all) {
        machine.set_trace(put_access);
        return;
    }
    std::vector<sim::AtapiDrive*> drives;
    for (int position = 0; position < 4; ++position)
        if (auto* drive = dynamic_cast<sim::AtapiDrive*>(machine.device(position))) drives.push_back(drive);
    auto skipped = std::make_shared<std::uint64_t>(0);
    machine.set_trace([put, put_access, drives, skipped](const sim::BusAccess& access) {
        if (in_upgrade_mode(drives)) {
            ++*skipped;
            return;
        }
        if (*skipped != 0) {
            put("# " + std::to_string(*skipped) + " accesses in upgrade mode (the flash window) not traced; " +
                "--trace-all records them\n");
            *skipped = 0;
        }
        put_access(access);
    });
}

void OutputFiles::finish(sim::Machine& machine, const std::vector<sim::DriveConfig>& drives, const RunEnd& end,
                         const std::vector<DriveOutcome>& outcomes) {
    machine.set_trace({});
    if (trace_) {
        if (std::fflush(trace_.get()) != 0 || std::ferror(trace_.get()))
            complain("cdrwupd: --trace: \"" + *options_.trace + "\" could not be written in full");
        else
            written_.push_back("trace: " + *options_.trace);
    }
    std::vector<std::string> dumps;
    if (options_.dump) {
        for (const sim::DriveConfig& drive : drives) {
            auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine.device(drive.position));
            if (drive.type != sim::DriveType::Cdrw || !atapi || !atapi->chip()) continue;
            std::string path = (fs::path(*options_.dump) / ("drive" + std::to_string(drive.position) + ".bin")).string();
            if (write_file(path, atapi->chip()->contents())) {
                written_.push_back("dump of position " + std::to_string(drive.position) + ": " + path);
                dumps.push_back(path);
            } else {
                complain("cdrwupd: --dump: \"" + path + "\" cannot be written");
            }
        }
    }
    if (options_.report) {
        ReportInputs inputs{drives, end, options_.firmware, firmware_, outcomes, dumps, options_.trace};
        report_ << run_report(machine, inputs).dump(2) << '\n';
        report_.close();
        if (!report_) complain("cdrwupd: --report: \"" + *options_.report + "\" could not be written in full");
        else written_.push_back("report: " + *options_.report);
    }
}

}  // namespace app

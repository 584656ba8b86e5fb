/*
 * Carries the files a run writes from the check before it starts to the moment they are put in
 * place. open() refuses clashing paths and stages each file under a temporary name, attach_trace()
 * feeds bus accesses into the trace while the simulated PC runs, and finish() writes the dumps,
 * the report and the recording and commits what was staged. The calls must come in that order,
 * because the later two rely on what open() opened. If finish() is never reached, the destructor
 * removes the staged dumps and a folder made for them.
 */
#include "app/outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/error_line.h"
#include "app/firmware_file.h"
#include "app/image_in_use.h"
#include "app/path_overlap.h"
#include "sim/atapi_drive.h"
#include "sim/trace.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// For failures found in finish(), when the run is over and there is nothing left to refuse.
void complain(const std::string& line) { std::fprintf(stderr, "%s\n", error_line(line).c_str()); }

// Folder "out" and position 2 give "out/drive2.bin".
std::string dump_path(const std::string& folder, int position) {
    return (fs::path(folder) / ("drive" + std::to_string(position) + ".bin")).string();
}

// The dump folder: made when missing, but never its missing parents (a
// mistyped path should not grow a tree of folders).
bool dump_folder_ready(const std::string& dir, bool& made, std::string& problem) {
    // The overloads taking an error code report a failure through it instead of throwing.
    std::error_code error;
    if (!fs::exists(dir, error)) {
        // `made` becomes true only when this call created the folder; forget_folder() relies on
        // that to leave a folder that was already there alone.
        if (!(made = fs::create_directory(dir, error))) {
            // A bare name such as "dumps" has an empty parent path, meaning the current folder, so
            // the blame goes to the system's error and not to a missing parent.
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
    // Adding a file to a folder takes search permission as well as write permission.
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

OutputFiles::~OutputFiles() {
    if (!finished_) forget_folder();
}

// The dumps go first: their temporary files lie in the folder, and it can be removed only once it
// is empty. Clearing made_folder_ makes a second call harmless.
void OutputFiles::forget_folder() {
    for (auto& dump : dumps_) dump->file.discard();
    if (made_folder_) {
        std::error_code ignored;
        fs::remove(*options_.dump, ignored);  // only when empty
        made_folder_ = false;
    }
}

// Checks come before side effects: the firmware is read and the paths are compared before the
// first temporary file exists. `machine` is null when no PC is simulated; then there are no drives
// to dump and no firmware is loaded.
bool OutputFiles::open(const sim::MachineConfig* machine, std::string& error) {
    // Undoes whatever was opened so far. Discarding a file that was never opened does nothing, so
    // it serves at each point of failure.
    auto refuse = [&](const std::string& problem) {
        error = error_line(problem);
        report_.discard();
        trace_.discard();
        record_.discard();
        forget_folder();
        return false;
    };
    // Static, so that the reference below stays valid when there is no machine.
    static const std::vector<sim::DriveConfig> kNoDrives;
    const std::vector<sim::DriveConfig>& drives = machine ? machine->drives : kNoDrives;
    // Only a simulated PC's report compares each flash with the firmware.
    if (machine && options_.report) {
        // A --firmware given along with --image wins; the release's own firmware is used only when
        // none was named.
        if (options_.image && options_.firmware.empty()) {
            firmware_ = image_in_use().firmware;  // the release file's own
        } else {
            if (options_.firmware.empty()) return refuse("--report: no packed firmware to compare with; give --firmware FILE");
            if (std::string problem; !read_firmware_file(options_.firmware, firmware_, problem)) return refuse(problem);
        }
    }

    // What the run writes, and what it reads: none may land on another.
    std::vector<NamedPath> outputs, inputs;
    if (options_.report) outputs.push_back({"--report", *options_.report});
    if (options_.trace) outputs.push_back({"--trace", *options_.trace});
    if (options_.backup) outputs.push_back({"--backup", *options_.backup});
    if (options_.record) outputs.push_back({"--record", *options_.record});
    // Positions of the CD-RW drives, gathered before the overlap check so that each
    // drive<position>.bin is compared with the inputs as well as the folder itself. A --machine
    // file at out/drive0.bin, for example, could otherwise be replaced by the dump of position 0.
    std::vector<int> dumped;
    if (options_.dump) {
        outputs.push_back({"--dump", *options_.dump});
        for (const sim::DriveConfig& drive : drives)
            if (drive.type == sim::DriveType::Cdrw) dumped.push_back(drive.position);
        for (int position : dumped) outputs.push_back({"--dump", dump_path(*options_.dump, position)});
    }
    if (options_.machine) inputs.push_back({"--machine", *options_.machine});
    if (!options_.firmware.empty()) inputs.push_back({"--firmware", options_.firmware});
    if (options_.image) inputs.push_back({"--image", *options_.image});
    if (options_.verify) inputs.push_back({"--verify", *options_.verify});
    for (const sim::DriveConfig& drive : drives)
        if (!drive.flash_file.empty())
            inputs.push_back({"the flash file of position " + std::to_string(drive.position) + " in --machine",
                              drive.flash_file});
    if (std::string overlap = path_overlap(outputs, inputs); !overlap.empty()) return refuse(overlap);

    std::string problem;
    if (options_.report && !report_.open("--report", *options_.report, problem)) return refuse(problem);
    if (options_.trace && !trace_.open("--trace", *options_.trace, problem)) return refuse(problem);
    if (options_.record && !record_.open("--record", *options_.record, problem)) return refuse(problem);
    if (options_.dump) {
        if (!dump_folder_ready(*options_.dump, made_folder_, problem))
            return refuse("--dump: \"" + *options_.dump + "\" " + problem);
        for (int position : dumped) {
            // Stored before it is opened, so that forget_folder() also covers the entry whose open
            // fails.
            dumps_.push_back(std::make_unique<Dump>());
            dumps_.back()->position = position;
            // Names the host makes up in a folder others may write to: a
            // link planted there is replaced, never followed.
            if (!dumps_.back()->file.open("--dump", dump_path(*options_.dump, position), problem, false))
                return refuse(problem);
        }
    }
    return true;
}

// The callbacks keep a bare pointer to trace_, so this object must outlive the tracing; finish()
// detaches them before it commits the file.
void OutputFiles::attach_trace(sim::Machine* pc) {
    if (!pc || !trace_.is_open()) return;
    sim::Machine& machine = *pc;
    OutputFile* file = &trace_;
    auto put = [file](const std::string& line) { file->write(line); };
    auto put_access = [file](const sim::BusAccess& access) {
        char line[sim::kTraceLineMax];
        // describe_line() fills the stack buffer and returns the length to write, which spares a
        // string for each access.
        file->write(line, sim::describe_line(access, line));
    };
    if (options_.trace_all) {
        machine.set_trace(put_access);
        return;
    }
    std::vector<sim::AtapiDrive*> drives;
    for (int position = 0; position < 4; ++position)
        if (auto* drive = dynamic_cast<sim::AtapiDrive*>(machine.device(position))) drives.push_back(drive);
    // Shared, because the callback outlives this function and its copies must count together.
    auto skipped = std::make_shared<std::uint64_t>(0);
    machine.set_trace([put, put_access, drives, skipped](const sim::BusAccess& access) {
        // One drive in upgrade mode silences the whole bus, accesses to the other drives included.
        if (in_upgrade_mode(drives)) {
            ++*skipped;
            return;
        }
        // The first access after upgrade mode writes the count ahead of its own line: after 5000
        // skipped accesses the trace gets one "# 5000 accesses" line, then that access, and the
        // count starts again from 0.
        if (*skipped != 0) {
            put("# " + std::to_string(*skipped) + " accesses in upgrade mode (the flash window) not traced; " +
                "--trace-all records them\n");
            *skipped = 0;
        }
        put_access(access);
    });
}

// The trace and the dumps are committed before the report, which lists only those that were put in
// place. A failed trace, dump or report is reported on standard error but does not change the
// result; false means that the recording could not be written.
bool OutputFiles::finish(RunPc& pc, const RunEnd& end, const std::vector<DriveOutcome>& outcomes,
                         const std::string& recorded) {
    sim::Machine* machine = pc.machine();
    // An empty callback ends tracing before the trace file is closed.
    if (machine) machine->set_trace({});
    // From here on the destructor leaves the dump folder in place, even if a dump fails below.
    finished_ = true;
    std::string problem;
    std::optional<std::string> trace;  // the report names it only when it is there
    if (trace_.is_open()) {
        if (trace_.commit(problem)) {
            trace = *options_.trace;
            written_.push_back("trace: " + *options_.trace);
        } else {
            complain(problem);
        }
    }
    std::vector<std::string> dumps;
    for (auto& dump : dumps_) {
        auto* atapi = machine ? dynamic_cast<sim::AtapiDrive*>(machine->device(dump->position)) : nullptr;
        // Without a drive or a flash chip to read, the staged file is dropped and the dump's path
        // stays as it was.
        if (!atapi || !atapi->chip()) {
            dump->file.discard();
            continue;
        }
        const std::vector<std::uint8_t>& contents = atapi->chip()->contents();
        dump->file.write(contents.data(), contents.size());
        if (dump->file.commit(problem)) {
            written_.push_back("dump of position " + std::to_string(dump->position) + ": " + dump->file.path());
            dumps.push_back(dump->file.path());
        } else {
            complain(problem);
        }
    }
    if (report_.is_open()) {
        report_.write(pc.report_text(RunRecord{end, options_.firmware, firmware_, outcomes, dumps, trace}));
        if (report_.commit(problem)) written_.push_back("report: " + *options_.report);
        else complain(problem);
    }
    // No --record was asked for, so there is nothing left that could fail the run.
    if (!record_.is_open()) return true;
    // A recording cut short (an interrupt, or a fault of the PC before the
    // discovery ended and gave its text) is no machine file.
    if (end.interrupted || recorded.empty()) {
        record_.discard();
        return true;
    }
    record_.write(recorded);
    if (!record_.commit(problem)) {
        complain(problem);
        return false;
    }
    std::printf("Recorded the drives in %s\n", options_.record->c_str());
    return true;
}

}  // namespace app

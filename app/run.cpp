#include "app/run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/machine_file.h"
#include "app/terminal.h"
#include "driver/run.h"
#include "qemupc/qemu_pc.h"
#include "sim/atapi_drive.h"
#include "sim/chip_catalogue.h"
#include "sim/machine.h"
#include "sim/trace.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// The firmware image is 256 KB; a flash holds it when its first 256 KB match.
constexpr std::size_t kImageBytes = 262144;

// A run stopped by a fault the simulated PC cannot carry on from (a farfree
// of a block it never handed out, say): not the program's own exit.
constexpr int kStoppedStatus = 4;

void complain(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// --- Output files -------------------------------------------------------------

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

sim::AtapiDrive* atapi_at(sim::Machine& machine, int position) {
    return dynamic_cast<sim::AtapiDrive*>(machine.device(position));
}

bool holds_image(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& firmware) {
    return flash.size() >= kImageBytes && std::equal(firmware.begin(), firmware.begin() + kImageBytes, flash.begin());
}

nlohmann::json report(sim::Machine& machine, const std::vector<sim::DriveConfig>& drives, int status, bool hang,
                      const std::string& firmware_path, const std::vector<std::uint8_t>& firmware) {
    nlohmann::json out;
    out["exit_status"] = status;
    out["hang"] = hang;
    out["virtual_time_s"] = static_cast<double>(machine.clock().now()) / static_cast<double>(sim::kNsPerSecond);
    out["port_accesses"] = machine.port_accesses();
    out["heap_blocks_held"] = machine.heap().blocks_held();
    out["firmware"] = fs::absolute(firmware_path).string();
    out["drives"] = nlohmann::json::array();
    for (const sim::DriveConfig& config : drives) {
        nlohmann::json drive;
        drive["position"] = config.position;
        drive["type"] = drive_type_name(config.type);
        sim::AtapiDrive* atapi = atapi_at(machine, config.position);
        drive["in_upgrade_mode"] = atapi && atapi->in_upgrade_mode();
        const sim::FlashChip* chip = atapi ? atapi->chip() : nullptr;
        if (!chip) {
            drive["chip"] = nullptr;
            drive["chip_row"] = nullptr;
            drive["holds_packed_image"] = nullptr;
            drive["operations"] = nullptr;
        } else {
            const sim::FlashCounters& counted = chip->counters();
            drive["chip"] = chip->model().name;
            drive["chip_row"] = atapi->chip_row();
            drive["holds_packed_image"] = holds_image(chip->contents(), firmware);
            drive["operations"] = {
                {"chip_erases", counted.chip_erases},   {"sector_erases", counted.sector_erases},
                {"byte_programs", counted.byte_programs}, {"page_writes", counted.page_writes},
                {"reads", counted.reads},
            };
        }
        out["drives"].push_back(std::move(drive));
    }
    return out;
}

// --- Pacing -----------------------------------------------------------------------

void pace(sim::Clock& clock, double speed) {
    auto start = std::chrono::steady_clock::now();
    std::uint64_t virtual_start = clock.now();
    // One check every 20 ms of real time or so: smooth enough, cheap enough.
    double period = std::clamp(speed * 20e6, 1e3, 1e15);
    clock.set_pacer(
        [start, virtual_start, speed](std::uint64_t now) {
            double real_ns = std::min(static_cast<double>(now - virtual_start) / speed, 1e18);
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<std::int64_t>(real_ns)));
        },
        static_cast<std::uint64_t>(period));
}

}  // namespace

int run(const Options& options) {
    sim::MachineConfig config = sim::demo_machine();
    if (options.machine) {
        std::string error;
        if (!load_machine_file(*options.machine, config, error)) {
            complain(error);
            return kHostError;
        }
    }
    std::sort(config.drives.begin(), config.drives.end(),
              [](const sim::DriveConfig& a, const sim::DriveConfig& b) { return a.position < b.position; });

    // Every output is checked before the run, so that a long run is not
    // wasted on a path that cannot be written.
    std::vector<std::uint8_t> firmware;
    if (options.report) {
        if (options.firmware.empty()) {
            complain("cdrwupd: --report: no packed firmware to compare with; give --firmware FILE");
            return kHostError;
        }
        if (!read_file(options.firmware, firmware) || firmware.size() < kImageBytes) {
            complain("cdrwupd: --firmware: \"" + options.firmware + "\" is not a readable firmware file of " +
                     std::to_string(kImageBytes) + " bytes");
            return kHostError;
        }
    }
    std::ofstream report_file;
    if (options.report) {
        report_file.open(*options.report, std::ios::trunc);
        if (!report_file) {
            complain("cdrwupd: --report: \"" + *options.report + "\" cannot be written");
            return kHostError;
        }
    }
    if (options.dump) {
        std::error_code error;
        fs::create_directories(*options.dump, error);
        if (error || !fs::is_directory(*options.dump)) {
            complain("cdrwupd: --dump: \"" + *options.dump + "\" is not a folder that can be written");
            return kHostError;
        }
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, std::fclose);
    if (options.trace) {
        trace.reset(std::fopen(options.trace->c_str(), "w"));
        if (!trace) {
            complain("cdrwupd: --trace: \"" + *options.trace + "\" cannot be written");
            return kHostError;
        }
    }

    std::unique_ptr<sim::Machine> built;
    std::unique_ptr<qemupc::QemuPc> qemu;  // owns the machine when its drives are QEMU's
    const std::string machine_name = options.machine ? *options.machine : "demo machine";
    try {
        if (options.qemu) {
            qemu = std::make_unique<qemupc::QemuPc>(config);
            for (const std::string& note : qemu->notes()) complain("cdrwupd: --qemu: " + machine_name + ": " + note);
        } else {
            built = std::make_unique<sim::Machine>(config);
        }
    } catch (const qemupc::QemuError& e) {
        complain(std::string("cdrwupd: --qemu: ") + e.what());
        return kStoppedStatus;
    } catch (const std::exception& e) {
        complain("cdrwupd: " + machine_name + ": " + e.what());
        return kHostError;
    }
    sim::Machine& machine = qemu ? qemu->machine() : *built;
    if (options.budget_s) machine.clock().set_budget_ns(static_cast<std::uint64_t>(*options.budget_s * 1e9));
    if (options.speed > 0) pace(machine.clock(), options.speed);
    if (trace) {
        std::FILE* file = trace.get();
        machine.set_trace([file](const sim::BusAccess& access) {
            std::string line = sim::describe(access);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), file);
        });
    }

    // The screen: drawn live on a terminal, otherwise the console stream as
    // printed, as DOS sends it to a redirected standard output.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    char last_printed = '\n';
    if (terminal) {
        machine.screen().set_terminal_sink([](std::string_view ansi) {
            std::fwrite(ansi.data(), 1, ansi.size(), stdout);
            std::fflush(stdout);
        });
    } else {
        machine.screen().set_console_sink([&last_printed](std::string_view text) {
            if (text.empty()) return;
            std::fwrite(text.data(), 1, text.size(), stdout);
            last_printed = text.back();
        });
    }

    std::unique_ptr<TerminalMode> echo_off;
    if (options.keys) {
        machine.keyboard().set_script(*options.keys);
    } else {
        echo_off = std::make_unique<TerminalMode>(STDIN_FILENO, TerminalMode::Kind::EchoOff);
        machine.keyboard().set_line_source([](std::string& line) {
            std::fflush(stdout);  // the prompt must show before the wait
            if (!std::getline(std::cin, line)) return false;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!std::cin.eof()) line += '\r';  // Enter; a last line without one is typed as it is
            return true;
        });
    }

    int status = 0;
    bool hang = false;
    machine.activate();
    try {
        status = cdrw::run_program(machine, options.program_argc());
    } catch (const sim::Hang& stopped) {
        hang = true;
        status = kHangStatus;
        std::fflush(stdout);
        complain(std::string("cdrwupd: ") + stopped.what());
    } catch (const qemupc::QemuError& fault) {
        status = kStoppedStatus;
        std::fflush(stdout);
        complain(std::string("cdrwupd: --qemu: the run stopped: ") + fault.what());
    } catch (const std::exception& fault) {
        status = kStoppedStatus;
        std::fflush(stdout);
        complain(std::string("cdrwupd: the simulated PC stopped the run: ") + fault.what());
    }
    echo_off.reset();
    machine.set_trace({});
    machine.screen().set_console_sink({});
    machine.screen().set_terminal_sink({});
    if (terminal) std::fputs("\x1b[25;1H\n", stdout);  // below the drawn screen

    if (options.screen) {
        if (last_printed != '\n') std::fputc('\n', stdout);
        std::fputs(machine.screen().text().c_str(), stdout);
    }
    std::fflush(stdout);

    int host_status = status;
    if (trace && (std::fflush(trace.get()) != 0 || std::ferror(trace.get()))) {
        complain("cdrwupd: --trace: \"" + *options.trace + "\" could not be written in full");
        host_status = kHostError;
    }
    if (options.dump) {
        for (const sim::DriveConfig& drive : config.drives) {
            sim::AtapiDrive* atapi = atapi_at(machine, drive.position);
            if (drive.type != sim::DriveType::Cdrw || !atapi || !atapi->chip()) continue;
            fs::path path = fs::path(*options.dump) / ("drive" + std::to_string(drive.position) + ".bin");
            if (!write_file(path, atapi->chip()->contents())) {
                complain("cdrwupd: --dump: \"" + path.string() + "\" cannot be written");
                host_status = kHostError;
            }
        }
    }
    if (options.report) {
        report_file << report(machine, config.drives, status, hang, options.firmware, firmware).dump(2) << '\n';
        report_file.close();
        if (!report_file) {
            complain("cdrwupd: --report: \"" + *options.report + "\" could not be written in full");
            host_status = kHostError;
        }
    }
    return host_status;
}

}  // namespace app

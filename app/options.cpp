#include "app/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "sim/clock.h"

#ifndef CDRW_PACKED_FIRMWARE
// Without the build's path the report needs --firmware to judge the flashes.
#define CDRW_PACKED_FIRMWARE ""
#endif

namespace app {

namespace {

// Slower than this a pause of the pacer would run for hours.
constexpr double kSlowest = 0.001;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A positive finite number, or "max" (returned as 0: no pacing).
bool parse_speed(const std::string& text, double& speed) {
    if (text == "max") {
        speed = 0;
        return true;
    }
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return false;
    speed = value;
    return true;
}

bool parse_seconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Past about 584 years the nanoseconds no longer fit the clock.
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 1.8e10) return false;
    seconds = value;
    return true;
}

Parsed failure(std::string message) {
    Parsed parsed;
    parsed.status = kHostError;
    parsed.error = "cdrwupd: " + std::move(message);
    std::replace(parsed.error.begin(), parsed.error.end(), '\n', ' ');
    return parsed;
}

}  // namespace

std::string usage() {
    std::string budget = std::to_string(sim::Clock().budget_ns() / sim::kNsPerSecond);
    std::string firmware = *CDRW_PACKED_FIRMWARE ? CDRW_PACKED_FIRMWARE : "none";
    return "usage: cdrwupd [options] [-- ARG...]    ARGs are the program's own command line\n"
           "  --machine FILE    the simulated PC to run on (default: the built-in demo PC)\n"
           "  --keys TEXT       type these keys (C escapes: \\r \\n \\t \\0 \\\\ \\xNN); then end of input\n"
           "  --screen          print the final 80x25 screen as text when the run ends\n"
           "  --dump DIR        write each cdrw drive's flash to DIR/drive<position>.bin\n"
           "  --report FILE     write a JSON report of the run\n"
           "  --trace FILE      write every port access, decoded\n"
           "  --speed X|max     pace virtual time to X times real time (X 0.001 or more), or not at\n"
           "                    all (default: max)\n"
           "  --budget SECONDS  virtual time after which the run is stopped as a hang (default: " +
           budget +
           ")\n"
           "  --firmware FILE   the packed firmware the report compares each flash with\n"
           "                    (default: " +
           firmware +
           ")\n"
           "  --hardware        run on this PC's own IDE channels (Linux/x86, root, ports free)\n"
           "  --record FILE     with --hardware: write a machine file of the drives found and stop\n"
           "  --qemu            the machine file's drives are QEMU's own IDE devices (qemu-system-x86_64)\n"
           "  -h, --help        print this text\n"
           "Without --keys, keys come from standard input. The exit status is the program's;\n"
           "2: a problem of the host (bad option, machine file, output file); 3: the run hung;\n"
           "4: the simulated PC stopped the run on a fault it cannot carry on from.\n";
}

bool decode_keys(std::string_view text, std::string& keys, std::string& error) {
    keys.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            keys += text[i];
            continue;
        }
        if (++i == text.size()) {
            error = "a lone \\ at the end";
            return false;
        }
        switch (text[i]) {
        case 'r': keys += '\r'; break;
        case 'n': keys += '\n'; break;
        case 't': keys += '\t'; break;
        case '0': keys += '\0'; break;
        case '\\': keys += '\\'; break;
        case 'x': {
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits";
                return false;
            }
            keys += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + text[i];
            return false;
        }
    }
    return true;
}

Parsed parse_options(const std::vector<std::string>& args) {
    // Everything after the first "--" belongs to the program, untouched.
    auto split = std::find(args.begin(), args.end(), std::string("--"));
    std::vector<std::string> host(args.begin(), split);

    Options options;
    options.firmware = CDRW_PACKED_FIRMWARE;
    std::string keys;
    std::string speed = "max";
    std::string budget;
    bool help = false;

    CLI::App cli("cdrwupd", "cdrwupd");
    cli.set_help_flag();
    cli.allow_extras();  // refused below, with a hint
    cli.add_flag("-h,--help", help);
    cli.add_option("--machine", options.machine);
    cli.add_option("--keys", keys);
    cli.add_flag("--screen", options.screen);
    cli.add_option("--dump", options.dump);
    cli.add_option("--report", options.report);
    cli.add_option("--trace", options.trace);
    cli.add_option("--speed", speed);
    cli.add_option("--budget", budget);
    cli.add_option("--firmware", options.firmware);
    cli.add_flag("--hardware", options.hardware);
    cli.add_option("--record", options.record);
    cli.add_flag("--qemu", options.qemu);

    std::vector<const char*> argv{"cdrwupd"};
    for (const std::string& arg : host) argv.push_back(arg.c_str());
    try {
        cli.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return failure(e.what());
    }

    if (std::vector<std::string> stray = cli.remaining(); !stray.empty())
        return failure("\"" + stray.front() + "\" is not an option; the program's own arguments go after --");
    if (help) {
        Parsed parsed;
        parsed.output = usage();
        return parsed;
    }
    if (options.record && !options.hardware) return failure("--record: only with --hardware");
    if (options.hardware && options.qemu) return failure("--qemu: not with --hardware");
    if (options.hardware)
        for (const char* name : {"--machine", "--keys", "--dump", "--report", "--trace", "--speed", "--budget"})
            if (cli.count(name) != 0) return failure(std::string("--hardware: ") + name + " is for the simulated PC");
    if (cli.count("--keys") != 0) {
        std::string error;
        options.keys.emplace();
        if (!decode_keys(keys, *options.keys, error)) return failure("--keys: " + error);
    }
    if (!parse_speed(speed, options.speed))
        return failure("--speed: \"" + speed + "\" is neither a positive number nor max");
    if (options.speed > 0 && options.speed < kSlowest)
        return failure("--speed: " + speed + " is slower than the slowest pace, 0.001");
    if (cli.count("--budget") != 0) {
        double seconds = 0;
        if (!parse_seconds(budget, seconds)) return failure("--budget: \"" + budget + "\" is not a positive number of seconds");
        options.budget_s = seconds;
    }
    if (split != args.end()) options.program_args.assign(split + 1, args.end());

    Parsed parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace app

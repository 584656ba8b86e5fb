/*
 * Turns the command line into an Options value, a text to print, or a one-line error with a
 * status. The option table drives both the help text and the first pass, read_given, which
 * collects raw strings by option name and refuses unknown, repeated or incomplete options.
 * parse_options then checks which options may stand together and converts the values, returning at
 * the first problem it meets. Options that stop the host are judged before the rest, and --version
 * with --image loads the image file during parsing.
 */
#include "app/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "app/closest.h"
#include "app/error_line.h"
#include "app/firmware_file.h"
#include "app/pc_table.h"
#include "app/version.h"
#include "qemupc/qtest_link.h"
#include "sim/clock.h"

namespace app {

namespace {

// Slower than this a pause of the pacer would run for hours.
constexpr double kSlowest = 0.001;

// One row per option: its name, the placeholder of its value (empty for a
// flag) and its help, which --help wraps to fit 80 columns.
struct OptionRow {
    std::string_view name;
    std::string_view placeholder;
    std::string_view help;
};

// The rows appear in --help in this order, and read_given refuses a name that has no row here. A
// new option needs a row and also code in parse_options that reads it. An empty placeholder makes
// the option a flag; usage() fills in @BUDGET@.
constexpr OptionRow kOptionRows[] = {
    {"--machine", "FILE", "the simulated PC to run on (default: the built-in demo PC)"},
    {"--keys", "TEXT",
     "type these keys, then end of input; C escapes \\r \\n \\t \\0 \\\\ \\xNN, and \\r or \\n is Enter; "
     "an empty TEXT ends input at once"},
    {"--screen", "", "print the final 80x25 screen as text when the run ends"},
    {"--raw-console", "",
     "off a terminal: print the console stream as the program printed it, backspaces and carriage returns "
     "included (default: finished lines)"},
    {"--dump", "DIR", "write each cdrw drive's flash to DIR/drive<position>.bin; DIR is made if missing, its parent must exist"},
    {"--report", "FILE", "write a JSON report of the run (with --qualify or --merge: of the qualification)"},
    {"--trace", "FILE", "write the port accesses of discovery and of the drive commands, decoded"},
    {"--trace-all", "",
     "with --trace: every port access, the flash window's included (about 1.5 GB per upgraded drive)"},
    {"--speed", "X|max",
     "pace virtual time to X times real time (X 0.001 or more), or not at all; default: real time when "
     "keys are typed on a terminal, otherwise max"},
    {"--budget", "SECONDS", "virtual time after which the run is stopped as a hang (default: @BUDGET@)"},
    {"--firmware", "FILE", "the packed firmware the report compares each flash with (default: the one this build packed)"},
    {"--list-chips", "", "print the flash chip table and stop"},
    {"--json", "", "with --list-chips: print it as JSON"},
    {"--hardware", "", "run on this PC's own IDE channels (Linux/x86, root, ports free)"},
    {"--record", "FILE", "with --hardware: write a machine file of the drives found and stop"},
    {"--qemu", "", "the machine file's drives are QEMU's own IDE devices (qemu-system-x86_64)"},
    {"--qemu-limit", "SECONDS",
     "with --qemu: the time QEMU may take answering, all its answers together, before the run is stopped "
     "(default 3600)"},
    {"--channel", "N=BASE,CTRL",
     "with --hardware: the program's channel N (1 or 2) at these ports, CTRL the Alternate Status port "
     "(default 1=0x1f0,0x3f6 and 2=0x170,0x376); may be given for each channel"},
    {"--list-controllers", "",
     "with --hardware: list the IDE controllers and legacy ports with the --channel option for each, touching "
     "no port, and stop"},
    {"--image", "FILE", "run with this firmware release file (fwpack --release) in place of the built-in image"},
    {"--image-sha256", "HEX",
     "with --image: the SHA-256 published for the whole release file (as sha256sum prints it); a file that "
     "does not match is refused before anything runs"},
    {"--backup", "FILE",
     "read the chosen drive's whole flash chip twice into FILE, a new file, and its drive and chip into "
     "FILE.json; writes nothing to the drive (status 5 when a step fails)"},
    {"--force", "", "with --backup: replace an existing FILE and FILE.json"},
    {"--verify", "FILE",
     "read the chosen drive's flash twice, as --backup does, and compare it with FILE, a firmware (262144 bytes) "
     "or a release file (fwpack --release), over the image's 256 KB; writes nothing (status 6 when they differ)"},
    {"--position", "N",
     "answer the drive prompt with the drive at IDE position N (0 ch1 master, 1 ch1 slave, 2 ch2 master, 3 ch2 "
     "slave), then end the input; refused (status 2) when that drive is not listed or does not fit"},
    {"--require-upgrade", "", "end with status 7 when the run upgraded no drive"},
    {"--qualify", "",
     "run the release (--image, or the built-in image) through a matrix of simulated PCs in worker processes and "
     "give a verdict per cell, per chip row and for the release (status 0 qualified, 1 not)"},
    {"--matrix", "NAME", "with --qualify: default, full (the whole cross), or parts of chips,flash,faults,pc"},
    {"--chips", "LIST", "with --qualify: the chip rows the drive family carries, by name, part or codes "
                        "(default: every row that can hold the image)"},
    {"--revisions", "LIST", "with --qualify: the revisions the drive family carries (default: the demo PC's CD-RW drives')"},
    {"--random", "COUNT", "with --qualify: COUNT random PCs in place of the matrix"},
    {"--seed", "S", "with --random: the campaign's seed (default 1)"},
    {"--shard", "K/N", "with --qualify: run only the K-th of N slices of the cells (for --merge)"},
    {"--jobs", "N", "with --qualify: N worker processes (also -j N; default: every core)"},
    {"--results", "DIR", "with --qualify or --merge: write DIR/results.jsonl and each failing cell's machine file, "
                         "keys and rerun command to DIR/failing/"},
    {"--html", "FILE", "with --qualify or --merge: write the matrix as a self-contained HTML picture"},
    {"--merge", "RESULTS...", "combine shards' results (files or folders) into the table, --report, --results and --html "
                              "of the whole matrix"},
    {"--version", "", "print the versions and the firmware image in use, and stop"},
    {"--help", "", "print this text (also -h)"},
};

// Matches the whole name only. The pointer leads into the constant table, so it stays valid; null
// means no such option.
const OptionRow* option_row(std::string_view name) {
    for (const OptionRow& row : kOptionRows)
        if (row.name == name) return &row;
    return nullptr;
}

// Appends `text` to `out` in lines of at most `width`, each after `indent`
// blanks, the first line continuing where `out` already stands at `column`.
void wrap(std::string& out, std::string_view text, std::size_t column, std::size_t indent, std::size_t width) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(start, end - start);
        // A word needs one blank before it unless it opens a line. At column 75 with width 80, a
        // 4-letter word ends at 75 + 1 + 4 = 80 and stays, while a 5-letter word moves to the next
        // line. A word longer than the line is not split, since a break is made only when
        // something already stands after the indent.
        if (column > indent && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // After the last word this steps past the end of the text, which ends the loop.
        start = end + 1;
    }
    out += '\n';
}

// Gives 0 to 15, or -1 for a character that is not a hex digit. Both cases are accepted, so 'b'
// and 'B' are 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A positive finite number, or "max" (returned as 0: no pacing).
bool parse_speed(const std::string& text, double& speed) {
    if (text == "max") {
        // Zero can stand for "max" because a typed 0 is refused below.
        speed = 0;
        return true;
    }
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so "2x" leaves `end` on the x and is
    // refused. It also reads "inf" and "nan", hence the isfinite test.
    double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return false;
    speed = value;
    return true;
}

// Shared by --budget and --qemu-limit, each of which adds its own lower bound. The ceiling of
// 1.8e10 s is 1.8e19 ns, just under the 64-bit limit of about 1.845e19.
bool parse_seconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Past about 584 years the nanoseconds no longer fit the clock.
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 1.8e10) return false;
    seconds = value;
    return true;
}

// Leaves `options` unset, which is how main knows to print the error and return the status without
// running.
Parsed failure(const std::string& message) {
    Parsed parsed;
    parsed.status = kHostError;
    parsed.error = error_line(message);
    return parsed;
}

// Options after which the host stops at once, and the only others each uses.
struct StoppingOption {
    std::string_view name;
    std::vector<std::string_view> uses;
};

// An empty list means the option must stand alone. The rows are tried from the top, so --help is
// judged before --version when both are given.
const StoppingOption kStoppingOptions[] = {
    {"--help", {}},
    {"--version", {"--image", "--image-sha256"}},
    {"--list-chips", {"--json"}},
    {"--list-controllers", {"--hardware"}},
};

// The first option given beside a stopping option that it would not use.
std::optional<std::string> unused_beside_stop(const std::map<std::string, std::string, std::less<>>& given,
                                              bool program_args) {
    for (const StoppingOption& stop : kStoppingOptions) {
        if (given.find(stop.name) == given.end()) continue;
        std::string uses = stop.uses.empty() ? "no other option" : "only " + std::string(stop.uses.front());
        // The map is sorted by name, so the option reported is the first alphabetically, not the
        // first typed: --help with --trace and --dump complains about --dump.
        for (const auto& [name, value] : given)
            if (name != stop.name && std::find(stop.uses.begin(), stop.uses.end(), name) == stop.uses.end())
                return name + ": not with " + std::string(stop.name) + ", which takes " + uses;
        // Reached only when the options themselves fit, so a wrong option is reported ahead of
        // stray program arguments.
        if (program_args) return "-- ARG...: not with " + std::string(stop.name) + ", which runs no program";
    }
    return std::nullopt;
}

std::vector<std::string> option_names() {
    std::vector<std::string> names;
    for (const OptionRow& row : kOptionRows) names.emplace_back(row.name);
    return names;
}

// The host's arguments as given: each option's value ("" for a flag; for
// --channel the last), or the first problem found.
struct Given {
    // std::less<> lets the maps be searched with a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
    std::map<std::string, std::vector<std::string>, std::less<>> every;  // each value, for --channel once per channel
    bool has(std::string_view name) const { return values.find(name) != values.end(); }
    // Unlike a map's own operator[], this adds nothing and does not check: has() must be true for
    // the name first, or the end iterator is dereferenced.
    const std::string& operator[](std::string_view name) const { return values.find(name)->second; }
};

// Returns the message for the first problem, or nullopt when all arguments were read. After a
// problem `given` holds only what came before it.
std::optional<std::string> read_given(const std::vector<std::string>& host, Given& given) {
    for (std::size_t i = 0; i < host.size(); ++i) {
        std::string arg = host[i];
        // Rewritten before the lookup, so -h together with --help counts as the same option given
        // twice.
        if (arg == "-h") arg = "--help";
        if (arg.rfind("--", 0) != 0)
            return "\"" + arg + "\" is not an option; the program's own arguments go after --";
        std::optional<std::string> inline_value;
        // Only the first '=' splits. --channel=1=0x1f0,0x3f6 gives the name --channel and the
        // value 1=0x1f0,0x3f6.
        if (std::size_t equals = arg.find('='); equals != std::string::npos) {
            inline_value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        const OptionRow* row = option_row(arg);
        // No option name is near one this long, and a hint would take long to find.
        constexpr std::size_t kLongestHinted = 64;
        if (!row)
            return arg + ": no such option" + (arg.size() <= kLongestHinted ? did_you_mean(arg, option_names()) : "") +
                   "; see --help";
        std::string name(row->name);
        // --channel once for each channel; any other option once.
        if (given.has(name) && name != "--channel") return name + ": given twice";
        if (row->placeholder.empty()) {
            // Tested on the optional, not on its text, so even --json= with nothing after it is
            // refused.
            if (inline_value) return name + ": takes no value";
            given.values[name] = "";
        } else if (inline_value) {
            given.values[name] = *inline_value;  // --keys= is an empty value, not a missing one
        } else if (i + 1 < host.size()) {
            // The next argument is the value whatever it looks like: --keys --screen types the
            // text "--screen". The increment keeps it from being read again as an option.
            given.values[name] = host[++i];
        } else {
            // The caller cuts the list at the first --, so "--dump -- x" ends up here and does not
            // take -- as the folder.
            return name + ": missing its " + std::string(row->placeholder);
        }
        // Keeps the values in the order given; `values` holds just the latest, which is not enough
        // to check repeated --channel options.
        given.every[name].push_back(given.values[name]);
    }
    return std::nullopt;
}

}  // namespace

std::string usage() {
    // Asks a fresh clock for its default budget, so the help follows the simulator when that
    // default changes. The division drops any fraction of a second.
    std::string budget = std::to_string(sim::Clock().budget_ns() / sim::kNsPerSecond);
    std::string out = "usage: cdrwupd [options] [-- ARG...]\n";
    constexpr std::size_t kHelpColumn = 20;
    for (const OptionRow& row : kOptionRows) {
        std::string head = "  " + std::string(row.name);
        // ' ' and not " ": GCC 12 at -O3 takes a one-character literal + std::string&& for a -Wrestrict fault.
        if (!row.placeholder.empty()) head += ' ' + std::string(row.placeholder);
        std::string help(row.help);
        // The 8 is the length of "@BUDGET@" and must change with the marker.
        if (std::size_t at = help.find("@BUDGET@"); at != std::string::npos) help.replace(at, 8, budget);
        out += head;
        std::size_t column = head.size();
        // At least two blanks must separate an option from its help. "  --machine FILE" is 16
        // characters, so its help starts on the same line; "  --image-sha256 HEX" is 20, so its
        // help goes to the next. The test also keeps the unsigned subtraction below from wrapping.
        if (column + 2 > kHelpColumn) {
            out += '\n';
            column = 0;
        }
        out.append(kHelpColumn - column, ' ');
        wrap(out, help, kHelpColumn, kHelpColumn, 80);
    }
    out += "\n";
    wrap(out,
         "ARGs after -- are the program's own command line, as DOS would pass it: the program takes no options "
         "and looks only at how many there are (more than 15 and it ends after its banner).",
         0, 0, 80);
    wrap(out,
         "Without --keys or --position, keys come from standard input; on a terminal each key is typed as it is "
         "pressed.",
         0, 0, 80);
    wrap(out,
         "The exit status is the program's (0, or 255 minus its error code); 2: a problem of the host (bad option, "
         "machine file or output file, a --position not to be chosen); 3: the run hung; 4: the simulated PC stopped "
         "the run on a fault it cannot carry on from; 5: a step of --backup or --verify failed; 6: --verify found "
         "the flash different from FILE; 7: --require-upgrade, and no drive was upgraded. --qualify and --merge: 0 "
         "qualified, 1 not qualified (a shard: 0 when none of its cells failed), 2 a problem of the host.",
         0, 0, 80);
    return out;
}

// Returns false with `error` set at the first bad escape; `keys` then holds the part decoded so
// far. A byte that is not part of an escape is copied unchanged.
bool decode_keys(std::string_view text, std::string& keys, std::string& error) {
    keys.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            keys += text[i];
            continue;
        }
        // Steps onto the character after the backslash, and catches a text that ends there before
        // it is read.
        if (++i == text.size()) {
            error = "a lone \\ at the end";
            return false;
        }
        switch (text[i]) {
        case 'r': keys += '\r'; break;
        case 'n': keys += '\n'; break;
        case 't': keys += '\t'; break;
        // Adds one NUL byte, which std::string can hold. This is not an octal escape: \012 gives
        // NUL, then the characters 1 and 2.
        case '0': keys += '\0'; break;
        case '\\': keys += '\\'; break;
        case 'x': {
            // Missing characters count as bad digits, so "\x4" at the end is refused without
            // reading past the text. Exactly two digits are taken: \x41 is 4 * 16 + 1 = 65, the
            // letter A, and in \x414 the last 4 is an ordinary key.
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits";
                return false;
            }
            keys += static_cast<char>(high * 16 + low);
            // Leaves `i` on the second digit; the loop's own increment moves past it.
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

// The checks run in a fixed order: raw reading, the SHA-256 form, stopping options, combinations,
// then conversion of values. When a command line has several mistakes, this order decides which
// one is reported.
Parsed parse_options(const std::vector<std::string>& args) {
    // Everything after the first "--" belongs to the program, untouched.
    auto split = std::find(args.begin(), args.end(), std::string("--"));
    Given given;
    if (std::optional<std::string> problem = read_given(std::vector<std::string>(args.begin(), split), given))
        return failure(*problem);

    // Checked ahead of the stopping options because --version also uses the digest when it loads
    // an image.
    std::string image_sha256;
    if (given.has("--image-sha256")) {
        image_sha256 = given["--image-sha256"];
        // Folds A to F to lower case, so a digest typed in either case is passed on in one form.
        // Other characters stay as they are for the check that follows.
        std::transform(image_sha256.begin(), image_sha256.end(), image_sha256.begin(),
                       [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (image_sha256.size() != 64 || !std::all_of(image_sha256.begin(), image_sha256.end(),
                                                       [](char c) { return hex_digit(c) >= 0; }))
            return failure("--image-sha256: \"" + given["--image-sha256"] +
                           "\" is not a SHA-256: 64 hex digits, as sha256sum prints them");
        if (!given.has("--image")) return failure("--image-sha256: only with --image FILE");
    }
    if (std::optional<std::string> problem = unused_beside_stop(given.values, split != args.end())) return failure(*problem);
    if (given.has("--version") && given.has("--image")) {
        std::string error;  // --version names the image in use
        // Only the --version path loads the file here. For a run, the name and digest are stored
        // in the options and main loads it.
        if (!use_image_file(given["--image"], image_sha256, error)) return failure(error);
    }
    if (given.has("--help") || given.has("--version")) {
        Parsed parsed;
        // The stopping check has already refused --help together with --version, so exactly one of
        // them is present.
        parsed.output = given.has("--help") ? usage() : version_text();
        return parsed;
    }

    Options options;
    // Starts with the packed firmware's path; --firmware replaces it below, and --image without
    // --firmware clears it.
    options.firmware = packed_firmware_path();
    // Leaves the field unset when the option is absent, so an empty value such as --dump= can
    // still be told apart from no option.
    auto text = [&](std::string_view name, std::optional<std::string>& field) {
        if (given.has(name)) field = given[name];
    };
    text("--machine", options.machine);
    text("--dump", options.dump);
    text("--report", options.report);
    text("--trace", options.trace);
    text("--record", options.record);
    text("--image", options.image);
    options.image_sha256 = image_sha256;
    text("--backup", options.backup);
    text("--verify", options.verify);
    options.force = given.has("--force");
    options.require_upgrade = given.has("--require-upgrade");
    options.list_controllers = given.has("--list-controllers");
    if (given.has("--firmware")) options.firmware = given["--firmware"];
    options.screen = given.has("--screen");
    options.raw_console = given.has("--raw-console");
    options.trace_all = given.has("--trace-all");
    options.list_chips = given.has("--list-chips");
    options.json = given.has("--json");
    options.hardware = given.has("--hardware");
    options.qemu = given.has("--qemu");

    // These have rows in the table so that --help lists them and read_given knows them. main sends
    // qualification command lines elsewhere before this function is called, so one that arrives
    // here is refused by name.
    for (const char* name : {"--matrix", "--chips", "--revisions", "--random", "--seed", "--shard", "--jobs",
                             "--results", "--html"})
        if (given.has(name)) return failure(std::string(name) + ": only with --qualify" +
                                            (std::string_view(name) == "--results" || std::string_view(name) == "--html"
                                                 ? " or --merge" : ""));
    if (options.json && !options.list_chips) return failure("--json: only with --list-chips");
    if (options.trace_all && !options.trace) return failure("--trace-all: only with --trace FILE");
    if (options.force && !options.backup) return failure("--force: only with --backup");
    // Which PC, and the options that go with it: the PC table says.
    if (std::optional<std::string> problem = pc_option_problem([&](std::string_view name) { return given.has(name); }))
        return failure(*problem);
    if (options.backup && options.record) return failure("--backup: not with --record");
    if (options.verify && (options.backup || options.record))
        return failure(std::string("--verify: not with ") + (options.backup ? "--backup" : "--record"));
    if (options.require_upgrade && (options.backup || options.verify || options.record))
        return failure(std::string("--require-upgrade: not with ") +
                       (options.backup ? "--backup" : options.verify ? "--verify" : "--record") + ", which upgrades no drive");
    if (given.has("--position")) {
        const std::string& position = given["--position"];
        // Exactly one character is accepted, so "01" and " 1" are refused and the subtraction
        // below can only give 0 to 3.
        if (position.size() != 1 || position[0] < '0' || position[0] > '3')
            return failure("--position: \"" + position + "\" is not an IDE position: 0, 1, 2 or 3");
        if (given.has("--keys")) return failure("--position: not with --keys; it types the answer itself");
        options.position = position[0] - '0';
    }
    // With a release file and no --firmware, the report compares with the file's own firmware.
    if (options.image && !given.has("--firmware")) options.firmware.clear();
    if (given.has("--channel")) {
        std::vector<std::string> numbers;
        // Goes through `every`, since each --channel changes one channel and all of them must be
        // applied.
        for (const std::string& channel : given.every.find("--channel")->second) {
            std::string error;
            if (!realpc::parse_channel_option(channel, options.channels, error)) return failure("--channel: " + error);
            // Taken after the parser has accepted the text. read_given lets --channel repeat, so
            // this is where the same channel given twice is caught.
            std::string number = channel.substr(0, channel.find('='));
            if (std::find(numbers.begin(), numbers.end(), number) != numbers.end())
                return failure("--channel: channel " + number + " given twice");
            numbers.push_back(number);
        }
        // Both channels are compared even when only one was given, so a moved channel is also
        // checked against the other's default ports.
        const realpc::ChannelPorts& one = options.channels.channels[0];
        const realpc::ChannelPorts& two = options.channels.channels[1];
        // A channel takes eight ports from its base plus the control port: with 0x1f0,0x3f6 that
        // is 0x1f0 to 0x1f7 and 0x3f6.
        auto inside = [](unsigned port, const realpc::ChannelPorts& channel) {
            return port == channel.control || (port >= channel.base && port < channel.base + 8u);
        };
        bool shared = inside(one.control, two) || inside(two.control, one);
        // The two control ports were tested above; this covers the first channel's eight ports.
        // Bases 0x1f0 and 0x1f4 clash from 0x1f4 to 0x1f7.
        for (unsigned port = one.base; port < one.base + 8u; ++port) shared = shared || inside(port, two);
        if (shared) return failure("--channel: channel 1 and channel 2 share ports");
    }
    if (given.has("--keys")) {
        std::string error;
        // Sets the field even for an empty text, because --keys= means end of input at once while
        // no --keys means reading standard input.
        options.keys.emplace();
        if (!decode_keys(given["--keys"], *options.keys, error)) return failure("--keys: " + error);
    }
    if (given.has("--speed")) {
        const std::string& speed = given["--speed"];
        double value = 0;
        if (!parse_speed(speed, value)) return failure("--speed: \"" + speed + "\" is neither a positive number nor max");
        // Zero means max and must skip this bound. 0.0005 is refused, 0.001 is accepted.
        if (value > 0 && value < kSlowest) return failure("--speed: " + speed + " is slower than the slowest pace, 0.001");
        options.speed = value;
    }
    if (given.has("--budget")) {
        const std::string& budget = given["--budget"];
        double seconds = 0;
        if (!parse_seconds(budget, seconds)) return failure("--budget: \"" + budget + "\" is not a positive number of seconds");
        // The clock counts whole nanoseconds.
        if (std::round(seconds * 1e9) < 1) return failure("--budget: \"" + budget + "\" is less than the clock's nanosecond");
        options.budget_s = seconds;
    }
    if (given.has("--qemu-limit")) {
        // The help text has 3600 written into it; changing the constant alone stops the build
        // here.
        static_assert(qemupc::kConversationLimit == std::chrono::seconds(3600), "the help names the default");
        const std::string& limit = given["--qemu-limit"];
        double seconds = 0;
        // The bound is one millisecond, the unit build_qemu_pc rounds the limit to.
        if (!parse_seconds(limit, seconds) || seconds < 0.001)
            return failure("--qemu-limit: \"" + limit + "\" is not a number of seconds, 0.001 or more");
        options.qemu_limit_s = seconds;
    }
    // Skips the first -- itself; a later -- is passed to the program. Without the test, split + 1
    // would step past the end when there is no --.
    if (split != args.end()) options.program_args.assign(split + 1, args.end());

    Parsed parsed;
    // Setting this is what makes main go on to the listings or the run.
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace app

// Running a built executable as a script would, and reading back the files
// it wrote: shared by the tests that drive the host from outside.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace host_run {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::string text = slurp(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One shell word, whatever the text holds.
inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `program` with standard input from `input` and standard output and
// error into files in `dir`.
inline Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                   const std::string& input = "") {
    std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
    std::string command = program;
    for (const std::string& arg : args) command += ' ' + quote(arg);  // a char: GCC 12 -O3 warns on " " + std::string&&
    command += " <" + quote((dir / "stdin.txt").string()) + " >" + quote((dir / "stdout.txt").string()) + " 2>" +
               quote((dir / "stderr.txt").string());
    int raw = std::system(command.c_str());
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "stdout.txt"), slurp(dir / "stderr.txt")};
}

}  // namespace host_run

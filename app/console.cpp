#include "app/console.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace app {

OperatorConsole::OperatorConsole(const Options& options, sim::Machine& machine)
    : options_(options), machine_(machine), terminal_(isatty(STDOUT_FILENO) != 0) {
    attach_screen();
    attach_keys();
}

OperatorConsole::~OperatorConsole() { finish(); }

// Drawn live on a terminal; otherwise the console stream as printed, as DOS
// sends it to a redirected standard output.
void OperatorConsole::attach_screen() {
    if (terminal_) {
        machine_.screen().set_terminal_sink([](std::string_view ansi) {
            std::fwrite(ansi.data(), 1, ansi.size(), stdout);
            std::fflush(stdout);
        });
        return;
    }
    machine_.screen().set_console_sink([this](std::string_view text) {
        if (text.empty()) return;
        std::fwrite(text.data(), 1, text.size(), stdout);
        last_printed_ = text.back();
    });
}

void OperatorConsole::attach_keys() {
    if (options_.keys) {
        machine_.keyboard().set_script(*options_.keys);
        return;
    }
    terminal_mode_ = std::make_unique<TerminalMode>(STDIN_FILENO, TerminalMode::Kind::EchoOff);
    machine_.keyboard().set_line_source([](std::string& line) {
        std::fflush(stdout);  // the prompt must show before the wait
        if (!std::getline(std::cin, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!std::cin.eof()) line += '\r';  // Enter; a last line without one is typed as it is
        return true;
    });
}

void OperatorConsole::finish() {
    if (finished_) return;
    finished_ = true;
    terminal_mode_.reset();
    machine_.keyboard().set_line_source({});
    machine_.screen().set_console_sink({});
    machine_.screen().set_terminal_sink({});
    if (terminal_) std::fputs("\x1b[25;1H\n", stdout);  // below the drawn screen
    if (options_.screen) {
        if (last_printed_ != '\n') std::fputc('\n', stdout);
        std::fputs(machine_.screen().text().c_str(), stdout);
    }
    std::fflush(stdout);
}

}  // namespace app

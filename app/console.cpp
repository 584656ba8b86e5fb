#include "app/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

namespace app {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// One key from the terminal in raw mode, as a PC keyboard gives it:
// Backspace (the terminal's DEL) is 0x08, Enter is "\r". False at the end of
// input (Ctrl-D, or the terminal gone).
bool terminal_key(std::string& key) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == 0x04) return false;
        if (byte == 0x7F) byte = '\b';
        if (byte == '\n') byte = '\r';
        key.assign(1, static_cast<char>(byte));
        return true;
    }
}

}  // namespace

OperatorConsole::OperatorConsole(const Options& options, RunPc& pc, RunSummary& summary, Pacer* pacer,
                                 LineSource scripted)
    : options_(options),
      pc_(pc),
      screen_(pc.kit().screen()),
      pacer_(pacer),
      terminal_(isatty(STDOUT_FILENO) != 0),
      own_keys_(!scripted && pc.reads_its_own_keys()),
      // A PC that reads the keys itself waits without a word to the console:
      // what it prints must be out, as printed, before it waits.
      raw_stream_(!terminal_ && (options.raw_console || own_keys_)),
      lines_(terminal_ || raw_stream_ ? ConsoleLines::Sink() : ConsoleLines::Sink(print)) {
    lines_.on_line([&summary](std::string_view line) { summary.line(line); });
    attach_screen();
    attach_keys(std::move(scripted));
}

OperatorConsole::~OperatorConsole() { finish(); }

bool OperatorConsole::interactive(const Options& options) {
    return !options.keys && !options.position && isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}

// Drawn live on a terminal. Otherwise finished lines, or with --raw-console
// the stream as printed, as DOS sends it to a redirected standard output.
// The lines also tell the summary what happened.
void OperatorConsole::attach_screen() {
    if (terminal_) {
        screen_.set_terminal_sink([](std::string_view ansi) {
            print(ansi);
            std::fflush(stdout);
        });
    }
    screen_.set_console_sink([this](std::string_view text) {
        if (text.empty()) return;
        lines_.feed(text);
        if (!raw_stream_) return;
        print(text);
        last_printed_ = text.back();
        if (own_keys_) std::fflush(stdout);
    });
    screen_.set_column_move_sink([this](int column) { lines_.move_to_column(static_cast<std::size_t>(column - 1)); });
}

void OperatorConsole::before_wait() {
    if (!terminal_ && !raw_stream_) lines_.show_partial();
    std::fflush(stdout);  // the prompt must show before the wait
    if (pacer_) pacer_->waiting_for_keys();
}

void OperatorConsole::after_wait() {
    if (pacer_) pacer_->keys_arrived();
}

void OperatorConsole::attach_keys(LineSource scripted) {
    if (scripted) {
        pc_.type_lines(std::move(scripted));
        return;
    }
    if (own_keys_) {
        // Key by key; the PC's own kbhit sees each as it comes.
        terminal_mode_ = std::make_unique<TerminalMode>(STDIN_FILENO, TerminalMode::Kind::Raw);
        return;
    }
    if (isatty(STDIN_FILENO)) {
        // Key by key, so that the program's line input echoes each as it is
        // typed, Backspace included, as DOS does.
        terminal_mode_ = std::make_unique<TerminalMode>(STDIN_FILENO, TerminalMode::Kind::Raw);
        pc_.type_lines([this](std::string& key) {
            before_wait();
            bool more = terminal_key(key);
            after_wait();
            return more;
        });
        return;
    }
    pc_.type_lines([this](std::string& line) {
        before_wait();
        bool more = static_cast<bool>(std::getline(std::cin, line));
        after_wait();
        if (!more) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!std::cin.eof()) line += '\r';  // Enter; a last line without one is typed as it is
        return true;
    });
}

void OperatorConsole::finish() {
    if (finished_) return;
    finished_ = true;
    terminal_mode_.reset();
    pc_.type_lines({});
    screen_.set_console_sink({});
    screen_.set_column_move_sink({});
    screen_.set_terminal_sink({});
    lines_.finish();
    if (terminal_) print("\x1b[25;1H\n");  // below the drawn screen
    if (options_.screen) {
        if (raw_stream_ && last_printed_ != '\n') std::fputc('\n', stdout);
        std::fputs(screen_.text().c_str(), stdout);
    }
    std::fflush(stdout);
}

}  // namespace app

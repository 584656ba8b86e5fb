#include "app/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "qemupc/qemu_pc.h"

namespace app {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The terminal's rows and columns; 0 rows when it does not say.
int terminal_size(int& columns) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    columns = size.ws_col;
    return size.ws_row;
}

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
    lines_.on_line([this, &summary](std::string_view line) {
        summary.line(line);
        // A drive's result, which the next cycle clears off the screen.
        if (terminal_ && summary.drives().size() != results_shown_) {
            results_shown_ = summary.drives().size();
            std::vector<std::string> results;
            for (const DriveOutcome& drive : summary.drives()) results.push_back(drive_line(drive));
            strip_.set_finished(std::move(results));
            show_strip(false);
        }
    });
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
        screen_.set_terminal_sink([this](std::string_view ansi) {
            print(ansi);
            // Clearing the screen clears the whole terminal, the strip too.
            if (ansi.find("\x1b[2J") != std::string_view::npos) show_strip(true);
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

bool OperatorConsole::strip_has_room() const {
    int columns = 0;
    return terminal_ && terminal_size(columns) >= ConsoleStrip::kFirstRow;
}

void OperatorConsole::show_strip(bool cleared) {
    if (!terminal_) return;
    int columns = 0;
    int rows = terminal_size(columns);
    print(strip_.draw(rows, columns, cleared));
}

void OperatorConsole::follow_qemu(qemupc::QemuPc& qemu) {
    qemu_ = &qemu;
    std::vector<std::string> notes;
    for (const std::string& note : qemu.notes()) notes.push_back("--qemu: " + note);
    strip_.set_notes(std::move(notes));
    show_strip(false);
    std::fflush(stdout);
    qemu.on_standstill([this](int channel, bool still) { standstill(channel, still); });
}

void OperatorConsole::standstill(int channel, bool still) {
    const std::string line = "--qemu: the program waits out a time limit on IDE channel " +
                             std::to_string(channel + 1) + ", which QEMU's devices leave as it is";
    if (strip_has_room()) {
        if (!still && channel != waiting_channel_) return;  // another channel's wait stays
        waiting_channel_ = still ? channel : -1;
        strip_.set_waiting(still ? line : "");
        show_strip(false);
        std::fflush(stdout);
        return;
    }
    // On the terminal the screen is drawn on, the line would land inside it.
    if (!still || (terminal_ && isatty(STDERR_FILENO))) return;
    std::fflush(stdout);
    std::fprintf(stderr, "cdrwupd: %s\n", line.c_str());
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
    if (qemu_) qemu_->on_standstill({});
    terminal_mode_.reset();
    pc_.type_lines({});
    screen_.set_console_sink({});
    screen_.set_column_move_sink({});
    screen_.set_terminal_sink({});
    lines_.finish();
    if (terminal_) {
        // The summary that follows has the drives' results; the notes stay.
        strip_.set_waiting("");
        strip_.set_finished({});
        show_strip(false);
        const int strip_rows = strip_.drawn_rows();
        print("\x1b[" + std::to_string(strip_rows ? ConsoleStrip::kFirstRow - 1 + strip_rows : 25) + ";1H\n");
    }
    if (options_.screen) {
        if (raw_stream_ && last_printed_ != '\n') std::fputc('\n', stdout);
        std::fputs(screen_.text().c_str(), stdout);
    }
    std::fflush(stdout);
}

}  // namespace app

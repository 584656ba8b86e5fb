#include "platform/dos.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace cdrw {

namespace detail {
Pc* attached_pc = nullptr;
}

namespace {

Pc*& attached = detail::attached_pc;

// The C runtime's stdin buffer: one line of DOS line input at a time.
std::string stdin_line;
std::size_t stdin_pos = 0;
bool stdin_eof = false;

// Next character of standard input without taking it; -1 at end of input.
int peek_stdin() {
    while (stdin_pos >= stdin_line.size()) {
        if (stdin_eof) return -1;
        std::string line;
        if (!attached->read_line(line)) {
            stdin_eof = true;
            return -1;
        }
        stdin_line = line + '\n';
        stdin_pos = 0;
    }
    return static_cast<unsigned char>(stdin_line[stdin_pos]);
}

}  // namespace

void attach_pc(Pc* machine) { attached = machine; }

void reset_runtime() {
    stdin_line.clear();
    stdin_pos = 0;
    stdin_eof = false;
}


void delay(unsigned milliseconds) { attached->delay_ms(milliseconds); }
int getch() { return attached->read_key(); }

InterruptHandler getvect(int vector) { return attached->get_vector(static_cast<std::uint8_t>(vector)); }
void setvect(int vector, InterruptHandler handler) {
    attached->set_vector(static_cast<std::uint8_t>(vector), handler);
}

BYTE peekb(WORD segment, WORD offset) {
    // Only the BIOS data area is reachable; the program reads nothing else.
    return segment == 0x40 ? attached->peek_bios_data(offset) : 0;
}
void pokeb(WORD segment, WORD offset, BYTE value) {
    if (segment == 0x40) attached->poke_bios_data(offset, value);
}

int printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return length;
    std::size_t shown = static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                        : sizeof text - 1;
    attached->write_console(std::string_view(text, shown));
    return length;
}

int scanf_d(int16_t* value) {
    int c = peek_stdin();
    while (c != -1 && std::isspace(c)) {
        ++stdin_pos;
        c = peek_stdin();
    }
    if (c == -1) return -1;

    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        ++stdin_pos;
        c = peek_stdin();
    }
    if (c == -1 || !std::isdigit(c)) return 0;

    long magnitude = 0;
    while (c != -1 && std::isdigit(c)) {
        if (magnitude <= 100000) magnitude = magnitude * 10 + (c - '0');  // saturates well past 16 bits
        ++stdin_pos;
        c = peek_stdin();
    }
    long number = negative ? -magnitude : magnitude;
    if (number > INT16_MAX) number = INT16_MAX;
    if (number < INT16_MIN) number = INT16_MIN;
    *value = static_cast<int16_t>(number);
    return 1;
}

int getchar() {
    int c = peek_stdin();
    if (c != -1) ++stdin_pos;
    return c;
}

void clrscr() { attached->clear_screen(); }
void gotoxy(int column, int row) { attached->move_cursor(column, row); }
int wherex() { return attached->cursor_column(); }
int wherey() { return attached->cursor_row(); }

void* malloc(std::size_t bytes) { return attached->allocate(bytes); }
void farfree(void* block) { attached->release(block); }

void exit(int status) { throw ProgramExit{status & 0xFF}; }

}  // namespace cdrw

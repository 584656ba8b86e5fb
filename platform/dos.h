// The DOS and PC services the updater calls, named as the DOS compiler's
// library names them. Each forwards to the PC the program runs on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"
#include "platform/types.h"

namespace cdrw {

// The PC the program runs on; set by attach_pc for the length of a run.
namespace detail {
extern Pc* attached_pc;
}

// Port I/O and the polls of the tick clock and the keyboard are the
// program's hot path (millions of calls per upgrade), so these go straight
// to the PC. In a sanitizer build they go without UndefinedBehaviorSanitizer's
// check of the PC's dynamic type, which would cost more than the rest of the
// call: the PC is attached once per run and is the same for every call.
#define CDRW_PC_CALL __attribute__((no_sanitize("vptr")))
CDRW_PC_CALL inline BYTE inportb(WORD port) { return detail::attached_pc->inb(port); }
CDRW_PC_CALL inline void outportb(WORD port, BYTE value) { detail::attached_pc->outb(port, value); }
CDRW_PC_CALL inline WORD inport(WORD port) { return detail::attached_pc->inw(port); }
CDRW_PC_CALL inline void outport(WORD port, WORD value) { detail::attached_pc->outw(port, value); }

void delay(unsigned milliseconds);
// BIOS ticks since start, 18.2 a second.
CDRW_PC_CALL inline DWORD clock() { return detail::attached_pc->bios_ticks(); }

CDRW_PC_CALL inline int kbhit() { return detail::attached_pc->key_waiting() ? 1 : 0; }
#undef CDRW_PC_CALL
int getch();

InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);
BYTE peekb(WORD segment, WORD offset);
void pokeb(WORD segment, WORD offset, BYTE value);

// Formatted output at the cursor. Supports what the program prints:
// %d, %c, %s, %02d, %04X and %%.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads one decimal number the way scanf("%d") does on DOS: white space and
// line ends are skipped, a sign and digits are taken, and the first other
// character stays in the input. Returns 1 when a number was read, 0 when the
// input holds something else, -1 at end of input. A number beyond the range
// of a 16-bit int saturates at its limit instead of wrapping.
int scanf_d(int16_t* value);

// Takes one character of standard input, -1 at end of input.
int getchar();

void clrscr();
void gotoxy(int column, int row);
int wherex();
int wherey();

void* malloc(std::size_t bytes);
void farfree(void* block);

// Thrown by exit() to unwind the program back to whoever started it
// (run_program); the status is what DOS reports, the low 8 bits.
struct ProgramExit {
    int status;
};
[[noreturn]] void exit(int status);

// Which PC the calls above reach, and a fresh C runtime state (the stdin
// buffer) for a new run.
void attach_pc(Pc* machine);
void reset_runtime();

}  // namespace cdrw

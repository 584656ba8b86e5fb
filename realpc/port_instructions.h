// Whether this build can reach a PC's ports itself: on Linux/x86 the CPU's
// in/out instructions and ioperm() come from <sys/io.h>; on any other system
// CDRW_REAL_PC is 0 and the real PC refuses to start.
#pragma once

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define CDRW_REAL_PC 1
#include <sys/io.h>
#else
#define CDRW_REAL_PC 0
#endif

// Marks a function that every port access runs through: the program's port
// calls, and the simulated PC's bus, channels and devices behind them.
//
// An upgrade makes tens of millions of port accesses. Under
// UndefinedBehaviorSanitizer the check of each call's dynamic type ("vptr")
// costs there as much as the rest of the access together, on calls whose
// types are fixed when the PC is put together. These functions go without
// that one check; every other sanitizer check stays on in them, and the
// dynamic-type check stays on everywhere else.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define CDRW_PORT_PATH __attribute__((no_sanitize("vptr")))
#else
#define CDRW_PORT_PATH
#endif

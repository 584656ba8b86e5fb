// The scenario harness, shared with the benchmarks: harness/scenario.h.
#pragma once

#include "harness/scenario.h"

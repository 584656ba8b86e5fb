// The simulated PC's 80x25 text screen is the same text screen, with the same
// terminal renderer, that the real PC backend draws: one model for both.
#pragma once

#include "pckit/text_screen.h"

namespace sim {

using Screen = pckit::TextScreen;

}  // namespace sim

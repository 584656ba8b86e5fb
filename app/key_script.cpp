/*
 * Passes the key text to the simulated keyboard's own line splitter.
 */
#include "app/key_script.h"

#include "sim/keyboard.h"

namespace app {

LineSource script_lines(std::string_view keys) { return sim::Keyboard::script_lines(keys); }

}  // namespace app

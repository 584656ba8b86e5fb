// --list-chips: the flash chips the updater knows, as a table or as JSON.
#pragma once

#include <string>

namespace app {

std::string chip_list_text();
std::string chip_list_json();

}  // namespace app

// The record of one cell, as the results' JSON lines carry it: where it
// stands in the matrix, its conditions, how the run ended, the properties
// that failed, and its final screen.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/qualify/cell.h"
#include "app/qualify/cell_run.h"
#include "app/qualify/properties.h"

namespace app::qualify {

nlohmann::json cell_record(const Cell& cell, const CellRun& run, const Judged& judged);
// A cell whose run never ended in its process: `why` says what became of it.
nlohmann::json lost_record(const Cell& cell, const std::string& why);

// The fields of a record that --report leaves out (they go to the results
// and the picture).
inline constexpr const char* kScreenField = "screen";
inline constexpr const char* kTimelineField = "timeline";

bool record_failed(const nlohmann::json& record);

}  // namespace app::qualify

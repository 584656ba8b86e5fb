// The record of one cell, as the results' JSON lines carry it: where it
// stands in the matrix, its conditions, how the run ended, the properties
// that failed, and its final screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// In a worker: the cell run, judged and recorded as one JSON line. `image`
// is the firmware the drive must receive.
struct CellLine {
    std::string text;
    bool failed = false;
};
CellLine run_and_record(const Cell& cell, bool with_timeline, const std::vector<std::uint8_t>& image);

}  // namespace app::qualify

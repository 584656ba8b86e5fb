// Cells run in worker processes, N at a time: the program keeps its state in
// module globals, so one process runs one cell at a time. Each worker takes
// the next cell as it finishes one, and its record comes back over a pipe; a
// worker that dies or overruns the real-time limit is replaced, and its cell
// recorded as such. The records are kept by cell, so that they come out the
// same whatever N.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace app::qualify {

struct WorkerRecord {
    std::string text;     // the cell's record, JSON
    bool failed = false;  // a property failed
};

// In the worker: the record of the cell at `index`.
using RunCell = std::function<WorkerRecord(std::size_t index)>;
// In this process: the record of a cell whose worker died (`why` tells how).
using LostCell = std::function<WorkerRecord(std::size_t index, const std::string& why)>;
// In this process, after each cell: cells done so far and how many failed.
using CellDone = std::function<void(std::size_t done, std::size_t failed)>;

struct WorkerRun {
    std::vector<WorkerRecord> records;  // in the order of `indices`
    double wall_seconds = 0;            // from the first fork to the last record
    double cell_seconds = 0;            // the cells' own time, added up over the workers
};

// Runs the cells at `indices` with `jobs` workers (at least 1). A cell may
// run `limit_seconds` of real time before its worker is killed.
WorkerRun run_in_workers(const std::vector<std::size_t>& indices, int jobs, const RunCell& run, const LostCell& lost,
                         const CellDone& done, double limit_seconds);

// Set by a signal handler to the signal's number: run_in_workers stops its
// workers at once and throws Stopped. The workers themselves take the
// signals' default action.
extern volatile std::sig_atomic_t stop_signal;
struct Stopped {
    int signal;
};

// The cores this process may run on.
int available_cores();

}  // namespace app::qualify

// Cells in worker processes: the records come back in the order of the
// cells whatever the number of workers, and a worker that dies takes only
// its cell with it, which is recorded as lost and the rest run on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <string>
#include <vector>

#include "app/qualify/workers.h"

namespace {

using namespace app::qualify;

TEST(Workers, RecordsInCellOrderAndADeadWorkerReplaced) {
    const std::vector<std::size_t> indices = {4, 0, 7, 3, 9, 1, 8};
    // Each record names the process that made it; cell 3 kills its worker.
    RunCell run = [](std::size_t index) {
        if (index == 3) raise(SIGKILL);
        return WorkerRecord{"cell " + std::to_string(index) + " in " + std::to_string(getpid()), index == 9};
    };
    LostCell lost = [](std::size_t index, const std::string& why) {
        return WorkerRecord{"lost " + std::to_string(index) + ": " + why, true};
    };
    for (int jobs : {1, 3, 16}) {
        SCOPED_TRACE(jobs);
        std::size_t reported = 0, failed = 0;
        const WorkerRun worked =
            run_in_workers(indices, jobs, run, lost, [&](std::size_t done, std::size_t f) { reported = done, failed = f; }, 60);
        ASSERT_EQ(worked.records.size(), indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const std::string& text = worked.records[i].text;
            if (indices[i] == 3) {
                EXPECT_EQ(text, "lost 3: the process running the cell was killed by signal 9 (Killed)");
            } else {
                EXPECT_EQ(text.rfind("cell " + std::to_string(indices[i]) + " in ", 0), 0u) << text;
                EXPECT_NE(text, "cell " + std::to_string(indices[i]) + " in " + std::to_string(getpid()));  // not here
            }
        }
        EXPECT_EQ(reported, indices.size());
        EXPECT_EQ(failed, 2u);  // cell 9's property and the lost cell 3
    }
}

TEST(Workers, ACellPastItsRealTimeLimitIsStopped) {
    RunCell run = [](std::size_t index) {
        if (index == 1) pause();  // never ends of itself
        return WorkerRecord{"cell " + std::to_string(index), false};
    };
    LostCell lost = [](std::size_t index, const std::string& why) { return WorkerRecord{std::to_string(index) + ": " + why, true}; };
    const WorkerRun worked = run_in_workers({0, 1, 2}, 2, run, lost, {}, 1);
    EXPECT_EQ(worked.records[1].text, "1: the cell ran longer than its real-time limit of 1 s");
    EXPECT_EQ(worked.records[2].text, "cell 2");
}

TEST(Workers, AnInterruptStopsEveryWorker) {
    RunCell run = [](std::size_t index) { return WorkerRecord{std::to_string(index), false}; };
    LostCell lost = [](std::size_t, const std::string& why) { return WorkerRecord{why, true}; };
    std::vector<std::size_t> indices(50);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::size_t seen = 0;
    try {
        // The handler's flag, set while the first records come in.
        run_in_workers(indices, 4, run, lost, [&](std::size_t done, std::size_t) { if ((seen = done) == 2) stop_signal = SIGTERM; }, 60);
        ADD_FAILURE() << "the run went on to its end";
    } catch (const Stopped& stopped) {
        EXPECT_EQ(stopped.signal, SIGTERM);
    }
    stop_signal = 0;
    EXPECT_LT(seen, indices.size());
    // Every worker is gone and waited for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace

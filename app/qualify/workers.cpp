/*
 * Runs a list of cells in forked processes and gathers their records in the order of the list. The
 * parent writes one cell index at a time down a worker's pipe, and the worker answers with a
 * packed header and the record's text. A single poll loop in the parent reads the answers, gives
 * out the next cells, kills workers that overrun and replaces those that ended while cells remain.
 * Pool starts and reaps the processes and shares with the loop the list of pipe ends the parent
 * holds. Every way out of the loop stops the workers and puts the old SIGPIPE action back.
 */
#include "app/qualify/workers.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace app::qualify {

// The poll loop looks at this after each poll, so a signal is acted on at once when it interrupts
// the poll, and otherwise at the next wake-up.
volatile std::sig_atomic_t stop_signal = 0;

namespace {

using Clock = std::chrono::steady_clock;

// Sent in place of an index to end a worker, so it can never be a cell's own index.
constexpr std::uint64_t kNoMoreCells = UINT64_MAX;

// What a worker sends back per cell: a flag byte, its time, the record's length, the record.
struct Header {
    std::uint8_t failed;
    double seconds;
    std::uint32_t length;
} __attribute__((packed));

// A pipe may take only part of the data, so this goes on from where the last write stopped. False
// means the rest could not be written.
bool write_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// End of file counts as failure too, even in the middle of a value, so a caller never uses half an
// index.
bool read_all(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Leaves only through _exit, so the copies of the parent's exit handlers and stdio buffers made by
// the fork are not run or flushed here.
[[noreturn]] void worker_loop(int in, int out, const RunCell& run) {
    for (;;) {
        std::uint64_t index = 0;
        // A closed pipe ends the worker just as the end mark does, so it does not outlive a parent
        // that has gone.
        if (!read_all(in, &index, sizeof index) || index == kNoMoreCells) _exit(0);
        const Clock::time_point start = Clock::now();
        WorkerRecord record;
        try {
            record = run(static_cast<std::size_t>(index));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cdrwupd: --qualify: cell %llu: %s\n", static_cast<unsigned long long>(index), e.what());
            // No record is sent: the parent sees the pipe end and records the cell as lost, with
            // status 70 in the reason.
            _exit(70);
        }
        Header header{static_cast<std::uint8_t>(record.failed ? 1 : 0),
                      std::chrono::duration<double>(Clock::now() - start).count(),
                      static_cast<std::uint32_t>(record.text.size())};
        if (!write_all(out, &header, sizeof header) || !write_all(out, record.text.data(), record.text.size())) _exit(0);
    }
}

// The parent's view of one process. A pid of -1 means stopped and reaped; slot and busy outlive
// the stop, so that the lost cell can still be recorded.
struct Worker {
    pid_t pid = -1;
    int to = -1;    // cell indices go here
    int from = -1;  // records come from here
    std::size_t slot = 0;  // the position in `indices` of the cell it runs
    bool busy = false;
    Clock::time_point started;
    // May hold part of a record between two polls.
    std::string buffer;  // a record's bytes as they come
};

// Takes a status as waitpid gives it. A process ended by SIGKILL gives "killed by signal 9" and
// the system's name for it.
std::string death_of(int status) {
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return "the process running the cell was killed by signal " + std::to_string(signal) + " (" +
               (name ? name : "?") + ")";
    }
    if (WIFEXITED(status)) return "the process running the cell ended with status " + std::to_string(WEXITSTATUS(status));
    return "the process running the cell ended";
}

// Keeps references to the run function and the descriptor list, so both must outlive it.
class Pool {
public:
    Pool(const RunCell& run, std::vector<int>& open_fds) : run_(run), open_fds_(open_fds) {}

    // Returns in the parent only: the child goes into worker_loop and never comes back.
    Worker start() {
        int to[2], from[2];
        if (pipe(to) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        if (pipe(from) != 0) {
            close(to[0]);
            close(to[1]);
            throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        }
        std::fflush(nullptr);  // nothing buffered may be written twice
        pid_t pid = fork();
        if (pid < 0) throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
        if (pid == 0) {
            // A child that kept another worker's write end would stop that worker from seeing end
            // of file when the parent closes its own copy.
            for (int fd : open_fds_) close(fd);  // the other workers' pipes
            close(to[1]);
            close(from[0]);
            // A fork inherits signal actions, among them the SIGPIPE the parent ignores while
            // workers run.
            for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
            worker_loop(to[0], from[1], run_);
        }
        // If the parent kept the write end of `from`, a dead worker's pipe would never report its
        // end.
        close(to[0]);
        close(from[1]);
        open_fds_.push_back(to[1]);
        open_fds_.push_back(from[0]);
        Worker worker;
        worker.pid = pid;
        worker.to = to[1];
        worker.from = from[0];
        return worker;
    }

    // The pipes are closed before the wait, so an idle worker sees end of file and exits; waiting
    // first could hang. A second call on the same worker does nothing.
    void stop(Worker& worker, bool kill_it) {
        if (worker.pid < 0) return;
        if (kill_it) kill(worker.pid, SIGKILL);
        forget(worker.to);
        forget(worker.from);
        int status = 0;
        while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        worker.pid = -1;
        last_status_ = status;
    }

    // Holds the status of the latest stop only, so read it before stopping another worker.
    int last_status() const { return last_status_; }

private:
    // The entry must go along with the descriptor: the system reuses numbers, and a stale entry
    // could make the next child close an end of its own new pipes.
    void forget(int& fd) {
        for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it)
            if (*it == fd) {
                open_fds_.erase(it);
                break;
            }
        close(fd);
        fd = -1;
    }

    const RunCell& run_;
    std::vector<int>& open_fds_;
    int last_status_ = 0;
};

}  // namespace

// The affinity mask comes first, since it honours a process confined to some cores. The online
// count serves when the mask cannot be read, and 1 when neither is known.
int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

WorkerRun run_in_workers(const std::vector<std::size_t>& indices, int jobs, const RunCell& run, const LostCell& lost,
                         const CellDone& done, double limit_seconds) {
    WorkerRun result;
    // Sized at once, so that each record can be put in its slot in whatever order the cells
    // finish.
    result.records.resize(indices.size());
    if (indices.empty()) return result;
    // No more workers than cells: 8 jobs for 3 cells start 3, and 0 jobs start 1.
    jobs = std::max(1, std::min<int>(jobs, static_cast<int>(indices.size())));

    // A worker that died must not take this process with it on the next write.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);

    const Clock::time_point start = Clock::now();
    std::vector<int> open_fds;
    Pool pool(run, open_fds);
    std::vector<Worker> workers;
    std::size_t next = 0;
    std::size_t finished = 0;
    std::size_t failed = 0;

    // Finished and lost cells both pass through here, so `finished` reaches the number of indices
    // exactly when each slot is filled.
    auto record = [&](std::size_t slot, WorkerRecord record_of_cell) {
        failed += record_of_cell.failed;
        result.records[slot] = std::move(record_of_cell);
        ++finished;
        if (done) done(finished, failed);
    };
    // The slot is the place in `indices`, not the cell: with indices {4, 9}, slot 1 sends 9. With
    // none left the worker stays idle, blocked on its pipe.
    auto give = [&](Worker& worker) {
        if (next >= indices.size()) {
            worker.busy = false;
            return;
        }
        std::uint64_t index = indices[next];
        worker.slot = next++;
        worker.busy = true;
        worker.started = Clock::now();
        worker.buffer.clear();
        if (!write_all(worker.to, &index, sizeof index)) {
            // Dead already: told when its pipe is read.
        }
    };

    try {
        for (int i = 0; i < jobs; ++i) {
            workers.push_back(pool.start());
            give(workers.back());
        }
        while (finished < indices.size()) {
            std::vector<pollfd> fds;
            // Built anew each pass, so that fds[w] belongs to workers[w]. Replacements keep their
            // place, and removals wait until the pass is over.
            for (const Worker& worker : workers) fds.push_back(pollfd{worker.from, POLLIN, 0});
            // The one-second timeout lets a silent worker's overrun be noticed.
            int ready = poll(fds.data(), fds.size(), 1000);
            if (stop_signal) throw Stopped{stop_signal};
            if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            for (std::size_t w = 0; w < workers.size(); ++w) {
                Worker& worker = workers[w];
                // A dead worker's pipe may report only a hang-up, with no data to read.
                const bool readable = ready > 0 && (fds[w].revents & (POLLIN | POLLHUP | POLLERR));
                auto overran = [&] {
                    return worker.busy &&
                           std::chrono::duration<double>(Clock::now() - worker.started).count() > limit_seconds;
                };
                if (!readable && !overran()) continue;
                char chunk[65536];
                // An overrun with nothing to read gives 0 and so takes the same path below as end
                // of file.
                ssize_t n = readable ? ::read(worker.from, chunk, sizeof chunk) : 0;
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) {
                    worker.buffer.append(chunk, static_cast<std::size_t>(n));
                    while (worker.buffer.size() >= sizeof(Header)) {
                        Header header;
                        std::memcpy(&header, worker.buffer.data(), sizeof header);
                        // With a text of 100 bytes the record needs 113; at 80 the loop leaves
                        // them in the buffer for the next read.
                        if (worker.buffer.size() < sizeof header + header.length) break;
                        WorkerRecord got{worker.buffer.substr(sizeof header, header.length), header.failed != 0};
                        worker.buffer.erase(0, sizeof header + header.length);
                        result.cell_seconds += header.seconds;
                        if (worker.busy) {
                            worker.busy = false;
                            // Must come before give, which overwrites the slot.
                            record(worker.slot, std::move(got));
                            give(worker);
                        }
                    }
                    // A record completed by this read counts even if late, because give has
                    // restarted the clock. Half a record does not save an overrunning worker.
                    if (!overran()) continue;
                }
                // The worker died, or overran its cell's real-time limit.
                const bool killed = overran();
                pool.stop(worker, killed);
                // A worker that ended while idle loses no cell.
                if (worker.busy) {
                    // Appended piece by piece: GCC 12's link-time optimiser takes a
                    // literal + std::string&& here for an overflow.
                    std::string why = killed ? std::string("the cell ran longer than its real-time limit of ")
                                             : death_of(pool.last_status());
                    if (killed) {
                        why += std::to_string(static_cast<int>(limit_seconds));
                        why += " s";
                    }
                    // The lost cell is not tried again; its record counts as finished.
                    record(worker.slot, lost(indices[worker.slot], why));
                }
                if (next < indices.size()) {
                    worker = pool.start();
                    give(worker);
                }
            }
            // Workers stopped for good leave the poll.
            for (std::size_t w = workers.size(); w-- > 0;)
                if (workers[w].pid < 0) workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(w));
            // Without this, polling an empty set would go on for ever.
            if (workers.empty() && finished < indices.size()) throw std::runtime_error("every worker stopped");
        }
    } catch (...) {
        // Also reached when a callback throws; workers already stopped are skipped by their pid.
        for (Worker& worker : workers) pool.stop(worker, true);
        sigaction(SIGPIPE, &previous, nullptr);
        throw;
    }
    // All the end marks go out before the first wait, so the workers can exit side by side.
    for (Worker& worker : workers) {
        std::uint64_t end = kNoMoreCells;
        write_all(worker.to, &end, sizeof end);
    }
    for (Worker& worker : workers) pool.stop(worker, false);
    sigaction(SIGPIPE, &previous, nullptr);
    // Taken after the workers are reaped, so their shutdown is included.
    result.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

}  // namespace app::qualify

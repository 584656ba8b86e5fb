// The phases of one run on virtual time: discovery, the upgrade-mode entry
// (with the chip's identification), erase, program, verify and the leave,
// told by the program's own console texts and, within the writing, by when
// the chip was last busy programming in each write sector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace app::qualify {

struct Phase {
    std::string name;
    std::uint64_t start_ns = 0;
    std::uint64_t end_ns = 0;
};

class TimelineRecorder {
public:
    // Watches every CD-RW drive's chip of `machine`.
    explicit TimelineRecorder(sim::Machine& machine);

    // What the program printed, at the virtual time it printed it.
    void console(std::uint64_t now, std::string_view text);
    // Every port access.
    void access(std::uint64_t now);
    std::vector<Phase> finish(std::uint64_t end);

private:
    void open(const char* name, std::uint64_t now);
    void close(std::uint64_t now);
    void add(const char* name, std::uint64_t start, std::uint64_t end);
    void end_sector(std::uint64_t now);

    std::vector<const sim::FlashChip*> chips_;
    std::uint64_t programs_ = 0;
    const char* open_ = nullptr;
    std::uint64_t opened_ = 0;
    bool writing_ = false;
    std::uint64_t sector_start_ = 0;
    std::uint64_t last_program_ = 0;
    std::vector<Phase> phases_;
};

nlohmann::json timeline_json(const std::vector<Phase>& phases);

}  // namespace app::qualify

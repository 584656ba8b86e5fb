#include "sim/faulty_drive.h"

#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr std::uint8_t kDq6 = 0x40;

}  // namespace

FaultyDrive::FaultyDrive(std::unique_ptr<IdeDevice> drive) {
    if (!dynamic_cast<AtapiDrive*>(drive.get())) throw std::invalid_argument("faults go into an ATAPI drive only");
    drive_.reset(static_cast<AtapiDrive*>(drive.release()));
    drive_->connect([this] { irq_changed(); });
}

void FaultyDrive::hold_status(std::uint8_t value, std::uint64_t reads) {
    status_runs_.clear();
    if (reads > 0) status_runs_.push_back({value, reads});
}

void FaultyDrive::answer_status(const std::vector<std::uint8_t>& values) {
    for (std::uint8_t value : values) status_runs_.push_back({value, 1});
}

void FaultyDrive::flip_reads(std::uint8_t mask, std::uint64_t reads) {
    flip_mask_ = mask;
    flips_left_ = reads;
}

void FaultyDrive::keep_toggling(std::uint64_t reads) { toggles_left_ = reads; }

void FaultyDrive::answer_reads(const std::vector<std::uint8_t>& bytes) {
    read_answers_.insert(read_answers_.end(), bytes.begin(), bytes.end());
}

void FaultyDrive::log_cycles(std::function<bool(const ChipCycle&)> keep) {
    logging_ = true;
    keep_ = std::move(keep);
    cycles_.clear();
}

// --- Reads -----------------------------------------------------------------------

std::uint8_t FaultyDrive::filter_read(int reg, std::uint8_t value) {
    settle_page_fault();
    if (step_stuck_) return AtapiDrive::kStepStatus;
    if (reg == ide::kStatus || reg == ide::kControl) return filter_status(value);
    if (reg == ide::kSectorNumber) return filter_sector_number(value);
    return value;
}

std::uint8_t FaultyDrive::filter_status(std::uint8_t value) {
    if (error_when_done_ && (value & (ide::kBsy | ide::kDrq)) == 0) value |= ide::kErr;
    if (status_runs_.empty()) return value;
    StatusRun& run = status_runs_.front();
    value = run.value;
    if (run.reads != kForever && --run.reads == 0) status_runs_.pop_front();
    return value;
}

std::uint8_t FaultyDrive::filter_sector_number(std::uint8_t value) {
    if (!read_answers_.empty()) {
        value = read_answers_.front();
        read_answers_.pop_front();
    }
    if (flips_left_ > 0) {
        if (flips_left_ != kForever) --flips_left_;
        value ^= flip_mask_;
    }
    if (toggles_left_ > 0) {
        if (toggles_left_ != kForever) --toggles_left_;
        toggle_ ^= kDq6;
        value = static_cast<std::uint8_t>((value & ~kDq6) | toggle_);
    }
    return value;
}

// --- Writes ----------------------------------------------------------------------

bool FaultyDrive::filter_write(int reg, std::uint8_t& value) {
    settle_page_fault();
    if (before_write) before_write(reg, value);
    tampered_ = false;
    if (drop_next_) {
        drop_next_ = false;
        tampered_ = true;
        return false;
    }
    if (change_next_ != 0) {
        value ^= change_next_;
        change_next_ = 0;
        tampered_ = true;
    }
    if (reg != ide::kCommand) return true;
    char letter = '.';
    if (auto found = command_faults.find(value); found != command_faults.end() && !found->second.empty()) {
        letter = found->second.front();
        found->second.erase(0, 1);
    }
    if (letter == 'N') {
        tampered_ = true;
        return false;
    }
    error_when_done_ = letter == 'E';
    step_stuck_ = false;
    return true;
}

void FaultyDrive::take_write(int reg, std::uint8_t value, bool selected) {
    AtapiDrive& drive = *drive_;
    // A window step goes through the drive's own decoder, as the drive's
    // own write_register() takes it, so that what it did is known here.
    if (!selected || !drive.window_open() || reg < ide::kFeatures || reg > ide::kCylinderHigh) {
        drive.write_register(reg, value, selected);
        return;
    }
    if (step_stuck_) return;
    const WindowEvent event = drive.window_register(reg, value);
    switch (event.kind) {
    case WindowEvent::Kind::Write: chip_write(event); return;
    case WindowEvent::Kind::Read: log({false, event.address, 0}); return;
    case WindowEvent::Kind::Latched: latched(); return;
    case WindowEvent::Kind::None:
    case WindowEvent::Kind::OutOfProtocol: return;
    }
}

void FaultyDrive::latched() {
    if (step_faults.empty()) return;
    step_stuck_ = step_faults.front() == 'S';
    step_faults.erase(0, 1);
}

// One bus cycle reaches the chip. A fault of this address or of the next
// erase is armed in the chip's own fault counts for this one cycle, which
// begins the operation if any; the chip's own counts are put back after.
void FaultyDrive::chip_write(const WindowEvent& write) {
    FlashChip& chip = *drive_->chip();
    log({true, write.address, write.data});
    FlashFaults& faults = chip.faults();
    const FlashFaults own = faults;
    const FlashCounters before = chip.counters();
    const bool busy_before = chip.busy();

    std::string* program = nullptr;
    if (!page_fault_armed_) {
        auto found = program_faults.find(write.address & (chip.model().size - 1));
        if (found != program_faults.end() && !found->second.empty()) program = &found->second;
    }
    const char program_letter = program ? program->front() : '.';
    if (program_letter == 'V') faults.bad_write = 1;
    if (program_letter == 'S') faults.stuck_busy = 1;
    const bool erase_fault = !erase_faults.empty() && erase_faults.front() == 'F';
    if (erase_fault) faults.erase_fail = 1;

    drive_->write_chip(write);

    const FlashCounters& after = chip.counters();
    if (after.sector_erases != before.sector_erases) sector_erases_.push_back(write.address);
    const bool erased = after.sector_erases != before.sector_erases || after.chip_erases != before.chip_erases;
    if (erased && !erase_faults.empty()) erase_faults.erase(0, 1);
    if (erase_fault) faults.erase_fail = own.erase_fail;

    if (!program) return;
    const bool byte_program = after.byte_programs != before.byte_programs;
    const bool page_load = chip.model().page_write && !busy_before && chip.busy() && !erased;
    if (byte_program || page_load) program->erase(0, 1);
    if (page_load && program_letter != '.') {
        // The page's fault fires when its write cycle begins, later.
        page_fault_armed_ = true;
        page_writes_at_arm_ = before.page_writes;
        chip_faults_at_arm_ = own;
        return;
    }
    faults.bad_write = own.bad_write;
    faults.stuck_busy = own.stuck_busy;
}

void FaultyDrive::settle_page_fault() {
    if (!page_fault_armed_) return;
    FlashChip& chip = *drive_->chip();
    // Still loading; once the page write began (or the chip was reset and
    // dropped the page) the chip's own counts are back.
    if (chip.counters().page_writes == page_writes_at_arm_ && chip.busy()) return;
    chip.faults().bad_write = chip_faults_at_arm_.bad_write;
    chip.faults().stuck_busy = chip_faults_at_arm_.stuck_busy;
    page_fault_armed_ = false;
}

}  // namespace sim

#include "sim/flash_chip.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kUnlockMask = 0x7FFF;  // the chips compare A14 to A0 only
constexpr std::uint32_t kUnlockAddress1 = 0x5555;
constexpr std::uint32_t kUnlockAddress2 = 0x2AAA;
constexpr std::uint8_t kUnlockData1 = 0xAA;
constexpr std::uint8_t kUnlockData2 = 0x55;

// Command bytes, the third cycle of a sequence (the erase commands the sixth).
constexpr std::uint8_t kCmdReadReset = 0xF0;
constexpr std::uint8_t kCmdIdentify = 0x90;
constexpr std::uint8_t kCmdEraseSetUp = 0x80;
constexpr std::uint8_t kCmdProgram = 0xA0;
constexpr std::uint8_t kCmdChipErase = 0x10;
constexpr std::uint8_t kCmdSectorErase = 0x30;

constexpr std::uint8_t kDq7 = 0x80;  // data polling: the complement of the byte being written
constexpr std::uint8_t kDq6 = 0x40;  // toggles on every read while busy
constexpr std::uint32_t kFaultBlock = 128;  // bad_write spoils one byte per block of this size

}  // namespace

FlashChip::FlashChip(const ChipModel& model, Clock& clock, std::vector<std::uint32_t> sectors_kb,
                     std::vector<std::uint8_t> contents)
    : model_(model), clock_(clock), mask_(model.size - 1), array_(std::move(contents)), timer_([this] { on_timer(); }) {
    if (model.size == 0 || (model.size & mask_) != 0)
        throw std::invalid_argument(std::string(model.name) + ": a chip size that is not a power of two");
    if (array_.empty()) array_.assign(model.size, 0xFF);
    if (array_.size() != model.size)
        throw std::invalid_argument(std::string(model.name) + ": flash contents of " + std::to_string(array_.size()) +
                                    " bytes, the chip holds " + std::to_string(model.size));
    if (!sectors_kb.empty()) {
        std::uint64_t at = 0;
        for (std::uint32_t kb : sectors_kb) {
            if (kb == 0) throw std::invalid_argument(std::string(model.name) + ": a sector of 0 KB");
            sector_starts_.push_back(static_cast<std::uint32_t>(at));
            at += static_cast<std::uint64_t>(kb) * 1024;
        }
        if (at != model.size)
            throw std::invalid_argument(std::string(model.name) + ": the sectors add up to " +
                                        std::to_string(at / 1024) + " KB, the chip holds " +
                                        std::to_string(model.size / 1024) + " KB");
    }
    if (model.page_write) {
        page_data_.assign(model.page_size, 0xFF);
        page_loaded_.assign(model.page_size, 0);
    }
}

FlashChip::~FlashChip() { clock_.disarm(timer_); }

std::uint32_t FlashChip::sector_start(std::uint32_t address) const {
    address &= mask_;
    if (!sector_starts_.empty())
        return *(std::upper_bound(sector_starts_.begin(), sector_starts_.end(), address) - 1);
    if (model_.sector_size == 0) return address;
    return address - address % model_.sector_size;
}

std::uint32_t FlashChip::sector_size(std::uint32_t address) const {
    address &= mask_;
    if (!sector_starts_.empty()) {
        auto next = std::upper_bound(sector_starts_.begin(), sector_starts_.end(), address);
        std::uint32_t end = next == sector_starts_.end() ? model_.size : *next;
        return end - *(next - 1);
    }
    return model_.sector_size;
}

std::uint8_t FlashChip::read(std::uint32_t address) {
    ++counters_.reads;
    if (busy()) {
        // Status while the chip works: DQ6 toggles on every read, DQ7 is the
        // complement of the byte being written (0 for an erase).
        toggle_ ^= kDq6;
        return static_cast<std::uint8_t>(dq7_ | toggle_);
    }
    address &= mask_;
    if (id_mode_) {
        if (address == 0) return model_.manufacturer;
        if (address == 1) return model_.device;
        return 0x00;
    }
    if (faults_.flaky_read > 0 && address >= faults_.from) {
        --faults_.flaky_read;
        return static_cast<std::uint8_t>(array_[address] ^ 0x01);
    }
    return array_[address];
}

void FlashChip::write(std::uint32_t address, std::uint8_t data) {
    address &= mask_;
    if (work_ != Work::None) {
        // Only a chip that has overrun its operation takes the reset command.
        if (work_ == Work::ByteProgram || work_ == Work::PageWrite) {
            if (!timer_.armed() && data == kCmdReadReset) {
                reset();
                return;
            }
        }
        unexpected(address, data);
        return;
    }
    if (step_ == Step::PageLoad) {
        if ((address & ~(model_.page_size - 1)) == page_base_) {
            load_page_byte(address, data);
            return;
        }
        // A byte for another page ends the load; the chip is busy at once.
        unexpected(address, data);
        begin_page_write();
        return;
    }
    command(address, data);
}

void FlashChip::command(std::uint32_t address, std::uint8_t data) {
    std::uint32_t low = address & kUnlockMask;
    if (step_ == Step::ProgramData) {
        clock_.disarm(timer_);
        if (model_.page_write) load_page_byte(address, data);
        else begin_byte_program(address, data);
        return;
    }
    // Read/reset may be written at any cycle of a sequence, or on its own.
    if (data == kCmdReadReset) {
        step_ = Step::Idle;
        id_mode_ = false;
        return;
    }
    switch (step_) {
    case Step::Idle:
        if (low == kUnlockAddress1 && data == kUnlockData1) step_ = Step::Unlocked;
        else unexpected(address, data);
        return;
    case Step::Unlocked:
        if (low == kUnlockAddress2 && data == kUnlockData2) step_ = Step::Commanding;
        else unexpected(address, data);
        return;
    case Step::Commanding:
        if (low != kUnlockAddress1) break;
        switch (data) {
        case kCmdIdentify:
            id_mode_ = true;
            step_ = Step::Idle;
            return;
        case kCmdEraseSetUp: step_ = Step::EraseSetUp; return;
        case kCmdProgram:
            step_ = Step::ProgramData;
            // A page-write part drops the command when no byte follows in time.
            if (model_.page_write) clock_.arm_in(timer_, model_.byte_load_ns);
            return;
        default: break;
        }
        break;
    case Step::EraseSetUp:
        if (low == kUnlockAddress1 && data == kUnlockData1) {
            step_ = Step::EraseUnlocked;
            return;
        }
        break;
    case Step::EraseUnlocked:
        if (low == kUnlockAddress2 && data == kUnlockData2) {
            step_ = Step::EraseCommanding;
            return;
        }
        break;
    case Step::EraseCommanding:
        if (data == kCmdChipErase && low == kUnlockAddress1) {
            ++counters_.chip_erases;
            begin_erase(Work::ChipErase, 0, model_.size, model_.chip_erase_ns);
            return;
        }
        if (data == kCmdSectorErase && sector_size(address) != 0) {
            ++counters_.sector_erases;
            begin_erase(Work::SectorErase, sector_start(address), sector_size(address), model_.sector_erase_ns);
            return;
        }
        break;
    case Step::ProgramData:
    case Step::PageLoad: break;
    }
    unexpected(address, data);
}

void FlashChip::unexpected(std::uint32_t address, std::uint8_t data) {
    last_unexpected_ = {address, data, state_name()};
    ++counters_.unexpected_cycles;
    if (work_ == Work::None && step_ != Step::PageLoad) step_ = Step::Idle;
}

const char* FlashChip::state_name() const {
    switch (work_) {
    case Work::ByteProgram: return "busy with a byte program";
    case Work::SectorErase: return "busy with a sector erase";
    case Work::ChipErase: return "busy with a chip erase";
    case Work::PageWrite: return "busy with a page write";
    case Work::None: break;
    }
    switch (step_) {
    case Step::Idle: return "read mode";
    case Step::Unlocked: return "unlocked once";
    case Step::Commanding: return "waiting for a command";
    case Step::EraseSetUp: return "erase set up";
    case Step::EraseUnlocked: return "erase unlocked once";
    case Step::EraseCommanding: return "waiting for an erase command";
    case Step::ProgramData: return "waiting for the byte to program";
    case Step::PageLoad: return "loading a page";
    }
    return "?";
}

std::string describe(const UnexpectedCycle& cycle) {
    char text[96];
    std::snprintf(text, sizeof text, "write of 0x%02X at 0x%05X while %s", cycle.data, cycle.address,
                  cycle.state ? cycle.state : "?");
    return text;
}

bool FlashChip::begin_program_faults(std::uint32_t address) {
    if (faults_.stuck_busy > 0 && address >= faults_.from) {
        --faults_.stuck_busy;
        return false;
    }
    return true;
}

void FlashChip::begin_byte_program(std::uint32_t address, std::uint8_t data) {
    ++counters_.byte_programs;
    step_ = Step::Idle;
    id_mode_ = false;
    work_ = Work::ByteProgram;
    work_start_ = address;
    work_length_ = 1;
    work_value_ = data;
    std::int64_t block = address / kFaultBlock;
    if (faults_.bad_write > 0 && block != spoilt_block_ && address >= faults_.from) {
        --faults_.bad_write;
        spoilt_block_ = block;
        work_value_ ^= 0x01;
    }
    dq7_ = static_cast<std::uint8_t>(~data & kDq7);
    if (begin_program_faults(address)) clock_.arm_in(timer_, model_.byte_program_ns);
}

void FlashChip::begin_erase(Work kind, std::uint32_t start, std::uint32_t length, std::uint64_t time_ns) {
    step_ = Step::Idle;
    id_mode_ = false;
    work_ = kind;
    work_start_ = start;
    work_length_ = length;
    dq7_ = 0;
    work_fails_ = false;
    spoilt_block_ = -1;
    if (faults_.erase_fail > 0 && start >= faults_.from) {
        --faults_.erase_fail;
        work_fails_ = true;
    }
    clock_.arm_in(timer_, time_ns);
}

void FlashChip::load_page_byte(std::uint32_t address, std::uint8_t data) {
    std::uint32_t offset = address & (model_.page_size - 1);
    if (step_ != Step::PageLoad) {
        step_ = Step::PageLoad;
        id_mode_ = false;
        page_base_ = address - offset;
        std::fill(page_loaded_.begin(), page_loaded_.end(), 0);
        page_first_ = offset;
    }
    page_data_[offset] = data;
    page_loaded_[offset] = 1;
    dq7_ = static_cast<std::uint8_t>(~data & kDq7);
    clock_.arm_in(timer_, model_.byte_load_ns);
}

void FlashChip::begin_page_write() {
    ++counters_.page_writes;
    step_ = Step::Idle;
    work_ = Work::PageWrite;
    work_start_ = page_base_;
    work_length_ = model_.page_size;
    page_bad_ = false;
    if (faults_.bad_write > 0 && page_base_ >= faults_.from) {
        --faults_.bad_write;
        page_bad_ = true;
    }
    clock_.disarm(timer_);
    if (begin_program_faults(page_base_)) clock_.arm_in(timer_, model_.page_write_ns);
}

void FlashChip::on_timer() {
    if (step_ == Step::PageLoad) {
        begin_page_write();
        return;
    }
    if (step_ == Step::ProgramData) {  // 0xA0 with no byte after it
        step_ = Step::Idle;
        return;
    }
    finish();
}

void FlashChip::finish() {
    switch (work_) {
    case Work::ByteProgram: array_[work_start_] &= work_value_; break;
    case Work::PageWrite:
        // The page is erased and written in one cycle: bytes not loaded read 0xFF.
        for (std::uint32_t i = 0; i < model_.page_size; ++i) {
            std::uint8_t byte = page_loaded_[i] ? page_data_[i] : 0xFF;
            if (page_bad_ && i == page_first_) byte ^= 0x01;
            array_[page_base_ + i] = byte;
        }
        break;
    case Work::SectorErase:
    case Work::ChipErase:
        std::fill_n(array_.begin() + work_start_, work_length_, work_fails_ ? 0x00 : 0xFF);
        break;
    case Work::None: break;
    }
    work_ = Work::None;
    step_ = Step::Idle;
}

void FlashChip::reset() {
    clock_.disarm(timer_);
    work_ = Work::None;
    step_ = Step::Idle;
    id_mode_ = false;
}

}  // namespace sim

#include "sim/flash_chip.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kUnlockMask = 0x7FFF;  // the chips compare A14 to A0 only
constexpr std::uint32_t kUnlockAddress1 = 0x5555;
constexpr std::uint32_t kUnlockAddress2 = 0x2AAA;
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
        toggle_ ^= 0x40;
        return static_cast<std::uint8_t>(dq7_ | toggle_);
    }
    address &= mask_;
    if (id_mode_) {
        if (address == 0) return model_.manufacturer;
        if (address == 1) return model_.device;
        return 0x00;
    }
    if (faults_.flaky_read > 0) {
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
            if (!timer_.armed() && data == 0xF0) {
                reset();
                return;
            }
        }
        unexpected();
        return;
    }
    if (step_ == Step::PageLoad) {
        if ((address & ~(model_.page_size - 1)) == page_base_) {
            load_page_byte(address, data);
            return;
        }
        // A byte for another page ends the load; the chip is busy at once.
        begin_page_write();
        unexpected();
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
    if (data == 0xF0) {
        step_ = Step::Idle;
        id_mode_ = false;
        return;
    }
    switch (step_) {
    case Step::Idle:
        if (low == kUnlockAddress1 && data == 0xAA) step_ = Step::Unlocked;
        else unexpected();
        return;
    case Step::Unlocked:
        if (low == kUnlockAddress2 && data == 0x55) step_ = Step::Commanding;
        else unexpected();
        return;
    case Step::Commanding:
        if (low != kUnlockAddress1) break;
        switch (data) {
        case 0x90:
            id_mode_ = true;
            step_ = Step::Idle;
            return;
        case 0x80: step_ = Step::EraseSetUp; return;
        case 0xA0:
            step_ = Step::ProgramData;
            // A page-write part drops the command when no byte follows in time.
            if (model_.page_write) clock_.arm_in(timer_, model_.byte_load_ns);
            return;
        default: break;
        }
        break;
    case Step::EraseSetUp:
        if (low == kUnlockAddress1 && data == 0xAA) {
            step_ = Step::EraseUnlocked;
            return;
        }
        break;
    case Step::EraseUnlocked:
        if (low == kUnlockAddress2 && data == 0x55) {
            step_ = Step::EraseCommanding;
            return;
        }
        break;
    case Step::EraseCommanding:
        if (data == 0x10 && low == kUnlockAddress1) {
            ++counters_.chip_erases;
            begin_erase(Work::ChipErase, 0, model_.size, model_.chip_erase_ns);
            return;
        }
        if (data == 0x30 && sector_size(address) != 0) {
            ++counters_.sector_erases;
            begin_erase(Work::SectorErase, sector_start(address), sector_size(address), model_.sector_erase_ns);
            return;
        }
        break;
    case Step::ProgramData:
    case Step::PageLoad: break;
    }
    unexpected();
}

void FlashChip::unexpected() {
    ++counters_.unexpected_cycles;
    if (work_ == Work::None && step_ != Step::PageLoad) step_ = Step::Idle;
}

bool FlashChip::begin_program_faults() {
    if (faults_.stuck_busy > 0) {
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
    if (faults_.bad_write > 0 && block != spoilt_block_) {
        --faults_.bad_write;
        spoilt_block_ = block;
        work_value_ ^= 0x01;
    }
    dq7_ = static_cast<std::uint8_t>(~data & 0x80);
    if (begin_program_faults()) clock_.arm_in(timer_, model_.byte_program_ns);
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
    if (faults_.erase_fail > 0) {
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
    dq7_ = static_cast<std::uint8_t>(~data & 0x80);
    clock_.arm_in(timer_, model_.byte_load_ns);
}

void FlashChip::begin_page_write() {
    ++counters_.page_writes;
    step_ = Step::Idle;
    work_ = Work::PageWrite;
    work_start_ = page_base_;
    work_length_ = model_.page_size;
    page_bad_ = false;
    if (faults_.bad_write > 0) {
        --faults_.bad_write;
        page_bad_ = true;
    }
    clock_.disarm(timer_);
    if (begin_program_faults()) clock_.arm_in(timer_, model_.page_write_ns);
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

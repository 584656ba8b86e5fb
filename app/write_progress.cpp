#include "app/write_progress.h"

#include <algorithm>
#include <cmath>

#include "driver/driver.h"
#include "flash/flash.h"
#include "image/image.h"

namespace app {

namespace {

constexpr long kWindow = static_cast<long>(cdrw::kWindowSize);
constexpr int kWindows = static_cast<int>(cdrw::kImageSize / cdrw::kWindowSize);
constexpr long kImage = static_cast<long>(cdrw::kImageSize);

// Until this run has measured them, the times of a PC whose port access
// takes about 1 us (an ISA-era bus, as the simulated PC's): a byte that is
// byte-programmed, toggle-polled and read back; one that is page-written and
// read back; one read back alone; an erase of one window, or of a whole chip.
constexpr double kByteProgramSeconds = 95e-6;
constexpr double kPageWriteSeconds = 70e-6;
constexpr double kReadBackSeconds = 12e-6;
constexpr double kSectorEraseSeconds = 0.025;
constexpr double kChipEraseSeconds = 3.0;
// Measured rates count once this much has been done: a few write sectors
// say little, the runs of 0xFF in an image taking no programming.
constexpr long kMeasurable = 4096;

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

void WriteProgress::start() { *this = WriteProgress(); }

long WriteProgress::position() {
    bool staged = false;
    for (const cdrw::BYTE* buffer : cdrw::_ppbWBuf) staged = staged || buffer != nullptr;
    if (!staged || cdrw::_dISize == 0 || cdrw::dFLPos < cdrw::_dISize) return -1;
    return static_cast<long>(cdrw::dFLPos - cdrw::_dISize + cdrw::_bWBank * cdrw::kBankSize + cdrw::_wWIdx);
}

bool WriteProgress::console(std::string_view text, double now) {
    const int window = static_cast<int>(cdrw::_dStartAddr / cdrw::kWindowSize);
    if (contains(text, "\nErasing")) {  // "\rErasing.....100%" is its end
        phase_ = Phase::Erase;
        window_ = window;
        phase_start_ = now;
        printed_position_ = 0;
        return true;
    }
    if (contains(text, "Updating")) {
        if (phase_ == Phase::Erase) {
            erase_seconds_ += now - phase_start_;
            ++erases_;
        }
        phase_ = Phase::Program;
        window_ = window;
        phase_start_ = now;
    } else if (contains(text, "Ok!")) {  // "Bank%d Ok!"
        if (phase_ == Phase::Program) {
            program_seconds_ += now - phase_start_;
            program_bytes_ += kWindow;
        }
        phase_ = Phase::BankDone;
    } else if (contains(text, "Finished!")) {
        phase_ = Phase::Done;
    } else if (phase_ == Phase::Program) {
        if (long at = position(); at >= 0) {
            printed_position_ = at;
            printed_at_ = now;
        }
    }
    return false;
}

int WriteProgress::seconds_left(double now) const {
    const cdrw::strucManuInfo& row = cdrw::_rManuInfo[cdrw::_bFlashId];
    const bool page_write = cdrw::_eWrtMd == cdrw::WRT_ATMEL;
    const bool whole_chip = cdrw::on_whole_chip_erase_list(row.bManuId, row.bDevId) || row.dSize <= cdrw::kWindowSize;
    // Windows after the first are erased before they are written, unless
    // the chip was erased whole or is never erased.
    const bool erased_per_window = !page_write && !whole_chip;

    const long at = position();
    const bool reading_back = phase_ == Phase::Program && at >= 0 && at < printed_position_;
    double program_seconds = program_seconds_;
    long program_bytes = program_bytes_;
    if (phase_ == Phase::Program && !reading_back) {
        program_seconds += now - phase_start_;
        program_bytes += std::max(0L, at - window_ * kWindow);
    }
    const double prior = page_write ? kPageWriteSeconds : kByteProgramSeconds;
    const double program = program_bytes >= kMeasurable ? program_seconds / static_cast<double>(program_bytes) : prior;
    // The read-back goes as much faster than the priors as the programming did.
    const double read_back = kReadBackSeconds * std::clamp(program / prior, 0.25, 4.0);
    double erase = 0;
    if (erases_ > 0) {
        erase = erase_seconds_ / erases_;
    } else if (!page_write) {
        const double sectors = row.dSecSize != 0 ? std::max(1.0, static_cast<double>(kWindow) / row.dSecSize) : 1.0;
        erase = whole_chip ? kChipEraseSeconds : sectors * kSectorEraseSeconds;
    }

    // The windows from `first` on, each with its erase, then the read-back.
    auto from_window = [&](int first) {
        double seconds = 0;
        for (int window = first; window < kWindows; ++window)
            seconds += (erased_per_window && window > 0 ? erase : 0) + static_cast<double>(kWindow) * program;
        return seconds + static_cast<double>(kImage) * read_back;
    };

    double left = 0;
    switch (phase_) {
    case Phase::Before: left = erase + from_window(0); break;
    case Phase::Erase:
        left = std::max(0.0, erase - (now - phase_start_)) + static_cast<double>(kWindow) * program +
               from_window(window_ + 1);
        break;
    case Phase::Program:
        if (reading_back) {
            const double elapsed = now - printed_at_;
            const double rate = at >= kMeasurable ? elapsed / static_cast<double>(at) : read_back;
            left = static_cast<double>(kImage - at) * rate;
        } else {
            const long in_window = std::clamp(at - window_ * kWindow, 0L, kWindow);
            left = static_cast<double>(kWindow - in_window) * program + from_window(window_ + 1);
        }
        break;
    case Phase::BankDone: left = from_window(window_ + 1); break;
    case Phase::Done: left = 0; break;
    }
    return static_cast<int>(std::max(1.0, std::ceil(left)));
}

}  // namespace app

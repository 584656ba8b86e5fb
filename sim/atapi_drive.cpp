#include "sim/atapi_drive.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

// How long the drive takes for each piece of work.
constexpr std::uint64_t kResetNs = 2 * kNsPerMs;
constexpr std::uint64_t kTestUnitReadyNs = 50 * kNsPerUs;
constexpr std::uint64_t kSpinDownNs = 1 * kNsPerSecond;
constexpr std::uint64_t kOtherPacketNs = 50 * kNsPerUs;
constexpr std::uint64_t kBlockGapNs = 5 * kNsPerUs;
constexpr std::uint64_t kEnterNs = 200 * kNsPerMs;
constexpr std::uint64_t kRestartNs = 500 * kNsPerMs;
constexpr std::uint64_t kStepNs = 4 * kNsPerUs;  // the loader handling one step

constexpr std::uint8_t kPacketStatus = 0x58;  // DRDY DSC DRQ
constexpr std::uint8_t kAbortError = 0x04;    // ABRT
constexpr std::uint8_t kNotReadyError = 0x20;          // sense key NOT READY
constexpr std::uint8_t kIllegalRequestError = 0x54;    // sense key ILLEGAL REQUEST, ABRT

// Interrupt reason (Sector Count) values: CoD in bit 0, IO in bit 1.
constexpr std::uint8_t kReasonPacket = 0x01;
constexpr std::uint8_t kReasonData = 0x02;
constexpr std::uint8_t kReasonStatus = 0x03;

constexpr std::uint8_t kEnterKey = 0x2A;       // Sector Number with command 0x80
constexpr std::uint8_t kLeaveCount = 0x88;     // Sector Count with command 0x81
constexpr std::uint8_t kLeaveFeatures = 0x03;  // Features with command 0x81

void put_text(std::vector<std::uint8_t>& data, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width && at + i < data.size(); ++i)
        data[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

}  // namespace

AtapiDrive::AtapiDrive(const DriveConfig& config, Clock& clock, std::unique_ptr<FlashChip> chip)
    : IdeDevice(Model::AtapiDrive),
      clock_(clock),
      type_(config.type),
      packet_irq_(config.packet_drq == PacketDrq::Interrupt),
      packet_latency_ns_(config.packet_latency_us.value_or(packet_drq_limit_us(config.packet_drq)) * kNsPerUs),
      inquiry_delay_ns_(config.inquiry_delay_us * kNsPerUs),
      irq_wired_(config.irq_wired),
      window_never_ready_(config.faults.window_never_ready),
      ignore_leave_(config.faults.ignore_leave),
      oversize_block_(config.faults.oversize_block),
      chip_(type_ == DriveType::Cdrw ? std::move(chip) : nullptr),
      chip_row_(chip_ ? config.chip : -1),
      timer_([this] { on_timer(); }) {
    // The INQUIRY reply, as long as the drive sends it.
    inquiry_.assign(static_cast<std::size_t>(std::clamp(config.inquiry_length, 0, 0xFFFF)), 0);
    const std::uint8_t head[] = {0x05, 0x80, 0x00, 0x21,
                                 static_cast<std::uint8_t>(std::clamp(config.inquiry_length - 5, 0, 0xFF))};
    for (std::size_t i = 0; i < sizeof head && i < inquiry_.size(); ++i) inquiry_[i] = head[i];
    put_text(inquiry_, 8, 8, config.vendor);
    put_text(inquiry_, 16, 16, config.product);
    put_text(inquiry_, 32, 4, config.revision);
    signature();  // as after power-on
}

AtapiDrive::~AtapiDrive() { clock_.disarm(timer_); }

std::uint8_t AtapiDrive::ready_status() const {
    if (!in_upgrade_) return 0x50;
    return window_never_ready_ ? 0x50 : 0x70;
}

void AtapiDrive::signature() {
    sector_count_ = 0x01;
    sector_number_ = 0x01;
    cylinder_low_ = 0x14;
    cylinder_high_ = 0xEB;
    error_ = 0x01;
    status_ = in_upgrade_ ? ready_status() : 0x00;
}

// --- Registers ---------------------------------------------------------------

std::uint16_t AtapiDrive::read_data() {
    if (phase_ != Phase::DataIn || words_read_ >= block_words_) return 0x0000;
    std::size_t at = reply_at_ + 2 * words_read_;
    auto word = static_cast<std::uint16_t>(reply_[at] | (reply_[at + 1] << 8));
    if (++words_read_ == block_words_) block_done();
    return word;
}

void AtapiDrive::write_data(std::uint16_t value) {
    if (phase_ != Phase::PacketWanted) return;
    packet_[static_cast<std::size_t>(2 * packet_words_)] = static_cast<std::uint8_t>(value);
    packet_[static_cast<std::size_t>(2 * packet_words_ + 1)] = static_cast<std::uint8_t>(value >> 8);
    if (++packet_words_ == 6) execute_packet();
}

// --- Commands ----------------------------------------------------------------

void AtapiDrive::command(std::uint8_t value) {
    if (value == 0x08) {
        device_reset();
        return;
    }
    if (phase_ != Phase::Idle) return;  // busy: only a reset gets through
    bool upgradable = type_ == DriveType::Cdrw;
    switch (value) {
    case 0xA0: begin_packet(); return;
    case 0x80:
        if (upgradable && sector_number_ == kEnterKey) enter_upgrade_mode();
        else abort_command();
        return;
    case 0x81:
        if (upgradable && sector_count_ == kLeaveCount && features_ == kLeaveFeatures) leave_upgrade_mode();
        else abort_command();
        return;
    default: abort_command(); return;
    }
}

void AtapiDrive::schedule(Phase phase, std::uint64_t after_ns) {
    phase_ = phase;
    clock_.arm_in(timer_, after_ns);
}

void AtapiDrive::on_timer() {
    switch (phase_) {
    case Phase::Resetting:
    case Phase::Restarting:
        phase_ = Phase::Idle;
        signature();
        return;
    case Phase::PacketAccept:
        phase_ = Phase::PacketWanted;
        packet_words_ = 0;
        sector_count_ = kReasonPacket;
        status_ = kPacketStatus;
        if (packet_irq_) raise_irq();
        return;
    case Phase::Executing: present_next(); return;
    case Phase::Entering:
        phase_ = Phase::Idle;
        in_upgrade_ = true;
        ++entries_;
        window_ = Window::None;
        status_ = ready_status();
        return;
    case Phase::Idle:
    case Phase::PacketWanted:
    case Phase::DataIn: return;
    }
}

void AtapiDrive::device_reset() {
    clock_.disarm(timer_);
    clear_irq();
    window_ = Window::None;
    step_until_ = 0;
    status_ = ide::kBsy;
    schedule(Phase::Resetting, kResetNs);
}

void AtapiDrive::abort_command() {
    error_ = kAbortError;
    status_ = static_cast<std::uint8_t>((in_upgrade_ ? ready_status() : 0x40) | ide::kErr);
    raise_irq();
}

void AtapiDrive::begin_packet() {
    window_ = Window::None;
    limit_ = static_cast<std::uint32_t>(cylinder_high_ << 8 | cylinder_low_);
    if (limit_ == 0) limit_ = 0xFFFE;
    status_ = ide::kBsy;
    schedule(Phase::PacketAccept, packet_latency_ns_);
}

void AtapiDrive::execute_packet() {
    reply_ = nullptr;
    reply_length_ = 0;
    reply_at_ = 0;
    check_condition_ = false;
    std::uint64_t time_ns = kOtherPacketNs;
    switch (packet_[0]) {
    case 0x12:  // INQUIRY: this drive sends its whole reply, whatever the allocation length
        reply_ = inquiry_.data();
        reply_length_ = inquiry_.size();
        time_ns = inquiry_delay_ns_;
        break;
    case 0x00:  // TEST UNIT READY: there is no medium
        check_condition_ = true;
        sense_error_ = kNotReadyError;
        time_ns = kTestUnitReadyNs;
        break;
    case 0x1B:  // START STOP UNIT
        time_ns = kSpinDownNs;
        break;
    default:
        check_condition_ = true;
        sense_error_ = kIllegalRequestError;
        break;
    }
    status_ = ide::kBsy;
    schedule(Phase::Executing, time_ns);
}

void AtapiDrive::present_next() {
    if (reply_at_ < reply_length_) {
        std::size_t left = reply_length_ - reply_at_;
        block_bytes_ = oversize_block_ ? left : std::min<std::size_t>(left, limit_);
        block_words_ = block_bytes_ / 2;  // the host reads n/2 words: an odd last byte is lost
        words_read_ = 0;
        sector_count_ = kReasonData;
        cylinder_low_ = static_cast<std::uint8_t>(block_bytes_);
        cylinder_high_ = static_cast<std::uint8_t>(block_bytes_ >> 8);
        status_ = kPacketStatus;
        phase_ = Phase::DataIn;
        raise_irq();
        return;
    }
    phase_ = Phase::Idle;
    sector_count_ = kReasonStatus;
    std::uint8_t ready = in_upgrade_ ? ready_status() : 0x50;
    if (check_condition_) {
        error_ = sense_error_;
        status_ = static_cast<std::uint8_t>(ready | ide::kErr);
    } else {
        error_ = 0x00;
        status_ = ready;
    }
    raise_irq();
}

void AtapiDrive::block_done() {
    reply_at_ += block_bytes_;
    status_ = ide::kBsy;
    schedule(Phase::Executing, kBlockGapNs);
}

void AtapiDrive::enter_upgrade_mode() {
    status_ = ide::kBsy;
    schedule(Phase::Entering, kEnterNs);
}

void AtapiDrive::leave_upgrade_mode() {
    if (ignore_leave_) return;
    if (in_upgrade_) ++leaves_;
    in_upgrade_ = false;
    window_ = Window::None;
    step_until_ = 0;
    if (chip_) chip_->reset();
    status_ = ide::kBsy;
    schedule(Phase::Restarting, kRestartNs);
}

// --- The flash byte window ---------------------------------------------------

void AtapiDrive::window_write(int reg, std::uint8_t value) {
    switch (reg) {
    case ide::kSectorCount: window_step(value); return;
    case ide::kCylinderHigh:
        if (window_ == Window::AddressCode) window_ = Window::AddressHigh;
        else if (window_ == Window::AddressHigh) window_fault();
        return;
    case ide::kCylinderLow:
        if (window_ == Window::AddressHigh) {
            latched_ = static_cast<std::uint32_t>((features_ & 0x03) << 17 | address_a16_ << 16 |
                                                  cylinder_high_ << 8 | cylinder_low_);
            window_ = Window::Latched;
            status_ = ready_status();
            step_until_ = clock_.now() + kStepNs;
        } else if (window_ == Window::AddressCode) {
            window_fault();
        }
        return;
    default: return;  // Features and Sector Number are only read by the steps
    }
}

void AtapiDrive::window_step(std::uint8_t value) {
    // The leave command's Sector Count is not a step.
    if (value == kLeaveCount && window_ != Window::Strobe) return;
    std::uint8_t code = value & 0x7F;
    std::uint8_t a16 = value >> 7;
    if (code == 0x15) {
        if (window_ != Window::None && window_ != Window::Latched) ++unexpected_window_;
        address_a16_ = a16;
        window_ = Window::AddressCode;
        return;
    }
    bool latched = window_ == Window::Latched || window_ == Window::Strobe || window_ == Window::Write40 ||
                   window_ == Window::Write42;
    if (!latched || a16 != ((latched_ >> 16) & 1)) {
        window_fault();
        return;
    }
    switch (code) {
    case 0x20:
        if (window_ != Window::Latched) break;
        window_ = Window::Strobe;
        return;
    case 0x08:
        if (window_ != Window::Strobe) break;
        sector_number_ = chip_->read(latched_);
        window_ = Window::Latched;
        return;
    case 0x40:
        if (window_ != Window::Strobe) break;
        window_ = Window::Write40;
        return;
    case 0x42:
        if (window_ != Window::Write40) break;
        window_ = Window::Write42;
        return;
    case 0x01:
        if (window_ != Window::Write42) break;
        chip_->write(latched_, sector_number_);
        window_ = Window::Latched;
        return;
    default: break;
    }
    window_fault();
}

// A cycle out of order: ignored. A strobe in progress is dropped, but the
// latched address stays; an address phase in progress is dropped.
void AtapiDrive::window_fault() {
    ++unexpected_window_;
    bool latched = window_ == Window::Latched || window_ == Window::Strobe || window_ == Window::Write40 ||
                   window_ == Window::Write42;
    window_ = latched ? Window::Latched : Window::None;
}

// --- Interrupts --------------------------------------------------------------

void AtapiDrive::raise_irq() {
    ++interrupt_requests_;
    if (irq_pending_) return;
    irq_pending_ = true;
    if (irq_wired_) irq_changed();
}

void AtapiDrive::clear_irq() {
    if (!irq_pending_) return;
    irq_pending_ = false;
    if (irq_wired_) irq_changed();
}

}  // namespace sim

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

// Status values.
constexpr std::uint8_t kSignatureStatus = 0x00;  // after a reset: a packet device shows no DRDY
constexpr std::uint8_t kPacketStatus = ide::kDrdy | ide::kDsc | ide::kDrq;    // 0x58
constexpr std::uint8_t kAbortStatus = ide::kDrdy | ide::kErr;                 // 0x41

// Error register values.
constexpr std::uint8_t kDiagnosticPassed = 0x01;  // after a reset: device 0 passed
constexpr std::uint8_t kNoError = 0x00;
constexpr std::uint8_t kAbortError = 0x04;             // ABRT
constexpr std::uint8_t kNotReadyError = 0x20;          // sense key NOT READY
constexpr std::uint8_t kIllegalRequestError = 0x54;    // sense key ILLEGAL REQUEST, ABRT

// The packet-device signature in the task file after a reset.
constexpr std::uint8_t kSignatureCount = 0x01;
constexpr std::uint8_t kSignatureNumber = 0x01;
constexpr std::uint8_t kSignatureLow = 0x14;
constexpr std::uint8_t kSignatureHigh = 0xEB;

// Packet command operation codes.
constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpStartStopUnit = 0x1B;
constexpr int kPacketWords = 6;  // a command packet of 12 bytes

// The largest byte count a drive sends in one block, taken for a limit of 0.
constexpr std::uint32_t kLargestByteCount = 0xFFFE;

// The INQUIRY reply: a fixed head, then space-padded text fields.
constexpr std::uint8_t kInquiryDeviceType = 0x05;    // byte 0: CD/DVD device
constexpr std::uint8_t kInquiryRemovable = 0x80;     // byte 1: RMB, removable medium
constexpr std::uint8_t kInquiryVersion = 0x00;       // byte 2: no standard claimed
constexpr std::uint8_t kInquiryFormat = 0x21;        // byte 3: ATAPI version 2, response data format 1
constexpr int kInquiryHeadLength = 5;                // byte 4 counts the bytes after it
constexpr std::size_t kInquiryVendorAt = 8, kInquiryVendorWidth = 8;
constexpr std::size_t kInquiryProductAt = 16, kInquiryProductWidth = 16;
constexpr std::size_t kInquiryRevisionAt = 32, kInquiryRevisionWidth = 4;

// Interrupt reason (Sector Count) values: CoD in bit 0, IO in bit 1.
constexpr std::uint8_t kReasonPacket = 0x01;
constexpr std::uint8_t kReasonData = 0x02;
constexpr std::uint8_t kReasonStatus = 0x03;

constexpr std::uint8_t kEnterKey = 0x2A;       // Sector Number with the enter command
constexpr std::uint8_t kLeaveFeatures = 0x03;  // Features with the leave command; Sector Count is window::kLeaveCount

void put_text(std::vector<std::uint8_t>& data, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width && at + i < data.size(); ++i)
        data[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

}  // namespace

AtapiDrive::AtapiDrive(const DriveConfig& config, Clock& clock, std::unique_ptr<FlashChip> chip)
    : clock_(clock),
      type_(config.type),
      packet_irq_(config.packet_drq == PacketDrq::Interrupt),
      packet_latency_ns_(config.packet_latency_us.value_or(packet_drq_limit_us(config.packet_drq)) * kNsPerUs),
      inquiry_delay_ns_(config.inquiry_delay_us * kNsPerUs),
      irq_wired_(config.irq_wired),
      settle_ns_(config.status_settle_ns),
      chip_(type_ == DriveType::Cdrw ? std::move(chip) : nullptr),
      chip_row_(chip_ ? config.chip : -1),
      timer_([this] { on_timer(); }),
      faults_(config.faults) {
    // The INQUIRY reply, as long as the drive sends it.
    inquiry_.assign(static_cast<std::size_t>(std::clamp(config.inquiry_length, 0, 0xFFFF)), 0);
    const std::uint8_t head[kInquiryHeadLength] = {
        kInquiryDeviceType, kInquiryRemovable, kInquiryVersion, kInquiryFormat,
        static_cast<std::uint8_t>(std::clamp(config.inquiry_length - kInquiryHeadLength, 0, 0xFF))};
    for (std::size_t i = 0; i < sizeof head && i < inquiry_.size(); ++i) inquiry_[i] = head[i];
    put_text(inquiry_, kInquiryVendorAt, kInquiryVendorWidth, config.vendor);
    put_text(inquiry_, kInquiryProductAt, kInquiryProductWidth, config.product);
    put_text(inquiry_, kInquiryRevisionAt, kInquiryRevisionWidth, config.revision);
    signature();  // as after power-on
}

AtapiDrive::~AtapiDrive() { clock_.disarm(timer_); }

void AtapiDrive::signature() {
    sector_count_ = kSignatureCount;
    sector_number_ = kSignatureNumber;
    cylinder_low_ = kSignatureLow;
    cylinder_high_ = kSignatureHigh;
    error_ = kDiagnosticPassed;
    status_ = in_upgrade_ ? ready_status() : kSignatureStatus;
    window_.loaded(sector_number_);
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
    if (++packet_words_ == kPacketWords) execute_packet();
}

// --- Commands ----------------------------------------------------------------

void AtapiDrive::command(std::uint8_t value) {
    const std::uint8_t shown = status_now();
    if (take_command(value)) settle_from(shown);
}

bool AtapiDrive::take_command(std::uint8_t value) {
    if (value == ide::kCmdDeviceReset) {
        device_reset();
        return true;
    }
    if (phase_ != Phase::Idle) return false;  // busy: only a reset gets through
    bool upgradable = type_ == DriveType::Cdrw;
    switch (value) {
    case ide::kCmdPacket: begin_packet(); return true;
    case ide::kCmdEnterUpgrade:
        if (upgradable && sector_number_ == kEnterKey) enter_upgrade_mode();
        else abort_command();
        return true;
    case ide::kCmdLeaveUpgrade:
        if (upgradable && sector_count_ == window::kLeaveCount && features_ == kLeaveFeatures) leave_upgrade_mode();
        else abort_command();
        return true;
    default: abort_command(); return true;
    }
}

void AtapiDrive::schedule(Phase phase, std::uint64_t after_ns) {
    set_phase(phase);
    clock_.arm_in(timer_, after_ns);
}

void AtapiDrive::on_timer() {
    settle_until_ = 0;  // the drive's own step shows at once, with its interrupt
    switch (phase_) {
    case Phase::Resetting:
    case Phase::Restarting:
        set_phase(Phase::Idle);
        signature();
        return;
    case Phase::PacketAccept:
        set_phase(Phase::PacketWanted);
        packet_words_ = 0;
        sector_count_ = kReasonPacket;
        status_ = kPacketStatus;
        if (packet_irq_) raise_irq();
        return;
    case Phase::Executing: present_next(); return;
    case Phase::Entering:
        set_phase(Phase::Idle);
        set_upgrade_mode(true);
        ++entries_;
        window_.forget();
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
    window_.forget();
    step_until_ = 0;
    status_ = ide::kBsy;
    schedule(Phase::Resetting, kResetNs);
}

void AtapiDrive::abort_command() {
    error_ = kAbortError;
    status_ = in_upgrade_ ? static_cast<std::uint8_t>(ready_status() | ide::kErr) : kAbortStatus;
    raise_irq();
}

void AtapiDrive::begin_packet() {
    window_.forget();
    limit_ = static_cast<std::uint32_t>(cylinder_high_ << 8 | cylinder_low_);
    if (limit_ == 0) limit_ = kLargestByteCount;
    status_ = ide::kBsy;
    schedule(Phase::PacketAccept, packet_latency_ns_);
}

void AtapiDrive::execute_packet() {
    settle_from(status_now());  // the last word of the packet
    reply_ = nullptr;
    reply_length_ = 0;
    reply_at_ = 0;
    check_condition_ = false;
    std::uint64_t time_ns = kOtherPacketNs;
    switch (packet_[0]) {
    case kOpInquiry:  // this drive sends its whole reply, whatever the allocation length
        reply_ = inquiry_.data();
        reply_length_ = inquiry_.size();
        time_ns = inquiry_delay_ns_;
        break;
    case kOpTestUnitReady:  // there is no medium
        check_condition_ = true;
        sense_error_ = kNotReadyError;
        time_ns = kTestUnitReadyNs;
        break;
    case kOpStartStopUnit:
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
        block_bytes_ = faults_.oversize_block ? left : block_within_limit(left);
        block_words_ = block_bytes_ / 2;  // the host reads n/2 words: an odd last byte is lost
        words_read_ = 0;
        sector_count_ = kReasonData;
        cylinder_low_ = static_cast<std::uint8_t>(block_bytes_);
        cylinder_high_ = static_cast<std::uint8_t>(block_bytes_ >> 8);
        status_ = kPacketStatus;
        set_phase(Phase::DataIn);
        raise_irq();
        return;
    }
    set_phase(Phase::Idle);
    sector_count_ = kReasonStatus;
    std::uint8_t ready = ready_status();
    if (check_condition_) {
        error_ = sense_error_;
        status_ = static_cast<std::uint8_t>(ready | ide::kErr);
    } else {
        error_ = kNoError;
        status_ = ready;
    }
    raise_irq();
}

// A block cut at the limit holds whole words: an odd limit counts as the even
// number below it, as real drives and QEMU take it. The last block of a reply
// may still be odd, and a limit of 1 has no even number to go to.
std::size_t AtapiDrive::block_within_limit(std::size_t left) const {
    if (left <= limit_) return left;
    return limit_ > 1 ? limit_ & ~std::size_t{1} : limit_;
}

void AtapiDrive::block_done() {
    settle_from(status_now());  // the block's last word, or its byte count when it has none
    reply_at_ += block_bytes_;
    status_ = ide::kBsy;
    schedule(Phase::Executing, kBlockGapNs);
}

void AtapiDrive::enter_upgrade_mode() {
    status_ = ide::kBsy;
    schedule(Phase::Entering, kEnterNs);
}

void AtapiDrive::leave_upgrade_mode() {
    if (faults_.ignore_leave) return;
    if (in_upgrade_) ++leaves_;
    set_upgrade_mode(false);
    window_.forget();
    step_until_ = 0;
    if (chip_) chip_->reset();
    status_ = ide::kBsy;
    schedule(Phase::Restarting, kRestartNs);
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

#include "image/release.h"

#include <algorithm>
#include <cstring>

namespace cdrw::release {

namespace {

constexpr char kHeaderText[] = "VORN CD-RW UPGRADE";
constexpr std::uint8_t kTrailer[6] = {'A', 'Q', 'A', 'Q', 'A', 0};
constexpr std::size_t kTrailerText = 5;  // "AQAQA"; the zero byte behind ends it
constexpr std::size_t kBank1Padding = 16;

std::array<std::uint8_t, kHeaderSize> header() {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    std::memcpy(bytes.data(), kHeaderText, std::strlen(kHeaderText));
    return bytes;
}

// The offset of the first "AQAQA" the updater's scan would find before the
// trailer behind the payload (alone, or running into the trailer), or -1.
long early_trailer(std::span<const std::uint8_t> payload) {
    auto byte_at = [payload](std::size_t i) { return i < kPayloadSize ? payload[i] : kTrailer[i - kPayloadSize]; };
    for (std::size_t i = 0; i < kPayloadSize; ++i) {
        std::size_t k = 0;
        while (k < kTrailerText && byte_at(i + k) == kTrailer[k]) ++k;
        if (k == kTrailerText) return static_cast<long>(i);
    }
    return -1;
}

std::string bank_name(int bank) { return "bank " + std::to_string(bank); }

}  // namespace

std::string prefix_problem(std::span<const std::uint8_t> prefix) {
    if (prefix.size() != kPrefixSize)
        return "the revision prefix is " + std::to_string(prefix.size()) + " characters; it must be exactly 9";
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] < 0x20 || prefix[i] > 0x7E)
            return "the revision prefix holds a byte that is not a printable character at offset " + std::to_string(i);
    return {};
}

std::string firmware_problem(std::span<const std::uint8_t> firmware) {
    if (firmware.size() != kFirmwareSize)
        return "the firmware is " + std::to_string(firmware.size()) + " bytes; a release must be exactly 262144";
    for (int bank = 1; bank <= 8; ++bank) {
        std::size_t start = static_cast<std::size_t>(bank - 1) * kPayloadSize;
        long at = early_trailer(firmware.subspan(start, kPayloadSize));
        if (at >= 0)
            return bank_name(bank) + " holds the trailer text \"AQAQA\" at payload offset " + std::to_string(at) +
                   " (firmware offset " + std::to_string(start + static_cast<std::size_t>(at)) + ")";
    }
    return {};
}

std::string release_problem(std::span<const std::uint8_t> release) {
    if (release.size() != kFileSize)
        return "the file is " + std::to_string(release.size()) + " bytes; a release file is exactly " +
               std::to_string(kFileSize);
    if (std::string problem = prefix_problem(release.first(kPrefixSize)); !problem.empty()) return problem;
    const auto expected_header = header();
    for (int bank = 1; bank <= 8; ++bank) {
        std::size_t head = payload_offset(bank) - kHeaderSize;
        if (!std::equal(expected_header.begin(), expected_header.end(), release.begin() + static_cast<long>(head)))
            return bank_name(bank) + ": the header field at file offset " + std::to_string(head) +
                   " is not \"VORN CD-RW UPGRADE\" with 12 zero bytes";
        std::size_t tail = payload_offset(bank) + kPayloadSize;
        if (!std::equal(std::begin(kTrailer), std::end(kTrailer), release.begin() + static_cast<long>(tail)))
            return bank_name(bank) + ": the trailer at file offset " + std::to_string(tail) + " is not \"AQAQA\" and a zero byte";
        if (bank == 1) {
            auto padding = release.subspan(tail + sizeof kTrailer, kBank1Padding);
            if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; }))
                return "bank 1: the 16 bytes behind the trailer are not all zero";
        }
    }
    return firmware_problem(firmware_of(release));
}

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> firmware, const std::string& prefix, std::string& problem) {
    std::span<const std::uint8_t> prefix_bytes(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size());
    problem = firmware_problem(firmware);
    if (problem.empty()) problem = prefix_problem(prefix_bytes);
    if (!problem.empty()) return {};
    std::vector<std::uint8_t> out;
    out.reserve(kFileSize);
    const auto head = header();
    for (int bank = 1; bank <= 8; ++bank) {
        if (bank == 1) out.insert(out.end(), prefix_bytes.begin(), prefix_bytes.end());
        out.insert(out.end(), head.begin(), head.end());
        auto payload = firmware.subspan(static_cast<std::size_t>(bank - 1) * kPayloadSize, kPayloadSize);
        out.insert(out.end(), payload.begin(), payload.end());
        out.insert(out.end(), std::begin(kTrailer), std::end(kTrailer));
        if (bank == 1) out.insert(out.end(), kBank1Padding, 0);
    }
    return out;
}

std::vector<std::uint8_t> firmware_of(std::span<const std::uint8_t> release) {
    std::vector<std::uint8_t> firmware;
    firmware.reserve(kFirmwareSize);
    for (int bank = 1; bank <= 8; ++bank) {
        auto payload = release.subspan(payload_offset(bank), kPayloadSize);
        firmware.insert(firmware.end(), payload.begin(), payload.end());
    }
    return firmware;
}

}  // namespace cdrw::release

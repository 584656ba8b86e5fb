/*
 * Packs a 262144-byte firmware into a release file, checks such files and takes the firmware out
 * again. A release is eight framed banks followed by a digest field of a tag and a SHA-256. The
 * checks build on each other: release_problem runs banks_problem, which ends in firmware_problem
 * on the extracted payloads. Each of them returns an empty string for good input and otherwise a
 * message on the first problem it meets. The layout written by pack and seal must stay in step
 * with the offsets the checks use.
 */
#include "image/release.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cdrw::release {

namespace {

constexpr char kHeaderText[] = "VORN CD-RW UPGRADE";
constexpr std::uint8_t kTrailer[6] = {'A', 'Q', 'A', 'Q', 'A', 0};
constexpr std::size_t kTrailerText = 5;  // "AQAQA"; the zero byte behind ends it
constexpr std::size_t kBank1Padding = 16;

std::array<std::uint8_t, kHeaderSize> header() {
    // Value-initialised, so the 12 bytes behind the 18 characters of text are zero.
    std::array<std::uint8_t, kHeaderSize> bytes{};
    std::memcpy(bytes.data(), kHeaderText, std::strlen(kHeaderText));
    return bytes;
}

// The offset of the first "AQAQA" the updater's scan would find before the
// trailer behind the payload (alone, or running into the trailer), or -1.
long early_trailer(std::span<const std::uint8_t> payload) {
    // Reads on into the trailer, because the scan does not know where the payload ends. A payload
    // ending in "AQ" followed by "AQAQA" matches at 32766, two bytes early, and would be measured
    // too short. The furthest read is trailer byte 3, from i = 32767 and k = 4.
    auto byte_at = [payload](std::size_t i) { return i < kPayloadSize ? payload[i] : kTrailer[i - kPayloadSize]; };
    for (std::size_t i = 0; i < kPayloadSize; ++i) {
        std::size_t k = 0;
        while (k < kTrailerText && byte_at(i + k) == kTrailer[k]) ++k;
        if (k == kTrailerText) return static_cast<long>(i);
    }
    return -1;
}

std::string bank_name(int bank) { return "bank " + std::to_string(bank); }

std::string hex_offset(std::size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%05zX", value);
    return text;
}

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
    // The size has to be settled first: the subspan calls below have undefined behaviour on a
    // shorter input.
    if (firmware.size() != kFirmwareSize)
        return "the firmware is " + std::to_string(firmware.size()) + " bytes; a release must be exactly 262144";
    for (int bank = 1; bank <= 8; ++bank) {
        std::size_t start = static_cast<std::size_t>(bank - 1) * kPayloadSize;
        // Banks are tested one by one because each gets its own trailer when packed. "AQA" at the
        // end of one bank and "QA" at the start of the next is therefore accepted.
        long at = early_trailer(firmware.subspan(start, kPayloadSize));
        if (at >= 0)
            return bank_name(bank) + " holds the trailer text \"AQAQA\" at payload offset " + std::to_string(at) +
                   " (firmware offset " + std::to_string(start + static_cast<std::size_t>(at)) + "; " +
                   flash_place(bank) + ")";
    }
    return {};
}

// Needs at least the eight banks and ignores what lies behind them, so release_problem can pass a
// file with its digest field still on.
std::string banks_problem(std::span<const std::uint8_t> banks) {
    if (banks.size() < kBanksSize)
        return "the file is " + std::to_string(banks.size()) + " bytes; a release file is exactly " +
               std::to_string(kFileSize);
    if (std::string problem = prefix_problem(banks.first(kPrefixSize)); !problem.empty()) return problem;
    const auto expected_header = header();
    for (int bank = 1; bank <= 8; ++bank) {
        // Bank 1 has the 9-byte prefix in front, so its header is at 39 - 30 = 9; the header of
        // bank 2 is at 32829, where bank 1 ends.
        std::size_t head = payload_offset(bank) - kHeaderSize;
        if (!std::equal(expected_header.begin(), expected_header.end(), banks.begin() + static_cast<long>(head)))
            return bank_name(bank) + ": the header field at file offset " + std::to_string(head) +
                   " is not \"VORN CD-RW UPGRADE\" with 12 zero bytes (" + flash_place(bank) + ")";
        // For bank 1 this is 39 + 32768 = 32807; 6 trailer bytes and 16 of padding then lead to
        // 32829, the start of bank 2.
        std::size_t tail = payload_offset(bank) + kPayloadSize;
        if (!std::equal(std::begin(kTrailer), std::end(kTrailer), banks.begin() + static_cast<long>(tail)))
            return bank_name(bank) + ": the trailer at file offset " + std::to_string(tail) +
                   " is not \"AQAQA\" and a zero byte (" + flash_place(bank) + ")";
        if (bank == 1) {
            auto padding = banks.subspan(tail + sizeof kTrailer, kBank1Padding);
            if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; }))
                return "bank 1: the 16 bytes behind the trailer are not all zero";
        }
    }
    // The framing is known to be right here, so the payloads can be cut out and searched for an
    // early trailer.
    return firmware_problem(firmware_of(banks));
}

std::string release_problem(std::span<const std::uint8_t> release) {
    const std::string size = "the file is " + std::to_string(release.size()) + " bytes";
    if (release.size() < kBanksSize || release.size() > kFileSize)
        return size + "; a release file is exactly " + std::to_string(kFileSize) + " (the eight banks, " +
               std::to_string(kBanksSize) + " bytes, and the " + std::to_string(kFileSize - kBanksSize) +
               "-byte digest field)";
    // Damage in the banks is reported before a missing or short digest field, since it names the
    // bank and the flash range concerned.
    if (std::string problem = banks_problem(release); !problem.empty()) return problem;
    if (release.size() == kBanksSize)
        return size + ": the eight banks with no digest field behind them (as an older fwpack packed a release), "
                      "so nothing shows that they are the bytes that were packed";
    if (release.size() < kFileSize)
        return size + ": the digest field behind the banks is cut short (it holds " +
               std::to_string(release.size() - kBanksSize) + " of its " + std::to_string(kFileSize - kBanksSize) +
               " bytes)";
    if (!std::equal(kDigestTag, kDigestTag + kDigestTagSize, release.begin() + static_cast<long>(kBanksSize)))
        return "the digest field at file offset " + std::to_string(kBanksSize) + " does not begin with \"" +
               kDigestTag + "\"";
    const Sha256 stored = [&] {
        Sha256 bytes{};
        std::copy_n(release.begin() + static_cast<long>(kDigestOffset), kDigestSize, bytes.begin());
        return bytes;
    }();
    // The digest covers the tag as well as the banks, just as seal computes it.
    if (sha256(release.first(kDigestOffset)) != stored)
        return "the SHA-256 stored at file offset " + std::to_string(kDigestOffset) + " is not that of the " +
               std::to_string(kDigestOffset) + " bytes before it: the file was changed after it was packed";
    return {};
}

// On refusal the result is empty and problem says why; on success problem is empty. Firmware
// problems take precedence over prefix problems.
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
    seal(out);
    return out;
}

void seal(std::vector<std::uint8_t>& release) {
    // Cuts off an existing digest field, so a file whose banks were edited can be sealed again; a
    // shorter input is filled up with zeros.
    release.resize(kBanksSize);
    release.insert(release.end(), kDigestTag, kDigestTag + kDigestTagSize);
    // Taken after the tag is appended and before the digest itself is, which is the range
    // release_problem hashes.
    const Sha256 digest = sha256(release);
    release.insert(release.end(), digest.begin(), digest.end());
}

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 digest{};
    unsigned int length = 0;
    // Fails only with a broken OpenSSL; the digest is all zero then.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kDigestSize)
        digest.fill(0);
    return digest;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

// Needs a prefix of at least 6 bytes; the index is not checked. With offsets 3, 0 and 5,
// "abcdefghi" gives "DA*F".
std::string revision_pattern(std::span<const std::uint8_t> prefix) {
    auto at = [prefix](int offset) {
        std::uint8_t c = prefix[static_cast<std::size_t>(offset)];
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    };
    return {at(kPatternOffsets[0]), at(kPatternOffsets[1]), '*', at(kPatternOffsets[2])};
}

std::string flash_place(int bank) {
    const std::size_t start = static_cast<std::size_t>(bank - 1) * kPayloadSize;
    // Two banks share a window: bank 5 starts at 0x20000 and falls in window (5 - 1) / 2 = 2, so
    // its text names "Bank2 Ok!".
    const int window = (bank - 1) / 2;
    return "flash " + hex_offset(start) + " to " + hex_offset(start + kPayloadSize - 1) +
           (window < 3 ? ", the window the screen ends with \"Bank" + std::to_string(window) + " Ok!\""
                       : ", the last window, which the screen ends with \"Finished!\"");
}

// Checks nothing itself: the caller must make sure that the input holds all eight banks. Prefix,
// headers, trailers, padding and digest field are left out.
std::vector<std::uint8_t> firmware_of(std::span<const std::uint8_t> release) {
    std::vector<std::uint8_t> firmware;
    firmware.reserve(kFirmwareSize);
    for (int bank = 1; bank <= 8; ++bank) {
        auto payload = release.subspan(payload_offset(bank), kPayloadSize);
        firmware.insert(firmware.end(), payload.begin(), payload.end());
    }
    return firmware;
}

std::vector<std::uint8_t> firmware_in(std::span<const std::uint8_t> file, std::string& problem) {
    // A bare firmware is told by its size alone, which is smaller than the eight framed banks. It
    // is returned without the trailer search, and problem is not touched, so a caller that judges
    // success by problem must pass it in empty.
    if (file.size() == kFirmwareSize) return std::vector<std::uint8_t>(file.begin(), file.end());
    // Caught here, before release_problem, so that the message can name both accepted sizes.
    if (file.size() < kBanksSize || file.size() > kFileSize) {
        problem = "the file is " + std::to_string(file.size()) + " bytes; a firmware file is exactly " +
                  std::to_string(kFirmwareSize) + " and a release file " + std::to_string(kFileSize);
        return {};
    }
    problem = release_problem(file);
    if (!problem.empty()) return {};
    return firmware_of(file);
}

}  // namespace cdrw::release

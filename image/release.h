// A firmware release file: the eight image banks back to back, byte for byte
// as the updater holds them (the revision prefix at the front of bank 1),
// and behind them the digest field, which vouches for every byte before it.
// The build packs the built-in banks with the same rules, so one container
// serves both, and one set of checks decides what the updater accepts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cdrw::release {

constexpr std::size_t kFirmwareSize = 262144;  // the drive firmware: eight payloads of 32768 bytes
constexpr std::size_t kPayloadSize = 32768;
constexpr std::size_t kPrefixSize = 9;
constexpr std::size_t kHeaderSize = 30;
constexpr std::size_t kBank1Size = 32829;  // prefix, header, payload, trailer and 16 zero bytes
constexpr std::size_t kBankSize = 32804;   // header, payload, trailer
constexpr std::size_t kBanksSize = kBank1Size + 7 * kBankSize;  // 262457, all an older fwpack wrote
// The digest field: the tag, then the SHA-256 of the banks and the tag.
constexpr char kDigestTag[] = "SHA-256:";
constexpr std::size_t kDigestTagSize = sizeof kDigestTag - 1;
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kDigestOffset = kBanksSize + kDigestTagSize;  // 262465
constexpr std::size_t kFileSize = kDigestOffset + kDigestSize;      // 262497
// Revision pattern bytes of the prefix: the program compares and shows them
// in this order.
constexpr int kPatternOffsets[3] = {3, 0, 5};

// Where bank 1 to 8 starts in a release file.
constexpr std::size_t bank_offset(int bank) { return bank == 1 ? 0 : kBank1Size + (bank - 2) * kBankSize; }
constexpr std::size_t bank_size(int bank) { return bank == 1 ? kBank1Size : kBankSize; }
// Where the payload of bank 1 to 8 starts in a release file.
constexpr std::size_t payload_offset(int bank) { return bank_offset(bank) + (bank == 1 ? kPrefixSize : 0) + kHeaderSize; }

// What the updater would find wrong with a release; empty when nothing.
// The check names the bank and the offset where it can.
std::string prefix_problem(std::span<const std::uint8_t> prefix);
std::string firmware_problem(std::span<const std::uint8_t> firmware);
// The eight banks alone (the first kBanksSize bytes of a release file).
std::string banks_problem(std::span<const std::uint8_t> banks);
// A whole release file: its size, its banks, then its digest field. A file
// of the banks alone (an older fwpack's) is refused here: nothing shows
// that its bytes are the ones that were packed.
std::string release_problem(std::span<const std::uint8_t> release);

// Packs a 262144-byte firmware and a 9-byte prefix into a release file.
// Empty with `problem` set when the checks above refuse it.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> firmware, const std::string& prefix, std::string& problem);
// Puts the digest field behind the first kBanksSize bytes, in place of
// whatever stood there.
void seal(std::vector<std::uint8_t>& release);

using Sha256 = std::array<std::uint8_t, kDigestSize>;
Sha256 sha256(std::span<const std::uint8_t> bytes);
// Lower-case hex, as sha256sum prints a digest.
std::string hex(std::span<const std::uint8_t> bytes);

// The revisions a prefix fits, as the program's prompt shows them ("Y.*W").
std::string revision_pattern(std::span<const std::uint8_t> prefix);
// Where bank 1 to 8 goes in the flash, and the window the screen reports it
// with ("Bank0 Ok!" for banks 1 and 2, ..., "Finished!" for 7 and 8).
std::string flash_place(int bank);

// The 262144 payload bytes of a release that passed release_problem.
std::vector<std::uint8_t> firmware_of(std::span<const std::uint8_t> release);

// The firmware a file holds: the file itself when it is one firmware
// (kFirmwareSize bytes), else the firmware of a release file that passes
// release_problem. Empty, with `problem` set, for anything else.
std::vector<std::uint8_t> firmware_in(std::span<const std::uint8_t> file, std::string& problem);

}  // namespace cdrw::release

// A firmware release file: the eight image banks back to back, byte for byte
// as the updater holds them (the revision prefix at the front of bank 1).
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
constexpr std::size_t kFileSize = kBank1Size + 7 * kBankSize;

// Where bank 1 to 8 starts in a release file.
constexpr std::size_t bank_offset(int bank) { return bank == 1 ? 0 : kBank1Size + (bank - 2) * kBankSize; }
constexpr std::size_t bank_size(int bank) { return bank == 1 ? kBank1Size : kBankSize; }
// Where the payload of bank 1 to 8 starts in a release file.
constexpr std::size_t payload_offset(int bank) { return bank_offset(bank) + (bank == 1 ? kPrefixSize : 0) + kHeaderSize; }

// What the updater would find wrong with a release; empty when nothing.
// The check names the bank and the offset where it can.
std::string prefix_problem(std::span<const std::uint8_t> prefix);
std::string firmware_problem(std::span<const std::uint8_t> firmware);
std::string release_problem(std::span<const std::uint8_t> release);

// Packs a 262144-byte firmware and a 9-byte prefix into a release file.
// Empty with `problem` set when the checks above refuse it.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> firmware, const std::string& prefix, std::string& problem);

// The 262144 payload bytes of a release that passed release_problem.
std::vector<std::uint8_t> firmware_of(std::span<const std::uint8_t> release);

}  // namespace cdrw::release

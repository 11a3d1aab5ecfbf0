// SPDX-License-Identifier: MIT
// The GBA cartridge header: pure checks and edits over an image in memory, plus the
// command-line tool (gbafix's features) that checks, fixes and fills the header of an image
// in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Offsets from the start of the image.
inline constexpr std::size_t kEntryOffset = 0x00;
inline constexpr std::size_t kLogoOffset = 0x04;
inline constexpr std::size_t kLogoSize = 156;
inline constexpr std::size_t kTitleOffset = 0xA0;
inline constexpr std::size_t kTitleSize = 12;
inline constexpr std::size_t kGameCodeOffset = 0xAC;
inline constexpr std::size_t kGameCodeSize = 4;
inline constexpr std::size_t kMakerCodeOffset = 0xB0;
inline constexpr std::size_t kMakerCodeSize = 2;
inline constexpr std::size_t kCheckedFirst = 0xA0;  // title: first byte the check covers
inline constexpr std::size_t kCheckedLast = 0xBC;   // software version: last byte it covers
inline constexpr std::size_t kFixedValueOffset = 0xB2;
inline constexpr std::size_t kUnitCodeOffset = 0xB3;
inline constexpr std::size_t kDeviceTypeOffset = 0xB4;
inline constexpr std::size_t kVersionOffset = 0xBC;
inline constexpr std::size_t kComplementOffset = 0xBD;
inline constexpr std::size_t kHeaderSize = 0xC0;
// The cartridge bus maps 32 MiB of ROM; a larger file cannot be a cartridge.
inline constexpr std::size_t kMaxImageSize = 32u << 20;

inline constexpr std::uint8_t kFixedValue = 0x96;

// (-(sum of bytes 0xA0..0xBC) - 0x19) mod 256. The image must hold at least
// kComplementOffset bytes.
std::uint8_t complementCheck(std::span<const std::uint8_t> image);

// Empty when the image can carry a header: not an ELF file, long enough, at most 32 MiB, an
// unconditional ARM branch at 0 that lands inside the image, and the fixed value at 0xB2.
// Otherwise one short sentence saying what is wrong. Every host tool checks images with it.
std::string headerProblem(std::span<const std::uint8_t> image);

// True when the 156 logo bytes are all zero or all 0xFF: real hardware will not boot it.
bool logoBlank(std::span<const std::uint8_t> image);

// Copies the logo bitmap over 0x04..0x9F.
void applyLogo(std::span<std::uint8_t> image, std::span<const std::uint8_t, kLogoSize> logo);

// A header text field as readable text: printable ASCII as itself, others as \xNN.
std::string fieldText(std::span<const std::uint8_t> image, std::size_t offset, std::size_t size);

// Every header field, one "name: value" line each (what --info prints).
std::string describeHeader(std::span<const std::uint8_t> image);

}  // namespace base

// The GBA cartridge header: pure checks over an image in memory, plus the
// command-line tool that fixes the complement check of a built image in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace cartheader {

// Offsets from the start of the image.
inline constexpr std::size_t entryOffset = 0x00;
inline constexpr std::size_t logoOffset = 0x04;
inline constexpr std::size_t logoSize = 156;
inline constexpr std::size_t checkedFirst = 0xA0;   // title: first byte the check covers
inline constexpr std::size_t checkedLast = 0xBC;    // software version: last byte it covers
inline constexpr std::size_t fixedValueOffset = 0xB2;
inline constexpr std::size_t complementOffset = 0xBD;
inline constexpr std::size_t headerSize = 0xC0;

inline constexpr std::uint8_t fixedValue = 0x96;

// (-(sum of bytes 0xA0..0xBC) - 0x19) mod 256. The image must hold at least
// complementOffset bytes.
std::uint8_t complementCheck(std::span<const std::uint8_t> image);

// Empty when the image can carry a header: long enough, an unconditional ARM
// branch at 0 that lands inside the image, and the fixed value at 0xB2.
// Otherwise one short sentence saying what is wrong.
std::string headerProblem(std::span<const std::uint8_t> image);

// Copies the logo bitmap over 0x04..0x9F.
void applyLogo(std::span<std::uint8_t> image, std::span<const std::uint8_t, logoSize> logo);

// The whole tool: `cartheader [--logo FILE] [--check] IMAGE`. Returns the exit
// status: 0 done, 1 bad image or I/O failure (image left as it was), 2 usage error.
int runCartheader(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace cartheader

// SPDX-License-Identifier: MIT
#include "base/cartridge_header.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace base {

namespace {

// Judges and describes a GBA cartridge header held in memory, and changes it only by copying in a
// logo. headerProblem stops at the first failed check, while describeHeader prints the fields
// whatever they hold; both decode the entry branch through the same helpers. Apart from
// headerProblem, the functions index the image without testing its length, so a shorter image must
// be turned away before describeHeader sees it.
constexpr std::uint32_t kArmBranchAlways = 0xEA;  // top byte: condition AL, B (no link)
constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};

std::string hex(std::size_t value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*zX", digits, value);
    return text;
}

std::uint32_t readWord(std::span<const std::uint8_t> image, std::size_t offset) {
    // Little-endian: bytes 2E 00 00 EA give 0xEA00002E. The top byte is widened first because
    // shifting a promoted int by 24 could reach its sign bit.
    return image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 |
           std::uint32_t{image[offset + 3]} << 24;
}

// Where an ARM branch at `at` goes: the 24-bit signed word offset is relative
// to the instruction address plus 8 (the pipeline).
long branchTarget(std::uint32_t instruction, std::size_t at) {
    // The left shift drops the top byte and puts bit 23 in the sign position; the right shift
    // spreads it. 0xEA00002E at 0 gives 46, so the target is 8 + 46 * 4 = 0xC0; 0xEAFFFFFE gives
    // -2, a branch to itself.
    std::int32_t offset = static_cast<std::int32_t>(instruction << 8) >> 8;
    return static_cast<long>(at) + 8 + offset * 4L;
}

}  // namespace

std::uint8_t complementCheck(std::span<const std::uint8_t> image) {
    auto checked = image.subspan(kCheckedFirst, kCheckedLast - kCheckedFirst + 1);
    unsigned sum = std::accumulate(checked.begin(), checked.end(), 0u);
    // Unsigned wraparound does the negation and the cast keeps the low byte: with 0x96 as the only
    // nonzero byte, the result is 0x51.
    return static_cast<std::uint8_t>(0u - sum - 0x19u);
}

std::string headerProblem(std::span<const std::uint8_t> image) {
    // Tested ahead of the sizes so that an ELF file of whatever length gets this hint; the size
    // test keeps the comparison inside a very short image.
    if (image.size() >= sizeof kElfMagic &&
        std::equal(std::begin(kElfMagic), std::end(kElfMagic), image.begin()))
        return "is an ELF file, not a cartridge image: give the .gba beside it";
    if (image.size() < kHeaderSize)
        return "image is " + std::to_string(image.size()) + " bytes, a cartridge header needs " +
               std::to_string(kHeaderSize) + " (" + hex(kHeaderSize) + ")";
    if (image.size() > kMaxImageSize)
        return "image is " + std::to_string(image.size()) + " bytes, more than the 32 MiB a cartridge maps";
    std::uint32_t entry = readWord(image, kEntryOffset);
    if (entry >> 24 != kArmBranchAlways)
        return "word at 0x00 is " + hex(entry, 8) + ", not an ARM branch (0xEAxxxxxx)";
    long target = branchTarget(entry, kEntryOffset);
    // The comparison is signed, so a branch to before the image is refused as negative. A target
    // of 0xC0 needs an image longer than the header: at exactly 192 bytes it is already past the
    // end.
    if (target < static_cast<long>(kHeaderSize) || target >= static_cast<long>(image.size()))
        return "entry branch goes to " + (target < 0 ? "-" + hex(-target) : hex(target)) +
               ", outside the code after the header (" + hex(kHeaderSize) + ".." + hex(image.size() - 1) +
               ")";
    if (image[kFixedValueOffset] != kFixedValue)
        return "byte at 0xB2 is " + hex(image[kFixedValueOffset], 2) + ", the fixed value must be 0x96";
    return {};
}

bool logoBlank(std::span<const std::uint8_t> image) {
    // A mix of 0x00 and 0xFF counts as present, and nothing here compares the bytes with the real
    // logo.
    const auto logo = image.subspan(kLogoOffset, kLogoSize);
    return std::all_of(logo.begin(), logo.end(), [](std::uint8_t b) { return b == 0; }) ||
           std::all_of(logo.begin(), logo.end(), [](std::uint8_t b) { return b == 0xFF; });
}

void applyLogo(std::span<std::uint8_t> image, std::span<const std::uint8_t, kLogoSize> logo) {
    // These bytes lie before kCheckedFirst, so the complement byte needs no update.
    std::copy(logo.begin(), logo.end(), image.begin() + kLogoOffset);
}

std::string fieldText(std::span<const std::uint8_t> image, std::size_t offset, std::size_t size) {
    auto field = image.subspan(offset, size);
    std::size_t used = field.size();
    while (used > 0 && field[used - 1] == 0) --used;  // trailing zeros pad the field
    std::string text;
    for (std::uint8_t byte : field.first(used)) {
        // A backslash becomes \x5C, so an escape cannot be mistaken for text. Zeros inside the
        // field remain, as \x00.
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

std::string describeHeader(std::span<const std::uint8_t> image) {
    const std::uint32_t entry = readWord(image, kEntryOffset);
    const std::uint8_t wanted = complementCheck(image);
    auto line = [](const char* name, const std::string& value) {
        std::string padded = std::string(name) + ":";
        // Aligns the values at column 14; resize would also cut a name of 14 letters or more.
        padded.resize(14, ' ');
        return padded + value + "\n";
    };
    auto quoted = [&](std::size_t offset, std::size_t size) {
        return "\"" + fieldText(image, offset, size) + "\"";
    };
    std::string text;
    text += line("size", std::to_string(image.size()) + " bytes");
    text +=
        line("entry", hex(entry, 8) +
                          (entry >> 24 == kArmBranchAlways
                               ? " (branch to " + hex(static_cast<std::size_t>(branchTarget(entry, 0))) + ")"
                               : " (not a branch)"));
    text += line("logo", logoBlank(image) ? "blank (real hardware will not boot it)" : "present");
    text += line("title", quoted(kTitleOffset, kTitleSize));
    text += line("game code", quoted(kGameCodeOffset, kGameCodeSize));
    text += line("maker code", quoted(kMakerCodeOffset, kMakerCodeSize));
    text += line("fixed value", hex(image[kFixedValueOffset], 2));
    text += line("unit code", hex(image[kUnitCodeOffset], 2));
    text += line("device type", hex(image[kDeviceTypeOffset], 2));
    text += line("version", hex(image[kVersionOffset], 2));
    text +=
        line("complement",
             hex(image[kComplementOffset], 2) +
                 (image[kComplementOffset] == wanted ? " (correct)" : " (should be " + hex(wanted, 2) + ")"));
    return text;
}

}  // namespace base

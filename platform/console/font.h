// SPDX-License-Identifier: MIT
// The console's built-in 8x8 font and its expansion into 16-colour tiles.
//
// Stored as 1 bit per pixel: one byte per row, bit 7 the left pixel, four rows a word. Only
// 0x20-0x7F are stored (0x7F is the control-code box, shared by 0x00-0x1F); 0x80-0xFF are the
// inverse of 0x00-0x7F.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "far_call.h"

namespace font {

inline constexpr int glyphCount = 256;
inline constexpr int glyphHeight = 8;

// One glyph: row r in byte r, bit 7 the left pixel.
using Glyph = std::array<std::uint8_t, glyphHeight>;

// One 16-colour tile: row r in word r, pixel i in bits 4i..4i+3 (so in memory, little-endian,
// 4 bytes per row with the left pixel in the low nibble: the hardware's layout).
using Tile = std::array<std::uint32_t, glyphHeight>;

// A glyph's rows packed in two words: row r in bits 8(r % 4) to 8(r % 4) + 7 of word r / 4.
using PackedRows = std::array<std::uint32_t, 2>;

// The built-in glyph for a character code (0-255).
Glyph builtinGlyph(std::uint8_t code);

// The glyphs behind builtinGlyph() as stored, for firstStored to controlBox: the upper half is
// these inverted, and the control codes show the box of controlBox.
inline constexpr int firstStored = 0x20;
inline constexpr int controlBox = 0x7F;
[[FAR_CALL]] std::span<const PackedRows> storedGlyphs();

// Set pixels become colour 1, clear pixels colour 0 (transparent).
[[FAR_CALL]] Tile expand(const std::uint8_t* rows);

inline Tile expandBuiltin(std::uint8_t code) { return expand(builtinGlyph(code).data()); }

}  // namespace font

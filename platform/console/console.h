// The text console on the hardware: a 30x20 grid of 8x8 characters on one text background.
#pragma once

#include <cstddef>

#include "gba.h"

// Sets up `background` (0-3) with 16-colour tiles at charBase (16 KiB blocks) and its map at
// mapBase (2 KiB blocks), writes the 256 font tiles, makes stdout and stderr unbuffered and
// blanks the map. The cursor, display mode, palette and scroll are left alone.
// userFont == nullptr or fontSize <= 0 selects the built-in font. Otherwise userFont holds
// 1-bit-per-pixel glyphs, 8 bytes each (bit 7 the left pixel), from code 0 on; codes past the
// last whole glyph given keep the built-in one.
void consoleInit(int charBase, int mapBase, int background, const u8* userFont, int fontSize,
                 int palette);

// The output of stdout and stderr (called by the _write hook).
void consoleWrite(const char* bytes, std::size_t count);

int consoleX();  // cursor column 0-29, 30 while a wrap waits for the next character
int consoleY();  // cursor row 0-19

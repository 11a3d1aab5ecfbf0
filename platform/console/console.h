// SPDX-License-Identifier: MIT
// The text console on the hardware: a 30x20 grid of 8x8 characters on one text background.
#pragma once

#include <cstddef>

#include "far_call.h"
#include "gba.h"

// Sets up `background` (0-3) with 16-colour tiles at charBase (16 KiB blocks) and its map at
// mapBase (2 KiB blocks), writes the 256 font tiles and blanks the map; from then on stdout and
// stderr (unbuffered streams on the console) show. The cursor, display mode, palette and scroll are left alone.
// userFont == nullptr or fontSize <= 0 selects the built-in font. Otherwise userFont holds
// 1-bit-per-pixel glyphs, 8 bytes each (bit 7 the left pixel), from code 0 on; codes past the
// last whole glyph given keep the built-in one.
[[FAR_CALL]] void consoleInit(int charBase, int mapBase, int background, const u8* userFont, int fontSize,
                              int palette);

// The output of stdout and stderr: printf and iprintf hand it each call's whole text at once.
// A C name, as printf and the formatter that call it have: the linker script, the tests and the
// bench find it by that name.
extern "C" void consoleWrite(const char* bytes, std::size_t count);

// The C library's printf, declared again to mark it FAR_CALL: it runs from IWRAM, its callers
// from ROM. (The library names the parameter __fmt, a name reserved to it.)
// NOLINTNEXTLINE(readability-redundant-declaration,readability-inconsistent-declaration-parameter-name)
extern "C" [[FAR_CALL]] int printf(const char* format, ...);

// Its integer-only printf under its traditional name (the library itself has only printf, which
// formats integers alike here).
extern "C" [[FAR_CALL, gnu::format(printf, 1, 2), gnu::nonnull(1)]] int iprintf(const char* format, ...);

int consoleX();  // cursor column 0-29, 30 while a wrap waits for the next character
int consoleY();  // cursor row 0-19

// SPDX-License-Identifier: MIT
#include "console/console.h"

#include "console/font.h"
#include "console/streams.h"
#include "console/text_console.h"

namespace {

// Constant-initialised, so it needs no start-up constructor; consoleInit points it at video
// memory, and writes before that are dropped.
constinit TextConsole console;

constexpr int rowsPerTile = font::glyphHeight;

// The built-in font's tiles, written by hand in ARM (font_tiles.s): glyphs 0x20-0x7F from the
// stored rows, their inverses 0x80 codes on, and the box of 0x7F for the control codes.
static_assert(sizeof(font::PackedRows) == 8 && font::firstStored == 0x20 && font::controlBox == 0x7F);
extern "C" void writeBuiltinTiles(volatile u32* tiles, const font::PackedRows* glyphs);

// Video memory takes 16- and 32-bit stores only: one word per tile row.
void writeFontTiles(volatile u32* tiles, const u8* userFont, int fontSize) {
    writeBuiltinTiles(tiles, font::storedGlyphs().data());
    // A user font then replaces the built-in glyphs it covers.
    const int userGlyphs = userFont != nullptr && fontSize > 0 ? fontSize / font::glyphHeight : 0;
    for (int code = 0; code < userGlyphs && code < font::glyphCount; ++code) {
        const font::Tile tile = font::expand(userFont + code * font::glyphHeight);
        for (int row = 0; row < rowsPerTile; ++row) tiles[code * rowsPerTile + row] = tile[row];
    }
}

}  // namespace

void consoleInit(int charBase, int mapBase, int background, const u8* userFont, int fontSize, int palette) {
    const u32 charBlock = static_cast<u32>(charBase & 3);
    const u32 mapBlock = static_cast<u32>(mapBase & 31);
    const Reg<u16> control{REG_BG0CNT.address + 2 * static_cast<u32>(background & 3)};
    control.write(static_cast<u16>(charBlock << 2 | mapBlock << 8));

    writeFontTiles(&mmio<u32>(MEM_VRAM + charBlock * BG_CHAR_BLOCK_BYTES), userFont, fontSize);
    openStandardStreams();

    console.attach(reinterpret_cast<u16*>(MEM_VRAM + mapBlock * BG_MAP_BLOCK_BYTES), palette);
    console.eraseMap();
}

void consoleWrite(const char* bytes, std::size_t count) { console.write(bytes, count); }

int consoleX() { return console.column(); }
int consoleY() { return console.row(); }

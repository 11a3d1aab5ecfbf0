/*
 * Turns a tiled background into a text screen drawn by one shared TextConsole. consoleInit loads
 * the font before it attaches and blanks the map, and consoleWrite draws only after that. A
 * character's code is also its tile number, so glyphs lie in code order.
 */
#include "console/console.h"

#include <cstdio>

#include "console/font.h"
#include "console/text_console.h"

namespace {

constexpr u32 charBlockBytes = 0x4000;
constexpr u32 mapBlockBytes = 0x800;
constexpr u32 tileBytes = 32;

// Constant-initialised, so it needs no start-up constructor; consoleInit points it at video
// memory, and writes before that are dropped.
constinit TextConsole console;

font::Tile glyphTile(int code, const u8* userFont, int fontSize) {
    // The division drops a partial last glyph: fontSize 20 gives 2, so code 2 is built-in.
    const int userGlyphs = userFont != nullptr && fontSize > 0 ? fontSize / font::glyphHeight : 0;
    if (code < userGlyphs) return font::expand(userFont + code * font::glyphHeight);
    return font::expandBuiltin(static_cast<u8>(code));
}

// Video memory takes 16- and 32-bit stores only: one word per tile row.
void writeFontTiles(u32 tilesAddress, const u8* userFont, int fontSize) {
    for (int code = 0; code < font::glyphCount; ++code) {
        const font::Tile tile = glyphTile(code, userFont, fontSize);
        const u32 tileAddress = tilesAddress + static_cast<u32>(code) * tileBytes;
        for (int row = 0; row < font::glyphHeight; ++row)
            mmio<u32>(tileAddress + 4 * static_cast<u32>(row)) = tile[row];
    }
}

}  // namespace

void consoleInit(int charBase, int mapBase, int background, const u8* userFont, int fontSize,
                 int palette) {
    const u32 charBlock = static_cast<u32>(charBase & 3);
    const u32 mapBlock = static_cast<u32>(mapBase & 31);
    const Reg<u16> control{REG_BG0CNT.address + 2 * static_cast<u32>(background & 3)};
    // Replaces the whole register, clearing its other bits: charBase 1 with mapBase 31 writes
    // 0x1F04.
    control.write(static_cast<u16>(charBlock << 2 | mapBlock << 8));

    // The tiles fill 8 KiB, so a map in the character block's first four map blocks would
    // overwrite glyphs.
    writeFontTiles(MEM_VRAM + charBlock * charBlockBytes, userFont, fontSize);

    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    console.attach(reinterpret_cast<u16*>(MEM_VRAM + mapBlock * mapBlockBytes), palette);
    // Must follow attach, as eraseMap does nothing while the map is null.
    console.eraseMap();
}

void consoleWrite(const char* bytes, std::size_t count) { console.write(bytes, count); }

int consoleX() { return console.column(); }
int consoleY() { return console.row(); }

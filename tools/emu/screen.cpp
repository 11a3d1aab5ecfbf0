// SPDX-License-Identifier: MIT
#include "emu/screen.h"

#include <utility>

#include "gba.h"

namespace emu {

namespace {

// Where background 0's map starts: its screen base block (BG0CNT bits 8-12).
std::uint32_t bg0Map(const Emulator& gba) {
    // The five bits give a block number from 0 to 31, so a register value of 0x1F00 selects block
    // 31. The register is read again on each call, so a program that moves its map is followed.
    const std::uint32_t block = (gba.ioRegister(REG_BG0CNT.address) >> 8) & 0x1F;
    return MEM_VRAM + block * BG_MAP_BLOCK_BYTES;
}

// Entries are two bytes each and a row is mapWidth entries long, wider than what is visible.
// Nothing is clamped, so row and column must lie within the map.
std::uint16_t mapEntry(const Emulator& gba, std::uint32_t map, int row, int column) {
    return gba.peek16(map + 2 * static_cast<std::uint32_t>(row * TextConsole::mapWidth + column));
}

}  // namespace

std::uint16_t bg0MapEntry(const Emulator& gba, int row, int column) {
    return mapEntry(gba, bg0Map(gba), row, column);
}

std::vector<std::string> screenText(const Emulator& gba) {
    const std::uint32_t map = bg0Map(gba);
    std::vector<std::string> rows;
    for (int row = 0; row < kScreenRows; ++row) {
        std::string text;
        for (int column = 0; column < kScreenColumns; ++column) {
            const char code = static_cast<char>(mapEntry(gba, map, row, column) & 0xFF);
            // Codes from 0x80 up become '.' whether char is signed (negative, below 0x20) or
            // unsigned (above 0x7E).
            text += code >= 0x20 && code <= 0x7E ? code : '.';
        }
        rows.push_back(std::move(text));
    }
    return rows;
}

std::string screenBox(const Emulator& gba) {
    const std::string edge = "+" + std::string(kScreenColumns, '-') + "+\n";
    std::string box = edge;
    for (const std::string& row : screenText(gba)) box += "|" + row + "|\n";
    return box + edge;
}

}  // namespace emu

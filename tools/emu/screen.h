// SPDX-License-Identifier: MIT
// The text on screen, read from the emulated video memory: background 0's map, where its
// control register points, seen through the text console's own grid (console/text_console.h).
//
//   auto rows = emu::screenText(gba);   // 20 strings of 30 characters
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/text_console.h"
#include "emu/emulator.h"

namespace emu {

inline constexpr int kScreenRows = TextConsole::rows;
inline constexpr int kScreenColumns = TextConsole::columns;

// The map entry at a cell of the console's map (rows and columns of the whole map, not only
// the visible grid).
std::uint16_t bg0MapEntry(const Emulator& gba, int row, int column);
// The visible text: char = entry & 0xFF, printable ASCII as itself, others '.'.
std::vector<std::string> screenText(const Emulator& gba);
// screenText() in a box drawn with + - |, one line per row, for a terminal.
std::string screenBox(const Emulator& gba);

}  // namespace emu

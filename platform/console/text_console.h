// SPDX-License-Identifier: MIT
// The text console's logic: a 30x20 character grid in the top-left of a 32x32 background map,
// a cursor, and a small ANSI escape parser. It knows nothing of the hardware: the target hands
// it video memory, the host tests a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

class TextConsole {
public:
    static constexpr int columns = 30;
    static constexpr int rows = 20;
    static constexpr int mapWidth = 32;
    static constexpr int mapHeight = 32;
    static constexpr int mapEntries = mapWidth * mapHeight;
    static constexpr std::uint16_t blank = 0x0020;

    constexpr TextConsole() = default;
    constexpr TextConsole(std::uint16_t* map, int palette) { attach(map, palette); }

    // Points the console at a map and palette bank; the cursor and parser state are kept.
    constexpr void attach(std::uint16_t* map, int palette) {
        map_ = map;
        paletteBits_ = static_cast<std::uint16_t>((palette & 0xF) << 12);
    }

    // Interprets the bytes: text, newlines (codes 10-13) and ESC '[' sequences. A sequence may
    // be split across calls. Without a map the bytes are dropped. Under a plain symbol name,
    // which the image's linker script checks lies in IWRAM.
    void write(const char* bytes, std::size_t count) asm("textConsoleWrite");

    // Every one of the 32x32 map entries := blank. The cursor is left alone.
    void eraseMap();

    // Column 0-29, or 30 while a wrap waits for the next byte.
    int column() const { return column_; }
    int row() const { return row_; }

private:
    enum class Parse : std::uint8_t { text, escape, sequence };
    static constexpr int maxParameters = 2;
    static constexpr int parameterCap = 9999;  // digits beyond it are absorbed, never overflow

    const char* drawRun(const char* bytes, const char* end);
    void character(std::uint8_t byte);
    void escape(std::uint8_t byte);
    const char* sequence(const char* bytes, const char* end);
    void finishSequence(std::uint8_t command);
    void nextRow();
    void scroll();
    void place(int row, int column);
    void clearGrid();
    void clearToEndOfRow();
    int countOrOne(int index) const;

    std::uint16_t* map_ = nullptr;
    std::uint16_t paletteBits_ = 0;
    int column_ = 0;
    int row_ = 0;
    int savedColumn_ = 0;
    int savedRow_ = 0;
    Parse state_ = Parse::text;
    int parameterCount_ = 0;
    int parameters_[maxParameters] = {};
};

// SPDX-License-Identifier: MIT
#include "console/text_console.h"

namespace {

constexpr std::uint8_t escapeByte = 0x1B;

constexpr bool isNewline(std::uint8_t byte) { return byte >= 10 && byte <= 13; }

// The letters that end a sequence.
constexpr bool isCommand(std::uint8_t byte) {
    switch (byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'J':
    case 'K':
    case 'f':
    case 's':
    case 'u': return true;
    default: return false;
    }
}

constexpr int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Bulk map updates go through a volatile pointer: left plain, the compiler may turn these loops
// into memmove/memset calls, and those may store single bytes, which video memory does not take.
volatile std::uint16_t* bulk(std::uint16_t* map) { return map; }

}  // namespace

// A character the parser takes one at a time: a pending wrap, a newline, or a state change.
void TextConsole::character(std::uint8_t byte) {
    if (column_ >= columns) nextRow();
    if (isNewline(byte)) {
        nextRow();
        return;
    }
    map_[row_ * mapWidth + column_] = static_cast<std::uint16_t>(paletteBits_ | byte);
    ++column_;
}

// Most output is plain text: draws it in one loop with the cursor in registers, up to the end
// of the row, the end of the bytes or the first byte that is not plain. Returns where it stopped.
const char* TextConsole::drawRun(const char* bytes, const char* end) {
    const int room = columns - column_;
    const char* stop = end - bytes > room ? bytes + room : end;
    std::uint16_t* cell = map_ + row_ * mapWidth + column_;
    const std::uint16_t palette = paletteBits_;
    const char* next = bytes;
    for (; next != stop; ++next) {
        const auto byte = static_cast<std::uint8_t>(*next);
        if (byte < ' ' && (byte == escapeByte || isNewline(byte))) [[unlikely]]
            break;  // text takes one test
        *cell++ = static_cast<std::uint16_t>(palette | byte);
    }
    column_ += static_cast<int>(next - bytes);
    return next;
}

void TextConsole::write(const char* bytes, std::size_t count) {
    if (map_ == nullptr) return;
    const char* const end = bytes + count;
    while (bytes != end) {
        if (state_ == Parse::sequence) {
            bytes = sequence(bytes, end);
            continue;
        }
        if (state_ == Parse::text && column_ < columns) {
            const char* next = drawRun(bytes, end);
            if (next != bytes) {
                bytes = next;
                continue;
            }
        }
        const auto byte = static_cast<std::uint8_t>(*bytes++);
        if (state_ == Parse::escape)
            escape(byte);
        else if (byte == escapeByte)
            state_ = Parse::escape;
        else
            character(byte);
    }
}

// Only ESC '[' opens a sequence; a lone ESC is an ordinary character.
void TextConsole::escape(std::uint8_t byte) {
    if (byte == '[') {
        state_ = Parse::sequence;
        parameterCount_ = 0;
        parameters_[0] = parameters_[1] = -1;
        return;
    }
    character(escapeByte);
    if (byte == escapeByte) return;  // which may open a sequence in turn
    state_ = Parse::text;
    character(byte);
}

// The bytes after ESC '[' up to the command, in one loop: a placement opens most writes.
// Parameters are decimal, separated by ';', -1 while omitted; bytes that are neither digits,
// ';' nor a command letter are skipped. Returns where it stopped: after the command, or at the
// end of the bytes with the sequence still open.
const char* TextConsole::sequence(const char* bytes, const char* end) {
    while (bytes != end) {
        const auto byte = static_cast<std::uint8_t>(*bytes++);
        if (byte >= '0' && byte <= '9') {
            if (parameterCount_ >= maxParameters) continue;
            int& value = parameters_[parameterCount_];
            value = value < 0 ? 0 : value;
            value = value * 10 + (byte - '0');
            if (value > parameterCap) value = parameterCap;
        } else if (byte == ';') {
            if (parameterCount_ < maxParameters) ++parameterCount_;
        } else if (isCommand(byte)) {
            state_ = Parse::text;
            finishSequence(byte);
            return bytes;
        }
    }
    return bytes;
}

int TextConsole::countOrOne(int index) const { return parameters_[index] > 0 ? parameters_[index] : 1; }

void TextConsole::finishSequence(std::uint8_t command) {
    switch (command) {
    case 'H':
    case 'f': place(parameters_[0] < 0 ? 0 : parameters_[0], parameters_[1] < 0 ? 0 : parameters_[1]); break;
    case 'A': place(row_ - countOrOne(0), column_); break;
    case 'B': place(row_ + countOrOne(0), column_); break;
    case 'C': place(row_, column_ + countOrOne(0)); break;
    case 'D': place(row_, column_ - countOrOne(0)); break;
    case 'J':
        clearGrid();
        place(0, 0);
        break;
    case 'K': clearToEndOfRow(); break;
    case 's':
        savedRow_ = row_;
        savedColumn_ = column_;
        break;
    case 'u':
        row_ = savedRow_;
        column_ = savedColumn_;
        break;
    }
}

// Any placement lands inside the grid, which also cancels a pending wrap. Out of line: six
// commands place, and the console's code is copied to IWRAM at every start-up.
[[gnu::noinline]] void TextConsole::place(int row, int column) {
    row_ = clamp(row, 0, rows - 1);
    column_ = clamp(column, 0, columns - 1);
}

[[gnu::noinline]] void TextConsole::nextRow() {
    column_ = 0;
    if (row_ < rows - 1)
        ++row_;
    else
        scroll();
}

// Map rows 1-20 move up one, all 32 columns; row 20 itself is never written, so stays blank.
void TextConsole::scroll() {
    volatile std::uint16_t* map = bulk(map_);
    for (int i = 0; i < rows * mapWidth; ++i) map[i] = map[i + mapWidth];
}

void TextConsole::clearGrid() {
    volatile std::uint16_t* map = bulk(map_);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) map[row * mapWidth + column] = blank;
}

void TextConsole::clearToEndOfRow() {
    volatile std::uint16_t* map = bulk(map_);
    for (int column = column_; column < columns; ++column) map[row_ * mapWidth + column] = blank;
}

// Two entries a store, eight stores a loop pass: this runs at every start-up. The map is viewed
// as pairs through a type allowed to alias it; video memory, like any buffer from new, is
// word-aligned, and any other map falls back to single entries.
void TextConsole::eraseMap() {
    if (map_ == nullptr) return;
    using EntryPair [[gnu::may_alias]] = std::uint32_t;
    if (reinterpret_cast<std::uintptr_t>(map_) % alignof(EntryPair) != 0) {
        volatile std::uint16_t* map = bulk(map_);
        for (int i = 0; i < mapEntries; ++i) map[i] = blank;
        return;
    }
    auto* pairs = reinterpret_cast<volatile EntryPair*>(map_);
    constexpr EntryPair blankPair = blank | blank << 16;
#pragma GCC unroll 8
    for (int i = 0; i < mapEntries / 2; ++i) pairs[i] = blankPair;
}

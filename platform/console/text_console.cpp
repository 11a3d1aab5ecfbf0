#include "console/text_console.h"

namespace {

constexpr std::uint8_t escapeByte = 0x1B;

constexpr bool isNewline(std::uint8_t byte) { return byte >= 10 && byte <= 13; }

constexpr int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// Bulk map updates go through a volatile pointer: left plain, the compiler may turn these loops
// into memmove/memset calls, and those may store single bytes, which video memory does not take.
volatile std::uint16_t* bulk(std::uint16_t* map) { return map; }

}  // namespace

// The path of every plain character: kept inline in write(), the rare row change is a call.
[[gnu::always_inline]] inline void TextConsole::character(std::uint8_t byte) {
    if (column_ >= columns) nextRow();
    if (isNewline(byte)) {
        nextRow();
        return;
    }
    map_[row_ * mapWidth + column_] = static_cast<std::uint16_t>(paletteBits_ | byte);
    ++column_;
}

void TextConsole::write(const char* bytes, std::size_t count) {
    if (map_ == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        switch (state_) {
            case Parse::text:
                if (byte == escapeByte)
                    state_ = Parse::escape;
                else
                    character(byte);
                break;
            case Parse::escape: escape(byte); break;
            case Parse::sequence: sequence(byte); break;
        }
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

// Parameters are decimal, separated by ';', -1 while omitted; bytes that are neither digits,
// ';' nor a command letter are skipped.
void TextConsole::sequence(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        if (parameterCount_ >= maxParameters) return;
        int& value = parameters_[parameterCount_];
        value = value < 0 ? 0 : value;
        value = value * 10 + (byte - '0');
        if (value > parameterCap) value = parameterCap;
        return;
    }
    if (byte == ';') {
        if (parameterCount_ < maxParameters) ++parameterCount_;
        return;
    }
    switch (byte) {
        case 'A': case 'B': case 'C': case 'D': case 'H': case 'J': case 'K': case 'f': case 's':
        case 'u':
            state_ = Parse::text;
            finishSequence(byte);
            return;
        default:
            return;
    }
}

int TextConsole::countOrOne(int index) const {
    return parameters_[index] > 0 ? parameters_[index] : 1;
}

void TextConsole::finishSequence(std::uint8_t command) {
    switch (command) {
        case 'H':
        case 'f':
            place(parameters_[0] < 0 ? 0 : parameters_[0], parameters_[1] < 0 ? 0 : parameters_[1]);
            break;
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

// Any placement lands inside the grid, which also cancels a pending wrap.
void TextConsole::place(int row, int column) {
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

void TextConsole::eraseMap() {
    if (map_ == nullptr) return;
    volatile std::uint16_t* map = bulk(map_);
    for (int i = 0; i < mapEntries; ++i) map[i] = blank;
}

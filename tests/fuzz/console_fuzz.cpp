// SPDX-License-Identifier: MIT
// libFuzzer target for the text console: arbitrary bytes, cut into writes of arbitrary length so
// that escape sequences, pending wraps and scrolls span calls, over a 32x32 map that sits between
// two guard zones. It aborts if, after any write,
//   - a guard entry changed (a store outside the map),
//   - an entry of the map outside the 30x20 grid is no longer blank (rows 20-31, columns 30-31),
//   - the cursor left the grid: column 0-30 (30 = wrap pending), row 0-19;
// or if, at the end, a grid entry is neither blank nor the palette bits plus a character code.
//
// Input: byte 0 picks the palette bank (low nibble); then repeated [n][n bytes]: one write of
// the next n bytes (fewer at the end of the input; n = 0 is an empty write).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/text_console.h"

namespace {

using u16 = std::uint16_t;

constexpr int kGuardEntries = 64;    // ASan watches past them: the buffer is on the heap
constexpr u16 kGuardValue = 0xA5C3;  // bits 8-11 set: the console never stores it
constexpr int mapWidth = TextConsole::mapWidth;
constexpr int kOffGridRows = TextConsole::mapHeight - TextConsole::rows;
constexpr int kOffGridColumns = mapWidth - TextConsole::columns;

[[noreturn]] void fail(const char* what, int value) {
    std::fprintf(stderr, "console fuzz: %s (%d)\n", what, value);
    std::abort();
}

// The checks are not the code under test: left out of the coverage feedback, which would
// otherwise spend most of the run tracing their comparisons.
#define NOT_FUZZED __attribute__((no_sanitize("coverage")))

// Index of the first entry in [first, first + count) that differs from value, or -1.
NOT_FUZZED int firstDifferent(const u16* first, int count, u16 value) {
    for (int i = 0; i < count; ++i)
        if (first[i] != value) return i;
    return -1;
}

class GuardedMap {
public:
    GuardedMap() : memory_(kGuardEntries + TextConsole::mapEntries + kGuardEntries, kGuardValue) {}

    u16* map() { return memory_.data() + kGuardEntries; }

    // What a write must never change: checked after every write, so nothing a later scroll
    // moves away goes unseen.
    NOT_FUZZED void checkOutsideGrid(const TextConsole& console) const {
        const u16* map = memory_.data() + kGuardEntries;
        if (int i = firstDifferent(memory_.data(), kGuardEntries, kGuardValue); i >= 0)
            fail("guard before the map changed, entry", i);
        if (int i = firstDifferent(map + TextConsole::mapEntries, kGuardEntries, kGuardValue); i >= 0)
            fail("guard after the map changed, entry", i);
        const int belowGrid = TextConsole::rows * mapWidth;
        if (int i = firstDifferent(map + belowGrid, kOffGridRows * mapWidth, TextConsole::blank); i >= 0)
            fail("map below the grid changed, entry", belowGrid + i);
        for (int row = 0; row < TextConsole::rows; ++row) {
            const int right = row * mapWidth + TextConsole::columns;
            if (int i = firstDifferent(map + right, kOffGridColumns, TextConsole::blank); i >= 0)
                fail("map right of the grid changed, entry", right + i);
        }
        if (console.column() < 0 || console.column() > TextConsole::columns)
            fail("cursor column outside 0-30:", console.column());
        if (console.row() < 0 || console.row() >= TextConsole::rows)
            fail("cursor row outside 0-19:", console.row());
    }

    // Every grid entry is blank or the palette bits plus a character code.
    NOT_FUZZED void checkGrid(u16 paletteBits) const {
        const u16* map = memory_.data() + kGuardEntries;
        for (int row = 0; row < TextConsole::rows; ++row) {
            for (int column = 0; column < TextConsole::columns; ++column) {
                const u16 entry = map[row * mapWidth + column];
                if (entry != TextConsole::blank && (entry & 0xFF00) != paletteBits)
                    fail("grid entry is not palette bits plus a code, entry", row * mapWidth + column);
            }
        }
    }

private:
    std::vector<u16> memory_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int palette = data[0] & 0xF;
    const auto paletteBits = static_cast<u16>(palette << 12);

    GuardedMap memory;
    TextConsole console(memory.map(), palette);
    console.eraseMap();
    memory.checkOutsideGrid(console);

    std::size_t at = 1;
    while (at < size) {
        const std::size_t wanted = data[at++];
        const std::size_t count = wanted < size - at ? wanted : size - at;
        console.write(reinterpret_cast<const char*>(data + at), count);
        at += count;
        memory.checkOutsideGrid(console);
    }
    memory.checkGrid(paletteBits);
    return 0;
}

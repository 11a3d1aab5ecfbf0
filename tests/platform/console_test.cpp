// SPDX-License-Identifier: MIT
// The text console against a map buffer with guard zones around it, and the built-in font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/font.h"
#include "console/text_console.h"

namespace {

using u16 = std::uint16_t;
constexpr int mapWidth = TextConsole::mapWidth;
constexpr u16 blank = TextConsole::blank;
// No entry drawn in these tests can equal it: a drawn entry has zeroes in bits 8 to 11, and this
// value has 0xE there.
constexpr u16 kGuardValue = 0xDEAD;
// Eight map rows of 32 on each side, so a write that misses by up to eight rows still lands in a
// guard.
constexpr int kGuardEntries = 256;

// A 32x32 map as consoleInit leaves it, with guard entries before and after.
class Screen {
public:
    // The console is given a pointer into memory_, so the vector must not be resized, and a copied
    // Screen would have a console that still writes to the first one's map.
    explicit Screen(int palette = 15)
        : memory_(kGuardEntries + TextConsole::mapEntries + kGuardEntries, kGuardValue),
          console_(map(), palette) {
        std::fill_n(map(), TextConsole::mapEntries, blank);
    }

    u16* map() { return memory_.data() + kGuardEntries; }
    // Takes map positions, not just visible ones: columns 30 and 31 and the rows from 20 on can be
    // reached too.
    u16& at(int row, int column) { return map()[row * mapWidth + column]; }
    TextConsole& console() { return console_; }

    // Passes the length along, so a zero byte in the text reaches the console like any other.
    void write(std::string_view text) { console_.write(text.data(), text.size()); }

    // Low bytes of columns 0-29 of a row, trailing blanks dropped.
    std::string rowText(int row) {
        std::string text;
        for (int column = 0; column < TextConsole::columns; ++column)
            text += static_cast<char>(at(row, column) & 0xFF);
        // For a blank row find_last_not_of returns npos, and npos + 1 is 0, so the whole text is
        // erased and the result is empty.
        return text.erase(text.find_last_not_of(' ') + 1);
    }

    bool guardsIntact() const {
        const auto untouched = [](auto first, auto last) {
            return std::all_of(first, last, [](u16 v) { return v == kGuardValue; });
        };
        return untouched(memory_.begin(), memory_.begin() + kGuardEntries) &&
               untouched(memory_.end() - kGuardEntries, memory_.end());
    }

private:
    // Must stay declared before console_: members are built in this order, and the console's
    // constructor argument points into this buffer.
    std::vector<u16> memory_;
    TextConsole console_;
};

// The column runs from 0 to 30, where 30 means that the row is full and the wrap is still to come.
struct Cursor {
    int row;
    int column;
    bool operator==(const Cursor&) const = default;
};

// Lets a failed comparison print the position in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Cursor& c) {
    return out << "(row " << c.row << ", column " << c.column << ")";
}

Cursor cursorOf(const TextConsole& console) { return {console.row(), console.column()}; }

// The numbers go out as they are, counted from zero: place(5, 7) is ESC [5;7H and means the sixth
// row, whereas an ANSI terminal counts from one.
std::string place(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

class ConsoleTest : public ::testing::Test {
protected:
    // Checks the guards after every test on this fixture. Tests that make their own Screen have to
    // check them themselves.
    void TearDown() override { EXPECT_TRUE(screen.guardsIntact()); }
    // Screen::console() has no const form. The cast is used only to read the position.
    Cursor cursor() const { return cursorOf(const_cast<Screen&>(screen).console()); }
    Screen screen;
};

// ---------------------------------------------------------------- drawing and placement

TEST_F(ConsoleTest, StartsAtTopLeftAndDrawsPaletteFifteenPlusCode) {
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
    screen.write("Hi!");
    // The palette number is in the top four bits and the character code in the low byte: 15 and
    // 'H' (0x48) give 0xF048.
    EXPECT_EQ(screen.at(0, 0), 0xF048);
    EXPECT_EQ(screen.at(0, 1), 0xF069);
    EXPECT_EQ(screen.at(0, 2), 0xF021);
    EXPECT_EQ(screen.at(0, 3), blank);
    EXPECT_EQ(cursor(), (Cursor{0, 3}));
}

TEST(ConsoleEntries, EveryDrawnCodeIsPaletteBitsPlusCode) {
    for (int code = 0; code < 256; ++code) {
        // Codes 10 to 13 are newlines, and a lone ESC is held back until the next byte arrives, so
        // none of these draws at once.
        if ((code >= 10 && code <= 13) || code == 0x1B) continue;
        for (int palette : {15, 3, 0}) {
            Screen screen(palette);
            const char byte = static_cast<char>(code);
            screen.console().write(&byte, 1);
            EXPECT_EQ(screen.at(0, 0), (palette << 12) | code) << "code " << code;
            EXPECT_EQ(screen.console().column(), 1) << "code " << code;
        }
    }
}

TEST_F(ConsoleTest, PlacementCountsRowThenColumnFromZero) {
    // The final letters H and f do the same thing, so one of each is used.
    screen.write(place(5, 7) + "X" + "\x1b[12;0fY");
    EXPECT_EQ(screen.at(5, 7), 0xF000 + 'X');
    EXPECT_EQ(screen.at(12, 0), 0xF000 + 'Y');
    EXPECT_EQ(cursor(), (Cursor{12, 1}));
}

TEST_F(ConsoleTest, OutOfGridPlacementsAreClampedIntoTheGrid) {
    // Numbers too large for the grid must stop at its edge, not wrap round: 4294967301 is 2^32 +
    // 5, which would become column 5 in 32 bits, but column 29 is expected. Column 30 becomes 29
    // too, so a placement cannot set up a pending wrap. Parameters after the second are ignored.
    const struct {
        const char* sequence;
        Cursor expected;
    } cases[] = {
        {"\x1b[19;29H", {19, 29}},       {"\x1b[20;30H", {19, 29}},
        {"\x1b[25;40f", {19, 29}},       {"\x1b[99999999999999999999999;5H", {19, 5}},
        {"\x1b[5;4294967301H", {5, 29}}, {"\x1b[3;4;5;6H", {3, 4}},
    };
    for (const auto& c : cases) {
        Screen screen;
        screen.write(c.sequence);
        // The + 1 skips the ESC byte, which would garble the message on a terminal.
        EXPECT_EQ(cursorOf(screen.console()), c.expected) << c.sequence + 1;
        screen.write("Z");
        EXPECT_EQ(screen.at(c.expected.row, c.expected.column), 0xF000 + 'Z') << c.sequence + 1;
        EXPECT_TRUE(screen.guardsIntact()) << c.sequence + 1;
    }
}

TEST_F(ConsoleTest, ShorterTextLeavesOlderCharactersVisible) {
    screen.write(place(3, 0) + "HELLO WORLD" + place(3, 0) + "HI");
    EXPECT_EQ(screen.rowText(3), "HILLO WORLD");
    // A newline in the middle of a row moves the cursor and leaves the rest of that row alone.
    screen.write(place(3, 6) + "\n");
    EXPECT_EQ(screen.rowText(3), "HILLO WORLD");
}

// ---------------------------------------------------------------- wrap and newlines

TEST_F(ConsoleTest, WrapWaitsForTheNextCharacter) {
    const std::string thirty(30, 'w');
    // Thirty characters fill the row and leave the cursor at column 30. The move to row 10 happens
    // only when another character comes, so text that ends exactly at the edge does not push the
    // screen on.
    screen.write(place(9, 0) + thirty);
    EXPECT_EQ(cursor(), (Cursor{9, 30}));
    EXPECT_EQ(screen.rowText(9), thirty);
    EXPECT_EQ(screen.rowText(10), "");
    screen.write("n");
    EXPECT_EQ(screen.at(10, 0), 0xF000 + 'n');
    EXPECT_EQ(cursor(), (Cursor{10, 1}));
    EXPECT_EQ(screen.rowText(9), thirty);
}

TEST_F(ConsoleTest, PlacementCancelsAPendingWrap) {
    // Z goes to the new position. If the wrap had survived the placement, Z would have landed at
    // the start of a following row.
    screen.write(place(9, 0) + std::string(30, 'w') + place(2, 3) + "Z");
    EXPECT_EQ(screen.at(2, 3), 0xF000 + 'Z');
    EXPECT_EQ(screen.rowText(10), "");
    EXPECT_EQ(cursor(), (Cursor{2, 4}));
}

TEST_F(ConsoleTest, NewlineAfterAFullRowTakesThePendingWrapFirst) {
    // The pending wrap leads to row 10 and the newline from there to row 11, so row 10 stays empty
    // and x is drawn on row 11.
    screen.write(place(9, 0) + std::string(30, 'w') + "\n" + "x");
    EXPECT_EQ(screen.rowText(10), "");
    EXPECT_EQ(screen.at(11, 0), 0xF000 + 'x');
}

TEST(ConsoleNewlines, CodesTenToThirteenMoveToColumnZeroOfTheNextRowUndrawn) {
    // A carriage return goes down a row too; it does not return to the start of the same one.
    for (char code : {'\n', '\v', '\f', '\r'}) {
        Screen screen;
        screen.write(place(4, 6) + "ab" + code + "c");
        EXPECT_EQ(screen.rowText(4), "      ab") << int(code);
        EXPECT_EQ(screen.rowText(5), "c") << int(code);
        EXPECT_EQ(cursorOf(screen.console()), (Cursor{5, 1})) << int(code);
    }
}

// ---------------------------------------------------------------- scrolling

TEST_F(ConsoleTest, MovingOnFromTheLastRowScrollsMapRowsOneToTwenty) {
    // Labels each row with its number, so that a row which moved can be recognised by its text.
    for (int row = 0; row < TextConsole::rows; ++row)
        screen.write(place(row, 0) + "title " + std::to_string(row));
    // Off-grid columns 30-31 move with their rows; row 20 is the source of the new last row.
    for (int row = 1; row <= 21; ++row) screen.at(row, 30) = static_cast<u16>(0x100 + row);
    screen.at(20, 31) = 0x5151;
    // The newline on row 19 copies rows 1 to 20 over rows 0 to 19.
    screen.write(place(19, 10) + "\n");

    for (int row = 0; row < 19; ++row) {
        EXPECT_EQ(screen.rowText(row), "title " + std::to_string(row + 1));
        // Row 0 now carries the mark of row 1, which is 0x101, and so on down to row 18.
        EXPECT_EQ(screen.at(row, 30), 0x100 + row + 1) << "row " << row;
    }
    // The new last row is blank only because map row 20 was blank within the grid; its marks in
    // columns 30 and 31 came along.
    EXPECT_EQ(screen.rowText(19), "");
    EXPECT_EQ(screen.at(19, 30), 0x100 + 20);
    EXPECT_EQ(screen.at(19, 31), 0x5151);
    EXPECT_EQ(screen.at(20, 30), 0x100 + 20) << "row 20 is copied, not moved";
    EXPECT_EQ(screen.at(21, 30), 0x100 + 21) << "rows past 20 stay put";
    EXPECT_EQ(cursor(), (Cursor{19, 0}));
}

TEST_F(ConsoleTest, WrapFromTheLastRowScrollsBeforeDrawing) {
    // Fills the last row exactly. Nothing has scrolled yet, so the cursor waits at column 30 of
    // row 19.
    screen.write(place(18, 0) + "above" + place(19, 0) + std::string(30, 'z'));
    EXPECT_EQ(cursor(), (Cursor{19, 30}));
    screen.write("N");
    // N forces the wrap, which first moves everything up by one row, so the text from row 18 is
    // found on row 17.
    EXPECT_EQ(screen.rowText(17), "above");
    EXPECT_EQ(screen.rowText(18), std::string(30, 'z'));
    EXPECT_EQ(screen.rowText(19), "N");
    EXPECT_EQ(cursor(), (Cursor{19, 1}));
}

TEST_F(ConsoleTest, LongWrappingStreamShowsItsLastTwentyLines) {
    // 1357 characters make 45 full lines and 7 more characters.
    const int count = 30 * 45 + 7;
    std::string stream;
    // Repeats after 94 characters, which is not a divisor of 30, so neighbouring lines differ and
    // a line in the wrong place is noticed.
    for (int i = 0; i < count; ++i) stream += static_cast<char>('!' + i % 94);
    screen.write(stream);

    const int lastLine = (count - 1) / 30;
    const int topLine = lastLine - 19;
    for (int row = 0; row < TextConsole::rows; ++row)
        for (int column = 0; column < TextConsole::columns; ++column) {
            const int index = (topLine + row) * 30 + column;
            const u16 expected = index < count ? 0xF000 + '!' + index % 94 : blank;
            ASSERT_EQ(screen.at(row, column), expected) << "row " << row << " column " << column;
        }
    EXPECT_EQ(cursor(), (Cursor{19, 7}));
    // Scrolling copies this row into the last one, so it has to stay blank through all the
    // scrolls.
    EXPECT_EQ(screen.rowText(20), "");
}

// ---------------------------------------------------------------- other sequences

TEST(ConsoleSequences, CursorMovesSaveAndRestore) {
    // Each sequence starts from row 10, column 10. A missing count, or a count of 0, moves by one,
    // and moves stop at the edges. A missing placement number is 0. Characters that mean nothing
    // in a sequence, such as "?xyz", are skipped until a known final letter comes.
    const struct {
        const char* sequence;
        Cursor expected;
    } cases[] = {
        {"\x1b[A", {9, 10}},       {"\x1b[3A", {7, 10}}, {"\x1b[0A", {9, 10}},
        {"\x1b[99A", {0, 10}},     {"\x1b[B", {11, 10}}, {"\x1b[4B", {14, 10}},
        {"\x1b[99B", {19, 10}},    {"\x1b[C", {10, 11}}, {"\x1b[5C", {10, 15}},
        {"\x1b[99C", {10, 29}},    {"\x1b[D", {10, 9}},  {"\x1b[4D", {10, 6}},
        {"\x1b[99D", {10, 0}},     {"\x1b[H", {0, 0}},   {"\x1b[f", {0, 0}},
        {"\x1b[7H", {7, 0}},       {"\x1b[;7H", {0, 7}}, {"\x1b[s\x1b[2;2H\x1b[u", {10, 10}},
        {"\x1b[5;5?xyzH", {5, 5}},
    };
    for (const auto& c : cases) {
        Screen screen;
        screen.write(place(10, 10) + c.sequence);
        EXPECT_EQ(cursorOf(screen.console()), c.expected) << c.sequence + 1;
        EXPECT_EQ(screen.rowText(10), "") << c.sequence + 1 << " drew something";
    }
}

TEST_F(ConsoleTest, DownFromTheLastRowDoesNotScroll) {
    // Moving down by sequence stops at row 19, while a newline there would scroll "top" off the
    // screen.
    screen.write(place(0, 0) + "top" + place(19, 0) + "\x1b[5B");
    EXPECT_EQ(screen.rowText(0), "top");
    EXPECT_EQ(cursor(), (Cursor{19, 0}));
}

TEST_F(ConsoleTest, RestoreBringsBackAPendingWrap) {
    // Column 30 is saved and restored as it is, so b still wraps to row 5 instead of being drawn
    // on row 4.
    screen.write(place(4, 0) + std::string(30, 'a') + "\x1b[s" + place(0, 0) + "\x1b[u" + "b");
    EXPECT_EQ(screen.at(5, 0), 0xF000 + 'b');
}

TEST_F(ConsoleTest, ClearToEndOfRowBlanksFromTheCursorOnly) {
    screen.write(place(3, 0) + "above" + place(4, 0) + "ABCDEFGHIJ" + place(5, 0) + "below");
    screen.at(4, 30) = 0x1234;  // past the grid's last column
    // Clears columns 3 to 29 of row 4. Columns 30 and 31 belong to the map but not to the grid, so
    // the mark placed there must survive.
    screen.write(place(4, 3) + "\x1b[K");
    EXPECT_EQ(screen.at(4, 30), 0x1234);
    EXPECT_EQ(screen.rowText(3), "above");
    EXPECT_EQ(screen.rowText(4), "ABC");
    EXPECT_EQ(screen.rowText(5), "below");
    EXPECT_EQ(cursor(), (Cursor{4, 3}));
}

TEST_F(ConsoleTest, ClearToEndOfRowWithAPendingWrapTouchesNothing) {
    const std::string full(30, 'k');
    // The cursor is at column 30, beyond the last cell, so there is nothing left to clear.
    // Clearing from a wrapped position would hit row 7, and clearing from column 29 would lose the
    // last k.
    screen.write(place(6, 0) + full + "\x1b[K");
    EXPECT_EQ(screen.rowText(6), full);
    EXPECT_EQ(screen.rowText(7), "");
}

TEST(ConsoleClear, AnyJClearsTheGridAndHomes) {
    for (const char* clear : {"\x1b[2J", "\x1b[J", "\x1b[0J"}) {
        Screen screen;
        screen.at(20, 0) = 0x1234;  // outside the grid: not the console's to clear
        screen.at(0, 31) = 0x4321;
        for (int row = 0; row < TextConsole::rows; ++row) screen.write(place(row, 0) + "text");
        // Leaves a pending wrap on the last row just before the clear, so homing the cursor has to
        // cancel that too.
        screen.write(place(19, 0) + std::string(30, 'x') + clear);
        for (int row = 0; row < TextConsole::rows; ++row)
            EXPECT_EQ(screen.rowText(row), "") << clear + 1 << " row " << row;
        EXPECT_EQ(cursorOf(screen.console()), (Cursor{0, 0})) << clear + 1;
        EXPECT_EQ(screen.at(20, 0), 0x1234) << clear + 1;
        EXPECT_EQ(screen.at(0, 31), 0x4321) << clear + 1;
    }
}

TEST(ConsoleSequences, ASequenceMaySpanWrites) {
    const std::string sequence = "\x1b[12;4H";
    // Tries every way to cut the 7 bytes into three writes. The middle piece is empty when both
    // cuts fall in the same place, so an empty write must not disturb a sequence that has begun.
    for (std::size_t first = 1; first < sequence.size(); ++first)
        for (std::size_t second = first; second < sequence.size(); ++second) {
            Screen screen;
            screen.write(sequence.substr(0, first));
            screen.write(sequence.substr(first, second - first));
            screen.write(sequence.substr(second));
            screen.write("X");
            EXPECT_EQ(screen.at(12, 4), 0xF000 + 'X') << "split at " << first << ", " << second;
            EXPECT_EQ(screen.rowText(0), "") << "split at " << first << ", " << second;
        }
}

TEST_F(ConsoleTest, EscapeNotFollowedByBracketIsAnOrdinaryCharacter) {
    // The ESC at the end is held until the next write shows what follows it.
    screen.write("A\x1b");
    // B is not a bracket, so the held ESC is drawn as 0xF01B and B after it. Of the two ESCs that
    // follow, the first is drawn when the second arrives, and the second starts the placement.
    screen.write("B\x1b\x1b[5H");
    EXPECT_EQ(screen.at(0, 0), 0xF000 + 'A');
    EXPECT_EQ(screen.at(0, 1), 0xF01B);
    EXPECT_EQ(screen.at(0, 2), 0xF000 + 'B');
    EXPECT_EQ(screen.at(0, 3), 0xF01B);
    EXPECT_EQ(cursor(), (Cursor{5, 0}));
}

TEST(ConsoleWithoutMap, DropsBytes) {
    TextConsole console;
    // With no map to draw on, neither the text nor the newline may move the cursor.
    console.write("text\n", 5);
    EXPECT_EQ(cursorOf(console), (Cursor{0, 0}));
}

// ---------------------------------------------------------------- arbitrary byte streams

char randomByte(std::mt19937& random) {
    // ESC and the bracket are repeated to make them likelier, because evenly spread bytes would
    // seldom form a sequence.
    static constexpr std::string_view interesting = "\x1b\x1b\x1b[[[;;0123456789ABCDHJKfsu\n\r\v\f";
    // Five picks in eight come from that list, one is a byte of any value, and two are lowercase
    // letters.
    const unsigned pick = random() % 8;
    if (pick < 5) return interesting[random() % interesting.size()];
    if (pick < 6) return static_cast<char>(random() % 256);
    return static_cast<char>('a' + random() % 26);
}

// The streams are drawn with palette 15, so an entry is either blank or 0xF0 followed by the code.
// Codes 10 to 13 are never drawn; 0x1B is allowed, because an ESC without a bracket is.
bool isConsoleEntry(u16 value) {
    const int code = value & 0xFF;
    return value == blank || ((value & 0xFF00) == 0xF000 && !(code >= 10 && code <= 13));
}

TEST(ConsoleFuzz, RandomStreamsStayInsideTheMapAndTheGrid) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // The generator is fixed by the C++ standard, so the seed in a failure message brings back
        // the same stream.
        std::mt19937 random(seed);
        Screen screen;
        for (int chunk = 0; chunk < 40; ++chunk) {
            // Chunks of 0 to 39 bytes cut sequences at arbitrary points.
            std::string bytes(random() % 40, '\0');
            for (char& byte : bytes) byte = randomByte(random);
            screen.write(bytes);
            const Cursor c = cursorOf(screen.console());
            // Column 30 is valid here: it is the pending wrap.
            ASSERT_TRUE(c.row >= 0 && c.row < 20 && c.column >= 0 && c.column <= 30)
                << "seed " << seed << " cursor " << c;
        }
        ASSERT_TRUE(screen.guardsIntact()) << "seed " << seed;
        const u16* map = screen.map();
        ASSERT_TRUE(std::all_of(map, map + TextConsole::mapEntries, isConsoleEntry)) << "seed " << seed;
    }
}

// ---------------------------------------------------------------- the font

bool isBlank(const font::Glyph& glyph) {
    return std::all_of(glyph.begin(), glyph.end(), [](std::uint8_t row) { return row == 0; });
}

TEST(Font, PrintableGlyphsAreDrawnAndSpaceIsBlank) {
    EXPECT_TRUE(isBlank(font::builtinGlyph(' ')));
    for (int code = 0x21; code <= 0x7E; ++code)
        EXPECT_FALSE(isBlank(font::builtinGlyph(static_cast<std::uint8_t>(code))))
            << "'" << char(code) << "'";
}

TEST(Font, PrintableGlyphsDifferFromEachOtherAndFromControlCodes) {
    for (int a = 0x20; a <= 0x7E; ++a) {
        const auto glyph = font::builtinGlyph(static_cast<std::uint8_t>(a));
        // Starts at a + 1, so each pair is compared once and no glyph is compared with itself.
        for (int b = a + 1; b <= 0x7E; ++b)
            EXPECT_NE(glyph, font::builtinGlyph(static_cast<std::uint8_t>(b)))
                << "'" << char(a) << "' and '" << char(b) << "'";
        // A sample of codes that are not printable; none of them may look like a character of
        // ordinary text.
        for (int control : {0x00, 0x0A, 0x1B, 0x1F, 0x7F})
            EXPECT_NE(glyph, font::builtinGlyph(static_cast<std::uint8_t>(control)))
                << "'" << char(a) << "' and control " << control;
    }
    // Zero has a visible glyph, so it cannot pass for a space on the screen.
    EXPECT_FALSE(isBlank(font::builtinGlyph(0x00)));
}

TEST(Font, UpperHalfIsTheInverseOfTheLowerHalf) {
    for (int code = 0; code < 0x80; ++code) {
        auto inverse = font::builtinGlyph(static_cast<std::uint8_t>(code));
        // The ~ works on an int, so the cast brings the result back to the eight pixels of a row.
        for (auto& row : inverse) row = static_cast<std::uint8_t>(~row);
        EXPECT_EQ(font::builtinGlyph(static_cast<std::uint8_t>(code + 0x80)), inverse) << "code " << code;
    }
}

TEST(Font, ExpansionPutsTheLeftPixelInTheLowNibbleAsColourOne) {
    // Each byte holds two pixels, the left one in the low nibble. 0x35 is 00110101, so pixels 2,
    // 3, 5 and 7 are set, and the bytes are 00, 11, 10, 10.
    const struct {
        std::uint8_t row;
        std::uint8_t bytes[4];
    } cases[] = {
        {0x80, {0x01, 0x00, 0x00, 0x00}}, {0x40, {0x10, 0x00, 0x00, 0x00}}, {0x01, {0x00, 0x00, 0x00, 0x10}},
        {0xC0, {0x11, 0x00, 0x00, 0x00}}, {0x35, {0x00, 0x11, 0x10, 0x10}}, {0xFF, {0x11, 0x11, 0x11, 0x11}},
        {0x00, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // Only the first and last rows are set, which shows that rows keep their order and that
        // each takes 4 of the tile's 32 bytes.
        const std::uint8_t rows[8] = {c.row, 0, 0, 0, 0, 0, 0, c.row};
        const font::Tile tile = font::expand(rows);
        std::uint8_t bytes[32];
        std::memcpy(bytes, tile.data(), sizeof bytes);  // the host is little-endian, as the GBA
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bytes[i], c.bytes[i]) << "row " << int(c.row) << " byte " << i;
            EXPECT_EQ(bytes[28 + i], c.bytes[i]) << "row " << int(c.row) << " byte " << 28 + i;
        }
        EXPECT_TRUE(std::all_of(bytes + 4, bytes + 28, [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(Font, ExpandedBuiltinGlyphsUseOnlyColoursZeroAndOne) {
    for (int code = 0; code < font::glyphCount; ++code) {
        const auto glyph = font::builtinGlyph(static_cast<std::uint8_t>(code));
        const auto tile = font::expandBuiltin(static_cast<std::uint8_t>(code));
        for (int row = 0; row < 8; ++row)
            for (int x = 0; x < 8; ++x) {
                // Pixel x counts from the left: it is nibble x of the tile's row but bit 7 - x of
                // the glyph's. For x = 0 that is the lowest nibble against the highest bit.
                const unsigned colour = tile[row] >> (4 * x) & 0xF;
                const unsigned pixel = glyph[row] >> (7 - x) & 1;
                ASSERT_EQ(colour, pixel) << "code " << code << " row " << row << " x " << x;
            }
    }
}

}  // namespace

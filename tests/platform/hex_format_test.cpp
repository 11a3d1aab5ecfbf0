// SPDX-License-Identifier: MIT
// The platform's own part of printf against the C library's formatting: put together as the
// target's printf does (the platform's part, then the library's from where it stopped), every
// text must be the library's own, and the common hex fields must not reach the library at all.
#include "console/hex_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Printed {
    std::string text;
    std::size_t stop = 0;             // where the platform's part stopped in the format
    int count = 0;                    // the platform's count of its bytes, plus the library's
    std::vector<std::size_t> writes;  // the lengths handed on before the end
};

std::string libraryFormat(const char* format, va_list arguments) {
    va_list sized;
    va_copy(sized, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, sized);
    va_end(sized);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.pop_back();
    return text;
}

// The target's printf on the host, with vsnprintf for the library's formatter.
Printed printLikeTarget(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Printed printed;
    hexFormat::Text text;
    const auto handOn = [&](const char* bytes, std::size_t count) {
        printed.text.append(bytes, count);
        printed.writes.push_back(count);
    };
    const char* rest = hexFormat::formatLeading(format, &arguments, text, handOn);
    printed.text.append(text.buffer, text.next);
    printed.stop = static_cast<std::size_t>(rest - format);
    printed.count = text.handedOn + static_cast<int>(text.next - text.buffer);
    if (*rest != '\0') {
        const std::string library = libraryFormat(rest, arguments);
        printed.text += library;
        printed.count += static_cast<int>(library.size());
    }
    va_end(arguments);
    return printed;
}

std::string printLikeLibrary(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = libraryFormat(format, arguments);
    va_end(arguments);
    return text;
}

// Widths 0-12 and around maxWidth, with and without the zero flag, upper and lower case: every
// one formatted by the platform alone, exactly as the library formats it.
TEST(HexFormat, HexFieldsMatchTheLibraryAndStayWithThePlatform) {
    const unsigned values[] = {0,        0x1,       0x9,        0xA,        0xF,       0x10,
                               0x1F,     0xFF,      0x100,      0xABC,      0xFFFF,    0x12345,
                               0xABCDEF, 0x1234567, 0x89ABCDEF, 0x80000000, 0xFFFFFFFF};
    std::vector<std::string> formats;
    for (const char* flag : {"", "0"})
        for (const char* conversion : {"X", "x"}) {
            formats.push_back(std::string("%") + flag + conversion);
            for (int width : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 31, 32})
                formats.push_back(std::string("%") + flag + std::to_string(width) + conversion);
        }
    formats.push_back("%00X");
    formats.push_back("%0004x");
    for (const std::string& format : formats)
        for (unsigned value : values) {
            const Printed printed = printLikeTarget(format.c_str(), value);
            EXPECT_EQ(printed.text, printLikeLibrary(format.c_str(), value)) << format << " of " << value;
            EXPECT_EQ(printed.stop, format.size()) << format << " went to the library";
            EXPECT_EQ(printed.count, static_cast<int>(printed.text.size())) << format << " of " << value;
        }
}

// Literal text, "%%" and several fields in one format, as the program's own formats mix them.
TEST(HexFormat, TextPercentSignsAndSeveralFieldsInOneFormat) {
    const struct {
        const char* format;
        unsigned first, second, third;
    } cases[] = {
        {"", 0, 0, 0},
        {"plain text", 0, 0, 0},
        {"\x1b[7;0HSolar sensor = %X", 0x5A, 0, 0},
        {"%X ", 0xF, 0, 0},
        {"\x1b[10;0H%X %X %X ", 0xFF, 0x19, 0},
        {"%02X:%02X:%02x", 0x1, 0xAB, 0xC},
        {"[%8X|%-8X]", 0xDEAD, 0xBEEF, 0},
        {"100%%", 0, 0, 0},
        {"%%X %%%X%%", 0x2E, 0, 0},
        {"%X%x%X", 0xA, 0xB, 0xC},
        {"%%%%", 0, 0, 0},
        {"a%%b%3xc%%", 0x7, 0, 0},
    };
    for (const auto& c : cases) {
        const Printed printed = printLikeTarget(c.format, c.first, c.second, c.third);
        EXPECT_EQ(printed.text, printLikeLibrary(c.format, c.first, c.second, c.third)) << c.format;
        EXPECT_EQ(printed.count, static_cast<int>(printed.text.size())) << c.format;
    }
}

// Any other conversion, flag, precision or length modifier goes to the library from its '%',
// with its arguments not yet taken; the fields before it stay with the platform.
TEST(HexFormat, OtherConversionsGoToTheLibraryFromTheirPercentSign) {
    const struct {
        const char* format;
        std::size_t stop;
    } cases[] = {
        {"%d", 0},       {"%u", 0},     {"%c", 0},   {"%-4X", 0},  {"%+X", 0},
        {"% X", 0},      {"%#x", 0},    {"%.3X", 0}, {"%*X", 0},   {"%33X", 0},
        {"%040X", 0},    {"%0-4X|", 0}, {"%5d", 0},  {"%X%d", 2},  {"ab%02X%%%u", 8},
        {"%x %X %o", 6}, {"%hX", 0},    {"%hhX", 0}, {"%2.2X", 0}, {"%0*X", 0},
    };
    for (const auto& c : cases) {
        const Printed printed = printLikeTarget(c.format, 0xABu, 42u, 0x7Fu);
        EXPECT_EQ(printed.stop, c.stop) << c.format;
        EXPECT_EQ(printed.text, printLikeLibrary(c.format, 0xABu, 42u, 0x7Fu)) << c.format;
    }
}

// Arguments of other types after a hex field reach the library in their places.
TEST(HexFormat, TheLibraryTakesTheArgumentsAfterThePlatformsFields) {
    const Printed printed = printLikeTarget("%X-%s-%lX-%c", 0xBEEFu, "text", 0x123456789ABCul, 'z');
    EXPECT_EQ(printed.stop, 3u);
    EXPECT_EQ(printed.text, "BEEF-text-123456789ABC-z");
}

// A text longer than the buffer goes on in pieces, none longer than the buffer, and a field is
// never split between two of them.
TEST(HexFormat, LongTextsAreHandedOnInPiecesThatKeepFieldsWhole) {
    const std::string pieces[] = {
        std::string(hexFormat::Text::bytes - 1, 'a') + "%%",
        std::string(hexFormat::Text::bytes, 'b') + "%X",
        std::string(hexFormat::Text::bytes - 10, 'c') + "%032X" + std::string(300, 'd') + "%x",
        std::string(3 * hexFormat::Text::bytes + 7, 'e'),
    };
    for (const std::string& format : pieces) {
        const Printed printed = printLikeTarget(format.c_str(), 0xC0FFEEu, 0x5u);
        EXPECT_EQ(printed.text, printLikeLibrary(format.c_str(), 0xC0FFEEu, 0x5u)) << format.size();
        EXPECT_EQ(printed.count, static_cast<int>(printed.text.size())) << format.size();
        EXPECT_FALSE(printed.writes.empty()) << format.size();
        const std::string field = printLikeLibrary("%032X", 0xC0FFEEu);
        const std::size_t fieldAt = printed.text.find(field);
        std::size_t handedOn = 0;
        for (std::size_t length : printed.writes) {
            EXPECT_LE(length, static_cast<std::size_t>(hexFormat::Text::bytes)) << format.size();
            handedOn += length;
            if (fieldAt != std::string::npos)
                EXPECT_FALSE(handedOn > fieldAt && handedOn < fieldAt + field.size())
                    << "the field split at " << handedOn;
        }
    }
}

}  // namespace

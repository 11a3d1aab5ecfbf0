// SPDX-License-Identifier: MIT
// The part of printf the platform formats itself, ahead of the C library's formatter: literal
// text, "%%", and %X / %x with at most a zero flag and a width, which is nearly all the program
// prints. The library's formatter takes over 400 cycles for a two-digit %X, dividing by the
// base through libgcc for each digit; here a digit is a mask and a shift. Header-only, so the
// target's printf inlines it and the host tests check this very code against snprintf.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace hexFormat {

// Wider fields go to the library, so a field always fits in the room kept free for it.
inline constexpr int maxWidth = 32;
static_assert(maxWidth >= 8, "the room kept for a field holds the 8 digits of any value");

// A call's text on its way out: filled from the start, handed on whenever the next piece would
// not fit, and once more at the end.
struct Text {
    static constexpr int bytes = 256;  // longer than any message the program prints
    // The buffer is left uninitialised: what is written is filled.
    // cppcheck-suppress uninitMemberVar
    Text() : next(buffer) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    char* next;        // where the next byte goes
    int handedOn = 0;  // bytes handed on so far
    char buffer[bytes];
};

// Hands the filled part to `write` and empties the buffer; returns the new fill position.
template <typename Write>
char* handOn(Text& text, const char* next, Write& write) {
    const auto count = static_cast<std::size_t>(next - text.buffer);
    write(text.buffer, count);
    text.handedOn += static_cast<int>(count);
    return text.buffer;
}

inline constexpr int upperLetters = 'A' - '0' - 10;
inline constexpr int lowerLetters = 'a' - '0' - 10;

// Copies the literal text from `format` on until a '%', the NUL or a full buffer; moves format
// on and returns the new fill position.
inline char* copyText(const char*& format, char* next, const char* full) {
    const char* at = format;
    char c = *at;
    while (c != '%' && c != '\0' && next != full) {
        *next++ = c;
        c = *++at;
    }
    format = at;
    return next;
}

// The digits of `value`, most significant first, right-aligned in at least `width` characters
// padded with `pad`; letters from 'A' or from 'a' as letterOffset says. Returns the end.
inline char* putHex(char* to, unsigned value, int width, char pad, int letterOffset) {
    int digits = 1;
    for (unsigned rest = value >> 4; rest != 0; rest >>= 4) ++digits;
    char* const end = to + (width > digits ? width : digits);
    char* at = end;
    do {
        const unsigned nibble = value & 0xF;
        *--at = static_cast<char>('0' + nibble + (nibble > 9 ? letterOffset : 0));
        value >>= 4;
    } while (value != 0);
    while (at != to) *--at = pad;
    return end;
}

// Formats from `format` on into `text`, taking the arguments it converts from `arguments`, and
// returns where it stopped: at the format's terminating NUL, or at the '%' of the first
// conversion it leaves to the library (any flag but '0', a precision, a length modifier, a
// width past maxWidth, any other conversion), with that conversion's arguments still to take.
// `write(bytes, count)` receives the text a buffer at a time when it runs long. Inlined: the
// target's printf is its one caller, and a call would spill what the loops keep in registers.
template <typename Write>
[[gnu::always_inline]] inline const char* formatLeading(const char* format, va_list* arguments, Text& text,
                                                        Write write) {
    char* const full = text.buffer + Text::bytes;  // locals: the byte stores cannot change them
    char* next = text.next;
    for (;;) {
        next = copyText(format, next, full);
        char c = *format;
        if (next == full) {
            next = handOn(text, next, write);
            continue;
        }
        if (c == '\0') break;
        const char* const conversion = format;
        c = *++format;
        if (c == '%') {
            *next++ = c;
            ++format;
            continue;
        }
        char pad = ' ';
        for (; c == '0'; c = *++format) pad = '0';
        int width = 0;
        for (; c >= '0' && c <= '9' && width <= maxWidth; c = *++format) width = width * 10 + (c - '0');
        if ((c != 'X' && c != 'x') || width > maxWidth) {
            format = conversion;  // the library's
            break;
        }
        if (full - next < maxWidth) next = handOn(text, next, write);
        next = putHex(next, va_arg(*arguments, unsigned), width, pad, c == 'X' ? upperLetters : lowerLetters);
        ++format;
    }
    text.next = next;
    return format;
}

}  // namespace hexFormat

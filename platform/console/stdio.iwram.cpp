// SPDX-License-Identifier: MIT
// Standard output and standard error on the text console, and the C library's printf and
// iprintf on top. The library's integer-only formatter fills a buffer on the caller's stack,
// and the whole text goes to the console in one write before the call returns.
#include <stdarg.h>
#include <stdio.h>

#include "console/console.h"
#include "console/streams.h"

namespace {

// Unbuffered: each character of any other stdio output reaches the console at once.
int putUnbuffered(char c, FILE*) {
    consoleWrite(&c, 1);
    return static_cast<unsigned char>(c);
}

// Closed until consoleInit opens it: output before that fails, as the console has no map yet.
FILE consoleStream = FDEV_SETUP_STREAM(putUnbuffered, nullptr, nullptr, 0);

// Longer than any message the program prints; a longer text goes to the console a buffer (256
// bytes) at a time.
constexpr int textBytes = 256;

// A stream into a buffer: the stream comes first, so the formatter's FILE* is the buffer's.
struct TextBuffer {
    FILE stream;
    char* next;
    char* end;
    char text[textBytes];
};

// Out of line, and its arguments in the order put receives them: put then calls it as its last
// step, without saving a register.
[[gnu::noinline]] int writeOut(int result, TextBuffer& buffer) {
    consoleWrite(buffer.text, static_cast<std::size_t>(buffer.next - buffer.text));
    buffer.next = buffer.text;
    return result;
}

// Called by the formatter for every character: a store, and a write only once the buffer is full.
int putBuffered(char c, FILE* stream) {
    auto& buffer = *reinterpret_cast<TextBuffer*>(stream);
    char* next = buffer.next;  // a local: the store of c cannot then change buffer.next
    *next++ = c;
    buffer.next = next;
    if (next == buffer.end) return writeOut(static_cast<unsigned char>(c), buffer);
    return static_cast<unsigned char>(c);
}

// The characters before the first conversion are copied as they stand, which is all the
// formatter would do with them, at some 34 cycles a character: the library formats the rest.
int formatToConsole(const char* format, va_list arguments) {
    TextBuffer buffer;                           // the text is left uninitialised: what is written is filled
    char* const full = buffer.text + textBytes;  // a local: the stores cannot change it
    buffer.end = full;
    char* next = buffer.text;
    char c = *format;
    while (c != '%' && c != '\0' && next != full) {
        *next++ = c;
        c = *++format;
    }
    buffer.next = next;
    const auto copied = static_cast<int>(next - buffer.text);
    if (c == '\0') return writeOut(copied, buffer);
    if (next == full) writeOut(0, buffer);  // a long text goes a buffer at a time
    buffer.stream = FDEV_SETUP_STREAM(putBuffered, nullptr, nullptr, _FDEV_SETUP_WRITE);
    const int formatted = vfprintf(&buffer.stream, format, arguments);
    if (buffer.next != buffer.text) writeOut(0, buffer);
    return formatted < 0 ? formatted : copied + formatted;
}

}  // namespace

void openStandardStreams() { consoleStream.flags = _FDEV_SETUP_WRITE; }

FILE* const stdout = &consoleStream;
FILE* const stderr = &consoleStream;

extern "C" {

// The library names the parameter __fmt, a name reserved to it.
int printf(const char* format, ...) {  // NOLINT(readability-inconsistent-declaration-parameter-name)
    va_list arguments;
    va_start(arguments, format);
    const int length = formatToConsole(format, arguments);
    va_end(arguments);
    return length;
}

// The same formatter: it is integer-only already, so iprintf is printf under its other name.
[[gnu::alias("printf")]] int iprintf(const char* format, ...);

}  // extern "C"

// SPDX-License-Identifier: MIT
// Standard output and standard error on the text console, and the C library's printf and
// iprintf on top. The platform's own hex conversion and then the library's integer-only
// formatter fill a buffer on the caller's stack, and the whole text goes to the console in one
// write before the call returns.
#include <stdarg.h>
#include <stdio.h>

#include "console/console.h"
#include "console/hex_format.h"
#include "console/streams.h"

namespace {

// Unbuffered: each character of any other stdio output reaches the console at once.
int putUnbuffered(char c, FILE*) {
    consoleWrite(&c, 1);
    return static_cast<unsigned char>(c);
}

// Closed until consoleInit opens it: output before that fails, as the console has no map yet.
FILE consoleStream = FDEV_SETUP_STREAM(putUnbuffered, nullptr, nullptr, 0);

// A stream into a call's text: the stream comes first, so the formatter's FILE* is the text's.
struct TextStream {
    FILE stream;
    hexFormat::Text text;
};

// Out of line, and its arguments in the order put receives them: put then calls it as its last
// step, without saving a register.
[[gnu::noinline]] int writeOut(int result, hexFormat::Text& text) {
    consoleWrite(text.buffer, static_cast<std::size_t>(text.next - text.buffer));
    text.next = text.buffer;
    return result;
}

// Called by the library's formatter for every character: a store, and a write only once the
// buffer is full.
int putBuffered(char c, FILE* stream) {
    auto& text = reinterpret_cast<TextStream*>(stream)->text;
    char* next = text.next;  // a local: the store of c cannot then change text.next
    *next++ = c;
    text.next = next;
    if (next == text.buffer + hexFormat::Text::bytes) return writeOut(static_cast<unsigned char>(c), text);
    return static_cast<unsigned char>(c);
}

// The platform formats what it can itself (hex_format.h) and the library the rest, from the
// first conversion the platform leaves to it on. Inlined into printf, its one caller: a call
// level costs some 30 cycles a printf, and the program makes 13 a frame.
[[gnu::always_inline]] inline int formatToConsole(const char* format, va_list* arguments) {
    TextStream out;
    const auto toConsole = [](const char* bytes, std::size_t count) { consoleWrite(bytes, count); };
    format = hexFormat::formatLeading(format, arguments, out.text, toConsole);
    const int own = out.text.handedOn + static_cast<int>(out.text.next - out.text.buffer);
    if (*format == '\0') {
        consoleWrite(out.text.buffer, static_cast<std::size_t>(out.text.next - out.text.buffer));
        return own;
    }
    out.stream = FDEV_SETUP_STREAM(putBuffered, nullptr, nullptr, _FDEV_SETUP_WRITE);
    const int formatted = vfprintf(&out.stream, format, *arguments);
    if (out.text.next != out.text.buffer) writeOut(0, out.text);
    return formatted < 0 ? formatted : own + formatted;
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
    const int length = formatToConsole(format, &arguments);
    va_end(arguments);
    return length;
}

// The same formatter: it is integer-only already, so iprintf is printf under its other name.
[[gnu::alias("printf")]] int iprintf(const char* format, ...);

}  // extern "C"

// cartrun: a cartridge image headless in mGBA, keys scripted by frame, the final text screen
// on stdout (or a JSON report), optionally the save memory, a PNG and the cartridge-bus trace.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "emu/emulator.h"
#include "emu/files.h"
#include "runner/options.h"
#include "runner/progress.h"

namespace {

constexpr std::size_t kFlashSize = 64 * 1024;
constexpr std::size_t kReportedSaveBytes = 16;
constexpr int kFramesBetweenProgressChecks = 60;

// Hands the status back so that main can report and leave in one statement: 2 for a bad command
// line or output directory, 1 for a file or emulator failure.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "cartrun: %s\n", message.c_str());
    return status;
}

// Output files are written at the end; a missing directory must fail before anything runs.
bool outputDirectoryExists(const std::string& path) {
    // A bare file name has an empty parent, meaning the current directory, and passes. The
    // error_code overload makes a failed lookup count as "not a directory" instead of throwing.
    const auto parent = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    return parent.empty() || std::filesystem::is_directory(parent, ignored);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters and the terminator need seven bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Whatever `item` returns goes in as it is, so it must already be valid JSON. An empty list gives
// "[]".
template <typename List, typename Item>
std::string jsonList(const List& list, Item item, const char* separator = ", ") {
    std::string out = "[";
    bool first = true;
    for (const auto& element : list) {
        if (!first) out += separator;
        out += item(element);
        first = false;
    }
    return out + "]";
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// Builds the report by hand, so each piece must keep its own commas and brackets balanced. Numbers
// are written in decimal, addresses and register values included.
std::string jsonReport(const emu::Emulator& gba, const cartrun::Options& options) {
    const struct Register {
        const char* name;
        std::uint32_t address;
    } registers[] = {{"DISPCNT", 0x04000000}, {"DISPSTAT", 0x04000004}, {"BG0CNT", 0x04000008},
                     {"KEYINPUT", 0x04000130}, {"IE", 0x04000200},       {"IF", 0x04000202},
                     {"IME", 0x04000208}};
    std::string io = "{";
    // `io` holds just the opening brace before the first register, so a size above 1 means that a
    // comma is due.
    for (const Register& reg : registers)
        io += std::string(io.size() > 1 ? ", " : "") + "\"" + reg.name + "\": " + number(gba.ioRegister(reg.address));
    io += "}";

    const auto save = gba.saveData();
    // A save shorter than 16 bytes is listed whole and an empty one gives an empty list, which
    // keeps the iterator range below inside the data. The cast gives the signed type that iterator
    // arithmetic takes.
    const auto reported = static_cast<std::ptrdiff_t>(std::min(save.size(), kReportedSaveBytes));
    const std::vector<std::uint8_t> first(save.begin(), save.begin() + reported);

    std::string out = "{\n";
    out += "  \"image\": " + jsonString(options.image) + ",\n";
    out += "  \"frames\": " + number(gba.frames()) + ",\n";
    out += "  \"cycles\": " + number(gba.cycles()) + ",\n";
    out += "  \"screen\": " + jsonList(gba.screenText(), jsonString, ",\n    ") + ",\n";
    out += "  \"registers\": " + io + ",\n";
    out += "  \"bios\": {\"irqCheck\": " + number(gba.biosIrqCheck()) +
           ", \"irqHandler\": " + number(gba.biosIrqHandler()) + "},\n";
    // null means that no sensor was asked for, which differs from a sensor reading 0.
    out += "  \"light\": " + (options.light ? number(*options.light) : std::string("null")) + ",\n";
    out += "  \"save\": {\"size\": " + number(save.size()) +
           ", \"first\": " + jsonList(first, [](std::uint8_t b) { return number(b); }) + "},\n";
    out += "  \"rumble\": {\"on\": " + std::string(gba.rumbleOn() ? "true" : "false") +
           ", \"transitions\": " + jsonList(gba.rumbleLog(), [](const emu::RumbleEvent& e) {
               return "{\"cycle\": " + number(e.cycle) + ", \"on\": " + (e.on ? "true" : "false") + "}";
           }) + "}";
    // The trace is the last key and brings its own leading comma, so the object stays valid when
    // it is left out.
    if (options.trace) {
        out += ",\n  \"trace\": " + jsonList(gba.trace(), [](const emu::Access& a) {
            return "{\"cycle\": " + number(a.cycle) + ", \"pc\": " + number(a.pc) + ", \"write\": " +
                   (a.write ? "true" : "false") + ", \"width\": " + number(a.width) +
                   ", \"address\": " + number(a.address) + ", \"value\": " + number(a.value) + "}";
        }, ",\n    ");
    }
    return out + "\n}\n";
}

// The script in slices, so a long run can say how far it is when someone watches a terminal.
void runFrames(emu::Emulator& gba, const cartrun::Options& options) {
    // With stderr redirected there is nobody to inform, so the whole run is one call.
    if (!isatty(STDERR_FILENO)) {
        gba.runScript(options.holds, options.frames);
        return;
    }
    cartrun::Progress progress(stderr, options.frames, cartrun::Progress::Clock::now());
    for (int done = 0; done < options.frames;) {
        // The last slice is cut to what remains: 130 frames run as 60, 60 and 10. Each slice gets
        // the full hold list, so the result equals a single call only while runScript counts hold
        // frames from power-on and not from the start of the call.
        const int slice = std::min(kFramesBetweenProgressChecks, options.frames - done);
        gba.runScript(options.holds, slice);
        done += slice;
        progress.update(done, cartrun::Progress::Clock::now());
    }
    progress.finish();
}

void printText(const emu::Emulator& gba, const cartrun::Options& options) {
    // The trace comes before the screen, one access per line, so the box is always the end of the
    // text output.
    if (options.trace)
        for (const emu::Access& access : gba.trace()) std::printf("%s\n", emu::describe(access).c_str());
    std::fputs(gba.screenBox().c_str(), stdout);
}

}  // namespace

// Checks everything that can be checked cheaply before the emulator starts: options, output
// directories, then the initial save.
int main(int argc, char** argv) {
    std::string error;
    const auto options = cartrun::parseOptions(argc, argv, error);
    if (!options) return fail(2, error);
    if (options->help) {
        std::fputs(cartrun::usage(), stdout);
        return 0;
    }
    for (const std::string* out : {&options->saveOut, &options->png})
        if (!out->empty() && !outputDirectoryExists(*out)) return fail(2, *out + ": no such directory");

    // Stays empty without --save-in, and load() receives it either way.
    std::vector<std::uint8_t> save;
    if (!options->saveIn.empty()) {
        if (!emu::readFile(options->saveIn, save, error)) return fail(1, error);
        // Exactly 65536 bytes is accepted. A shorter file goes on to load() at its own length.
        if (save.size() > kFlashSize)
            return fail(1, options->saveIn + ": " + std::to_string(save.size()) +
                               " bytes, more than the 64 KiB flash chip holds");
    }

    emu::Emulator gba;
    if (!gba.load(options->image, save)) return fail(1, gba.error());
    // Sensor and tracing are set before the first frame runs, so they apply to the entire run.
    gba.setLightSensor(options->light);
    gba.setTracing(options->trace);
    runFrames(gba, *options);

    // Files are written before anything is printed, so a failed write exits with 1 and leaves
    // stdout empty. A save already written stays if the PNG then fails.
    if (!options->saveOut.empty() && !gba.writeSave(options->saveOut)) return fail(1, gba.error());
    if (!options->png.empty() && !gba.writePng(options->png)) return fail(1, gba.error());
    if (options->json) std::fputs(jsonReport(gba, *options).c_str(), stdout);
    else printText(gba, *options);
    return 0;
}

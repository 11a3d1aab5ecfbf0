// SPDX-License-Identifier: MIT
#include "cartrun/options.h"

#include "base/command_line.h"

#include <getopt.h>

namespace cartrun {

namespace {

using base::kMaxFrames;
using base::parseHold;
using base::parseNumber;

// Always returns false, so a case in takeOption can fill `error` and fail in one statement. For
// the value "x" of --frames the text is: bad --frames 'x': want 0 to 10000000.
bool bad(const char* option, const char* value, const std::string& why, std::string& error) {
    error = std::string("bad ") + option + " '" + value + "': " + why;
    return false;
}

// Handles one option; `c` is the last field of its row in longOptions, or 'h' for the short form.
// A second --frames or file option replaces the first, while each --hold adds to the list.
bool takeOption(int c, const char* value, Options& options, std::string& error) {
    switch (c) {
    case 'f': {
        const auto frames = parseNumber(value);
        // The range is checked on the parsed number, before the cast narrows it to int. The
        // message spells the limit in digits, so it has to change together with kMaxFrames.
        if (!frames || *frames > kMaxFrames) return bad("--frames", value, "want 0 to 10000000", error);
        options.frames = static_cast<int>(*frames);
        return true;
    }
    case 'k': {
        std::string why;
        const auto hold = parseHold(value, why);
        if (!hold) return bad("--hold", value, why, error);
        // Both vectors grow together: warnings() uses one index to find a hold and the text it was
        // given as.
        options.holds.push_back(*hold);
        options.holdTexts.emplace_back(value);
        return true;
    }
    case 'l':
        // The bool result reports success, because an empty `light` is itself a valid outcome:
        // "none" means a cartridge without the sensor.
        if (!base::parseLight(value, options.light))
            return bad("--light", value, "want 0-255 (decimal or 0x hex) or none", error);
        return true;
    case 'i':
    case 'o':
    case 'p': {
        const char* name = c == 'i' ? "--save-in" : c == 'o' ? "--save-out" : "--png";
        // An empty name in Options means the option was not given, so accepting --png= would
        // quietly write no picture.
        if (!*value) return bad(name, value, "needs a file name", error);
        (c == 'i' ? options.saveIn : c == 'o' ? options.saveOut : options.png) = value;
        return true;
    }
    case 't': options.trace = true; return true;
    case 'j': options.json = true; return true;
    case 'h': options.help = true; return true;
    case 'V': options.version = true; return true;
    default: return false;
    }
}

}  // namespace

// The defaults in this text are written by hand: 120 repeats the initial value of Options::frames,
// so a change there has to be made here too.
const char* usage() {
    return "usage: cartrun [options] IMAGE\n"
           "Runs a GBA cartridge image headless in mGBA and prints the final 30x20 text screen.\n"
           "  --frames=N          frames to run (default 120)\n"
           "  --hold=KEYS@FROM-TO hold keys from frame FROM up to, not including, frame TO;\n"
           "                      KEYS: A B SELECT START RIGHT LEFT UP DOWN R L joined by +\n"
           "                      (frame 0 is the first after power-on; the Korvantide demo\n"
           "                      first samples the keys in frame 2); repeatable\n"
           "  --light=N           light-sensor value 0-255 (decimal or 0x hex; default 0x80),\n"
           "                      or none: a cartridge without the sensor\n"
           "  --save-in=FILE      initial save memory: a file of 65536 bytes, or an empty file\n"
           "                      for an erased chip (default: an erased flash chip)\n"
           "  --save-out=FILE     write the save memory (65536 bytes) at the end\n"
           "  --png=FILE          write the last frame as PNG\n"
           "  --trace             print the cartridge-bus trace (ROM and save accesses)\n"
           "  --json              print a JSON report instead of the text screen\n"
           "  -h, --help          this text\n"
           "  --version           the runner's version\n"
           "An option's value may also follow it as the next word (--frames 60).\n"
           "Outputs are checked before the run and written together at its end; a symlink is\n"
           "followed, a device or FIFO written directly, an output that is an input refused.\n"
           "On a terminal, a run longer than half a second shows its progress on stderr.\n"
           "Exit status: 0 the run finished, 1 a file could not be read or written, 2 bad\n"
           "command line.\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    // The fourth field is what getopt_long returns for a match, and the row of zeros ends the
    // table. Of these letters only h is also a short option, since the short option string is
    // ":h"; its leading colon makes getopt report a missing value as ':' instead of '?'.
    static const option longOptions[] = {
        {"frames", required_argument, nullptr, 'f'},
        {"hold", required_argument, nullptr, 'k'},
        {"light", required_argument, nullptr, 'l'},
        {"save-in", required_argument, nullptr, 'i'},
        {"save-out", required_argument, nullptr, 'o'},
        {"png", required_argument, nullptr, 'p'},
        {"trace", no_argument, nullptr, 't'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // An option without an argument can come with a null value; takeOption gets "" instead, so it
    // may dereference the pointer.
    const auto take = [&options](int c, const char* value, std::string& why) {
        return takeOption(c, value ? value : "", options, why);
    };
    const auto first = base::readOptions(argc, argv, ":h", longOptions, take, error);
    if (!first) return std::nullopt;
    // Returned before the image is looked for, so cartrun --help works without IMAGE. Options that
    // fail to parse have already been refused above.
    if (options.help || options.version) return options;
    if (!base::takeImage(argc, argv, *first, options.image, error)) return std::nullopt;
    if (options.image.empty()) {
        error = "the image name is empty";
        return std::nullopt;
    }
    return options;
}

// With 120 frames, a hold of 100-200 "is cut short" and one of 130-140 "never takes effect".
std::vector<std::string> warnings(const Options& options) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < options.holds.size(); ++i) {
        const base::KeyHold& hold = options.holds[i];
        // `to` is exclusive: with 120 frames, a hold ending at 120 covers frame 119 and is played
        // in full.
        if (hold.to <= options.frames) continue;
        // With 0 frames this would read "frames 0--1", so the message below uses a text of its own
        // for that case.
        const std::string run = "--frames " + std::to_string(options.frames) + " runs frames 0-" +
                                std::to_string(options.frames - 1);
        lines.push_back("--hold '" + options.holdTexts[i] + "' " +
                        (hold.from >= options.frames ? "never takes effect" : "is cut short") + ": " +
                        (options.frames == 0 ? std::string("--frames 0 runs no frame") : run));
    }
    return lines;
}

}  // namespace cartrun

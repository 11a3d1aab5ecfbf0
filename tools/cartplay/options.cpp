// SPDX-License-Identifier: MIT
#include "cartplay/options.h"

#include "base/command_line.h"
#include "emu/gdb_server.h"

#include <string_view>

#include <getopt.h>

namespace cartplay {

namespace {

using base::kMaxFrames;
using base::parseNumber;

// Turns the command line into an Options value, or into an error text. parseOptions hands each
// option to apply, which checks the value and stores it or returns the reason it is bad; a reason
// stops the parse. The image is taken last, because help, version and a bare display check do
// without one. savePath and flashFaultName serve later callers from the parsed values. This table
// is read both ways, by parseFlashFault and flashFaultName, so a name parses and prints alike.
constexpr std::pair<const char*, emu::FlashFault> kFlashFaults[] = {
    {"none", emu::FlashFault::none},
    {"no-chip", emu::FlashFault::noChip},
    {"never-finishes", emu::FlashFault::neverFinishes},
    {"ignores-program", emu::FlashFault::ignoresProgram},
};

std::optional<emu::FlashFault> parseFlashFault(std::string_view text) {
    // `text` is a string_view, so this compares characters, not pointers.
    for (auto [name, fault] : kFlashFaults)
        if (text == name) return fault;
    return std::nullopt;
}

// Numbering starts at 256, above the character codes, so a long option cannot be mistaken for 'h'
// or for the ':' and '?' that getopt returns on errors.
enum OptionId {
    kScale = 256,
    kLight,
    kSave,
    kFlashFault,
    kFrames,
    kHold,
    kPng,
    kCheckDisplay,
    kHelp,
    kKeys,
    kGdb,
    kVersion,
};

// getopt_long finds the end of the table by the row of zeros, which has to stay last.
constexpr option kLongOptions[] = {
    {"scale", required_argument, nullptr, kScale},
    {"light", required_argument, nullptr, kLight},
    {"save", required_argument, nullptr, kSave},
    {"flash-fault", required_argument, nullptr, kFlashFault},
    {"frames", required_argument, nullptr, kFrames},
    {"hold", required_argument, nullptr, kHold},
    {"png", required_argument, nullptr, kPng},
    {"check-display", no_argument, nullptr, kCheckDisplay},
    {"help", no_argument, nullptr, kHelp},
    {"keys", required_argument, nullptr, kKeys},
    {"gdb", optional_argument, nullptr, kGdb},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

std::string bad(const char* option, const char* value, const std::string& want) {
    return std::string("bad --") + option + " '" + value + "': " + want;
}

// --gdb or --gdb=PORT.
std::optional<std::string> applyGdb(Options& options, const char* value) {
    // An optional argument has to be attached: "--gdb=3000" gives a value, while "--gdb 3000"
    // comes here with null and leaves 3000 as an operand.
    if (!value) {
        options.gdbPort = emu::kDefaultGdbPort;
        return std::nullopt;
    }
    auto port = parseNumber(value);
    // The range is checked on the parsed number, before the cast to int could cut it down to a
    // valid-looking port.
    if (!port || *port < 1 || *port > kMaxPort) return bad("gdb", value, "want a port 1-65535");
    options.gdbPort = static_cast<int>(*port);
    return std::nullopt;
}

// Applies one option's value; on a bad value returns the reason.
std::optional<std::string> apply(Options& options, int id, const char* value) {
    switch (id) {
    case kScale: {
        auto scale = parseNumber(value);
        // The message writes its range out, as usage() does, so a change to kMaxScale has to be
        // carried into both texts. The same goes for kMaxFrames below.
        if (!scale || *scale < 1 || *scale > kMaxScale) return bad("scale", value, "want 1 to 8");
        options.scale = static_cast<int>(*scale);
        return std::nullopt;
    }
    case kLight: {
        if (!base::parseLight(value, options.light))
            return bad("light", value, "want 0-255 (decimal or 0x hex) or none");
        return std::nullopt;
    }
    case kFlashFault: {
        auto fault = parseFlashFault(value);
        if (!fault) return bad("flash-fault", value, "want none, no-chip, never-finishes or ignores-program");
        options.flashFault = *fault;
        return std::nullopt;
    }
    case kFrames: {
        auto frames = parseNumber(value);
        // 0 is accepted and means no limit: play() then runs until a quit or an interrupt.
        if (!frames || *frames > kMaxFrames) return bad("frames", value, "want 0 to 10000000");
        options.frames = static_cast<int>(*frames);
        return std::nullopt;
    }
    case kHold: {
        std::string why;
        auto hold = base::parseHold(value, why);
        if (!hold) return bad("hold", value, why);
        // Holds add up when the option is repeated. Where two overlap, scriptKeys presses the keys
        // of both, so A from 10 to 20 and B from 15 to 30 gives A+B for frames 15 to 19.
        options.holds.push_back(*hold);
        return std::nullopt;
    }
    case kSave:
    case kPng:
        // An empty name is refused because an empty field stands for an option not given: savePath
        // would fall back on the image's name, and no PNG would be written.
        if (*value == '\0') return bad(id == kSave ? "save" : "png", value, "want a file name");
        (id == kSave ? options.save : options.png) = value;
        return std::nullopt;
    case kKeys:
        // Empty would mean the default settings file to loadKeyMap, which also forgives its
        // absence.
        if (*value == '\0') return bad("keys", value, "want a file name");
        options.keys = value;
        return std::nullopt;
    case kGdb: return applyGdb(options, value);
    case kCheckDisplay: options.checkDisplay = true; return std::nullopt;
    case kHelp: options.help = true; return std::nullopt;
    case kVersion: options.version = true; return std::nullopt;
    default: return "unknown option";
    }
}

}  // namespace

const char* usage() {
    return "usage: cartplay [options] IMAGE\n"
           "Plays a GBA cartridge image in a window, with the cartridge's light sensor, rumble\n"
           "motor and save flash live.\n"
           "  --scale N           window scale 1-8 (default 3); the window can be resized\n"
           "  --light N           light sensor's start value 0-255 (decimal or 0x hex; default\n"
           "                      0x80), or none: a cartridge without the sensor\n"
           "  --save FILE         the save flash's file (default: IMAGE with .sav, beside it);\n"
           "                      read at start, written whenever the program changes the chip\n"
           "  --flash-fault F     the save chip misbehaves: none (default), no-chip,\n"
           "                      never-finishes, ignores-program\n"
           "  --frames N          quit after N frames (default: when the window closes)\n"
           "  --hold KEYS@FROM-TO hold keys from frame FROM up to, not including, frame TO;\n"
           "                      KEYS: A B SELECT START RIGHT LEFT UP DOWN R L joined by +\n"
           "  --png FILE          at the end, write the window as it last showed as PNG\n"
           "  --keys FILE         the keyboard's buttons from FILE (default:\n"
           "                      $XDG_CONFIG_HOME/korvantide/keys.ini, ~/.config/... if unset)\n"
           "  --gdb[=PORT]        wait for a GDB debugger on 127.0.0.1:PORT (default 2345)\n"
           "                      before the first instruction\n"
           "  --check-display     only test whether a window can open here (exit 0 if so)\n"
           "  --help              this text\n"
           "  --version           the player's version\n"
           "Keys: X A, Z B, arrows, Enter Start, Backspace Select, A/S L/R; + and - light by 1,\n"
           "Page Up/Down by 16, also the mouse wheel (Shift: by 16); N sensor out or in;\n"
           "F5 or Ctrl+R power cycle (the save is kept); Ctrl+P pause, Ctrl+N one frame;\n"
           "Tab fast-forward held, Shift+Tab on or off; F12 screenshot; F11, Alt+Enter or\n"
           "Ctrl+F fullscreen; F1 help; Esc quit.\n"
           "Game controllers work too, plugged in at any time, and rumble with the motor.\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options options;
    // Adapts apply's optional reason to the form readOptions takes: true to go on, or false with
    // the text in `why`.
    const auto take = [&options](int id, const char* value, std::string& why) {
        // The short -h has its character as id and is mapped to kHelp, so apply has one case for
        // both spellings.
        auto reason = apply(options, id == 'h' ? kHelp : id, value);
        if (reason) why = *reason;
        return !reason;
    };
    // The leading colon keeps getopt from printing its own messages and makes it report a missing
    // argument as ':'.
    const auto first = base::readOptions(argc, argv, ":h", kLongOptions, take, error);
    if (!first) return std::nullopt;
    // These return with `image` empty, so a caller has to act on them before using it. A display
    // check followed by an operand goes on, and the operand is checked as an image.
    if (options.help || options.version || (options.checkDisplay && *first == argc)) return options;
    if (!base::takeImage(argc, argv, *first, options.image, error)) return std::nullopt;
    return options;
}

std::string savePath(const Options& options) {
    if (!options.save.empty()) return options.save;
    // IMAGE's extension replaced, as a file name's last dot after its last slash marks one.
    const std::string& image = options.image;
    const auto slash = image.rfind('/');
    const auto dot = image.rfind('.');
    // The dot has to come after the last slash: "roms/game.gba" gives "roms/game.sav", but in
    // "roms.d/game" the dot belongs to the directory, so the result is "roms.d/game.sav".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? image.substr(0, dot) : image) + ".sav";
}

const char* flashFaultName(emu::FlashFault fault) {
    for (auto [name, value] : kFlashFaults)
        if (value == fault) return name;
    // Reached by a value with no row in the table, so a new fault needs one to be named here and
    // accepted by --flash-fault.
    return "?";
}

}  // namespace cartplay

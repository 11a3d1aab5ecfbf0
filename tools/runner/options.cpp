/*
 * Turns the command line into an Options value in one pass from left to right, or into an error
 * text and an empty optional at the first bad argument. Numbers go through one strict parser,
 * which the hold parser shares, and each limit is checked before the value is narrowed to its
 * field. Repeating an option that takes a value replaces the earlier value, except that holds
 * accumulate; a second image is an error. Nothing is opened here, so unreadable files show up only
 * in the caller.
 */
#include "runner/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include <strings.h>

namespace cartrun {

namespace {

// Small enough for int, so the casts from long below cannot lose anything.
constexpr long kMaxFrames = 10'000'000;

// Whole-string unsigned number, decimal or 0x hex.
std::optional<long> parseNumber(std::string_view text) {
    // from_chars does not accept a 0x prefix itself, so it is cut off here and picks the base:
    // "0x1F" gives 31. A leading zero does not mean octal, so "010" is 10.
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    long value = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Each test catches a different input: "0x" leaves no digits, an overflow sets the status,
    // "12a" stops before the end, and "-5" parses but is negative.
    if (text.empty() || status != std::errc{} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parseKey(std::string_view name) {
    static constexpr std::pair<const char*, std::uint16_t> keys[] = {
        {"A", emu::KEY_A},         {"B", emu::KEY_B},       {"SELECT", emu::KEY_SELECT},
        {"START", emu::KEY_START}, {"RIGHT", emu::KEY_RIGHT}, {"LEFT", emu::KEY_LEFT},
        {"UP", emu::KEY_UP},       {"DOWN", emu::KEY_DOWN}, {"R", emu::KEY_R},
        {"L", emu::KEY_L},
    };
    // The lengths must match first, because a string_view has no terminator and a prefix must not
    // count: "r" is R, not RIGHT. Case is ignored. An empty name matches nothing, which is what
    // rejects "A+" and "+A".
    for (auto [keyName, bit] : keys)
        if (name.size() == std::strlen(keyName) && strncasecmp(name.data(), keyName, name.size()) == 0)
            return bit;
    return std::nullopt;
}

// KEYS@FROM-TO, KEYS = NAME[+NAME...], frames FROM (held) to TO (released), FROM < TO.
std::optional<emu::KeyHold> parseHold(std::string_view text, std::string& error) {
    // Set before any parsing so that each early return below already carries the message; success
    // clears it.
    error = "bad --hold '" + std::string(text) + "' (want KEYS@FROM-TO, e.g. A+UP@10-20)";
    const auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view keys = text.substr(0, at), range = text.substr(at + 1);
    emu::KeyHold hold{0, 0, 0};
    while (true) {
        // For "A+UP" the first pass takes "A" and drops two characters, and the second finds no
        // plus and takes the rest. Naming a key twice is harmless, since the bits are ORed.
        const auto plus = keys.find('+');
        auto key = parseKey(keys.substr(0, plus));
        if (!key) return std::nullopt;
        hold.keys |= *key;
        if (plus == std::string_view::npos) break;
        keys.remove_prefix(plus + 1);
    }
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // The split is at the first dash, so "10--5" leaves "-5" as the end and fails as negative.
    auto from = parseNumber(range.substr(0, dash)), to = parseNumber(range.substr(dash + 1));
    // Bounding the end is enough, as the start must be smaller. Equal frames are refused because
    // such a hold would cover no frame: 10-11 is the shortest from frame 10.
    if (!from || !to || *from >= *to || *to > kMaxFrames) return std::nullopt;
    hold.from = static_cast<int>(*from);
    hold.to = static_cast<int>(*to);
    error.clear();
    return hold;
}

}  // namespace

const char* usage() {
    return "usage: cartrun [options] IMAGE\n"
           "Runs a GBA cartridge image headless in mGBA and prints the final 30x20 text screen.\n"
           "  --frames N          frames to run (default 120)\n"
           "  --hold KEYS@FROM-TO hold keys from frame FROM up to, not including, frame TO;\n"
           "                      KEYS: A B SELECT START RIGHT LEFT UP DOWN R L joined by +\n"
           "                      (frame 0 is the first after power-on); repeatable\n"
           "  --light N           light-sensor value 0-255 (decimal or 0x hex); default: no sensor\n"
           "  --save-in FILE      initial save memory (default: an erased flash chip)\n"
           "  --save-out FILE     write the save memory at the end\n"
           "  --png FILE          write the last frame as PNG\n"
           "  --trace             print the cartridge-bus trace (ROM and save accesses)\n"
           "  --json              print a JSON report instead of the text screen\n"
           "  --help              this text\n"
           "On a terminal, a run longer than half a second shows its progress on stderr.\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Advances the loop's own index, so the value is not read again as an argument. Whatever
        // comes next is taken, even if it begins with a dash.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Only fills in the error and passes the optional through; the caller still has to return.
        auto needsValue = [&](std::optional<std::string> v) {
            if (!v) error = std::string(arg) + " needs a value";
            return v;
        };
        if (arg == "--help" || arg == "-h") {
            // Does not end the pass, so a bad argument after --help is still an error.
            options.help = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--frames") {
            auto text = needsValue(value());
            if (!text) return std::nullopt;
            auto frames = parseNumber(*text);
            // Zero is allowed and runs no frames.
            if (!frames || *frames > kMaxFrames) {
                error = "bad --frames '" + *text + "' (want 0 to 10000000)";
                return std::nullopt;
            }
            options.frames = static_cast<int>(*frames);
        } else if (arg == "--hold") {
            auto text = needsValue(value());
            if (!text) return std::nullopt;
            auto hold = parseHold(*text, error);
            if (!hold) return std::nullopt;
            options.holds.push_back(*hold);
        } else if (arg == "--light") {
            auto text = needsValue(value());
            if (!text) return std::nullopt;
            auto light = parseNumber(*text);
            // Checked before the cast, where 256 would wrap to 0.
            if (!light || *light > 255) {
                error = "bad --light '" + *text + "' (want 0-255)";
                return std::nullopt;
            }
            options.light = static_cast<std::uint8_t>(*light);
        } else if (arg == "--save-in" || arg == "--save-out" || arg == "--png") {
            auto text = needsValue(value());
            if (!text) return std::nullopt;
            // main treats an empty path as "option not given", so accepting one would silently
            // drop the request.
            if (text->empty()) {
                error = std::string(arg) + " needs a file name";
                return std::nullopt;
            }
            (arg == "--save-in" ? options.saveIn : arg == "--save-out" ? options.saveOut : options.png) = *text;
        } else if (arg.starts_with("-") && arg != "-") {
            error = "unknown option '" + std::string(arg) + "' (see --help)";
            return std::nullopt;
        } else if (!options.image.empty()) {
            error = "more than one image given ('" + options.image + "', '" + std::string(arg) + "')";
            return std::nullopt;
        } else {
            // A lone "-" also arrives here and is taken as the image name.
            options.image = arg;
        }
    }
    // An image given as an empty string counts as missing too. With --help no image is needed.
    if (options.image.empty() && !options.help) {
        error = "no image given (see --help)";
        return std::nullopt;
    }
    return options;
}

}  // namespace cartrun

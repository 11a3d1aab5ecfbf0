// SPDX-License-Identifier: MIT
#include "base/command_line.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace base {

// Turns command-line text into numbers, key holds and an image path, and words the errors for what
// it refuses. readOptions walks the options with getopt_long, hands each to the caller's callback
// and returns the index of the first operand, which suits takeImage's `first`. Light levels and
// frame ranges go through parseNumber, which takes decimal or 0x hexadecimal without a sign.
// Failure is an empty optional or false, with the reason in the string argument where there is
// one. getopt's globals are shared state, so two threads must not run readOptions at once.
std::optional<long> parseNumber(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes a sign for a signed type: "-0" and "0x-0" would be numbers.
    if (text.empty() || text.front() == '-') return std::nullopt;
    long value = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Overflow shows in the status, trailing text in `end`: "12x" stops at the x and is refused
    // rather than read as 12.
    if (status != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool parseLight(std::string_view text, std::optional<std::uint8_t>& light) {
    if (text == "none") {
        light.reset();
        return true;
    }
    const auto value = parseNumber(text);
    // parseNumber yields no negatives, so the upper bound is enough. A refused value leaves
    // `light` as it was.
    if (!value || *value > 255) return false;
    light = static_cast<std::uint8_t>(*value);
    return true;
}

std::optional<std::uint16_t> parseKey(std::string_view name) {
    static constexpr std::pair<const char*, std::uint16_t> keys[] = {
        {"A", KEY_A},         {"B", KEY_B},       {"SELECT", KEY_SELECT}, {"START", KEY_START},
        {"RIGHT", KEY_RIGHT}, {"LEFT", KEY_LEFT}, {"UP", KEY_UP},         {"DOWN", KEY_DOWN},
        {"R", KEY_R},         {"L", KEY_L},
    };
    // The lengths must match first: strncasecmp over the name's length alone would take "STA" for
    // START. It also keeps the read inside a view that need not end in a zero byte.
    for (auto [keyName, bit] : keys)
        if (name.size() == std::strlen(keyName) && strncasecmp(name.data(), keyName, name.size()) == 0)
            return bit;
    return std::nullopt;
}

namespace {

std::optional<std::uint16_t> parseKeys(std::string_view keys, std::string& why) {
    std::uint16_t mask = 0;
    while (true) {
        const auto plus = keys.find('+');
        const std::string_view name = keys.substr(0, plus);
        if (name.empty()) {
            why = "a key name is missing (KEYS are names joined by +)";
            return std::nullopt;
        }
        auto key = parseKey(name);
        if (!key) {
            why = "unknown key '" + std::string(name) + "' (keys: " + kKeyNames + ")";
            return std::nullopt;
        }
        mask |= *key;
        if (plus == std::string_view::npos) return mask;
        // After "A+" this leaves an empty view, which the next round reports as a missing name. A
        // repeated key only sets its bit again.
        keys.remove_prefix(plus + 1);
    }
}

}  // namespace

std::optional<KeyHold> parseHold(std::string_view text, std::string& why) {
    const auto at = text.find('@');
    if (at == std::string_view::npos) {
        why = "no '@' between the keys and the frames (want KEYS@FROM-TO, e.g. A+UP@10-20)";
        return std::nullopt;
    }
    auto keys = parseKeys(text.substr(0, at), why);
    if (!keys) return std::nullopt;
    const std::string_view range = text.substr(at + 1);
    // Splits at the first dash, so "10--5" leaves "-5" as TO and "-5-10" leaves FROM empty;
    // parseNumber refuses both.
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) {
        why = "no '-' between FROM and TO (want KEYS@FROM-TO, e.g. A+UP@10-20)";
        return std::nullopt;
    }
    const std::string_view fromText = range.substr(0, dash), toText = range.substr(dash + 1);
    const auto from = parseNumber(fromText), to = parseNumber(toText);
    if (!from) {
        why = "FROM '" + std::string(fromText) + "' is not a frame number";
    } else if (!to) {
        why = "TO '" + std::string(toText) + "' is not a frame number";
    } else if (*to <= *from) {
        why = "TO must be after FROM (the key is released at frame TO)";
    } else if (*to > kMaxFrames) {
        why = "TO is past frame 10000000";
    } else {
        // FROM is below TO, so the limit on TO bounds both before they are narrowed to int.
        // A+UP@10-20 holds both keys for frames 10 to 19.
        return KeyHold{*keys, static_cast<int>(*from), static_cast<int>(*to)};
    }
    return std::nullopt;
}

bool takeImage(int argc, char** argv, int first, std::string& image, std::string& error) {
    if (first >= argc) {
        error = "no image given";
        return false;
    }
    if (argc - first > 1) {
        error = "more than one image given ('" + std::string(argv[first]) + "', '" + argv[first + 1] + "')";
        return false;
    }
    image = argv[first];
    return true;
}

namespace {

// The long options `name` picks as getopt_long does: the one it names in full, else every one
// it begins (options that do the same counted once).
std::vector<const option*> optionsNamed(const option* longOptions, std::string_view name) {
    std::vector<const option*> found;
    for (const option* candidate = longOptions; candidate->name; ++candidate) {
        const std::string_view candidateName = candidate->name;
        // A full match wins at once, even over longer names already collected: with "save" and
        // "save-out", --save is not ambiguous.
        if (candidateName == name) return {candidate};
        const auto alike = [candidate](const option* other) {
            return other->has_arg == candidate->has_arg && other->flag == candidate->flag &&
                   other->val == candidate->val;
        };
        if (candidateName.starts_with(name) && std::none_of(found.begin(), found.end(), alike))
            found.push_back(candidate);
    }
    return found;
}

// "--a or --b", "--a, --b or --c".
std::string listed(const std::vector<const option*>& options) {
    std::string text;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) text += i + 1 == options.size() ? " or " : ", ";
        text += std::string("--") + options[i]->name;
    }
    return text;
}

}  // namespace

// Rebuilds from the word and getopt's results what went wrong, since getopt_long does not return
// the name at fault. `code` is ':' for a missing value and '?' otherwise; `shortOption` is optopt,
// which is 0 for an unknown or ambiguous long option.
std::string optionRefusal(const option* longOptions, int code, std::string_view word, int shortOption) {
    const auto equals = word.find('=');
    // Without an '=' the count stays huge and substr stops at the end of the word; for "--png=x"
    // it is 5 - 2 = 3, giving "png".
    const auto named = word.starts_with("--") ? optionsNamed(longOptions, word.substr(2, equals - 2))
                                              : std::vector<const option*>{};
    const bool valueForNone = named.size() == 1 && named[0]->has_arg == no_argument &&
                              equals != std::string_view::npos && named[0]->val == shortOption;
    // A bad short option followed by more letters in its word leaves argv[optind - 1] at the
    // word before, which may be a long option that was fine.
    const bool isLong =
        word.starts_with("--") && (shortOption == 0 || (code == ':' && named.size() == 1) || valueForNone);
    // For "--trace -zv" with z unknown, the word is still "--trace" but optopt is 'z', so the
    // message names -z.
    if (!isLong) {
        const std::string name = "-" + std::string(1, static_cast<char>(shortOption));
        return code == ':' ? name + " needs a value" : "unknown option '" + name + "'";
    }
    const std::string given(word.substr(0, equals));
    if (named.size() > 1) return "ambiguous option '" + given + "': could be " + listed(named);
    if (named.empty()) return "unknown option '" + given + "'";
    // Gives the full name even when an abbreviation was typed.
    return "--" + std::string(named[0]->name) + (code == ':' ? " needs a value" : " takes no value");
}

std::optional<int> readOptions(int argc, char** argv, const char* shortOptions, const option* longOptions,
                               const TakeOption& take, std::string& error) {
    optind = 0;  // full re-initialisation: GNU getopt re-reads its settings too
    opterr = 0;  // our messages, in our style
    for (int id; (id = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1;) {
        // getopt_long returns ':' only if `shortOptions` begins with a colon; otherwise a missing
        // value also arrives as '?'.
        if (id == ':' || id == '?') {
            error = optionRefusal(longOptions, id, argv[optind - 1], optopt);
            return std::nullopt;
        }
        // A refusal by `take` ends the walk, and the wording of `error` is left to it; options
        // before it have already been taken.
        if (!take(id, optarg, error)) return std::nullopt;
    }
    // GNU getopt by default moves operands behind the options, so those typed between options are
    // found from here on too.
    return optind;
}

std::string commandLineError(std::string_view tool, std::string_view problem) {
    const std::string name(tool);
    return name + ": " + std::string(problem) + "\n" + name + ": try '" + name + " --help'\n";
}

}  // namespace base

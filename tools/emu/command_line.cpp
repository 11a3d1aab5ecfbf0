// SPDX-License-Identifier: MIT
#include "emu/command_line.h"

#include <strings.h>

#include <charconv>
#include <cstring>

namespace emu {

// Decimal unless 0x or 0X comes first: "16" and "0x10" both give 16, and "010" is ten, as a
// leading zero does not select octal. A bare "0x" leaves no digits and gives nullopt.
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
    // from_chars stops at the first character it cannot use and still reports success, so only the
    // end check rejects "12a"; status rejects a value too large for long.
    if (status != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parseKey(std::string_view name) {
    static constexpr std::pair<const char*, std::uint16_t> keys[] = {
        {"A", KEY_A},         {"B", KEY_B},       {"SELECT", KEY_SELECT}, {"START", KEY_START},
        {"RIGHT", KEY_RIGHT}, {"LEFT", KEY_LEFT}, {"UP", KEY_UP},         {"DOWN", KEY_DOWN},
        {"R", KEY_R},         {"L", KEY_L},
    };
    // Equal length is required first, so "L" cannot match LEFT as a prefix, and strncasecmp stays
    // inside the view, which need not end in a NUL.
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
        // Catches an empty list and a leading, doubled or trailing plus: after "A+" the last pass
        // finds an empty view.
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
    // Splitting at the first dash leaves a negative FROM empty: "A@-5-10" gives FROM "" and TO
    // "5-10", and parseNumber refuses both.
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
        // The checks above leave 0 <= FROM < TO <= kMaxFrames, so the casts to int keep the
        // values. "A+UP@10-20" holds both keys for frames 10 to 19.
        return KeyHold{*keys, static_cast<int>(*from), static_cast<int>(*to)};
    }
    return std::nullopt;
}

// Wants exactly one argument from index `first` on. Only one of `image` and `error` is written, as
// the result tells.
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

}  // namespace emu

// SPDX-License-Identifier: MIT
#include "cartplay/keymap.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include <cerrno>

#include <sys/stat.h>

#include <SDL2/SDL_keyboard.h>

#include "base/files.h"

#include "base/command_line.h"
#include "emu/emulator.h"

namespace cartplay {

namespace {

// Keeps the list of key and button pairs that turns keyboard input into button bits, and builds
// the help text from the same list. loadKeyMap finds and reads the settings file, then apply
// parses it line by line through parseLine and parseKeys. Entries collect in a separate map, and
// the bindings change once the whole text has passed. A key presses at most one button, while a
// button may have several keys; the parser's checks and the removal of displaced defaults keep it
// so.
constexpr std::size_t kMaxKeysFileSize = 64 * 1024;  // a few lines; anything larger is no settings file

// Each key stands here once, as button() stops at its first match. Order shows in the help: START
// reads "Return/Keypad Enter".
constexpr std::pair<SDL_Keycode, std::uint16_t> kDefaults[] = {
    {SDLK_x, base::KEY_A},
    {SDLK_z, base::KEY_B},
    {SDLK_BACKSPACE, base::KEY_SELECT},
    {SDLK_RETURN, base::KEY_START},
    {SDLK_KP_ENTER, base::KEY_START},
    {SDLK_RIGHT, base::KEY_RIGHT},
    {SDLK_LEFT, base::KEY_LEFT},
    {SDLK_UP, base::KEY_UP},
    {SDLK_DOWN, base::KEY_DOWN},
    {SDLK_s, base::KEY_R},
    {SDLK_a, base::KEY_L},
};

// parseKeys refuses these through playerKey(), so a new shortcut of the player has to be added
// here or a settings file could bind the same key to a button.
constexpr SDL_Keycode kPlayerKeys[] = {
    SDLK_PLUS, SDLK_EQUALS, SDLK_KP_PLUS, SDLK_MINUS, SDLK_KP_MINUS, SDLK_PAGEUP, SDLK_PAGEDOWN,
    SDLK_n,    SDLK_F1,     SDLK_F5,      SDLK_F11,   SDLK_F12,      SDLK_TAB,    SDLK_ESCAPE,
};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Blank text has no first character to keep; without this return, the positions below would be
    // meaningless.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// "KEY[, KEY...]" as key codes; on a bad name returns the reason.
std::optional<std::string> parseKeys(std::string_view text, std::vector<SDL_Keycode>& keys) {
    while (true) {
        const auto comma = text.find(',');
        // With no comma left, `comma` is npos and substr takes the rest of the text.
        const std::string name(trim(text.substr(0, comma)));
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        // Tested before the unknown key, since an empty name is unknown to SDL too and would get
        // the less useful message. "Space," ends here on its second round.
        if (name.empty()) return std::string("a key name is missing");
        if (key == SDLK_UNKNOWN) return "'" + name + "' is no key name SDL knows";
        if (playerKey(key)) return "'" + name + "' is one of the player's own keys";
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return "'" + name + "' given twice";
        keys.push_back(key);
        if (comma == std::string_view::npos) return std::nullopt;
        text.remove_prefix(comma + 1);
    }
}

// One line "BUTTON = KEYS" into `file`; on a bad entry returns the reason.
std::optional<std::string> parseLine(std::string_view line,
                                     std::map<std::uint16_t, std::vector<SDL_Keycode>>& file) {
    // Splits at the first equals sign; what follows it, further ones included, goes to parseKeys
    // as key names.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::string("want BUTTON = KEY[, KEY...]");
    const std::string name(trim(line.substr(0, equals)));
    const auto button = base::parseKey(name);
    if (!button) return "'" + name + "' is no button (want " + base::kKeyNames + ")";
    if (file.contains(*button)) return name + " given on an earlier line too";
    std::vector<SDL_Keycode> keys;
    if (auto why = parseKeys(line.substr(equals + 1), keys)) return why;
    // Compares with the file's earlier lines, not with the defaults: a default binding gives way
    // in apply(), but two lines claiming one key are an error.
    for (const auto& [other, taken] : file)
        for (SDL_Keycode key : keys)
            if (std::find(taken.begin(), taken.end(), key) != taken.end())
                return "'" + std::string(SDL_GetKeyName(key)) + "' already presses another button";
    file[*button] = std::move(keys);
    return std::nullopt;
}

}  // namespace

KeyMap::KeyMap() : bindings_(std::begin(kDefaults), std::end(kDefaults)) {}

std::uint16_t KeyMap::button(SDL_Keycode key) const {
    for (auto [code, bit] : bindings_)
        if (code == key) return bit;
    return 0;
}

std::vector<SDL_Keycode> KeyMap::keysOf(std::uint16_t button) const {
    std::vector<SDL_Keycode> keys;
    for (auto [code, bit] : bindings_)
        if (bit == button) keys.push_back(code);
    return keys;
}

bool KeyMap::apply(std::string_view text, const std::string& name, std::string& error) {
    // Collected apart from bindings_, so an error on a late line leaves the map as it was.
    std::map<std::uint16_t, std::vector<SDL_Keycode>> file;
    for (int number = 1; !text.empty(); ++number) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Skipped lines still count, as the loop header advances `number`, so errors name the line
        // an editor shows.
        if (line.empty() || line.front() == '#') continue;
        if (auto why = parseLine(line, file)) {
            error = name + ":" + std::to_string(number) + ": " + *why;
            return false;
        }
    }
    // The buttons the file names lose their defaults; the keys it gives leave theirs.
    std::erase_if(bindings_, [&](const auto& binding) {
        for (const auto& [button, keys] : file)
            if (binding.second == button || std::find(keys.begin(), keys.end(), binding.first) != keys.end())
                return true;
        return false;
    });
    // Added after the removal, which would otherwise erase the new bindings as well. Keys of one
    // button keep the file's order.
    for (const auto& [button, keys] : file)
        for (SDL_Keycode key : keys) bindings_.emplace_back(key, button);
    return true;
}

namespace {

std::string keyNames(const KeyMap& keys, std::uint16_t button) {
    std::string names;
    for (SDL_Keycode key : keys.keysOf(button))
        names += (names.empty() ? "" : "/") + std::string(SDL_GetKeyName(key));
    return names.empty() ? "-" : names;
}

}  // namespace

std::vector<std::string> buttonHelp(const KeyMap& keys, std::size_t width) {
    const std::pair<const char*, std::uint16_t> buttons[] = {
        {"A", base::KEY_A}, {"B", base::KEY_B},         {"L", base::KEY_L},
        {"R", base::KEY_R}, {"Start", base::KEY_START}, {"Select", base::KEY_SELECT},
    };
    std::vector<std::string> entries;
    for (auto [name, bit] : buttons) entries.push_back(std::string(name) + " " + keyNames(keys, bit));
    std::string pad = "Pad ";
    // The four directions share one entry, "Pad Up/Down/Left/Right" by default, so that they stay
    // together on a line.
    for (std::uint16_t bit : {base::KEY_UP, base::KEY_DOWN, base::KEY_LEFT, base::KEY_RIGHT})
        pad += (bit == base::KEY_UP ? "" : "/") + keyNames(keys, bit);
    entries.push_back(pad);

    std::vector<std::string> lines;
    for (const std::string& entry : entries) {
        // The 2 is the gap between entries. At width 30, A, B, L and R share a line of 18
        // characters by default; Start's 25 more would make 45 with the gap, so it opens the next
        // line.
        if (!lines.empty() && lines.back().size() + 2 + entry.size() <= width)
            lines.back() += "  " + entry;
        else
            lines.push_back(entry.substr(0, width));
    }
    return lines;
}

std::string defaultKeysPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/korvantide/keys.ini";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/korvantide/keys.ini";
}

int loadKeyMap(const std::string& path, KeyMap& keys, std::string& error) {
    const std::string file = path.empty() ? defaultKeysPath() : path;
    struct stat info {};
    // A missing file is fine just for the default path. One named by the caller, or a default that
    // fails for another reason, goes on to readFile and its error.
    if (path.empty() && ::stat(file.c_str(), &info) != 0 && errno == ENOENT) return 0;
    std::vector<std::uint8_t> bytes;
    if (!base::readFile(file, bytes, error, kMaxKeysFileSize)) return 1;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return keys.apply(text, file, error) ? 0 : 2;
}

bool playerKey(SDL_Keycode key) {
    return std::find(std::begin(kPlayerKeys), std::end(kPlayerKeys), key) != std::end(kPlayerKeys);
}

}  // namespace cartplay

// SPDX-License-Identifier: MIT
// Which keyboard keys press which of the handheld's buttons: mGBA's defaults, changed by a
// small settings file, one line a button:
//
//   # the buttons: A B SELECT START RIGHT LEFT UP DOWN R L; the keys: SDL's key names
//   A = Space
//   START = Return, Keypad Enter
//
// A button named in the file has only the keys given there; a key given there leaves the
// button it pressed by default. The player's own keys (F1, Tab, N...) cannot be taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL2/SDL_keycode.h>

namespace cartplay {

class KeyMap {
public:
    KeyMap();  // mGBA's default keyboard layout

    // The button bits `key` presses, 0 for none.
    std::uint16_t button(SDL_Keycode key) const;
    // The keys pressing `button`, in the order given.
    std::vector<SDL_Keycode> keysOf(std::uint16_t button) const;

    // Applies a settings file's text; on a bad entry returns false with "NAME:LINE: reason".
    bool apply(std::string_view text, const std::string& name, std::string& error);

private:
    std::vector<std::pair<SDL_Keycode, std::uint16_t>> bindings_;
};

// The key help's lines for the buttons: each button with its keys, as many to a line as fit
// in `width` characters.
std::vector<std::string> buttonHelp(const KeyMap& keys, std::size_t width);

// Where the settings file is looked for: $XDG_CONFIG_HOME/korvantide/keys.ini, or
// ~/.config/korvantide/keys.ini when that is unset or not absolute.
std::string defaultKeysPath();

// The keys in force: mGBA's defaults with `path` applied, or the default settings file if
// `path` is empty (a missing default file leaves the defaults). Returns 0, or the exit status
// with `error`: 1 when the file cannot be read, 2 for a bad entry in it.
int loadKeyMap(const std::string& path, KeyMap& keys, std::string& error);

// Whether the player keeps `key` for itself (light, help, pause, fast-forward...).
bool playerKey(SDL_Keycode key);

}  // namespace cartplay

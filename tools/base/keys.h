// SPDX-License-Identifier: MIT
// The handheld's keys as the tools name and hold them.
#pragma once

#include <cstdint>

namespace base {

// Bit n of a key mask = key n held (the KEYINPUT bit order, but 1 = pressed).
enum Key : std::uint16_t {
    KEY_A = 1 << 0,
    KEY_B = 1 << 1,
    KEY_SELECT = 1 << 2,
    KEY_START = 1 << 3,
    KEY_RIGHT = 1 << 4,
    KEY_LEFT = 1 << 5,
    KEY_UP = 1 << 6,
    KEY_DOWN = 1 << 7,
    KEY_R = 1 << 8,
    KEY_L = 1 << 9,
};

// Keys held over frames [from, to) counted from 0 = the first frame run after load/reset.
struct KeyHold {
    std::uint16_t keys;
    int from;
    int to;
};

}  // namespace base

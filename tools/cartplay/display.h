// SPDX-License-Identifier: MIT
// Opening and closing SDL's video and game-controller parts, with the display check first.
#pragma once

#include <string>

namespace cartplay {

// Initialises SDL's video and game controllers on a display that answers. Left to itself SDL
// falls back on its offscreen driver when none does, and a player would run on with a window
// nobody sees; so only the drivers that show something are tried, unless SDL_VIDEODRIVER
// names one. On failure `why` says what was looked for.
bool openDisplay(std::string& why);
void closeDisplay();

// Room left above a window for its title bar: usable bounds do not count it.
inline constexpr int kTitleBarAllowance = 32;

// The largest scale up to `requested` at which a view of `viewWidth` x `viewHeight` fits in a
// usable area of `usableWidth` x `usableHeight` with a title bar above it; at least 1.
int fittingScale(int requested, int viewWidth, int viewHeight, int usableWidth, int usableHeight);

}  // namespace cartplay

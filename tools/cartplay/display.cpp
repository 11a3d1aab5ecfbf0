// SPDX-License-Identifier: MIT
#include "cartplay/display.h"

#include <cstdlib>

#include <SDL2/SDL.h>

namespace cartplay {

namespace {

// Picks the video drivers SDL may try, starts and stops SDL, and fits a window's scale to the
// desktop. openDisplay sets its driver hint before SDL_Init, which reads it.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string describeVariable(const char* name) {
    const std::string value = environment(name);
    return value.empty() ? std::string(name) + " not set" : std::string(name) + " '" + value + "'";
}

}  // namespace

bool openDisplay(std::string& why) {
    if (environment("SDL_VIDEODRIVER").empty()) {
        // Wayland's library complains on stderr when asked with no compositor to ask.
        const std::string drivers =
            environment("WAYLAND_DISPLAY").empty() ? "x11,KMSDRM" : "wayland,x11,KMSDRM";
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0) return true;
    why = describeVariable("DISPLAY") + ", " + describeVariable("WAYLAND_DISPLAY");
    return false;
}

void closeDisplay() { SDL_Quit(); }

// Steps down by whole scales. A 240x172 view asked for at 5 in 1280x720 needs 860 + 32 = 892 rows,
// so it drops to 4, which needs exactly 720 and fits.
int fittingScale(int requested, int viewWidth, int viewHeight, int usableWidth, int usableHeight) {
    int scale = requested;
    while (scale > 1 &&
           (viewWidth * scale > usableWidth || viewHeight * scale + kTitleBarAllowance > usableHeight))
        --scale;
    return scale;
}

}  // namespace cartplay

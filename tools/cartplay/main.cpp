// SPDX-License-Identifier: MIT
// cartplay: a cartridge image in a window, its light sensor, rumble motor and save flash live.
#include <cstdio>
#include <string>

#include "cartplay/display.h"
#include "cartplay/keymap.h"
#include "cartplay/loop.h"
#include "cartplay/options.h"
#include "cartplay/player.h"
#include "cartplay/storage.h"

#ifndef KORVANTIDE_VERSION
#define KORVANTIDE_VERSION "unknown"
#endif

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "cartplay: %s\n", message.c_str());
    return status;
}

// First of all: with no display that answers, say so at once and stop.
bool openDisplay() {
    std::string why;
    if (cartplay::openDisplay(why)) return true;
    std::fprintf(stderr,
                 "cartplay: no display answers here (%s), so no window can open\n"
                 "cartplay: 'make run' runs the image headless instead: it prints the screen and "
                 "writes build/screen.png\n",
                 why.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = cartplay::parseOptions(argc, argv, error);
    if (!options) {
        fail(2, error);
        std::fputs("try 'cartplay --help'\n", stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(cartplay::usage(), stdout);
        return 0;
    }
    if (options->version) {
        std::puts("cartplay " KORVANTIDE_VERSION);
        return 0;
    }
    cartplay::KeyMap keys;
    if (const int status = cartplay::loadKeyMap(options->keys, keys, error)) return fail(status, error);
    if (!openDisplay()) return 1;
    if (options->checkDisplay) {
        cartplay::closeDisplay();
        return 0;
    }
    for (const std::string& out : {cartplay::savePath(*options), options->png})
        if (!out.empty() && !cartplay::directoryExists(out)) return fail(1, out + ": no such directory");

    int status = 0;
    {
        cartplay::Player player;
        if (!player.open(*options, error, keys)) {
            status = fail(1, error);
        } else {
            cartplay::play(player, *options);
            if (!options->png.empty()) {
                int width = 0, height = 0;
                const auto pixels = player.windowPixels(width, height);
                if (!cartplay::writeWindowPng(options->png, pixels, width, height, error))
                    status = fail(1, error);
            }
            if (player.saveFailed()) status = 1;  // already said on stderr when it happened
        }
    }
    cartplay::closeDisplay();
    return status;
}

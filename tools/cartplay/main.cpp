// SPDX-License-Identifier: MIT
// cartplay: a cartridge image in a window, its light sensor, rumble motor and save flash live.
#include <cstdio>
#include <string>

#include "cartplay/display.h"
#include "cartplay/options.h"
#include "cartplay/pacer.h"
#include "cartplay/player.h"
#include "cartplay/storage.h"
#include "emu/command_line.h"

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

std::uint16_t scriptKeys(const cartplay::Options& options, int frame) {
    std::uint16_t keys = 0;
    for (const emu::KeyHold& hold : options.holds)
        if (frame >= hold.from && frame < hold.to) keys |= hold.keys;
    return keys;
}

void play(cartplay::Player& player, const cartplay::Options& options) {
    using Clock = cartplay::FramePacer::Clock;
    cartplay::FramePacer pacer(cartplay::kGbaFramesPerSecond, Clock::now());
    for (int frame = 0; options.frames == 0 || frame < options.frames; ++frame) {
        player.handlePendingEvents();
        if (player.quitRequested()) break;
        player.setScriptKeys(scriptKeys(options, frame));
        player.frame();
        cartplay::sleepUntil(pacer.frameDone(Clock::now()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = cartplay::parseOptions(argc, argv, error);
    if (!options) {
        std::fputs(emu::commandLineError("cartplay", error).c_str(), stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(cartplay::usage(), stdout);
        return 0;
    }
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
        if (!player.open(*options, error)) {
            status = fail(1, error);
        } else {
            play(player, *options);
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

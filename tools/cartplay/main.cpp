// SPDX-License-Identifier: MIT
// cartplay: a cartridge image in a window, its light sensor, rumble motor and save flash live.
#include <cstdio>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files.h"
#include "base/version.h"
#include "cartplay/display.h"
#include "cartplay/keymap.h"
#include "cartplay/loop.h"
#include "cartplay/options.h"
#include "cartplay/player.h"
#include "cartplay/storage.h"
#include "emu/png.h"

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

// The window's PNG, checked (its temporary made) before the play: not the image, not the save.
bool checkPng(const cartplay::Options& options, base::OutputFiles& outputs, std::string& error) {
    if (options.png.empty()) return true;
    outputs.addInput(options.image);
    outputs.addInput(cartplay::savePath(options));
    return outputs.add(options.png, error);
}

bool writePng(cartplay::Player& player, base::OutputFiles& outputs, std::string& error) {
    int width = 0, height = 0;
    const auto pixels = player.windowPixels(width, height);
    std::vector<std::vector<std::uint8_t>> contents(1);
    return emu::encodePng(pixels, width, height, contents[0], error) && outputs.commit(contents, error);
}

int runPlayer(const cartplay::Options& options, const cartplay::KeyMap& keys) {
    std::string error;
    const std::string save = cartplay::savePath(options);
    if (!cartplay::directoryExists(save)) return fail(1, save + ": no such directory");
    base::OutputFiles outputs;
    if (!checkPng(options, outputs, error)) return fail(1, error);
    cartplay::Player player;
    if (!player.open(options, error, keys)) return fail(1, error);
    cartplay::play(player, options);
    int status = 0;
    if (!options.png.empty() && !writePng(player, outputs, error)) status = fail(1, error);
    if (player.saveFailed()) status = 1;  // already said on stderr when it happened
    return status;
}

int run(int argc, char** argv) {
    std::string error;
    const auto options = cartplay::parseOptions(argc, argv, error);
    if (!options) {
        std::fputs(base::commandLineError("cartplay", error).c_str(), stderr);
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
    // Ctrl+C and SIGTERM end the play the way Esc does: the PNG is still written.
    base::catchInterrupts();
    const int status = options->checkDisplay ? 0 : runPlayer(*options, keys);
    cartplay::closeDisplay();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    base::startTool();  // before SDL_Init: SDL then leaves SIGINT to the file layer's handler
    return base::finishTool("cartplay", run(argc, argv));
}

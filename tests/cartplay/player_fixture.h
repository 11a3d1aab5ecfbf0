// SPDX-License-Identifier: MIT
// The player in this process under SDL's dummy video driver (make test sets
// SDL_VIDEODRIVER=dummy; x11 under Xvfb passes alike), driven by events pushed into SDL's
// queue as a person's keys, wheel and controllers send them. (The offscreen driver keeps
// drawing into the old size after a window grows, so it is not used here.)
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_hints.h>
#include <SDL2/SDL_joystick.h>

#include "cartplay/display.h"
#include "cartplay/hud.h"
#include "cartplay/options.h"
#include "cartplay/player.h"
#include "emu/screen.h"

inline std::string imagePath() {
    const char* path = std::getenv("KORVANTIDE_IMAGE");
    return path ? path : "build/korvantide.gba";
}

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        // A window without a window system never has the input focus, and SDL drops controller input for
        // an application without it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        std::string why;
        ASSERT_TRUE(cartplay::openDisplay(why)) << why;
    }
    static void TearDownTestSuite() { cartplay::closeDisplay(); }

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("cartplay-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        options.image = imagePath();
        options.save = (dir / "game.sav").string();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        player.reset();
        std::filesystem::remove_all(dir);
    }

    // Opens the player with `options` and runs `frames` frames (the demo is on screen by 10).
    void open(int frames = 10) {
        player = std::make_unique<cartplay::Player>();
        std::string error;
        ASSERT_TRUE(player->open(options, error)) << error;
        run(frames);
    }

    // One pass of the player's loop: the queued events, then one frame.
    void run(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            player->handlePendingEvents();
            player->frame();
        }
    }

    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    static void key(SDL_Keycode code, bool down, Uint16 mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = code;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(code);
        event.key.keysym.mod = mod;
        push(event);
    }
    static void press(SDL_Keycode code, Uint16 mod = KMOD_NONE) {
        key(code, true, mod);
        key(code, false, mod);
    }
    // A key held over one frame of the player and let go before the next.
    void tap(SDL_Keycode code) {
        key(code, true);
        run();
        key(code, false);
    }

    std::string row(int r) { return emu::screenText(player->emulator()).at(r); }

    struct Window {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;  // 0xAABBGGRR
        std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x] & 0xFFFFFF; }
    };
    Window window() {
        Window w;
        w.pixels = player->windowPixels(w.width, w.height);
        return w;
    }
    // The window's pixel at the centre of view pixel (x, y), for a view at `scale` from `origin`.
    static std::uint32_t viewPixel(const Window& w, int x, int y, int scale = cartplay::kDefaultScale,
                                   SDL_Point origin = {0, 0}) {
        return w.at(origin.x + x * scale + scale / 2, origin.y + y * scale + scale / 2);
    }

    std::filesystem::path dir;
    cartplay::Options options;
    std::unique_ptr<cartplay::Player> player;
};

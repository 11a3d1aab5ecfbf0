// SPDX-License-Identifier: MIT
// Runs the player's own frame loop (emulate, draw, present, sleep to the deadline) for a few
// seconds under SDL's dummy video driver and measures what a person would see: frames a
// second against the handheld's 59.73, how late the latest frame started, and how much of a
// frame's time the work takes (the rest is sleep). Then the same loop fast-forwarding
// (Shift+Tab): how many times the handheld's rate the emulation runs unthrottled.
#include "player_pacing.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>

#include <SDL2/SDL_events.h>

#include "cartplay/display.h"
#include "cartplay/pacer.h"
#include "cartplay/player.h"

namespace bench {

namespace {

constexpr double kSeconds = 3.0;
constexpr double kFastSeconds = 2.0;

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Shift+Tab, then the loop for kFastSeconds: emulated frames over wall time, in handheld frames.
double fastForwardSpeed(cartplay::Player& player) {
    SDL_Event tab{};
    tab.type = SDL_KEYDOWN;
    tab.key.keysym.sym = SDLK_TAB;
    tab.key.keysym.mod = KMOD_LSHIFT;
    SDL_PushEvent(&tab);
    using Clock = cartplay::FramePacer::Clock;
    const Clock::time_point start = Clock::now();
    cartplay::FramePacer pacer(cartplay::kGbaFramesPerSecond, start);
    long frames = 0;
    while (Clock::now() - start < std::chrono::duration<double>(kFastSeconds)) {
        player.handlePendingEvents();
        frames += player.frame(Clock::now() + pacer.period());
        cartplay::sleepUntil(pacer.frameDone(Clock::now()));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return frames / elapsed / cartplay::kGbaFramesPerSecond;
}

}  // namespace

void measurePlayerPacing(const std::string& image, Figures& figures) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // the pacing, not a display, is measured
    std::string why;
    if (!cartplay::openDisplay(why)) {
        std::fprintf(stderr, "bench: no SDL video (%s): no player pacing figures\n", why.c_str());
        return;
    }
    const std::string save = image.substr(0, image.rfind('/') + 1) + "bench-player.sav";  // beside the image
    cartplay::Options options;
    options.image = image;
    options.save = save;
    double fps = 0, latestMs = 0, workShare = 0, fastSpeed = 0;
    {
        cartplay::Player player;
        std::string error;
        if (!player.open(options, error)) {
            std::fprintf(stderr, "bench: player: %s\n", error.c_str());
            cartplay::closeDisplay();
            return;
        }
        using Clock = cartplay::FramePacer::Clock;
        const Clock::time_point start = Clock::now();
        cartplay::FramePacer pacer(cartplay::kGbaFramesPerSecond, start);
        Clock::duration work{}, latest{};
        Clock::time_point due = start;
        int frames = 0;
        while (Clock::now() - start < std::chrono::duration<double>(kSeconds)) {
            const Clock::time_point begin = Clock::now();
            latest = std::max(latest, begin - due);
            player.handlePendingEvents();
            player.frame();
            work += Clock::now() - begin;
            ++frames;
            due = pacer.frameDone(Clock::now());
            cartplay::sleepUntil(due);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        fps = frames / elapsed;
        latestMs = milliseconds(latest);
        workShare = 100.0 * (std::chrono::duration<double>(work).count() / elapsed);
        fastSpeed = fastForwardSpeed(player);
    }
    cartplay::closeDisplay();
    std::remove(save.c_str());
    figures.add("player_fps", "player frames a second (target 59.73)", fps, "fps", 2);
    figures.add("player_fps_error_percent", "player frame rate off target",
                100.0 * (fps / cartplay::kGbaFramesPerSecond - 1), "%", 2);
    figures.add("player_latest_frame_ms", "player frame started latest by", latestMs, "ms", 2);
    figures.add("player_work_percent", "player work, share of wall time", workShare, "%", 1);
    figures.add("player_fast_forward_speed", "player fast-forward, times the handheld's rate", fastSpeed, "x",
                1);
}

}  // namespace bench

// SPDX-License-Identifier: MIT
#include "cartplay/loop.h"

#include "base/files.h"
#include "cartplay/pacer.h"

namespace cartplay {

namespace {

// Runs the player pass by pass. scriptKeys joins the holds covering a pass into button bits, which
// play hands over before the pass runs.
std::uint16_t scriptKeys(const Options& options, int frame) {
    std::uint16_t keys = 0;
    for (const base::KeyHold& hold : options.holds)
        if (frame >= hold.from && frame < hold.to) keys |= hold.keys;
    return keys;
}

}  // namespace

void play(Player& player, const Options& options) {
    using Clock = FramePacer::Clock;
    FramePacer pacer(kGbaFramesPerSecond, Clock::now());
    for (int frame = 0; options.frames == 0 || frame < options.frames; ++frame) {
        player.handlePendingEvents();
        // Checked after events and before the pass, so a quit or an interrupt emulates nothing
        // more. A frame limit of 0 never ends the loop.
        if (player.quitRequested() || base::interruptRequested()) break;
        player.setScriptKeys(scriptKeys(options, frame));
        player.frame(Clock::now() + pacer.period());
        sleepUntil(pacer.frameDone(Clock::now()));
    }
}

}  // namespace cartplay

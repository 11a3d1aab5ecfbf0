// SPDX-License-Identifier: MIT
// The player's frame loop: events, a pass of the player, then sleep to the next deadline at
// the handheld's rate. Fast-forwarding, a pass emulates frames until its deadline instead, so
// the window still redraws at that rate.
#pragma once

#include "cartplay/options.h"
#include "cartplay/player.h"

namespace cartplay {

// Runs until the window closes, or for `options.frames` passes, with `options.holds` held.
void play(Player& player, const Options& options);

}  // namespace cartplay

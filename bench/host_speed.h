// SPDX-License-Identifier: MIT
// What the emulator wrapper costs the host over bare libmgba: the wall-time ratio of the same
// idle frames (printed, never gated: wall time is noisy), and the data accesses a frame that
// reach the wrapper's own code (exact, gated: it shows the hooks pass the rest straight on).
#pragma once

#include <string>

#include "figures.h"

namespace bench {

// `pairs` interleaved runs of each (BENCH_SPEED_PAIRS overrides); none: no wall-time figures.
void measureHostSpeed(const std::string& image, Figures& figures, int pairs = 5);

}  // namespace bench

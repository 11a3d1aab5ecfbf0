// SPDX-License-Identifier: MIT
// The player's pacing in wall time: a few seconds of the real frame loop, headless.
#pragma once

#include <string>

#include "figures.h"

namespace bench {

void measurePlayerPacing(const std::string& image, Figures& figures);

}  // namespace bench

// SPDX-License-Identifier: MIT
// Screenshots: the emulated screen at 1x as a PNG, numbered so that none overwrites another.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cartplay {

// Where screenshots go: the folder of `savePath`, named after the image,
// e.g. build/korvantide.sav and korvantide.gba give build/korvantide-NNNN.png.
std::string screenshotStem(const std::string& imagePath, const std::string& savePath);

// Writes `pixels` (240x160, 0x--BBGGRR) to STEM-NNNN.png with the first number whose file does
// not exist yet, the name created exclusively first (so two players never take the same one).
// Returns the path, or empty with `error`.
std::string writeScreenshot(const std::string& stem, std::span<const std::uint32_t> pixels,
                            std::string& error);

}  // namespace cartplay

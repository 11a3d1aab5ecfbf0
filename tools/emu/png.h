// SPDX-License-Identifier: MIT
// The screen as a PNG file: mGBA's pixels through libpng, written by the file layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace emu {

// 8-bit RGB PNG of mGBA's 0xAABBGGRR pixels, encoded in memory.
bool encodePng(std::span<const std::uint32_t> pixels, int width, int height, std::vector<std::uint8_t>& png,
               std::string& error);
// The same, written to `path` through the file layer.
bool writePng(const std::string& path, std::span<const std::uint32_t> pixels, int width, int height,
              std::string& error);

}  // namespace emu

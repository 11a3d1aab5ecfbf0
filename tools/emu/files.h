// Whole-file reads and all-or-nothing writes for the host tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace emu {

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Writes through `fill` into a temporary file beside `path`, then renames it over `path`, so
// `path` is either untouched or complete. `fill` returns false on failure.
bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& fill,
                         std::string& error);
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error);

// 8-bit RGB PNG from mGBA's 0xAABBGGRR pixels.
bool writePng(const std::string& path, std::span<const std::uint32_t> pixels, int width,
              int height, std::string& error);

}  // namespace emu

// SPDX-License-Identifier: MIT
// PNG through libpng's simplified API: no setjmp error handling to thread through C++.
// Encoded in memory, so the file layer writes it like any other output.
#include <png.h>

#include "emu/png.h"

#include "base/files.h"

namespace emu {

bool encodePng(std::span<const std::uint32_t> pixels, int width, int height, std::vector<std::uint8_t>& png,
               std::string& error) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (std::uint32_t pixel : pixels) {
        rgb.push_back(pixel & 0xFF);
        rgb.push_back((pixel >> 8) & 0xFF);
        rgb.push_back((pixel >> 16) & 0xFF);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), width * 3, nullptr) != 0;
    if (ok) {
        png.resize(size);
        ok = png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), width * 3, nullptr) != 0;
        png.resize(size);
    }
    if (!ok) error = std::string("PNG encoding failed: ") + image.message;
    png_image_free(&image);
    return ok;
}

bool writePng(const std::string& path, std::span<const std::uint32_t> pixels, int width, int height,
              std::string& error) {
    std::vector<std::uint8_t> png;
    return encodePng(pixels, width, height, png, error) && base::writeFile(path, png, error);
}

}  // namespace emu

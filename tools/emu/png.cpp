// PNG through libpng's simplified API: no setjmp error handling to thread through C++.
#include <png.h>

#include "emu/files.h"

namespace emu {

bool writePng(const std::string& path, std::span<const std::uint32_t> pixels, int width,
              int height, std::string& error) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (std::uint32_t pixel : pixels) {
        rgb.push_back(pixel & 0xFF);
        rgb.push_back((pixel >> 8) & 0xFF);
        rgb.push_back((pixel >> 16) & 0xFF);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    std::string pngError;
    bool ok = writeFileAtomically(
        path,
        [&](std::FILE* file) {
            if (png_image_write_to_stdio(&image, file, 0, rgb.data(), width * 3, nullptr)) return true;
            pngError = image.message;
            return false;
        },
        error);
    png_image_free(&image);
    if (!ok && !pngError.empty()) error = path + ": " + pngError;
    return ok;
}

}  // namespace emu

// SPDX-License-Identifier: MIT
#include "cartplay/screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "cartplay/hud.h"
#include "emu/png.h"

namespace cartplay {

namespace {

// Saves the emulated picture as a numbered PNG without overwriting an earlier one. The stem joins
// the save file's folder to the image's bare name; writeScreenshot() reserves the first free
// number with an empty file, has the PNG written there, and removes the file if that fails. An
// empty path returned means failure, with the reason in `error`.
constexpr int kMaxNumber = 9999;

std::string numbered(const std::string& stem, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%04d.png", number);
    return stem + suffix;
}

// The first free name, created empty and exclusively; empty with `error` when none is left.
std::string reserveName(const std::string& stem, std::string& error) {
    for (int number = 1; number <= kMaxNumber; ++number) {
        std::string path = numbered(stem, number);
        // O_EXCL makes test and creation one step, so two running players cannot both take the
        // same number.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another number; a missing folder would fail for all of them.
        if (errno != EEXIST) {
            error = path + ": " + std::strerror(errno);
            return {};
        }
    }
    error = numbered(stem, kMaxNumber) + ": every screenshot number is taken";
    return {};
}

}  // namespace

std::string screenshotStem(const std::string& imagePath, const std::string& savePath) {
    const auto slash = savePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : savePath.substr(0, slash + 1);
    std::string name = imagePath.substr(imagePath.rfind('/') + 1);  // npos + 1 = 0
    const auto dot = name.rfind('.');
    // A leading dot is no extension: ".gba" stays whole, "a.b.gba" becomes "a.b".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return folder + name;
}

std::string writeScreenshot(const std::string& stem, std::span<const std::uint32_t> pixels,
                            std::string& error) {
    std::string path = reserveName(stem, error);
    if (path.empty()) return {};
    // The file layer then replaces the empty file it found there, atomically.
    if (!emu::writePng(path, pixels, kScreenWidth, kScreenHeight, error)) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

}  // namespace cartplay

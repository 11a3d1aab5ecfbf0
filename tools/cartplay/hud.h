// SPDX-License-Identifier: MIT
// What the player draws around and over the emulated screen: the strip below it (light sensor
// value and bar, rumble and save lamps) and the key help. Plain pixel work on a canvas in
// mGBA's pixel format (0x00BBGGRR), which the window's texture takes as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cartplay {

inline constexpr int kScreenWidth = 240;
inline constexpr int kScreenHeight = 160;
inline constexpr int kStripHeight = 12;
inline constexpr int kViewWidth = kScreenWidth;
inline constexpr int kViewHeight = kScreenHeight + kStripHeight;

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | g << 8 | b << 16;
}

struct Box {
    int x, y, width, height;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Places in the view (unscaled pixels); tests look at the window there.
inline constexpr Box kLightBar{64, kScreenHeight + 2, 80, 8};  // outline included
inline constexpr Box kRumbleLamp{148, kScreenHeight + 1, 52, 10};
inline constexpr Box kSaveLamp{202, kScreenHeight + 1, 36, 10};
// The key help covers the rows below the save bytes; the message line sits on the picture's
// last eight rows, right above the strip.
inline constexpr int kHelpLineHeight = 9;
inline constexpr int kMaxHelpLines = 8;
inline constexpr Box kHelpBox{0, 88, kScreenWidth, kScreenHeight - 88};
inline constexpr Box kMessageBox{0, kScreenHeight - 10, kScreenWidth, 10};
inline constexpr int kLineChars = kScreenWidth / 8;

inline constexpr std::uint32_t kStripColour = rgb(0x20, 0x20, 0x28);
inline constexpr std::uint32_t kTextColour = rgb(0xE0, 0xE0, 0xE0);
inline constexpr std::uint32_t kDimColour = rgb(0x70, 0x70, 0x78);
inline constexpr std::uint32_t kBarColour = rgb(0xF0, 0xD0, 0x40);
inline constexpr std::uint32_t kRumbleOnColour = rgb(0xF0, 0x60, 0x20);
inline constexpr std::uint32_t kSaveOnColour = rgb(0x40, 0xC0, 0x50);
inline constexpr std::uint32_t kSaveFailedColour = rgb(0xD0, 0x20, 0x20);
inline constexpr std::uint32_t kLampOffColour = rgb(0x38, 0x38, 0x40);

struct StripState {
    std::optional<std::uint8_t> light;  // nullopt: the sensor is out
    bool rumble = false;
    bool saved = false;       // the save file was written a moment ago
    bool saveFailed = false;  // the last write of it failed
    std::string status;       // shown in place of the bar: PAUSED, the fast-forward speed...
};

// The bar's filled width inside its outline for a light value.
int lightBarFill(std::uint8_t light);

class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height) {}
    int width() const { return width_; }
    int height() const { return height_; }
    std::span<const std::uint32_t> pixels() const { return pixels_; }
    std::uint32_t at(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }

    void fill(Box box, std::uint32_t colour);
    void outline(Box box, std::uint32_t colour);
    void darken(Box box);
    // 8x8 glyphs of the console's font; set pixels only.
    void text(int x, int y, std::string_view text, std::uint32_t colour);
    // The 240x160 picture at (shift, 0); columns it leaves are black.
    void picture(std::span<const std::uint32_t> screen, int shift);

private:
    void set(int x, int y, std::uint32_t colour);
    int width_, height_;
    std::vector<std::uint32_t> pixels_;
};

void drawStrip(Canvas& canvas, const StripState& state);
// Up to kMaxHelpLines lines of at most kLineChars characters.
void drawHelp(Canvas& canvas, std::span<const std::string> lines);
// One line above the strip; a text too long loses its start ("...").
void drawMessage(Canvas& canvas, std::string_view text);

}  // namespace cartplay

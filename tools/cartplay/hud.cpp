// SPDX-License-Identifier: MIT
#include "cartplay/hud.h"

#include <algorithm>
#include <cstdio>

#include "console/font.h"

namespace cartplay {

namespace {

// Draws the picture, strip, help and message into one pixel buffer. The draw functions work out
// positions and colours from fixed boxes and the StripState, then call Canvas. Its drawing ends in
// set(), which clips, or in darken(), which clips its own loops, so boxes and text may run over an
// edge. Later calls paint over earlier ones, so the picture has to be drawn before the help or a
// message darkens it.
constexpr int kGlyph = 8;

void lamp(Canvas& canvas, Box box, std::string_view label, std::optional<std::uint32_t> lit) {
    canvas.fill(box, lit.value_or(kLampOffColour));
    // Centres the label: "SAVE" is 32 pixels wide in a 36-pixel lamp, so it starts 2 pixels in.
    const int x = box.x + (box.width - int(label.size()) * kGlyph) / 2;
    canvas.text(x, box.y + 1, label, lit ? rgb(0, 0, 0) : kDimColour);
}

}  // namespace

int lightBarFill(std::uint8_t light) {
    const int inside = kLightBar.width - 2;
    // Adding 127 rounds to the nearest pixel. With 78 pixels inside the outline, 255 fills all 78,
    // 2 gives 283 / 255 = 1, and 1 gives 205 / 255 = 0.
    return (light * inside + 127) / 255;
}

void Canvas::set(int x, int y, std::uint32_t colour) {
    if (x >= 0 && x < width_ && y >= 0 && y < height_) pixels_[std::size_t(y) * width_ + x] = colour;
}

void Canvas::fill(Box box, std::uint32_t colour) {
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) set(x, y, colour);
}

void Canvas::outline(Box box, std::uint32_t colour) {
    fill({box.x, box.y, box.width, 1}, colour);
    fill({box.x, box.y + box.height - 1, box.width, 1}, colour);
    fill({box.x, box.y, 1, box.height}, colour);
    fill({box.x + box.width - 1, box.y, 1, box.height}, colour);
}

void Canvas::darken(Box box) {
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, height_); ++y)
        for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, width_); ++x) {
            std::uint32_t& p = pixels_[std::size_t(y) * width_ + x];
            // Quarters the three channels in one shift. The mask drops the two bits that each
            // channel would otherwise push into the top of the one below it.
            p = (p >> 2) & 0x3F3F3F;
        }
}

void Canvas::text(int x, int y, std::string_view text, std::uint32_t colour) {
    for (const char c : text) {
        const font::Glyph glyph = font::builtinGlyph(static_cast<std::uint8_t>(c));
        for (int row = 0; row < kGlyph; ++row)
            for (int column = 0; column < kGlyph; ++column)
                if (glyph[row] & (0x80 >> column)) set(x + column, y + row, colour);
        x += kGlyph;
    }
}

void Canvas::picture(std::span<const std::uint32_t> screen, int shift) {
    // Cleared first, so that columns the shifted picture leaves do not keep the previous frame.
    fill({0, 0, kScreenWidth, kScreenHeight}, 0);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            set(x + shift, y, screen[std::size_t(y) * kScreenWidth + x] & 0xFFFFFF);
}

void drawStrip(Canvas& canvas, const StripState& state) {
    canvas.fill({0, kScreenHeight, kViewWidth, kStripHeight}, kStripColour);
    const int textY = kScreenHeight + 2;
    canvas.text(2, textY, "LIGHT", kTextColour);
    if (!state.status.empty()) {
        if (state.light) {
            // Two hex digits and the terminating null fit, as the light is one byte.
            char value[4];
            std::snprintf(value, sizeof value, "%02X", *state.light);
            canvas.text(46, textY, value, kTextColour);
        }
        canvas.text(kLightBar.x + 2, textY, state.status, kBarColour);
    } else if (state.light) {
        char value[4];
        std::snprintf(value, sizeof value, "%02X", *state.light);
        canvas.text(46, textY, value, kTextColour);
        canvas.outline(kLightBar, kDimColour);
        canvas.fill({kLightBar.x + 1, kLightBar.y + 1, lightBarFill(*state.light), kLightBar.height - 2},
                    kBarColour);
    } else {
        canvas.text(46, textY, "NO SENSOR", kDimColour);
    }
    lamp(canvas, kRumbleLamp, "RUMBLE", state.rumble ? std::optional(kRumbleOnColour) : std::nullopt);
    // A failed write takes precedence over a recent good one.
    const auto saveLit = state.saveFailed ? std::optional(kSaveFailedColour)
                         : state.saved    ? std::optional(kSaveOnColour)
                                          : std::nullopt;
    lamp(canvas, kSaveLamp, "SAVE", saveLit);
}

void drawHelp(Canvas& canvas, std::span<const std::string> lines) {
    canvas.darken(kHelpBox);
    int y = kHelpBox.y + 1;
    // Eight lines of 9 rows fill the box's 72 rows exactly; further lines are dropped.
    for (const std::string& line : lines.first(std::min<std::size_t>(lines.size(), kMaxHelpLines))) {
        canvas.text(0, y, line, kTextColour);
        y += kHelpLineHeight;
    }
}

void drawMessage(Canvas& canvas, std::string_view text) {
    canvas.darken(kMessageBox);
    std::string shown(text);
    // Keeps the end, where a path has its file name: of 40 characters, the last 27 follow the
    // dots.
    if (shown.size() > std::size_t(kLineChars)) shown = "..." + shown.substr(shown.size() - (kLineChars - 3));
    canvas.text(0, kMessageBox.y + 1, shown, kTextColour);
}

}  // namespace cartplay

// SPDX-License-Identifier: MIT
// cartrun's progress line for runs long enough to wait on: drawn on a terminal only after the
// first half second, redrawn at most ten times a second over itself (\r), erased at the end so
// the screen box or JSON that follows starts on a clean line.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace cartrun {

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuietStart = std::chrono::milliseconds(500);
    static constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

    Progress(std::FILE* out, long totalFrames, Clock::time_point start)
        : out_(out), total_(totalFrames), start_(start) {}

    void update(long framesDone, Clock::time_point now) {
        if (now - start_ < kQuietStart || (drawnWidth_ > 0 && now - lastDrawn_ < kRedrawEvery)) return;
        char line[80];
        const long percent = total_ > 0 ? framesDone * 100 / total_ : 100;
        const int width = std::snprintf(line, sizeof line, "cartrun: frame %ld of %ld (%ld%%)", framesDone,
                                        total_, percent);
        std::fprintf(out_, "\r%s", line);  // frames only grow: each line covers the last
        std::fflush(out_);
        drawnWidth_ = width;
        lastDrawn_ = now;
    }

    // Erases the line, if one was drawn.
    void finish() {
        if (drawnWidth_ == 0) return;
        std::fprintf(out_, "\r%s\r", std::string(static_cast<std::size_t>(drawnWidth_), ' ').c_str());
        std::fflush(out_);
        drawnWidth_ = 0;
    }

private:
    std::FILE* out_;
    long total_;
    Clock::time_point start_;
    Clock::time_point lastDrawn_{};
    int drawnWidth_ = 0;
};

}  // namespace cartrun

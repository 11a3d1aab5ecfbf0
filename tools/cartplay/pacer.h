// SPDX-License-Identifier: MIT
// Real-time pacing of emulated frames. Each frame has its deadline counted from one start
// point (start + n periods), so rounding never adds up to drift; a frame that comes late is
// followed at once by the next until the schedule is met again. After a stall longer than a
// few frames (the window dragged, the machine busy) the schedule restarts from now instead of
// racing through the missed frames.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <time.h>

namespace cartplay {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxLateFrames = 4;

    FramePacer(double framesPerSecond, Clock::time_point start)
        : periodNs_(1e9 / framesPerSecond), start_(start) {}

    // Called when a frame is done; returns when the next one may start.
    Clock::time_point frameDone(Clock::time_point now) {
        ++frames_;
        const Clock::time_point due = deadline();
        if (now - due > period() * kMaxLateFrames) {
            start_ = now;
            frames_ = 0;
            ++restarts_;
            return now;
        }
        return due;
    }

    Clock::duration period() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::nano>(periodNs_));
    }
    int restarts() const { return restarts_; }

private:
    Clock::time_point deadline() const {
        return start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double, std::nano>(double(frames_) * periodNs_));
    }

    double periodNs_;
    Clock::time_point start_;
    std::uint64_t frames_ = 0;
    int restarts_ = 0;
};

// Sleeps until `when` on the monotonic clock steady_clock reads (Linux: CLOCK_MONOTONIC).
inline void sleepUntil(FramePacer::Clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec deadline{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }  // a signal came first: sleep on
}

// The handheld's own frame rate: 2^24 cycles a second, 280,896 a frame (about 59.73).
inline constexpr double kGbaFramesPerSecond = 16777216.0 / 280896.0;

}  // namespace cartplay

// SPDX-License-Identifier: MIT
// The frame pacer over a simulated clock: frames start on their deadlines (never early, no
// drift however long the run), late frames catch up, and a stall restarts the schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "cartplay/pacer.h"

namespace {

using cartplay::FramePacer;
using Clock = FramePacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The player's loop with a clock that moves only by the work a frame takes and by sleeping
// until the pacer's answer. Returns the start time of every frame.
std::vector<Clock::time_point> simulate(int frames, const std::function<Clock::duration(int)>& work,
                                        Clock::time_point start = Clock::time_point{} +
                                                                  std::chrono::hours(1)) {
    FramePacer pacer(cartplay::kGbaFramesPerSecond, start);
    std::vector<Clock::time_point> starts;
    Clock::time_point now = start;
    for (int i = 0; i < frames; ++i) {
        starts.push_back(now);
        now += work(i);
        now = std::max(now, pacer.frameDone(now));  // sleep_until
    }
    return starts;
}

constexpr double kPeriodNs = 1e9 * 280896 / 16777216;  // 280,896 cycles at 2^24 Hz: 16.7427 ms
const nanoseconds kPeriod(16'742'706);                 // the same, to the nanosecond below

double ns(Clock::duration d) { return double(nanoseconds(d).count()); }

TEST(FramePacer, PeriodIsTheHandheldsFrame) {
    FramePacer pacer(cartplay::kGbaFramesPerSecond, Clock::now());
    EXPECT_NEAR(ns(pacer.period()), kPeriodNs, 1.0);
}

TEST(FramePacer, EveryFrameStartsOnItsDeadlineWithoutDriftOverAnHour) {
    const struct Case {
        const char* name;
        Clock::duration work;
    } cases[] = {{"idle", {}}, {"light work", milliseconds(2)}, {"nearly a frame", microseconds(16'500)}};
    for (const Case& c : cases) {
        constexpr int kFrames = 60 * 60 * 60;  // about an hour of frames
        const auto starts = simulate(kFrames, [&](int) { return c.work; });
        for (int i = 1; i < kFrames; ++i) {
            const auto gap = starts[i] - starts[i - 1];
            ASSERT_GE(gap, kPeriod - nanoseconds(1)) << c.name << ": frame " << i << " started early";
            ASSERT_LE(gap, kPeriod + nanoseconds(2)) << c.name << ": frame " << i << " started late";
        }
        const double driftNs = ns(starts.back() - starts.front()) - kPeriodNs * (kFrames - 1);
        EXPECT_LT(std::abs(driftNs), 1000.0) << c.name << ": drift in ns over an hour";
    }
}

TEST(FramePacer, LateFramesAreMadeUpAtOnceThenTheScheduleHolds) {
    // Frame 10 takes two and a half periods: the next ones start at once until back on time.
    const auto starts = simulate(40, [](int i) { return i == 10 ? kPeriod * 5 / 2 : milliseconds(1); });
    const auto origin = starts.front();
    for (int i = 14; i < 40; ++i) EXPECT_NEAR(ns(starts[i] - origin), kPeriodNs * i, 1.0) << i;
    EXPECT_EQ(starts[11] - starts[10], kPeriod * 5 / 2);
    EXPECT_EQ(starts[12] - starts[11], milliseconds(1)) << "a frame behind: the next starts at once";
}

TEST(FramePacer, AfterAStallTheScheduleRestartsInsteadOfRacing) {
    // A frame of one second (the window dragged): no burst of 60 frames after it.
    FramePacer pacer(cartplay::kGbaFramesPerSecond, Clock::time_point{});
    Clock::time_point now{};
    for (int i = 0; i < 5; ++i) now = pacer.frameDone(now);
    now += std::chrono::seconds(1);
    const auto next = pacer.frameDone(now);
    EXPECT_EQ(next, now) << "the frame after a stall starts at once";
    EXPECT_EQ(pacer.restarts(), 1);
    EXPECT_EQ(pacer.frameDone(next), next + pacer.period()) << "and the one after waits a whole frame";
}

}  // namespace

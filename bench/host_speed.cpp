// SPDX-License-Identifier: MIT
#include "host_speed.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

// flags.h first: it changes the layout of the structures the other headers declare.
#include <mgba/flags.h>
#include <mgba/core/config.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/gba/core.h>
#include <mgba/internal/gba/cart/gpio.h>
#include <mgba/internal/gba/gba.h>
#include <mgba/internal/gba/overrides.h>
#include <mgba-util/vfs.h>

#include "base/files.h"
#include "emu/emulator.h"

namespace bench {

namespace {

constexpr int kTimedFrames = 6000;
constexpr int kBootFrames = 120;  // past start-up: the frames after are idle passes
constexpr int kCountedFrames = 600;

void discardLog(mLogger*, int, mLogLevel, const char*, va_list) {}
mLogger quietLogger{discardLog, nullptr};

// libmgba as a program would use it without the wrapper: the same image, save chip and port,
// no memory hooks.
class BareCore {
public:
    explicit BareCore(std::vector<std::uint8_t> image) : rom_(std::move(image)), video_(240 * 160) {
        mLogSetDefaultLogger(&quietLogger);
        rom_.resize(rom_.size() + 64 * 1024, 0);  // mGBA's load reads a little past small images
        core_ = GBACoreCreate();
        core_->init(core_);
        mCoreInitConfig(core_, nullptr);
        core_->setVideoBuffer(core_, video_.data(), 240);
        core_->loadROM(core_, VFileFromConstMemory(rom_.data(), rom_.size() - 64 * 1024));
        core_->loadSave(core_, VFileMemChunk(nullptr, 0));
        core_->reset(core_);
        GBACartridgeOverride override{};
        override.savetype = SAVEDATA_FLASH512;
        override.hardware = HW_RUMBLE;
        override.idleLoop = IDLE_LOOP_NONE;
        GBAOverrideApply(static_cast<GBA*>(core_->board), &override);
    }
    ~BareCore() {
        mCoreConfigDeinit(&core_->config);
        core_->deinit(core_);
    }
    BareCore(const BareCore&) = delete;
    BareCore& operator=(const BareCore&) = delete;

    void runFrames(int count) {
        for (int i = 0; i < count; ++i) core_->runFrame(core_);
    }

private:
    std::vector<std::uint8_t> rom_;
    std::vector<std::uint32_t> video_;
    mCore* core_ = nullptr;
};

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each pair: a fresh emulator and a fresh bare core, each timed over the same frames from
// power-on, one right after the other, so both see the machine in the same state.
void measureRatio(const std::string& image, Figures& figures, int pairs) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!base::readFile(image, bytes, error)) {
        std::fprintf(stderr, "bench: %s: no wall-time figures\n", error.c_str());
        return;
    }
    std::vector<double> ratios, wrapped, bare;
    for (int pair = 0; pair < pairs; ++pair) {
        emu::Emulator gba;
        if (!gba.loadImage(bytes, {}, emu::SaveType::flash512, image)) return;
        BareCore core(bytes);
        wrapped.push_back(secondsOf([&] { gba.runFrames(kTimedFrames); }));
        bare.push_back(secondsOf([&] { core.runFrames(kTimedFrames); }));
        ratios.push_back(wrapped.back() / bare.back());
    }
    figures.add("wrapper_to_bare_ratio", "wrapper / bare libmgba, 6,000 frames (wall)", median(ratios), "x",
                3);
    figures.add("wrapper_frames_per_second", "wrapper, frames a second (wall)",
                kTimedFrames / median(wrapped), "fps");
    figures.add("bare_frames_per_second", "bare libmgba, frames a second (wall)", kTimedFrames / median(bare),
                "fps");
}

// Data accesses a frame over idle frames after start-up: those the wrapper's code looked at,
// and with everything traced (a full-range trace sees each one), all of them.
struct AccessCounts {
    double watched, all;
};

AccessCounts idleAccesses(const std::string& image, std::optional<std::uint8_t> light) {
    emu::Emulator gba;
    if (!gba.load(image)) return {-1, -1};
    gba.setLightSensor(light);
    gba.runFrames(kBootFrames);
    const std::uint64_t before = gba.watchedAccesses();
    gba.runFrames(kCountedFrames);
    const double watched = static_cast<double>(gba.watchedAccesses() - before) / kCountedFrames;
    std::uint64_t all = 0;
    gba.setTraceRanges({{0x00000000, 0xFFFFFFFF}});
    gba.setTraceSink([&all](const emu::Access&) { ++all; });
    gba.setTracing(true);
    gba.runFrames(kCountedFrames);
    return {watched, static_cast<double>(all) / kCountedFrames};
}

}  // namespace

void measureHostSpeed(const std::string& image, Figures& figures, int pairs) {
    const AccessCounts sensor = idleAccesses(image, 0x40);
    const AccessCounts noSensor = idleAccesses(image, std::nullopt);
    figures.add("data_accesses_per_idle_frame", "data accesses per idle frame", sensor.all, "", 1);
    figures.add("watched_accesses_per_idle_frame", "accesses reaching the wrapper, sensor fitted",
                sensor.watched, "", 1);
    figures.add("watched_accesses_per_idle_frame_no_sensor", "accesses reaching the wrapper, no sensor",
                noSensor.watched, "", 1);
    if (const char* text = std::getenv("BENCH_SPEED_PAIRS")) pairs = std::atoi(text);
    if (pairs > 0) measureRatio(image, figures, pairs);
}

}  // namespace bench

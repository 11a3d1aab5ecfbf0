// SPDX-License-Identifier: MIT
// This cartridge as mGBA should see it: the save chip type forced at power-on, the GPIO
// rumble port wired to a cycle-stamped log, and the models mGBA lacks (light sensor, flash
// faults) applied to the CPU's data accesses. The emulator's memory hooks call in here; the
// rest of the emulator knows nothing of what is on the cartridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "emu/cartridge_models.h"

struct mCore;

namespace emu {

enum class SaveType { none, flash512, flash1m };

struct RumbleEvent {
    std::uint64_t cycle;
    bool on;
};

class Cartridge {
public:
    // `busCycle` gives the emulated cycle of the store in progress (or the current cycle): the
    // time a motor change is logged at.
    explicit Cartridge(std::function<std::uint64_t()> busCycle);
    ~Cartridge();
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;

    // Once a core has the image: connects the rumble port.
    void plugInto(mCore* core, SaveType saveType);
    // After each mGBA reset: forces the save type and port hardware, powers the models on and
    // clears the rumble log.
    void powerOn();
    void unplug() { core_ = nullptr; }

    // The value the CPU sees for a data load mGBA answered with `value`.
    std::uint32_t load(std::uint32_t address, int width, std::uint32_t value, std::uint64_t cycle);
    // Whether a data store goes on to mGBA; one that does not is charged its bus cycle in
    // *cycleCounter (mGBA's count for the instruction in progress, may be null).
    bool store(std::uint32_t address, int width, std::uint32_t value, std::uint64_t cycle, int* cycleCounter);

    // Which accesses to a memory region (address >> 24) the models above need to see; the
    // emulator's hooks pass every other access straight to mGBA. 16-bit stores to the ROM's
    // first region always: the sensor's window and the I/O port live there (mGBA's port takes
    // only 16-bit writes), and a port write's rumble change is stamped with its bus cycle.
    // Answers change only through the setters below.
    struct Watch {
        bool loads = false;
        bool stores = false;          // of any width
        bool halfwordStores = false;  // 16-bit ones
    };
    Watch watches(std::uint32_t region) const;

    SaveType saveType() const { return saveType_; }

    void setLightSensor(std::optional<std::uint8_t> value) { light_.setValue(value); }
    const LightSensor& lightSensor() const { return light_; }
    void setFlashFault(FlashFault fault) { flash_.setFault(fault); }
    void setSlowFlash(std::uint64_t busyCycles, std::vector<std::uint8_t> busyValues) {
        flash_.setSlow(busyCycles, std::move(busyValues));
    }
    const FlashFaultModel& flashFaultModel() const { return flash_; }
    void setRumbleFitted(bool fitted) { rumbleFitted_ = fitted; }
    const std::vector<RumbleEvent>& rumbleLog() const { return rumble_; }
    bool rumbleOn() const { return rumbleOn_; }

private:
    struct RumblePort;

    void applyOverrides();
    bool storeReachesSave(std::uint32_t address, std::uint32_t value, std::uint64_t cycle, int* cycleCounter);
    void onRumble(bool on);

    std::function<std::uint64_t()> busCycle_;
    mCore* core_ = nullptr;
    SaveType saveType_ = SaveType::flash512;
    LightSensor light_;
    FlashFaultModel flash_;
    std::unique_ptr<RumblePort> rumblePort_;
    std::vector<RumbleEvent> rumble_;
    bool rumbleOn_ = false;
    bool rumbleFitted_ = true;
};

}  // namespace emu

// SPDX-License-Identifier: MIT
#include "emu/cartridge_models.h"

#include <utility>

namespace emu {

// Answers only an 8-bit load at exactly this address, with a sensor fitted and its window open.
// Otherwise nullopt lets Cartridge::load try the flash model and then keep mGBA's value.
std::optional<std::uint8_t> LightSensor::load(std::uint32_t address, int width) const {
    if (!value_ || !open_ || width != 8 || address != SOLAR_SENSOR) return std::nullopt;
    return value_;
}

// Values other than the two modes leave the window as it was.
void LightSensor::store(std::uint32_t address, int width, std::uint32_t value) {
    if (width != 16 || address != SOLAR_SENSOR) return;
    if ((value & 0xFFFF) == SOLAR_MODE_ON) open_ = true;
    if ((value & 0xFFFF) == SOLAR_MODE_OFF) open_ = false;
}

// The reset keeps a hang, a busy period or a half-entered command from carrying over into the new
// fault.
void FlashFaultModel::setFault(FlashFault fault) {
    fault_ = fault;
    powerOn();
}

void FlashFaultModel::setSlow(std::uint64_t busyCycles, std::vector<std::uint8_t> busyValues) {
    setFault(FlashFault::slow);
    slowBusyCycles_ = busyCycles;
    // Never left empty, because load() indexes this list and takes a remainder by its size.
    slowBusyValues_ = busyValues.empty() ? std::vector<std::uint8_t>{kFlashBusyValue} : std::move(busyValues);
}

// Clears the chip's progress only; the chosen fault and its slow timing survive a reset.
void FlashFaultModel::powerOn() {
    step_ = Step::idle;
    hung_ = false;
    busyUntil_.reset();
    nextBusyValue_ = 0;
}

namespace {
// Repeats the byte in every lane of a wider load: 0x12 becomes 0x1212 or 0x12121212. The unsigned
// factors keep 0xFF * 0x01010101 from overflowing int.
std::uint32_t replicate(std::uint8_t byte, int width) {
    if (width == 8) return byte;
    if (width == 16) return byte * 0x0101u;
    return byte * 0x01010101u;
}
}  // namespace

std::optional<std::uint32_t> FlashFaultModel::load(int width, std::uint64_t cycle) {
    if (fault_ == FlashFault::noChip) return replicate(0xFF, width);
    if (hung_) return replicate(kFlashBusyValue, width);
    if (busyAt(cycle)) {
        const std::uint8_t busy = slowBusyValues_[nextBusyValue_];
        // Each load while busy takes the next value, wrapping at the end: a list of two is read as
        // 0, 1, 0.
        nextBusyValue_ = (nextBusyValue_ + 1) % slowBusyValues_.size();
        return replicate(busy, width);
    }
    return std::nullopt;
}

FlashFaultModel::Store FlashFaultModel::store(std::uint32_t address, std::uint8_t value,
                                              std::uint64_t cycle) {
    if (fault_ == FlashFault::noChip || hung_) return Store::drop;
    Trigger trigger = track(static_cast<std::uint16_t>(address), value);
    if (fault_ == FlashFault::slow && trigger != Trigger::none) {
        // The store itself still passes to mGBA; only loads are masked. Triggered at cycle 1000
        // with 500 busy cycles, this gives 1500.
        busyUntil_ = cycle + slowBusyCycles_;
        nextBusyValue_ = 0;
    }
    if (fault_ == FlashFault::neverFinishes && trigger != Trigger::none) {
        hung_ = true;
        return Store::dropAndCancel;
    }
    if (fault_ == FlashFault::ignoresProgram && trigger == Trigger::program) return Store::dropAndCancel;
    return Store::pass;
}

// Follows the command sequence one store at a time and reports the store that completes a program
// or erase.
FlashFaultModel::Trigger FlashFaultModel::track(std::uint16_t offset, std::uint8_t value) {
    // The command addresses by their offset in the region, which its mirror shares.
    constexpr std::uint16_t command1 = FLASH_COMMAND_1 - FLASH_BASE, command2 = FLASH_COMMAND_2 - FLASH_BASE;
    const bool startsUnlock = offset == command1 && value == 0xAA;
    const bool continuesUnlock = offset == command2 && value == 0x55;
    Step from = step_;
    // The default next step, set before the switch: a wrong byte drops the sequence, unless it is
    // itself the first unlock byte and starts a new one.
    step_ = startsUnlock ? Step::unlocked1 : Step::idle;
    switch (from) {
    case Step::unlocked1:
        if (continuesUnlock) step_ = Step::unlocked2;
        break;
    case Step::unlocked2:
        if (offset != command1) break;
        if (value == 0xA0) step_ = Step::programData;
        if (value == 0x80) step_ = Step::eraseArmed;
        if (value == 0xB0) step_ = Step::bankData;
        break;
    // Idle even for 0xAA at command1, which here is data and not an unlock.
    case Step::programData: step_ = Step::idle; return Trigger::program;
    case Step::eraseArmed:
        if (startsUnlock) step_ = Step::erase1;
        break;
    case Step::erase1:
        if (continuesUnlock) step_ = Step::erase2;
        break;
    case Step::erase2:
        if (value == 0x30 || (value == 0x10 && offset == command1)) return Trigger::erase;
        break;
    case Step::idle:
    case Step::bankData: break;
    }
    return Trigger::none;
}

}  // namespace emu

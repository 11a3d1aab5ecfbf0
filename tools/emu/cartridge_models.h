// SPDX-License-Identifier: MIT
// Cartridge parts mGBA does not emulate (or emulates only when they work): the light sensor
// and a misbehaving save flash chip. Pure logic over the accesses the emulator's memory hooks
// see; the emulator applies the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cartridge_map.h"

namespace emu {

// How the save chip misbehaves. `none` is mGBA's own flash.
enum class FlashFault {
    none,
    noChip,          // reads give 0xFF, writes are ignored
    neverFinishes,   // the first program or erase command hangs the chip: the command does
                     // nothing, every later save read gives the busy value 0x5F and writes are
                     // ignored, until power-on or a new fault is set
    ignoresProgram,  // byte program commands do nothing; erase works
    slow,            // a slow chip that finishes: see FlashFaultModel::setSlow
};

inline constexpr std::uint8_t kFlashBusyValue = 0x5F;

// The sensor answers 8-bit reads of SOLAR_SENSOR between a 16-bit write of SOLAR_MODE_ON there
// (open) and a 16-bit write of SOLAR_MODE_OFF there (close). Other reads and writes are plain ROM.
class LightSensor {
public:
    void setValue(std::optional<std::uint8_t> value) { value_ = value; }
    std::optional<std::uint8_t> value() const { return value_; }
    bool windowOpen() const { return open_; }
    void powerOn() { open_ = false; }

    // The byte the sensor drives for a data read, or nullopt when ROM answers.
    std::optional<std::uint8_t> load(std::uint32_t address, int width) const;
    void store(std::uint32_t address, int width, std::uint32_t value);

private:
    std::optional<std::uint8_t> value_;
    bool open_ = false;
};

// A save chip fault, applied to accesses in the save region and its mirror (0x0E000000-0x0FFFFFFF).
class FlashFaultModel {
public:
    enum class Store {
        pass,           // mGBA's flash sees the write
        drop,           // the write never reaches the chip
        dropAndCancel,  // as drop, and the chip forgets the command it was given so far
    };

    static bool inSaveRegion(std::uint32_t address) {
        const std::uint32_t region = address >> 24;
        return region == FLASH_BASE >> 24 || region == (FLASH_BASE >> 24) + 1;  // the next one mirrors it
    }

    void setFault(FlashFault fault);
    // The slow chip: from each program or erase command byte on, for `busyCycles` cycles, save
    // reads give `busyValues` one after another (round and round) while mGBA's chip does the
    // work underneath; then mGBA answers again. Busy times past mGBA's own (650 cycles for a
    // byte program, 30,000 for an erase) show only the values given here.
    void setSlow(std::uint64_t busyCycles, std::vector<std::uint8_t> busyValues);
    FlashFault fault() const { return fault_; }
    bool hung() const { return hung_; }
    bool busyAt(std::uint64_t cycle) const { return busyUntil_ && cycle < *busyUntil_; }
    void powerOn();

    // The value the faulty chip gives instead of mGBA's answer, or nullopt. `cycle` is the
    // emulated cycle of the access.
    std::optional<std::uint32_t> load(int width, std::uint64_t cycle);
    Store store(std::uint32_t address, std::uint8_t value, std::uint64_t cycle);

private:
    enum class Trigger { none, program, erase };
    // Follows the unlock sequences (AA@5555, 55@2AAA, command@5555) to spot the write that
    // starts a byte program or an erase.
    Trigger track(std::uint16_t offset, std::uint8_t value);

    enum class Step { idle, unlocked1, unlocked2, programData, eraseArmed, erase1, erase2, bankData };
    FlashFault fault_ = FlashFault::none;
    Step step_ = Step::idle;
    bool hung_ = false;
    std::uint64_t slowBusyCycles_ = 0;
    std::vector<std::uint8_t> slowBusyValues_;
    std::optional<std::uint64_t> busyUntil_;  // the slow chip's current command ends here
    std::size_t nextBusyValue_ = 0;
};

}  // namespace emu

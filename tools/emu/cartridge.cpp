// SPDX-License-Identifier: MIT
#include "emu/cartridge.h"

#include "cartridge_map.h"

#include <utility>

// flags.h first: it changes the layout of the structures the other headers declare.
#include <mgba/flags.h>
#include <mgba/core/core.h>
#include <mgba/internal/gba/cart/gpio.h>
#include <mgba/internal/gba/gba.h>
#include <mgba/internal/gba/overrides.h>

namespace emu {

struct Cartridge::RumblePort {
    mRumble port;  // first, so mGBA's mRumble* is also a RumblePort*
    Cartridge* owner;

    static void setRumble(mRumble* port, int enable) {
        reinterpret_cast<RumblePort*>(port)->owner->onRumble(enable != 0);
    }
};

namespace {

GBA* board(mCore* core) { return static_cast<GBA*>(core->board); }

SavedataType mgbaSaveType(SaveType type) {
    switch (type) {
    case SaveType::none: return SAVEDATA_FORCE_NONE;
    case SaveType::flash1m: return SAVEDATA_FLASH1M;
    case SaveType::flash512: break;
    }
    return SAVEDATA_FLASH512;
}

}  // namespace

Cartridge::Cartridge(std::function<std::uint64_t()> busCycle)
    : busCycle_(std::move(busCycle)), rumblePort_(std::make_unique<RumblePort>()) {
    rumblePort_->port.setRumble = &RumblePort::setRumble;
    rumblePort_->owner = this;
}

Cartridge::~Cartridge() = default;

void Cartridge::plugInto(mCore* core, SaveType saveType) {
    core_ = core;
    saveType_ = saveType;
    core_->setPeripheral(core_, mPERIPH_RUMBLE, &rumblePort_->port);
}

void Cartridge::powerOn() {
    applyOverrides();
    light_.powerOn();
    flash_.powerOn();
    rumble_.clear();
    rumbleOn_ = false;
}

void Cartridge::applyOverrides() {
    // The header's game code is zero, so mGBA finds no entry of its own: without this it would
    // guess SRAM (the first save access is a read) and leave the GPIO port unconnected.
    GBACartridgeOverride override{};
    override.savetype = mgbaSaveType(saveType_);
    override.hardware = rumbleFitted_ ? HW_RUMBLE : HW_NONE;
    override.idleLoop = IDLE_LOOP_NONE;
    override.mirroring = false;
    override.vbaBugCompat = false;  // with it, mGBA ignores the GPIO direction register
    GBAOverrideApply(board(core_), &override);
}

Cartridge::Watch Cartridge::watches(std::uint32_t region) const {
    static_assert(SOLAR_SENSOR >> 24 == IO_PORT_DATA >> 24);
    // With no sensor fitted, or mGBA's own flash, ROM and save reads are mGBA's alone.
    const bool faultySave = FlashFaultModel::inSaveRegion(region << 24) && flash_.fault() != FlashFault::none;
    const bool sensorAndPort = region == SOLAR_SENSOR >> 24;
    return {.loads = faultySave || (sensorAndPort && light_.value().has_value()),
            .stores = faultySave,
            .halfwordStores = faultySave || sensorAndPort};
}

std::uint32_t Cartridge::load(std::uint32_t address, int width, std::uint32_t value, std::uint64_t cycle) {
    if (auto sensor = light_.load(address, width)) return *sensor;
    if (FlashFaultModel::inSaveRegion(address))
        if (auto faulty = flash_.load(width, cycle)) return *faulty;
    return value;
}

bool Cartridge::store(std::uint32_t address, int width, std::uint32_t value, std::uint64_t cycle,
                      int* cycleCounter) {
    light_.store(address, width, value);
    return !FlashFaultModel::inSaveRegion(address) || storeReachesSave(address, value, cycle, cycleCounter);
}

bool Cartridge::storeReachesSave(std::uint32_t address, std::uint32_t value, std::uint64_t cycle,
                                 int* cycleCounter) {
    auto verdict = flash_.store(address, static_cast<std::uint8_t>(value), cycle);
    if (verdict == FlashFaultModel::Store::pass) return true;
    if (verdict == FlashFaultModel::Store::dropAndCancel) {
        // mGBA's flash has taken the unlock and command bytes: return it to reading data.
        GBASavedata& chip = board(core_)->memory.savedata;
        chip.command = FLASH_COMMAND_NONE;
        chip.flashState = FLASH_STATE_RAW;
    }
    // The bus cycle still happens: charge what mGBA charges for a save-region access.
    if (cycleCounter) *cycleCounter += 1 + board(core_)->memory.waitstatesNonseq16[REGION_CART_SRAM];
    return false;
}

void Cartridge::onRumble(bool on) {
    if (on == rumbleOn_) return;  // mGBA reports every GPIO data write, not only changes
    rumbleOn_ = on;
    rumble_.push_back({busCycle_(), on});
}

}  // namespace emu

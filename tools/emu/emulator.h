// SPDX-License-Identifier: MIT
// A Game Boy Advance cartridge image running headless in mGBA (libmgba): loading, power,
// run controls, keys, side-effect-free reads, the CPU's registers, and a trace of data
// accesses. The cartridge's own parts (save type, rumble, light sensor, flash faults) are
// emu::Cartridge's (emu/cartridge.h), reached through the setters below; the text on screen
// is read by emu/screen.h.
//
//   emu::Emulator gba;
//   if (!gba.load("build/korvantide.gba")) { puts(gba.error().c_str()); return 1; }
//   gba.runFramesHolding(base::KEY_A, 3);          // A held for three frames
//   gba.runFrames(10);
//   auto save = gba.saveData();                   // the flash contents
//
// Time is counted in emulated CPU cycles since the last load/reset (2^24 per second, 280,896
// per frame). A frame ends at the start of the vertical blank, as in mGBA; the first frame
// after power-on is shorter (mGBA starts the video mid-frame).
//
// The memory hooks find their emulator through a process-wide list: create and run
// emulators from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/keys.h"
#include "cartridge_map.h"
#include "emu/cartridge.h"
#include "gba.h"

struct mCore;
struct ARMCore;

namespace emu {

inline constexpr std::uint32_t kCyclesPerSecond = 1 << 24;
inline constexpr std::uint32_t kCyclesPerFrame = 280896;

// CPSR mode bits, as cpuMode() gives them.
inline constexpr std::uint32_t kModeUser = 0x10, kModeIrq = 0x12, kModeSupervisor = 0x13, kModeSystem = 0x1F;

// One data access on a traced range. LDM/STM (and Thumb push/pop) give one record per word.
struct Access {
    std::uint64_t cycle;  // emulated cycle at which the access starts
    std::uint32_t address;
    std::uint32_t value;  // as read by the CPU (after the models below) or as written
    std::uint32_t pc;     // address of the instruction making the access (for a DMA
                          // transfer: of the instruction it interrupted)
    std::uint8_t width;   // 8, 16 or 32
    bool write;
};

struct AddressRange {
    std::uint32_t first;
    std::uint32_t last;  // inclusive
    bool contains(std::uint32_t address) const { return address >= first && address <= last; }
};

// The ROM window up to where the save window starts; the save chip's bytes.
inline constexpr AddressRange kCartridgeRomRange{MEM_ROM, MEM_SAVE - 1};
inline constexpr AddressRange kSaveRange{FLASH_BASE, FLASH_BASE + FLASH_SIZE - 1};

// One line for logs and the runner: "cycle  W16 0x08000000 = 0x0099  pc=0x08000200".
std::string describe(const Access& access);

class Emulator {
public:
    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // ---- loading and power
    // Loads a cartridge image, with `save` as the initial save memory (empty = erased chip),
    // and powers on. On failure returns false and error() says why; the emulator is then empty.
    // The image must pass the cartridge header check (base::headerProblem) and be at
    // most 32 MiB.
    bool load(const std::string& imagePath, std::span<const std::uint8_t> save = {},
              SaveType saveType = SaveType::flash512);
    // The same from bytes in memory; `name` stands for the image in error().
    bool loadImage(std::vector<std::uint8_t> image, std::span<const std::uint8_t> save = {},
                   SaveType saveType = SaveType::flash512, const std::string& name = "image");
    bool loaded() const { return core_ != nullptr; }
    const std::string& error() const { return error_; }
    // Power cycle: the save memory survives, everything else restarts; the cycle counter,
    // frame counter, rumble log and trace start again from zero.
    void reset();

    // ---- running
    void setKeys(std::uint16_t mask);
    std::uint16_t keys() const { return keys_; }
    void runFrame();
    void runFrames(int count);
    // Holds `mask` for `count` frames, then restores the previous mask.
    void runFramesHolding(std::uint16_t mask, int count);
    // Runs `count` frames, each with the keys of every hold covering it (ORed together).
    void runScript(std::span<const base::KeyHold> holds, int count);
    // Runs one instruction at a time until `done()` or `maxCycles` more cycles have passed;
    // returns whether `done()` became true. Exact to one instruction.
    bool runUntil(const std::function<bool()>& done, std::uint64_t maxCycles);
    // Runs until an access traced from now on matches (tracing must be on, the range traced);
    // stops right after that instruction and returns the access, or nullopt at `maxCycles`.
    std::optional<Access> runUntilAccess(const std::function<bool(const Access&)>& match,
                                         std::uint64_t maxCycles);
    // Runs whole frames until `done()` (checked after each) or `maxFrames`; returns done().
    bool runFramesUntil(const std::function<bool()>& done, int maxFrames);
    // Runs instructions until at least `count` more cycles have passed.
    void runCycles(std::uint64_t count);
    // One instruction, or while the CPU is halted, up to the next event (so a halt that no
    // interrupt can end still lets time go on and never hangs a run control).
    void step();

    std::uint64_t cycles() const;        // since load/reset; exact, monotonic
    std::uint32_t frames() const;        // frames run since load/reset
    std::uint32_t pc() const;            // address of the next instruction to run
    std::uint32_t stackPointer() const;  // r13 of the current mode
    std::uint32_t cpuMode() const;       // CPSR mode bits: 0x1F system, 0x12 IRQ, 0x13 SVC...

    // ---- the CPU from outside, between two instructions (0 and no effect when empty)
    std::uint32_t reg(int n) const;  // r0-r15 as mGBA holds them (r15 runs ahead: see pc())
    void setReg(int n, std::uint32_t value);
    std::uint32_t cpsr() const;
    // Every bit as given, without a bank switch (to put back a value read with cpsr()).
    void setCpsr(std::uint32_t value);
    bool thumb() const;  // executing Thumb code
    // The next instruction to run := the one at `address`, in Thumb or ARM state, with the
    // pipeline refilled as a branch refills it.
    void jump(std::uint32_t address, bool thumb);

    // ---- reads without side effects
    // These see mGBA's own state: the light sensor and flash faults answer only the program.
    std::uint8_t peek8(std::uint32_t address) const;
    std::uint16_t peek16(std::uint32_t address) const;
    std::uint32_t peek32(std::uint32_t address) const;
    std::uint16_t ioRegister(std::uint32_t address) const { return peek16(address); }
    std::uint16_t keyInput() const { return peek16(REG_KEYINPUT.address); }
    std::uint16_t paletteEntry(int index) const {
        return peek16(bgPalette(static_cast<std::uint32_t>(index)).address);
    }
    std::uint32_t biosIrqCheck() const { return peek32(BIOS_IRQ_CHECK.address); }
    std::uint32_t biosIrqHandler() const { return peek32(BIOS_IRQ_HANDLER.address); }

    // ---- raw writes to memory, as a debugger makes them: no trace, no cartridge models, no
    // bus cycles. I/O registers ignore them (mGBA patches memory only).
    void poke8(std::uint32_t address, std::uint8_t value);
    void poke16(std::uint32_t address, std::uint16_t value);

    // ---- save memory
    std::vector<std::uint8_t> saveData() const;  // current contents of the save chip
    // The same, false with error() when mGBA could not copy it.
    bool readSave(std::vector<std::uint8_t>& data);
    bool writeSave(const std::string& path);  // through the file layer (emu/files.h)

    // ---- video
    // The last frame, 240x160, 0x--BBGGRR words as mGBA draws them (top byte unused).
    std::span<const std::uint32_t> pixels() const { return video_; }
    bool writePng(const std::string& path);  // through the file layer; error() on failure

    // ---- data-access trace (off until enabled; ranges default to cartridge ROM and save).
    // Instruction fetches never appear. Any address range may be added (KEYINPUT, IWRAM
    // words...); each record costs ~24 bytes, so trace long runs in windows (clearTrace()).
    void setTracing(bool on);
    void addTraceRange(AddressRange range);
    void setTraceRanges(std::vector<AddressRange> ranges);
    const std::vector<Access>& trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }
    // With a sink, each record goes to it as the access happens and trace() stays empty: memory
    // stays flat over any run length. An empty function returns to keeping the trace.
    void setTraceSink(std::function<void(const Access&)> sink) { traceSink_ = std::move(sink); }

    // ---- what the memory hooks look at
    // Only accesses to a memory region (address >> 24) that the trace covers or a cartridge
    // model needs reach the wrapper's own code; the rest, the BIOS's byte-by-byte copies among
    // them, go straight to mGBA. This counts the data accesses that reached it since load/reset
    // (each word of a multiple transfer once), for the bench to show the fast path holds.
    std::uint64_t watchedAccesses() const { return watchedAccesses_; }

    // ---- cartridge peripherals
    // Light sensor: nullopt = no sensor on the cartridge (the default).
    void setLightSensor(std::optional<std::uint8_t> value) {
        cartridge_.setLightSensor(value);
        updateWatch();
    }
    const LightSensor& lightSensor() const { return cartridge_.lightSensor(); }
    // Takes effect at once and clears the chip's fault state (a hung chip recovers).
    void setFlashFault(FlashFault fault) {
        cartridge_.setFlashFault(fault);
        updateWatch();
    }
    // A slow chip that finishes (FlashFault::slow): busy for `busyCycles` after each program or
    // erase command byte, reads giving `busyValues` in turn meanwhile (default: 0x5F).
    void setSlowFlash(std::uint64_t busyCycles, std::vector<std::uint8_t> busyValues = {}) {
        cartridge_.setSlowFlash(busyCycles, std::move(busyValues));
        updateWatch();
    }
    const FlashFaultModel& flashFaultModel() const { return cartridge_.flashFaultModel(); }
    // A cartridge without the rumble hardware: the port writes reach nothing. Takes effect at
    // the next load or reset (the cartridge is wired at power-on); fitted by default.
    void setRumbleFitted(bool fitted) { cartridge_.setRumbleFitted(fitted); }
    const std::vector<RumbleEvent>& rumbleLog() const { return cartridge_.rumbleLog(); }
    bool rumbleOn() const { return cartridge_.rumbleOn(); }

private:
    friend class GdbServer;  // attaches mGBA's debugger to the core

    struct MemoryFunctions;
    struct Hooks;        // the functions installed in the CPU's memory table
    struct SwiHandlers;  // the functions installed as the CPU's software-interrupt handlers

    void unload();
    bool cloneSave(std::vector<std::uint8_t>& data) const;
    void installMemoryHooks();
    void installSwiHandlers();
    void callBios(int number, void (*mgba)(ARMCore*, int), int immediate);
    void callAffineSet(int number, void (*mgba)(ARMCore*, int), int immediate);
    void chargeBios(std::uint64_t bytesWritten);
    std::uint32_t boundHeader(std::uint32_t header);
    void updateWatch();
    // While a debugger chains to the hooks (its watchpoint shim sits over them), every slot
    // keeps its hook and only power-on places them: the shim must never end up under a hook.
    void pinMemoryHooks(bool pinned);
    bool watchesMultiple(std::uint32_t first, int mask) const;
    std::uint64_t now(const int* cycleCounter) const;
    std::uint32_t accessPc() const;
    bool traced(std::uint32_t address) const;
    void record(std::uint64_t cycle, std::uint32_t address, std::uint32_t value, int width, bool write);
    std::uint32_t load(std::uint32_t address, int width, int* cycleCounter);
    void store(std::uint32_t address, int width, std::uint32_t value, int* cycleCounter);
    void traceMultiple(bool write, std::uint32_t base, int mask, int direction, std::uint64_t cycle);

    mCore* core_ = nullptr;
    bool configInitialised_ = false;
    std::vector<std::uint8_t> rom_;  // the image mGBA reads from, while a core is loaded
    ARMCore* cpu_ = nullptr;
    std::string error_;
    std::uint16_t keys_ = 0;
    std::uint64_t cycleBase_ = 0;
    std::uint32_t frameBase_ = 0;
    std::vector<std::uint32_t> video_;
    std::unique_ptr<MemoryFunctions> original_;   // mGBA's functions the hooks chain to
    void (*mgbaSwi16_)(ARMCore*, int) = nullptr;  // mGBA's built-in BIOS, which ours chain to
    void (*mgbaSwi32_)(ARMCore*, int) = nullptr;
    std::optional<std::uint32_t> biosHeader_;  // where the BIOS call under way reads its header
    std::optional<std::uint64_t> storeCycle_;  // start of the store mGBA is making, if any

    bool tracing_ = false;
    std::vector<AddressRange> traceRanges_{kCartridgeRomRange, kSaveRange};
    std::vector<Access> trace_;
    std::function<void(const Access&)> traceSink_;

    // Per region (address >> 24): which accesses the hooks hand to load()/store() and the trace.
    // A slot of the CPU's memory table holds a hook only while some region needs it.
    enum Watch : std::uint8_t { kWatchLoad = 1, kWatchStore = 2, kWatchStore16 = 4, kWatchTrace = 8 };
    std::array<std::uint8_t, 256> watch_{};
    std::uint8_t watchedAnywhere_ = 0;  // the union of watch_
    bool hooksPinned_ = false;
    std::uint64_t watchedAccesses_ = 0;

    Cartridge cartridge_;
};

}  // namespace emu

// SPDX-License-Identifier: MIT
#include "emu/emulator.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

// flags.h first: it changes the layout of the structures the other headers declare.
#include <mgba/flags.h>
#include <mgba/core/config.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/core/timing.h>
#include <mgba/gba/core.h>
#include <mgba/internal/arm/arm.h>
#include <mgba-util/vfs.h>

#include "base/cartridge_header.h"
#include "base/files.h"
#include "emu/png.h"

namespace emu {

struct Emulator::MemoryFunctions {
    ARMMemory functions;
};

namespace {

constexpr std::size_t kRomReadSlack = 64 * 1024;

// mGBA logs to stdout unless given a logger; the tools' output must stay clean.
void discardLog(mLogger*, int, mLogLevel, const char*, va_list) {}
mLogger quietLogger{discardLog, nullptr};

// The memory hooks receive only the CPU: this maps it back to its Emulator. A handful of
// emulators at most exist at once, so a linear list is the simplest lookup; the last one found
// is kept, as one emulator makes runs of accesses.
struct Owner {
    const ARMCore* cpu;
    Emulator* emulator;
};

std::vector<Owner>& owners() {
    static std::vector<Owner> list;
    return list;
}

Owner lastOwner{nullptr, nullptr};

// The first word a multiple transfer moves (its lowest address, whichever the direction).
std::uint32_t firstMultipleAddress(std::uint32_t base, int mask, int direction) {
    const auto count = static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(mask & 0xFFFF)));
    std::uint32_t address = base & ~3u;
    if (direction & LSM_D)
        address -= 4 * count - ((direction & LSM_B) ? 0 : 4);
    else if (direction & LSM_B)
        address += 4;
    return address;
}

}  // namespace

// ---------------------------------------------------------------- memory hooks
// Installed in cpu->memory in place of mGBA's own functions, which they chain to, as mGBA's
// debugger does. Instruction fetches read the active region directly and never come here. A
// hook sits in its slot only while some region needs that kind of access (installMemoryHooks);
// there, an access to a region nobody watches costs a table look-up on top of mGBA's function.
struct Emulator::Hooks {
    static Emulator& owner(const ARMCore* cpu) {
        if (lastOwner.cpu == cpu) [[likely]]
            return *lastOwner.emulator;
        return findOwner(cpu);
    }
    // Out of line, so the common case above stays a compare and a load.
    [[gnu::noinline]] static Emulator& findOwner(const ARMCore* cpu) {
        for (const Owner& entry : owners())
            if (entry.cpu == cpu) {
                lastOwner = entry;
                return *entry.emulator;
            }
        std::abort();  // hooks outlived their emulator: a bug here, not in the image
    }
    static bool watched(const Emulator& emulator, std::uint32_t address, Watch kind) {
        return (emulator.watch_[address >> 24] & kind) != 0;
    }
    static std::uint32_t load32(ARMCore* cpu, std::uint32_t address, int* cycles) {
        Emulator& emulator = owner(cpu);
        const std::uint32_t value = watched(emulator, address, kWatchLoad)
                                        ? emulator.load(address, 32, cycles)
                                        : emulator.original_->functions.load32(cpu, address, cycles);
        if (emulator.biosHeader_ == (address & ~3u)) [[unlikely]]
            return emulator.boundHeader(value);
        return value;
    }
    static std::uint32_t load16(ARMCore* cpu, std::uint32_t address, int* cycles) {
        Emulator& emulator = owner(cpu);
        if (!watched(emulator, address, kWatchLoad))
            return emulator.original_->functions.load16(cpu, address, cycles);
        return emulator.load(address, 16, cycles);
    }
    static std::uint32_t load8(ARMCore* cpu, std::uint32_t address, int* cycles) {
        Emulator& emulator = owner(cpu);
        if (!watched(emulator, address, kWatchLoad))
            return emulator.original_->functions.load8(cpu, address, cycles);
        return emulator.load(address, 8, cycles);
    }
    static void store32(ARMCore* cpu, std::uint32_t address, std::int32_t value, int* cycles) {
        Emulator& emulator = owner(cpu);
        if (watched(emulator, address, kWatchStore))
            emulator.store(address, 32, static_cast<std::uint32_t>(value), cycles);
        else
            emulator.original_->functions.store32(cpu, address, value, cycles);
    }
    static void store16(ARMCore* cpu, std::uint32_t address, std::int16_t value, int* cycles) {
        Emulator& emulator = owner(cpu);
        if (watched(emulator, address, kWatchStore16))
            emulator.store(address, 16, static_cast<std::uint16_t>(value), cycles);
        else
            emulator.original_->functions.store16(cpu, address, value, cycles);
    }
    static void store8(ARMCore* cpu, std::uint32_t address, std::int8_t value, int* cycles) {
        Emulator& emulator = owner(cpu);
        if (watched(emulator, address, kWatchStore))
            emulator.store(address, 8, static_cast<std::uint8_t>(value), cycles);
        else
            emulator.original_->functions.store8(cpu, address, value, cycles);
    }
    // Multiple transfers meet no cartridge model: only the trace looks at them.
    static std::uint32_t loadMultiple(ARMCore* cpu, std::uint32_t base, int mask, LSMDirection direction,
                                      int* cycles) {
        Emulator& emulator = owner(cpu);
        const ARMMemory& mgba = emulator.original_->functions;
        if (!emulator.tracing_ ||
            !emulator.watchesMultiple(firstMultipleAddress(base, mask, direction), mask))
            return mgba.loadMultiple(cpu, base, mask, direction, cycles);
        const std::uint64_t start = emulator.now(cycles);
        const std::uint32_t result = mgba.loadMultiple(cpu, base, mask, direction, cycles);
        emulator.traceMultiple(false, base, mask, direction, start);  // values now in registers
        return result;
    }
    static std::uint32_t storeMultiple(ARMCore* cpu, std::uint32_t base, int mask, LSMDirection direction,
                                       int* cycles) {
        Emulator& emulator = owner(cpu);
        const ARMMemory& mgba = emulator.original_->functions;
        if (emulator.tracing_ && emulator.watchesMultiple(firstMultipleAddress(base, mask, direction), mask))
            emulator.traceMultiple(true, base, mask, direction, emulator.now(cycles));
        return mgba.storeMultiple(cpu, base, mask, direction, cycles);
    }
};

void Emulator::installMemoryHooks() {
    if (!cpu_) return;
    ARMMemory& live = cpu_->memory;
    ARMMemory& saved = original_->functions;
    // Per pointer: whatever is there that is not ours is mGBA's (at power-on, or put back by a
    // reset); then ours goes in where some region needs it, mGBA's everywhere else, so an access
    // of a kind nobody watches never leaves mGBA.
    auto place = [](auto& slot, auto& original, auto hook, bool wanted) {
        if (slot != hook) original = slot;
        slot = wanted ? hook : original;
    };
    const bool loads = hooksPinned_ || (watchedAnywhere_ & kWatchLoad) || biosHeader_;
    const bool stores = hooksPinned_ || (watchedAnywhere_ & kWatchStore);
    const bool halfwordStores = hooksPinned_ || (watchedAnywhere_ & kWatchStore16);
    const bool multiple = hooksPinned_ || (watchedAnywhere_ & kWatchTrace);
    place(live.load32, saved.load32, &Hooks::load32, loads);
    place(live.load16, saved.load16, &Hooks::load16, loads);
    place(live.load8, saved.load8, &Hooks::load8, loads);
    place(live.store32, saved.store32, &Hooks::store32, stores);
    place(live.store16, saved.store16, &Hooks::store16, halfwordStores);
    place(live.store8, saved.store8, &Hooks::store8, stores);
    place(live.loadMultiple, saved.loadMultiple, &Hooks::loadMultiple, multiple);
    place(live.storeMultiple, saved.storeMultiple, &Hooks::storeMultiple, multiple);
}

// ---------------------------------------------------------------- BIOS calls
// mGBA's built-in BIOS does the bit-unpack, decompression, unfilter and affine-set calls in one
// go, for any size a header or register gives (up to 16 MB, or 2^32 elements), and charges most
// a few dozen cycles: a loop of them moves gigabytes in one frame and the frame never ends. Ours
// hand every call to mGBA, then charge those calls for the bytes they wrote, so such a loop meets
// the end of the frame. One call alone could still take seconds of host time (16 MB to the BIOS
// region, each store refused and logged), so its size is read as at most what the largest RAM
// holds: no call writes more distinct bytes than that. Every other call (the demo's
// VBlankIntrWait among them) is mGBA's exactly, and so is what any call within that size writes.
namespace {

// 10 cycles a byte: the least mGBA's own LZ77 model charges (src/gba/bios.c, a byte copied
// from a compressed block); the real BIOS's byte loops take a load, a store and a few ALU
// instructions a byte, more than that.
constexpr std::uint64_t kBiosCyclesPerByte = 10;
// EWRAM, the largest RAM; beyond it a call only writes its destination's mirrors again.
constexpr std::uint32_t kMaxBiosCallBytes = EWRAM_SIZE;

struct BiosCallCost {
    bool sizedByHeader;     // its header's size is bounded
    bool chargedByTheByte;  // the wrapper charges it for the bytes it wrote
};

BiosCallCost biosCallCost(int number) {
    if (number == 0x10) return {false, true};  // BitUnPack: 2 MB at most (16-bit length)
    // LZ77 too: mGBA stalls for what it charged, but not after every call (a fuzzed image's
    // from unmapped memory moved 256 KiB in a few hundred cycles), so it is charged here as well.
    if (number == 0x11 || number == 0x12) return {true, true};
    if (number >= 0x13 && number <= 0x18) return {true, true};  // Huffman, run-length, unfilter
    return {false, false};
}

}  // namespace

struct Emulator::SwiHandlers {
    static void swi16(ARMCore* cpu, int immediate) {
        Emulator& emulator = Hooks::owner(cpu);
        emulator.callBios(immediate, emulator.mgbaSwi16_, immediate);
    }
    static void swi32(ARMCore* cpu, int immediate) {
        Emulator& emulator = Hooks::owner(cpu);
        emulator.callBios(immediate >> 16, emulator.mgbaSwi32_, immediate);  // as mGBA decodes it
    }
};

void Emulator::installSwiHandlers() {
    ARMInterruptHandler& live = cpu_->irqh;
    // Whatever is there that is not ours is mGBA's (at power-on, or put back by a reset).
    if (live.swi16 != &SwiHandlers::swi16) mgbaSwi16_ = live.swi16;
    if (live.swi32 != &SwiHandlers::swi32) mgbaSwi32_ = live.swi32;
    live.swi16 = &SwiHandlers::swi16;
    live.swi32 = &SwiHandlers::swi32;
}

void Emulator::callBios(int number, void (*mgba)(ARMCore*, int), int immediate) {
    if (number == 0x0E || number == 0x0F) return callAffineSet(number, mgba, immediate);
    const BiosCallCost cost = biosCallCost(number);
    if (cost.sizedByHeader) {  // each reads its header as the first word from r0 (aligned)
        biosHeader_ = static_cast<std::uint32_t>(cpu_->gprs[0]) & ~3u;
        installMemoryHooks();
    }
    const auto destination = static_cast<std::uint32_t>(cpu_->gprs[1]);
    mgba(cpu_, immediate);
    if (biosHeader_) {  // a call that never read it
        biosHeader_.reset();
        installMemoryHooks();
    }
    // Each leaves r1 just past the last byte it wrote.
    if (cost.chargedByTheByte) chargeBios(static_cast<std::uint32_t>(cpu_->gprs[1]) - destination);
}

// BgAffineSet and ObjAffineSet loop on r2 as a signed count in mGBA, so a crafted count ran for
// minutes: it is bounded to what fills EWRAM (16 and 8 bytes written an element), then charged.
void Emulator::callAffineSet(int number, void (*mgba)(ARMCore*, int), int immediate) {
    const std::uint32_t bytesEach = number == 0x0E ? 16 : 8;
    const auto count = static_cast<std::uint32_t>(cpu_->gprs[2]);
    const std::uint32_t bounded = std::min(count, kMaxBiosCallBytes / bytesEach);
    cpu_->gprs[2] = static_cast<std::int32_t>(bounded);
    mgba(cpu_, immediate);
    cpu_->gprs[2] = static_cast<std::int32_t>(count);  // mGBA leaves r2 as it was
    chargeBios(std::uint64_t{bounded} * bytesEach);
}

// One call is charged at most a frame, so the video's events catch up in one step and a frame
// stays one frame.
void Emulator::chargeBios(std::uint64_t bytesWritten) {
    cpu_->cycles += static_cast<std::int32_t>(
        std::min(bytesWritten * kBiosCyclesPerByte, std::uint64_t{kCyclesPerFrame}));
}

std::uint32_t Emulator::boundHeader(std::uint32_t header) {
    biosHeader_.reset();  // only the call's first read is its header: the rest go straight to mGBA
    installMemoryHooks();
    const std::uint32_t size = std::min(header >> 8, kMaxBiosCallBytes);
    return (size << 8) | (header & 0xFF);
}

void Emulator::updateWatch() {
    for (std::uint32_t region = 0; region < watch_.size(); ++region) {
        const Cartridge::Watch cartridge = cartridge_.watches(region);
        watch_[region] = (cartridge.loads ? kWatchLoad : 0) | (cartridge.stores ? kWatchStore : 0) |
                         (cartridge.halfwordStores ? kWatchStore16 : 0);
    }
    if (tracing_)
        for (const AddressRange& range : traceRanges_)
            for (std::uint32_t region = range.first >> 24; region <= range.last >> 24; ++region)
                watch_[region] |= kWatchLoad | kWatchStore | kWatchStore16 | kWatchTrace;
    watchedAnywhere_ = 0;
    for (std::uint8_t watch : watch_) watchedAnywhere_ |= watch;
    if (!hooksPinned_) installMemoryHooks();
}

void Emulator::pinMemoryHooks(bool pinned) {
    hooksPinned_ = false;  // to place them: nothing sits over them when the pin changes
    installMemoryHooks();
    hooksPinned_ = pinned;
    if (pinned) installMemoryHooks();
}

bool Emulator::watchesMultiple(std::uint32_t first, int mask) const {
    // At most 16 words: the transfer touches the first word's region and perhaps the next.
    const auto count = static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(mask & 0xFFFF)));
    const std::uint32_t last = first + 4 * (count ? count - 1 : 0);
    return ((watch_[first >> 24] | watch_[last >> 24]) & kWatchTrace) != 0;
}

void Emulator::setTracing(bool on) {
    tracing_ = on;
    updateWatch();
}

void Emulator::addTraceRange(AddressRange range) {
    traceRanges_.push_back(range);
    updateWatch();
}

void Emulator::setTraceRanges(std::vector<AddressRange> ranges) {
    traceRanges_ = std::move(ranges);
    updateWatch();
}

std::uint32_t Emulator::load(std::uint32_t address, int width, int* cycleCounter) {
    ++watchedAccesses_;
    const std::uint64_t start = now(cycleCounter);
    const ARMMemory& mgba = original_->functions;
    // mGBA always answers, so the access costs what the bus would charge; a model may then
    // replace the value the CPU sees.
    std::uint32_t value = width == 8    ? mgba.load8(cpu_, address, cycleCounter)
                          : width == 16 ? mgba.load16(cpu_, address, cycleCounter)
                                        : mgba.load32(cpu_, address, cycleCounter);
    value = cartridge_.load(address, width, value, start);
    if (traced(address)) record(start, address, value, width, false);
    return value;
}

void Emulator::store(std::uint32_t address, int width, std::uint32_t value, int* cycleCounter) {
    ++watchedAccesses_;
    const std::uint64_t start = now(cycleCounter);
    if (traced(address)) record(start, address, value, width, true);
    if (!cartridge_.store(address, width, value, start, cycleCounter)) return;
    const ARMMemory& mgba = original_->functions;
    storeCycle_ = start;  // a GPIO write may call back into the cartridge's rumble port
    if (width == 8) mgba.store8(cpu_, address, static_cast<std::int8_t>(value), cycleCounter);
    if (width == 16) mgba.store16(cpu_, address, static_cast<std::int16_t>(value), cycleCounter);
    if (width == 32) mgba.store32(cpu_, address, static_cast<std::int32_t>(value), cycleCounter);
    storeCycle_.reset();
}

void Emulator::traceMultiple(bool write, std::uint32_t base, int mask, int direction, std::uint64_t cycle) {
    std::uint32_t address = firstMultipleAddress(base, mask, direction);
    for (int reg = 0; reg < 16; ++reg) {
        if (!(mask & (1 << reg))) continue;
        ++watchedAccesses_;
        if (traced(address)) record(cycle, address, static_cast<std::uint32_t>(cpu_->gprs[reg]), 32, write);
        address += 4;
    }
}

bool Emulator::traced(std::uint32_t address) const {
    if (!tracing_) return false;
    for (const AddressRange& range : traceRanges_)
        if (range.contains(address)) return true;
    return false;
}

void Emulator::record(std::uint64_t cycle, std::uint32_t address, std::uint32_t value, int width,
                      bool write) {
    const Access access{cycle, address, value, accessPc(), static_cast<std::uint8_t>(width), write};
    if (traceSink_)
        traceSink_(access);
    else
        trace_.push_back(access);
}

// ---------------------------------------------------------------- life cycle
Emulator::Emulator()
    : original_(std::make_unique<MemoryFunctions>()),
      cartridge_([this] { return storeCycle_.value_or(cycles()); }) {
    mLogSetDefaultLogger(&quietLogger);
}

Emulator::~Emulator() { unload(); }

void Emulator::unload() {
    if (!core_) return;
    std::erase_if(owners(), [this](const Owner& entry) { return entry.emulator == this; });
    if (lastOwner.emulator == this) lastOwner = {nullptr, nullptr};
    cartridge_.unplug();
    if (configInitialised_) mCoreConfigDeinit(&core_->config);
    configInitialised_ = false;
    core_->deinit(core_);  // closes the ROM's VFile, which only points into rom_
    core_ = nullptr;
    cpu_ = nullptr;
    rom_.clear();
    rom_.shrink_to_fit();
}

bool Emulator::load(const std::string& imagePath, std::span<const std::uint8_t> save, SaveType saveType) {
    unload();
    error_.clear();
    std::vector<std::uint8_t> image;
    if (!base::readFile(imagePath, image, error_, base::kMaxImageSize)) return false;
    return loadImage(std::move(image), save, saveType, imagePath);
}

bool Emulator::loadImage(std::vector<std::uint8_t> image, std::span<const std::uint8_t> save,
                         SaveType saveType, const std::string& name) {
    unload();
    error_.clear();
    if (std::string problem = base::headerProblem(image); !problem.empty()) {
        error_ = name + ": " + problem;
        return false;
    }
    core_ = GBACoreCreate();
    if (!core_ || !core_->init(core_)) {
        error_ = "mGBA: cannot create a GBA core";
        core_ = nullptr;
        return false;
    }
    mCoreInitConfig(core_, nullptr);  // defaults only: no user config, no BIOS file
    configInitialised_ = true;
    cpu_ = static_cast<ARMCore*>(core_->cpu);
    owners().push_back({cpu_, this});

    unsigned width = 0, height = 0;
    core_->desiredVideoDimensions(core_, &width, &height);
    video_.assign(std::size_t{width} * height, 0);
    core_->setVideoBuffer(core_, video_.data(), width);

    // A constant-memory file: mGBA's load seeks and reads past the end of small images, and a
    // memory chunk would grow to meet it (a crafted header then makes the CRC read far past
    // the buffer). The core keeps reading from it, so rom_ lives as long as the core.
    // mGBA's load also reads the ROM at fixed offsets and as C strings (its override lookup
    // strcmp()s header text) without looking at the size: zeros past the end of a small image
    // keep those reads inside our buffer and end every string.
    const std::size_t size = image.size();
    rom_ = std::move(image);
    rom_.resize(std::max(std::bit_ceil(size), kRomReadSlack) + kRomReadSlack, 0);
    VFile* rom = VFileFromConstMemory(rom_.data(), size);
    if (!rom || !core_->loadROM(core_, rom)) {
        error_ = name + ": mGBA refused the image";
        unload();
        return false;
    }
    VFile* saveFile = VFileMemChunk(save.data(), save.size());
    if (!saveFile || !core_->loadSave(core_, saveFile)) {
        error_ = name + ": mGBA could not take the save memory";
        unload();
        return false;
    }
    cartridge_.plugInto(core_, saveType);
    reset();
    return true;
}

void Emulator::reset() {
    if (!core_) return;
    core_->reset(core_);  // re-runs mGBA's own override lookup, which the cartridge overrides
    cartridge_.powerOn();
    core_->setKeys(core_, keys_);
    trace_.clear();
    watchedAccesses_ = 0;
    updateWatch();
    installMemoryHooks();  // mGBA's reset may have put its own functions back
    installSwiHandlers();
    cycleBase_ = mTimingGlobalTime(core_->timing);
    frameBase_ = core_->frameCounter(core_);
}

// ---------------------------------------------------------------- running
void Emulator::setKeys(std::uint16_t mask) {
    keys_ = mask & 0x03FF;
    if (core_) core_->setKeys(core_, keys_);
}

void Emulator::runFrame() {
    if (core_) core_->runFrame(core_);
}

void Emulator::runFrames(int count) {
    for (int i = 0; i < count; ++i) runFrame();
}

void Emulator::runFramesHolding(std::uint16_t mask, int count) {
    const std::uint16_t previous = keys_;
    setKeys(mask);
    runFrames(count);
    setKeys(previous);
}

void Emulator::runScript(std::span<const base::KeyHold> holds, int count) {
    const std::uint16_t previous = keys_;
    for (int i = 0; i < count; ++i) {
        const int frame = static_cast<int>(frames());
        std::uint16_t mask = 0;
        for (const base::KeyHold& hold : holds)
            if (frame >= hold.from && frame < hold.to) mask |= hold.keys;
        setKeys(mask);
        runFrame();
    }
    setKeys(previous);
}

void Emulator::step() {
    if (!core_) return;
    // mGBA's own step returns only once an instruction has run, so it never returns from a halt
    // that no interrupt can end (interrupt enable 0). A halted CPU runs to the next event
    // instead, as a whole frame would: time goes on, and every run control's bound holds.
    if (cpu_->halted)
        core_->runLoop(core_);
    else
        core_->step(core_);
}

bool Emulator::runUntil(const std::function<bool()>& done, std::uint64_t maxCycles) {
    const std::uint64_t end = cycles() + maxCycles;
    while (!done()) {
        if (!core_ || cycles() >= end) return false;
        step();
    }
    return true;
}

std::optional<Access> Emulator::runUntilAccess(const std::function<bool(const Access&)>& match,
                                               std::uint64_t maxCycles) {
    std::size_t seen = trace_.size();  // only accesses made from now on count
    std::optional<Access> found;
    runUntil(
        [&] {
            for (; seen < trace_.size() && !found; ++seen)
                if (match(trace_[seen])) found = trace_[seen];
            return found.has_value();
        },
        maxCycles);
    return found;
}

bool Emulator::runFramesUntil(const std::function<bool()>& done, int maxFrames) {
    for (int i = 0; i < maxFrames && !done(); ++i) runFrame();
    return done();
}

void Emulator::runCycles(std::uint64_t count) {
    const std::uint64_t end = cycles() + count;
    while (core_ && cycles() < end) step();
}

std::uint64_t Emulator::now(const int* cycleCounter) const {
    // Inside an instruction mGBA counts its cycles in *cycleCounter and adds them at the end.
    return cycles() + (cycleCounter ? *cycleCounter : 0);
}

std::uint64_t Emulator::cycles() const { return core_ ? mTimingGlobalTime(core_->timing) - cycleBase_ : 0; }

std::uint32_t Emulator::frames() const { return core_ ? core_->frameCounter(core_) - frameBase_ : 0; }

// mGBA keeps gprs[15] two instructions ahead of the one executing (the prefetch pipeline):
// during an access that is the accessing instruction, between steps the next one to run.
namespace {
std::uint32_t pipelineBack(const ARMCore* cpu, int instructions) {
    const std::uint32_t size = cpu->executionMode == MODE_THUMB ? WORD_SIZE_THUMB : WORD_SIZE_ARM;
    return static_cast<std::uint32_t>(cpu->gprs[ARM_PC]) - instructions * size;
}
}  // namespace

std::uint32_t Emulator::pc() const { return cpu_ ? pipelineBack(cpu_, 1) : 0; }

std::uint32_t Emulator::stackPointer() const {
    return cpu_ ? static_cast<std::uint32_t>(cpu_->gprs[ARM_SP]) : 0;
}

std::uint32_t Emulator::cpuMode() const { return cpu_ ? cpu_->cpsr.priv : 0; }

std::uint32_t Emulator::accessPc() const { return pipelineBack(cpu_, 2); }

std::uint32_t Emulator::reg(int n) const { return cpu_ ? static_cast<std::uint32_t>(cpu_->gprs[n]) : 0; }

void Emulator::setReg(int n, std::uint32_t value) {
    if (cpu_) cpu_->gprs[n] = static_cast<std::int32_t>(value);
}

std::uint32_t Emulator::cpsr() const { return cpu_ ? static_cast<std::uint32_t>(cpu_->cpsr.packed) : 0; }

void Emulator::setCpsr(std::uint32_t value) {
    if (cpu_) cpu_->cpsr.packed = static_cast<std::int32_t>(value);
}

bool Emulator::thumb() const { return cpu_ && cpu_->executionMode == MODE_THUMB; }

// As a branch does (mGBA's own branch code is in a header that does not compile as C++).
// Between instructions mGBA holds the next instruction in prefetch[0] and its successor's
// address in the PC.
void Emulator::jump(std::uint32_t address, bool thumb) {
    if (!cpu_) return;
    cpu_->executionMode = thumb ? MODE_THUMB : MODE_ARM;
    cpu_->cpsr.t = thumb;
    const std::uint32_t size = thumb ? WORD_SIZE_THUMB : WORD_SIZE_ARM;
    cpu_->memory.setActiveRegion(cpu_, address);
    if (thumb) {
        cpu_->memory.activeMask |= 2;
        cpu_->prefetch[0] = peek16(address);
        cpu_->prefetch[1] = peek16(address + size);
    } else {
        cpu_->memory.activeMask &= ~2u;
        cpu_->prefetch[0] = peek32(address);
        cpu_->prefetch[1] = peek32(address + size);
    }
    cpu_->gprs[ARM_PC] = static_cast<std::int32_t>(address + size);
    cpu_->nextEvent = cpu_->cycles;  // let mGBA look at its event queue with the new state
}

// ---------------------------------------------------------------- reads
std::uint8_t Emulator::peek8(std::uint32_t address) const {
    return core_ ? static_cast<std::uint8_t>(core_->rawRead8(core_, address, -1)) : 0;
}

std::uint16_t Emulator::peek16(std::uint32_t address) const {
    return core_ ? static_cast<std::uint16_t>(core_->rawRead16(core_, address, -1)) : 0;
}

std::uint32_t Emulator::peek32(std::uint32_t address) const {
    return core_ ? core_->rawRead32(core_, address, -1) : 0;
}

void Emulator::poke8(std::uint32_t address, std::uint8_t value) {
    if (core_) core_->rawWrite8(core_, address, -1, value);
}

void Emulator::poke16(std::uint32_t address, std::uint16_t value) {
    if (core_) core_->rawWrite16(core_, address, -1, value);
}

// ---------------------------------------------------------------- save, video
std::vector<std::uint8_t> Emulator::saveData() const {
    std::vector<std::uint8_t> data;
    cloneSave(data);
    return data;
}

bool Emulator::cloneSave(std::vector<std::uint8_t>& data) const {
    data.clear();
    if (!core_) return false;
    void* copy = nullptr;
    const std::size_t size = core_->savedataClone(core_, &copy);
    if (copy) {
        const auto* bytes = static_cast<const std::uint8_t*>(copy);
        data.assign(bytes, bytes + size);
        std::free(copy);
    }
    // No chip has nothing to copy; a chip that copies nothing is a failure.
    return cartridge_.saveType() == SaveType::none || (copy && size > 0);
}

bool Emulator::readSave(std::vector<std::uint8_t>& data) {
    if (cloneSave(data)) return true;
    error_ = "mGBA: could not copy the save memory";
    return false;
}

bool Emulator::writeSave(const std::string& path) {
    std::vector<std::uint8_t> data;
    return readSave(data) && base::writeFile(path, data, error_);
}

bool Emulator::writePng(const std::string& path) { return emu::writePng(path, video_, 240, 160, error_); }

// ---------------------------------------------------------------- text
std::string describe(const Access& access) {
    char line[96];
    std::snprintf(line, sizeof line, "%12llu  %s%-2u 0x%08X = 0x%0*X  pc=0x%08X",
                  static_cast<unsigned long long>(access.cycle), access.write ? "W" : "R",
                  static_cast<unsigned>(access.width), access.address, access.width / 4, access.value,
                  access.pc);
    return line;
}

}  // namespace emu

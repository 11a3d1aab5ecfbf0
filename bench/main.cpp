// SPDX-License-Identifier: MIT
// Cycle-count benchmarks of the built image in mGBA: frame-loop pass, start-up, busy waits,
// size and memory, console output. One figure a line on stdout, the same in a JSON file.
// Exits 1 when a figure passes its target (bench/targets.h).
//
//   bench IMAGE.gba IMAGE.elf OUT.json
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/elf_file.h"
#include "base/files.h"
#include "cartridge_map.h"
#include "console/font.h"
#include "emu/emulator.h"
#include "emu/screen.h"
#include "figures.h"
#include "gba.h"
#include "host_speed.h"
#include "image_call.h"
#include "player_pacing.h"

namespace {

using base::Symbol;
using bench::Figures;
using emu::Access;

constexpr std::uint32_t kIwramEnd = MEM_IWRAM + IWRAM_SIZE;
constexpr std::uint64_t kPatience = 40ull * emu::kCyclesPerFrame;  // for any one event

// The counts the program passes to busyWait.
constexpr int kRumbleCount = 50000;
constexpr int kReleaseCount = 10000;

double milliseconds(double cycles) { return cycles * 1000 / emu::kCyclesPerSecond; }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

struct Image {
    std::string path;
    base::ElfFile elf;
    Symbol frameWait, iprintf, consoleWrite;
    std::uint32_t systemStackTop = 0, irqStackTop = 0;  // from the linker script, via the ELF
};

Symbol requireSymbol(const base::ElfFile& elf, const std::string& name) {
    auto symbol = elf.symbol(name);
    if (!symbol) fail("no symbol " + name + " in the ELF file");
    return *symbol;
}

bool isKeySample(const Access& a) { return !a.write && a.address == REG_KEYINPUT.address && a.width == 16; }

// Runs until a traced access made from now on matches; the emulator stops right after it.
Access nextAccess(emu::Emulator& gba, const std::function<bool(const Access&)>& match, const char* what) {
    std::size_t seen = gba.trace().size();
    const Access* found = nullptr;
    gba.runUntil(
        [&] {
            for (; seen < gba.trace().size() && !found; ++seen)
                if (match(gba.trace()[seen])) found = &gba.trace()[seen];
            return found != nullptr;
        },
        kPatience);
    if (!found) fail(std::string("never saw ") + what);
    return *found;
}

void runToPc(emu::Emulator& gba, std::uint32_t address, const char* what) {
    if (!gba.runUntil([&] { return gba.pc() == address; }, kPatience))
        fail(std::string("never reached ") + what);
}

// Powered on and run to the first key sample, tracing the key register, cartridge and save.
void bootToFrameLoop(emu::Emulator& gba, const Image& image, emu::FlashFault fault = emu::FlashFault::none) {
    if (!gba.load(image.path)) fail(gba.error());
    gba.setFlashFault(fault);
    gba.setTraceRanges(
        {{REG_KEYINPUT.address, REG_KEYINPUT.address + 1}, emu::kCartridgeRomRange, emu::kSaveRange});
    gba.setTracing(true);
    nextAccess(gba, isKeySample, "the first key sample");
}

// ---------------------------------------------------------------- the image under test
// Figures of an image that draws the wrong thing mean nothing: at its first key sample the
// font tiles must be the built-in font's (the start-up writes them in hand-written assembly)
// and the title must be on screen.
void checkImage(const Image& image) {
    emu::Emulator gba;
    bootToFrameLoop(gba, image);
    constexpr std::uint32_t tiles = MEM_VRAM;  // character block 0, as the program sets up
    for (int code = 0; code < font::glyphCount; ++code) {
        const font::Tile expected = font::expandBuiltin(static_cast<std::uint8_t>(code));
        for (int row = 0; row < font::glyphHeight; ++row) {
            const std::uint32_t address = tiles + static_cast<std::uint32_t>(32 * code + 4 * row);
            if (gba.peek32(address) != expected[static_cast<std::size_t>(row)])
                fail("the tile of character " + std::to_string(code) + " differs from the font");
        }
    }
    if (emu::screenText(gba)[1].find("Korvantide Demo") == std::string::npos)
        fail("no title on screen at the first key sample");
}

// ---------------------------------------------------------------- frame loop and start-up
void measureFrameLoop(const Image& image, Figures& figures) {
    emu::Emulator gba;
    bootToFrameLoop(gba, image);
    figures.add("boot_cycles", "power-on to first key sample", gba.trace().back().cycle, "cycles");

    // Idle passes are alike; the slowest of a few is the figure.
    std::uint64_t slowest = 0;
    for (int pass = 0; pass < 4; ++pass) {
        const std::uint64_t sampled = gba.trace().back().cycle;
        runToPc(gba, image.frameWait.address, "the frame wait");
        slowest = std::max(slowest, gba.cycles() - sampled);
        gba.clearTrace();
        nextAccess(gba, isKeySample, "the next key sample");
    }
    figures.add("idle_pass_cycles", "idle frame-loop pass", slowest, "cycles");
    figures.add("idle_pass_frame_percent", "idle pass, share of a frame",
                100.0 * slowest / emu::kCyclesPerFrame, "%", 2);
}

// ---------------------------------------------------------------- busy waits
void measureBusyWaits(const Image& image, Figures& figures) {
    emu::Emulator gba;
    bootToFrameLoop(gba, image);
    gba.setKeys(base::KEY_A);
    auto portWrite = [](std::uint32_t value) {
        return [value](const Access& a) { return a.write && a.address == IO_PORT_DATA && a.value == value; };
    };
    const Access on = nextAccess(gba, portWrite(IO_PIN_RUMBLE), "the rumble start");
    const Access off = nextAccess(gba, portWrite(0x0000), "the rumble stop");
    const double pulse = static_cast<double>(off.cycle - on.cycle);
    figures.add("busy_wait_iteration_cycles", "busyWait iteration", pulse / kRumbleCount, "cycles", 2);
    figures.add("rumble_pulse_ms", "rumble pulse (50,000)", milliseconds(pulse), "ms", 1);

    // Up held: after the byte program the loop re-samples the keys, a 10,000 wait apart.
    gba.setKeys(base::KEY_UP);
    nextAccess(
        gba, [](const Access& a) { return a.write && a.address == FLASH_BASE; }, "the byte program");
    const Access first = nextAccess(gba, isKeySample, "a release-wait sample");
    const Access second = nextAccess(gba, isKeySample, "the next release-wait sample");
    figures.add("release_wait_step_ms", "release-wait step (10,000)",
                milliseconds(static_cast<double>(second.cycle - first.cycle)), "ms", 2);
}

// A chip that never finishes keeps the poll re-reading: the mean time between re-reads over 15
// steps (one row of two-digit values, so one line wrap among them).
double pollStep(const Image& image, base::Key key) {
    emu::Emulator gba;
    bootToFrameLoop(gba, image, emu::FlashFault::neverFinishes);
    gba.setKeys(key);
    auto commandWrite = [key](const Access& a) {
        return a.write && a.address == FLASH_BASE && a.value == (key == base::KEY_UP ? 0x19u : 0x30u);
    };
    auto firstByteRead = [](const Access& a) { return !a.write && a.address == FLASH_BASE; };
    nextAccess(gba, commandWrite, "the flash command");
    nextAccess(gba, firstByteRead, "the first poll read");
    constexpr int steps = 15;
    const Access from = nextAccess(gba, firstByteRead, "a poll re-read");
    Access to = from;
    for (int i = 0; i < steps; ++i) to = nextAccess(gba, firstByteRead, "a poll re-read");
    return static_cast<double>(to.cycle - from.cycle) / steps;
}

void measurePollSteps(const Image& image, Figures& figures) {
    figures.add("program_poll_step_ms", "flash program poll step (100)",
                milliseconds(pollStep(image, base::KEY_UP)), "ms", 3);
    figures.add("erase_poll_step_ms", "flash erase poll step (10,000)",
                milliseconds(pollStep(image, base::KEY_SELECT)), "ms", 2);
}

// ---------------------------------------------------------------- size and memory
struct SizeSplit {
    std::uint64_t text = 0, data = 0, bss = 0, iwramStatic = 0;
};

// As `size` counts: read-only or code sections are text, writable ones data, NOBITS bss.
SizeSplit sizeSplit(const base::ElfFile& elf) {
    SizeSplit split;
    std::uint32_t iwramTop = MEM_IWRAM;
    for (const base::Section& s : elf.sections()) {
        if (!s.allocated) continue;
        (s.noBits ? split.bss : s.writable ? split.data : split.text) += s.size;
        if (s.address >= MEM_IWRAM && s.address < kIwramEnd)
            iwramTop = std::max(iwramTop, s.address + s.size);
    }
    split.iwramStatic = iwramTop - MEM_IWRAM;
    return split;
}

// Lowest stack pointers seen, instruction by instruction, over boot and passes with actions.
struct StackPeaks {
    std::uint32_t system, irq;
};

StackPeaks stackPeaks(const Image& image) {
    emu::Emulator gba;
    if (!gba.load(image.path)) fail(gba.error());
    StackPeaks low{image.systemStackTop, image.irqStackTop};
    auto watch = [&] {
        const std::uint32_t sp = gba.stackPointer();
        const std::uint32_t mode = gba.cpuMode();
        if (mode == emu::kModeSystem || mode == emu::kModeUser) low.system = std::min(low.system, sp);
        if (mode == emu::kModeIrq) low.irq = std::min(low.irq, sp);
        return false;
    };
    auto runFramesStepping = [&](int frames) {
        gba.runUntil(watch, static_cast<std::uint64_t>(frames) * emu::kCyclesPerFrame);
    };
    runFramesStepping(6);  // start-up and idle passes
    const std::uint16_t actions[] = {base::KEY_A, base::KEY_UP, base::KEY_SELECT};
    for (std::uint16_t key : actions) {
        gba.setKeys(key);
        runFramesStepping(8);  // longer than a rumble pulse
        gba.setKeys(0);
        runFramesStepping(2);
    }
    return low;
}

void measureSizes(const Image& image, Figures& figures) {
    const SizeSplit split = sizeSplit(image.elf);
    const StackPeaks low = stackPeaks(image);
    const std::uint64_t stack = image.systemStackTop - low.system;
    const std::uint64_t irqStack = image.irqStackTop - low.irq;
    figures.add("image_bytes", "image size (.gba)", std::filesystem::file_size(image.path), "bytes");
    figures.add("text_bytes", "text", split.text, "bytes");
    figures.add("data_bytes", "data", split.data, "bytes");
    figures.add("bss_bytes", "bss", split.bss, "bytes");
    figures.add("iwram_static_bytes", "IWRAM, data + code + bss", split.iwramStatic, "bytes");
    figures.add("stack_peak_bytes", "stack peak (system)", stack, "bytes");
    figures.add("irq_stack_peak_bytes", "stack peak (interrupt)", irqStack, "bytes");
    figures.add("iwram_used_bytes", "IWRAM used, with stack peaks", split.iwramStatic + stack + irqStack,
                "bytes");
}

// ---------------------------------------------------------------- console output
// A call right after a key sample has nearly a whole frame before the next interrupt.
constexpr std::uint32_t kTextAddress = MEM_EWRAM;  // unused by the image after start-up
constexpr int kShortText = 30;
constexpr int kLongText = 240;  // 8 rows from row 10: no scrolling

std::string benchText(int characters) {
    const std::string words = "The quick brown fox jumps over the lazy dog. ";
    std::string text = "\x1b[10;0H";
    for (int i = 0; i < characters; ++i) text += words[static_cast<std::size_t>(i) % words.size()];
    return text;
}

// Cycles of one call of `function` on a text of `characters` characters (after the cursor
// placement). `counted` passes the length as the second argument, else the text ends in NUL.
std::uint64_t outputCall(emu::Emulator& gba, Symbol function, int characters, bool counted) {
    gba.clearTrace();
    nextAccess(gba, isKeySample, "a key sample");
    const std::string text = benchText(characters);
    bench::poke(gba, kTextAddress, text.c_str(), text.size() + 1);
    const auto length = static_cast<std::uint32_t>(text.size());
    const auto cycles = counted ? bench::timeCall(gba, function, {kTextAddress, length}, emu::kCyclesPerFrame)
                                : bench::timeCall(gba, function, {kTextAddress}, emu::kCyclesPerFrame);
    if (!cycles) fail("an output call did not return within the frame");
    return *cycles;
}

void measureOutput(const Image& image, Figures& figures) {
    emu::Emulator gba;
    bootToFrameLoop(gba, image);
    // Per character from the difference of two lengths, so each call's fixed cost drops out.
    auto perCharacter = [&](Symbol function, bool counted, double& callCost) {
        const auto shortCall = outputCall(gba, function, kShortText, counted);
        const auto longCall = outputCall(gba, function, kLongText, counted);
        const double slope = static_cast<double>(longCall - shortCall) / (kLongText - kShortText);
        callCost = static_cast<double>(shortCall) - slope * kShortText;
        return slope;
    };
    double writeCall = 0, printCall = 0;
    const double write = perCharacter(image.consoleWrite, true, writeCall);
    const double print = perCharacter(image.iprintf, false, printCall);
    figures.add("console_write_cycles_per_char", "consoleWrite, per character", write, "cycles", 1);
    figures.add("iprintf_cycles_per_char", "iprintf, per character", print, "cycles", 1);
    figures.add("formatting_cycles_per_char", "iprintf less consoleWrite, per character", print - write,
                "cycles", 1);
    figures.add("console_write_call_cycles", "consoleWrite, fixed cost of a call", writeCall, "cycles", 0);
    figures.add("iprintf_call_cycles", "iprintf, fixed cost of a call", printCall, "cycles", 0);
}

}  // namespace

int main(int argc, char** argv) {
    base::startTool();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE.gba IMAGE.elf OUT.json\n", argv[0]);
        return 2;
    }
    // The JSON file checked (its temporary made) before any measuring; static, so that the
    // exit() in fail() still removes the temporary.
    static base::OutputFiles outputs;
    outputs.addInput(argv[1]);
    outputs.addInput(argv[2]);
    outputs.shareStandardOutput("the figures");
    if (std::string error; !outputs.add(argv[3], error)) fail(error);
    Image image;
    image.path = argv[1];
    if (!image.elf.load(argv[2])) fail(image.elf.error());
    image.frameWait = requireSymbol(image.elf, "VBlankIntrWait");
    image.iprintf = requireSymbol(image.elf, "iprintf");
    image.consoleWrite = requireSymbol(image.elf, "consoleWrite");
    image.systemStackTop = requireSymbol(image.elf, "__stack_sys_top").address;
    image.irqStackTop = requireSymbol(image.elf, "__stack_irq_top").address;

    checkImage(image);
    Figures figures;
    measureFrameLoop(image, figures);
    measureBusyWaits(image, figures);
    measurePollSteps(image, figures);
    measureSizes(image, figures);
    measureOutput(image, figures);
    bench::measurePlayerPacing(image.path, figures);
    bench::measureHostSpeed(image.path, figures);
    figures.print(stdout);
    if (std::string error; !figures.writeJson(outputs, error)) fail(error);
    return base::finishTool("bench", figures.meetsTargets(stdout) ? 0 : 1);
}

// SPDX-License-Identifier: MIT
// The emulator's memory hooks look only at what someone asked to see: a trace range, or a
// cartridge model that needs the access. Everything else goes straight to mGBA, so a BIOS call
// that moves megabytes costs what it costs mGBA, and a run without a trace behaves exactly as
// the same run traced.
#include "../demo/image_fixture.h"

namespace {

using emu::Access;
using emu::Emulator;

constexpr std::uint32_t kEwram = 0x02000000, kEwramSize = 256 * 1024;

std::string fixture(const std::string& name) {
    const char* dir = std::getenv("HARNESS_FIXTURES");
    return std::string(dir ? dir : "build/fixtures") + "/" + name + ".gba";
}

std::vector<std::uint32_t> ewramWords(const Emulator& gba) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t offset = 0; offset < kEwramSize; offset += 4)
        words.push_back(gba.peek32(kEwram + offset));
    return words;
}

// ---------------------------------------------------------------- BIOS copies
// The fixture's first frame holds one LZ77 call of 256 KiB (its header asks for some 15 MB),
// made inside its swi instruction, byte by byte through the memory functions.
constexpr std::uint32_t kSwiAddress = 0x080000D4;
constexpr std::uint32_t kWindow = 0x10000;  // traced: the first 64 KiB of EWRAM

TEST(MemoryHooks, BiosCopiesPassByUnlessTraced) {
    Emulator plain;
    ASSERT_TRUE(plain.load(fixture("bios-lz77-loop"))) << plain.error();
    plain.runFrame();
    EXPECT_LT(plain.watchedAccesses(), 16u) << "no model and no trace asks for EWRAM or ROM reads";

    Emulator traced;
    ASSERT_TRUE(traced.load(fixture("bios-lz77-loop"))) << traced.error();
    traced.setTraceRanges({{kEwram, kEwram + kWindow - 1}});
    traced.setTracing(true);
    traced.runFrame();
    const std::vector<Access>& trace = traced.trace();
    EXPECT_TRUE(std::all_of(trace.begin(), trace.end(), [](const Access& a) {
        return a.width == 8 && a.pc == kSwiAddress;
    })) << "only the BIOS call's byte accesses land there";
    std::vector<std::uint32_t> stored;
    for (const Access& a : trace)
        if (a.write) stored.push_back(a.address);
    ASSERT_EQ(stored.size(), kWindow) << "the decompression's destination runs on through the window";
    for (std::uint32_t i = 0; i < kWindow; ++i) ASSERT_EQ(stored[i], kEwram + i);
    EXPECT_GE(traced.watchedAccesses(), kWindow);

    EXPECT_EQ(plain.cycles(), traced.cycles());
    EXPECT_EQ(ewramWords(plain), ewramWords(traced));
}

// ---------------------------------------------------------------- the same run, traced or not
struct Outcome {
    std::uint64_t cycles;
    std::uint32_t frames;
    std::vector<std::string> screen;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> save;
    std::vector<std::pair<std::uint64_t, bool>> rumble;
    std::uint64_t traced;  // records the trace gave
};

struct Cartridge {
    const char* name;
    std::optional<std::uint8_t> light;
    emu::FlashFault fault;
    bool slow;
};

// The README's actions (A: rumble, Up: program, Select: erase), once each, then idle frames.
Outcome runDemo(const Cartridge& setup, bool traceEverything) {
    Emulator gba;
    EXPECT_TRUE(gba.load(imagePath())) << gba.error();
    gba.setLightSensor(setup.light);
    if (setup.slow)
        gba.setSlowFlash(5000, {0x5F, 0x1F});
    else
        gba.setFlashFault(setup.fault);
    std::uint64_t traced = 0;
    if (traceEverything) {
        gba.setTraceRanges({{0x00000000, 0xFFFFFFFF}});
        gba.setTraceSink([&traced](const Access&) { ++traced; });
        gba.setTracing(true);
    }
    const base::KeyHold holds[] = {{base::KEY_A, 20, 21},
                                   {base::KEY_UP, 60, 62},
                                   {base::KEY_SELECT, 120, 121},
                                   {base::KEY_UP, 200, 202}};
    gba.runScript(holds, 260);
    Outcome outcome{gba.cycles(), gba.frames(), emu::screenText(gba), {}, gba.saveData(), {}, traced};
    outcome.pixels.assign(gba.pixels().begin(), gba.pixels().end());
    for (const emu::RumbleEvent& e : gba.rumbleLog()) outcome.rumble.emplace_back(e.cycle, e.on);
    return outcome;
}

TEST(MemoryHooks, TracingEverythingChangesNothingTheProgramSees) {
    const Cartridge setups[] = {
        {"no sensor", std::nullopt, emu::FlashFault::none, false},
        {"sensor 0x40", std::uint8_t{0x40}, emu::FlashFault::none, false},
        {"chip that never finishes", std::uint8_t{0xC0}, emu::FlashFault::neverFinishes, false},
        {"chip ignoring programs", std::nullopt, emu::FlashFault::ignoresProgram, false},
        {"slow chip", std::nullopt, emu::FlashFault::slow, true},
    };
    for (const Cartridge& setup : setups) {
        SCOPED_TRACE(setup.name);
        const Outcome plain = runDemo(setup, false);
        const Outcome traced = runDemo(setup, true);
        EXPECT_EQ(plain.traced, 0u);
        EXPECT_GT(traced.traced, 260u * 1000) << "the full range sees every data access";
        EXPECT_EQ(plain.cycles, traced.cycles);
        EXPECT_EQ(plain.frames, traced.frames);
        EXPECT_EQ(plain.screen, traced.screen);
        EXPECT_EQ(plain.pixels, traced.pixels);
        EXPECT_EQ(plain.save, traced.save);
        EXPECT_EQ(plain.rumble, traced.rumble);
        EXPECT_FALSE(plain.rumble.empty()) << "A pulsed the motor";
    }
}

}  // namespace

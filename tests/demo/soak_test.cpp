// SPDX-License-Identifier: MIT
// Long random runs of the image: thousands of frames of random keys and light readings watched
// instruction by instruction, power cycles at random moments, and the cartridge without its
// motor. KORVANTIDE_SOAK_SEED=N replays (or varies) the random runs.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "image_fixture.h"

namespace {

constexpr std::uint32_t kDefaultSeed = 0x4B6F7276;
constexpr std::uint32_t kModeSystem = 0x1F, kModeIrq = 0x12, kModeSupervisor = 0x13;
constexpr std::uint32_t kSupervisorStackTop = 0x03007FE0;  // the BIOS's layout

std::uint32_t soakSeed() {
    const char* text = std::getenv("KORVANTIDE_SOAK_SEED");
    return text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)) : kDefaultSeed;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A player: each frame every key flips with a small chance, so keys stay down for several
// frames and every combination turns up; now and then the light changes or the sensor goes.
class RandomPlayer {
public:
    explicit RandomPlayer(std::uint32_t seed) : random_(seed) {}

    std::uint16_t nextKeys() {
        std::bernoulli_distribution flip(1.0 / 12);
        for (int key = 0; key < 10; ++key)
            if (flip(random_)) keys_ ^= 1 << key;
        return keys_;
    }

    std::optional<std::optional<std::uint8_t>> nextLight() {
        if (!std::bernoulli_distribution(1.0 / 40)(random_)) return std::nullopt;
        const int reading = std::uniform_int_distribution<int>(-1, 255)(random_);
        return reading < 0 ? std::optional<std::uint8_t>{} : std::optional<std::uint8_t>(reading);
    }

    int below(int limit) { return std::uniform_int_distribution<int>(0, limit - 1)(random_); }

private:
    std::mt19937 random_;
    std::uint16_t keys_ = 0;
};

// Where the program may run and its stacks may reach, from the image and its ELF symbols.
struct Bounds {
    std::uint32_t romEnd;  // one past the image
    std::uint32_t systemStackFloor;
    std::uint32_t systemStackTop;
    std::uint32_t irqStackTop;
};

Bounds loadBounds() {
    Bounds bounds{};
    std::ifstream image(imagePath(), std::ios::binary | std::ios::ate);
    bounds.romEnd = 0x08000000 + static_cast<std::uint32_t>(image.tellg());
    const auto used = imageSymbol("__iwram_used_end");
    const auto top = imageSymbol("__stack_sys_top");
    const auto size = imageSymbol("STACK_SIZE");
    const auto irq = imageSymbol("__stack_irq_top");
    EXPECT_TRUE(used && top && size && irq)
        << "the image's ELF file lacks __iwram_used_end, __stack_sys_top, STACK_SIZE or __stack_irq_top";
    if (!used || !top || !size || !irq) return bounds;
    bounds.systemStackTop = *top;
    bounds.systemStackFloor = *top - *size;
    bounds.irqStackTop = *irq;
    EXPECT_LE(*used, bounds.systemStackFloor) << "IWRAM data reaches into the system stack";
    return bounds;
}

// The first thing wrong with the CPU between two instructions, or "".
std::string cpuFault(const emu::Emulator& gba, const Bounds& bounds) {
    const std::uint32_t pc = gba.pc(), sp = gba.stackPointer(), mode = gba.cpuMode();
    const bool inRom = pc >= 0x08000000 && pc < bounds.romEnd;
    const bool inIwram = pc >= 0x03000000 && pc <= 0x03007FFF;
    const bool inBios = pc <= 0x00003FFF;
    if (!inRom && !inIwram && !inBios) return "pc " + hex(pc) + " outside the image, IWRAM and the BIOS";
    struct Stack {
        std::uint32_t mode, floor, top;
    };
    const Stack stacks[] = {{kModeSystem, bounds.systemStackFloor, bounds.systemStackTop},
                            {kModeIrq, bounds.systemStackTop, bounds.irqStackTop},
                            {kModeSupervisor, bounds.irqStackTop, kSupervisorStackTop}};
    const auto stack =
        std::find_if(std::begin(stacks), std::end(stacks), [&](const Stack& s) { return s.mode == mode; });
    if (stack == std::end(stacks)) return "CPU mode " + hex(mode) + " at pc " + hex(pc);
    const std::uint32_t floor = stack->floor, top = stack->top;
    if (sp < floor || sp > top || sp % 4 != 0)
        return "sp " + hex(sp) + " outside " + hex(floor) + "-" + hex(top) + " in mode " + hex(mode) +
               " at pc " + hex(pc);
    return {};
}

const std::vector<std::string> kTitleRows = {
    screenRow("Tessoravilkin", 8),
    screenRow("Korvantide Demo v1.0", 1),
    screenRow(""),
    screenRow("A = Rumble"),
    screenRow("Up = Write 0x19 to Save flash"),
    screenRow("Sel = Sector erase Save flash"),
};

// The first thing wrong with the status rows as a finished pass leaves them, or "".
std::string passEndFault(const emu::Emulator& gba) {
    const auto screen = emu::screenText(gba);
    if (screen[9] != screenRow("Flash data:")) return "row 9 is '" + screen[9] + "' at the end of a pass";
    if (screen[10] != dumpRow(gba.saveData()))
        return "row 10 is '" + screen[10] + "', not the save's first bytes";
    const std::string& row7 = screen[7];
    if (!row7.starts_with("Solar sensor = ") || !std::isxdigit(static_cast<unsigned char>(row7[15])))
        return "row 7 is '" + row7 + "'";
    return {};
}

// The first thing wrong with what a frame left behind, or "".
std::string frameFault(const emu::Emulator& gba) {
    const auto screen = emu::screenText(gba);
    for (int r = 0; r < 6; ++r)
        if (screen[r] != kTitleRows[r]) return "title row " + std::to_string(r) + " is '" + screen[r] + "'";
    const auto save = gba.saveData();
    if (save.empty() || (save[0] != 0x19 && save[0] != 0xFF)) return "save byte 0 is neither 0x19 nor 0xFF";
    if (std::any_of(save.begin() + 1, save.end(), [](std::uint8_t b) { return b != 0xFF; }))
        return "a save byte other than the first was written";
    return {};
}

class SoakTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        bounds = loadBounds();
    }

    // Keys, port data and flash command writes, to check and count what the program does.
    void traceActions() {
        gba.setTraceRanges({{kKeyInput, kKeyInput + 1},
                            {kPortData, kPortData + 1},
                            {kSaveBase, kSaveBase},
                            {0x0E005555, 0x0E005555}});
        gba.setTracing(true);
    }

    // One frame, an instruction at a time: the CPU checked after each, the motor at each key
    // sample, the status rows as each pass ends (its one BIOS call, the frame wait, switches
    // to supervisor mode). Returns the first fault, or "".
    std::string runFrameWatched() {
        const std::uint32_t frame = gba.frames();
        std::size_t seen = gba.trace().size();
        while (gba.frames() == frame) {
            const std::uint32_t modeBefore = gba.cpuMode();
            gba.step();
            if (std::string fault = cpuFault(gba, bounds); !fault.empty()) return fault;
            if (modeBefore == kModeSystem && gba.cpuMode() == kModeSupervisor && looping) {
                if (std::string fault = passEndFault(gba); !fault.empty()) return fault;
                ++passes;
            }
            lowestSystemStack =
                std::min(lowestSystemStack, gba.cpuMode() == kModeSystem ? gba.stackPointer() : ~0u);
            for (; seen < gba.trace().size(); ++seen) {
                if (!isKeySample(gba.trace()[seen])) continue;
                if (gba.rumbleOn()) return "motor running at a key sample";
                looping = true;
            }
        }
        return {};
    }

    // Lets go of every key and runs until the program is back in its idle pass.
    void settle() {
        gba.setKeys(0);
        gba.runFramesUntil([&] { return !gba.rumbleOn() && row(9) == screenRow("Flash data:"); }, 60);
        gba.runFrames(2);
    }

    Bounds bounds{};
    std::uint32_t lowestSystemStack = ~0u;
    bool looping = false;  // the frame loop has sampled the keys
    int passes = 0;        // of the frame loop, checked at their end
};

struct Counts {
    int pulses = 0, programs = 0, erases = 0;
    std::optional<bool> lastWasProgram;
};

Counts countActions(const std::vector<emu::Access>& trace, Counts counts) {
    for (const auto& a : trace) {
        if (!a.write) continue;
        if (a.address == kPortData && a.value == 0x0008) ++counts.pulses;
        if (a.address != 0x0E005555 || (a.value != 0xA0 && a.value != 0x80)) continue;
        counts.lastWasProgram = a.value == 0xA0;
        ++(a.value == 0xA0 ? counts.programs : counts.erases);
    }
    return counts;
}

TEST_F(SoakTest, RandomKeysAndLightForThousandsOfFramesStayWithinBounds) {
    constexpr int kFrames = 2000;
    const std::uint32_t seed = soakSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVANTIDE_SOAK_SEED to replay)");
    RandomPlayer player(seed);
    traceActions();
    // Power-on to the end of the first pass, watched too, with no key down.
    for (int frame = 0; frame < 10 && !looping; ++frame)
        ASSERT_EQ(runFrameWatched(), "") << "boot frame " << frame;
    ASSERT_TRUE(looping) << "the frame loop never sampled the keys";
    ASSERT_EQ(runFrameWatched(), "");
    ASSERT_EQ(frameFault(gba), "");
    Counts counts;
    for (int frame = 0; frame < kFrames; ++frame) {
        gba.setKeys(player.nextKeys());
        if (auto light = player.nextLight()) gba.setLightSensor(*light);
        std::string fault = runFrameWatched();
        if (fault.empty()) fault = frameFault(gba);
        ASSERT_EQ(fault, "") << "frame " << frame << ", keys 0x" << std::hex << gba.keys();
        counts = countActions(gba.trace(), counts);
        gba.clearTrace();
    }
    settle();
    counts = countActions(gba.trace(), counts);
    ASSERT_EQ(frameFault(gba), "");

    // The run did what it was meant to: every action, many times over.
    EXPECT_GE(counts.pulses, 10);
    EXPECT_GE(counts.programs, 5);
    EXPECT_GE(counts.erases, 5);

    // The motor: on, off, on, off..., every pulse as long as the others, stopped at the end.
    const auto& log = gba.rumbleLog();
    ASSERT_EQ(log.size(), 2u * counts.pulses);
    std::uint64_t shortest = ~0ull, longest = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        ASSERT_EQ(log[i].on, i % 2 == 0) << "transition " << i;
        if (i % 2 == 0) continue;
        shortest = std::min(shortest, log[i].cycle - log[i - 1].cycle);
        longest = std::max(longest, log[i].cycle - log[i - 1].cycle);
    }
    EXPECT_FALSE(gba.rumbleOn());
    EXPECT_LT(longest - shortest, shortest / 100) << "pulses differ by more than the interrupts in them";

    // The save holds what the last command left, and row 10 shows it.
    const auto save = gba.saveData();
    EXPECT_EQ(save[0], counts.lastWasProgram.value_or(false) ? 0x19 : 0xFF);
    EXPECT_EQ(row(10), dumpRow(save));

    std::printf(
        "[ figures ] soak seed %u: %d frames, %d pulses, %d programs, %d erases; deepest system "
        "stack %u of %u bytes\n",
        seed, kFrames, counts.pulses, counts.programs, counts.erases,
        bounds.systemStackTop - lowestSystemStack, bounds.systemStackTop - bounds.systemStackFloor);
}

TEST_F(SoakTest, PowerCycleAtARandomMomentKeepsTheSaveAndTheNextBootShowsIt) {
    struct Case {
        const char* what;
        std::uint16_t key;             // pressed alone after the random run
        std::uint32_t commandAddress;  // the write that starts the action
        std::uint32_t commandValue;
        std::uint32_t cutWithin;           // power goes off up to this many cycles after it
        std::optional<std::uint8_t> held;  // the first save byte the cut must leave
    };
    const Case cases[] = {
        {"right after a byte program", base::KEY_UP, kSaveBase, 0x19, 2000, 0x19},
        {"during a sector erase", base::KEY_SELECT, 0x0E005555, 0x80, 30000, std::nullopt},
        {"after a sector erase", base::KEY_SELECT, 0x0E005555, 0x80, 0, 0xFF},
        {"during a rumble pulse", base::KEY_A, kPortData, 0x0008, 1'500'000, std::nullopt},
        {"while idle", 0, 0, 0, 0, std::nullopt},
    };
    const std::uint32_t seed = soakSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVANTIDE_SOAK_SEED to replay)");
    RandomPlayer player(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        traceActions();
        for (int frame = 0, frames = 60 + player.below(400); frame < frames; ++frame) {
            gba.setKeys(player.nextKeys());
            gba.runFrame();
        }
        settle();
        gba.clearTrace();
        if (c.key) {
            gba.setKeys(c.key);
            const auto command = gba.runUntilAccess(
                [&](const emu::Access& a) {
                    return a.write && a.address == c.commandAddress && a.value == c.commandValue;
                },
                4 * emu::kCyclesPerFrame);
            ASSERT_TRUE(command.has_value());
            if (c.cutWithin)
                gba.runCycles(player.below(static_cast<int>(c.cutWithin)));
            else
                settle();
        } else {
            gba.runCycles(player.below(emu::kCyclesPerFrame));
        }

        const auto held = gba.saveData();
        if (c.held) {
            ASSERT_EQ(held[0], *c.held);
        }
        gba.setKeys(0);
        gba.reset();
        bootToFrameLoop();
        gba.runFrames(2);
        EXPECT_EQ(gba.saveData(), held) << "the power cycle or the boot changed the save";
        EXPECT_EQ(frameFault(gba), "");
        const auto screen = emu::screenText(gba);
        for (int r = 8; r < emu::kScreenRows; ++r) {
            const std::string expected = r == 9    ? screenRow("Flash data:")
                                         : r == 10 ? dumpRow(held)
                                                   : screenRow("");
            EXPECT_EQ(screen[r], expected) << "row " << r << " after the boot";
        }
        EXPECT_EQ(screen[6], screenRow(""));
        EXPECT_TRUE(gba.rumbleLog().empty()) << "the motor ran after power-on";
    }
}

// Without the rumble hardware the port writes reach nothing, but the program cannot tell:
// each pulse, and the whole run around it, keeps the same timing to the cycle.
TEST(RumbleHardware, APulseTakesTheSameCyclesWithAndWithoutTheMotor) {
    struct Timing {
        std::vector<std::uint64_t> pulses;   // motor-on write to motor-off write
        std::vector<std::uint64_t> samples;  // key samples
        std::size_t transitions;
    };
    auto run = [](bool fitted) {
        emu::Emulator gba;
        gba.setRumbleFitted(fitted);
        EXPECT_TRUE(gba.load(imagePath())) << gba.error();
        gba.setTraceRanges({{kKeyInput, kKeyInput + 1}, {kPortData, kPortData + 1}});
        gba.setTracing(true);
        const base::KeyHold holds[] = {
            {base::KEY_A, 5, 9}, {base::KEY_A | base::KEY_UP, 30, 45}, {base::KEY_A, 60, 61}};
        gba.runScript(holds, 80);
        Timing timing{{}, {}, gba.rumbleLog().size()};
        std::uint64_t on = 0;
        for (const auto& a : gba.trace()) {
            if (isKeySample(a)) timing.samples.push_back(a.cycle);
            if (a.write && a.address == kPortData && a.value == 0x0008) on = a.cycle;
            if (a.write && a.address == kPortData && a.value == 0x0000) timing.pulses.push_back(a.cycle - on);
        }
        return timing;
    };
    const Timing motor = run(true), none = run(false);
    ASSERT_GE(motor.pulses.size(), 4u);
    EXPECT_EQ(motor.transitions, 2 * motor.pulses.size());
    EXPECT_EQ(none.transitions, 0u) << "no motor, yet the log shows it running";
    EXPECT_EQ(none.pulses, motor.pulses);
    EXPECT_EQ(none.samples, motor.samples);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Self-tests of the emulator wrapper, run on a fixture image that makes known accesses
// (tests/emu/fixtures/harness.s; its result words are listed there).
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../cartrun/cartrun_process.h"
#include "../support/scratch_dir.h"
#include "base/files.h"
#include "emu/emulator.h"
#include "emu/screen.h"

namespace {

using emu::Access;
using emu::Emulator;
using emu::FlashFault;
using emu::SaveType;

constexpr std::uint32_t kRom = 0x08000000;
// The fixture leaves its findings as words in internal work RAM from here on, and the tests peek
// them between frames instead of hooking its code.
constexpr std::uint32_t kResults = 0x03000000;
constexpr std::uint32_t kBooted = kResults + 0x00;
// Nine words, one per probe in boot order, from 0x03000010 to 0x03000030, so they end before
// kBootSave0.
constexpr std::uint32_t kSensorProbes = kResults + 0x10;
constexpr std::uint32_t kBootSave0 = kResults + 0x40;
// Counts passes of the fixture's main loop. The boot frame adds nothing, so after boot and n more
// frames it reads n.
constexpr std::uint32_t kFrames = kResults + 0x100;
constexpr std::uint32_t kLight = kResults + 0x108;
// How many polls a flash command took, or kTimedOut if the expected byte never came. Zero means
// the command never ran.
constexpr std::uint32_t kProgramPolls = kResults + 0x10C;
constexpr std::uint32_t kErasePolls = kResults + 0x110;
constexpr std::uint32_t kTimedOut = 0xFFFFFFFF;
// The key register is active low: 0x3FF means nothing held, and each held key clears its own bit.
constexpr std::uint32_t kKeyInput = 0x04000130;
// The cartridge's GPIO data port, which sits inside the ROM address range. The fixture writes 8
// here to start the motor and 0 to stop it.
constexpr std::uint32_t kGpioData = 0x080000C4;

// HARNESS_FIXTURES overrides the directory. Without it the path is relative, so the tests must be
// started where build/fixtures can be found.
std::string fixture(const std::string& name = "harness") {
    const char* dir = std::getenv("HARNESS_FIXTURES");
    return std::string(dir ? dir : "build/fixtures") + "/" + name + ".gba";
}

// A booted fixture: load, then one frame runs the boot block.
struct Booted {
    Emulator gba;
    // The fault and tracing are set after the load but before the first frame, so the boot block's
    // own save reads and ROM accesses already run under them. Tests that set either later see the
    // boot without it.
    explicit Booted(std::vector<std::uint8_t> save = {}, SaveType type = SaveType::flash512,
                    FlashFault fault = FlashFault::none, bool trace = false) {
        // A constructor cannot use the ASSERT macros, which return from the enclosing function, so
        // a failed load is only recorded here and the marker check below fails as well.
        if (!gba.load(fixture(), save, type)) ADD_FAILURE() << gba.error();
        gba.setFlashFault(fault);
        gba.setTracing(trace);
        gba.runFrame();
        // The fixture's marker for a boot block that ran. Without it every other result word would
        // be meaningless.
        EXPECT_EQ(gba.peek32(kBooted), 0x600DB007u);
    }
};

// Selects by the address of the instruction that made the access, not by the address accessed.
// Both bounds are inclusive and the records keep their order.
std::vector<Access> tracedFrom(const Emulator& gba, std::uint32_t pcFirst, std::uint32_t pcLast) {
    std::vector<Access> selected;
    for (const Access& access : gba.trace())
        if (access.pc >= pcFirst && access.pc <= pcLast) selected.push_back(access);
    return selected;
}

// ---------------------------------------------------------------- loading
TEST(HarnessLoad, RejectsWhatIsNotACartridgeImage) {
    const ScratchDir scratch("harness_test");
    const std::filesystem::path& dir = scratch.path();
    // The smallest image the header check lets through: b 0xC0, the fixed value, one word of code.
    std::vector<std::uint8_t> header(0xC4, 0);
    // Bytes 2E 00 00 EA form the little-endian word 0xEA00002E. The offset 0x2E counts words from
    // 8 bytes past the instruction: 0x2E * 4 + 8 = 0xC0, the first byte after the header.
    header[0] = 0x2E;
    header[3] = 0xEA;
    header[0xB2] = 0x96;
    std::vector<std::uint8_t> wrongFixedValue = header;
    wrongFixedValue[0xB2] = 0x00;
    std::vector<std::uint8_t> noBranch = header;
    noBranch[3] = 0x00;
    // One byte short of the 0xC0-byte header, hence the 191 bytes the message must name.
    std::vector<std::uint8_t> truncated(header.begin(), header.begin() + 0xBF);
    std::vector<std::uint8_t> elf = header;
    // The ELF magic overwrites the branch too, so this image would also fail as \"not an ARM
    // branch\". The expected text demands the more helpful message instead.
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
    const struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> contents;  // nullopt: no such file
        const char* errorPart;                              // empty: loads
    } cases[] = {
        {"missing", std::nullopt, "No such file"},
        {"empty", std::vector<std::uint8_t>{}, "0 bytes"},
        {"truncated", truncated, "191 bytes"},
        {"wrong", wrongFixedValue, "0xB2"},
        {"no branch", noBranch, "not an ARM branch"},
        {"elf", elf, "give the .gba"},
        {"minimal", header, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = (dir / c.name).string();
        if (c.contents) {
            std::string error;
            ASSERT_TRUE(base::writeFile(path, *c.contents, error)) << error;
        }
        Emulator gba;
        // A good image goes in first, so the loaded() check below shows that a failed load also
        // drops what was there before.
        ASSERT_TRUE(gba.load(fixture())) << gba.error();
        const bool expectLoad = std::string(c.errorPart).empty();
        EXPECT_EQ(gba.load(path), expectLoad);
        EXPECT_EQ(gba.loaded(), expectLoad);  // a failed load leaves nothing half-loaded
        if (!expectLoad) {
            // The message has to name both the file and the cause, since callers print error()
            // with nothing added.
            EXPECT_NE(gba.error().find(path), std::string::npos) << gba.error();
            EXPECT_NE(gba.error().find(c.errorPart), std::string::npos) << gba.error();
        }
    }
}

// A 290-byte image whose header passes every check once made mGBA's ROM load read far past
// its buffer (SIGBUS): the image was handed over in a memory file that grows on seek.
TEST(HarnessLoad, CraftedSmallImageLoadsAndRuns) {
    std::vector<std::uint8_t> image;
    std::string error;
    const std::string path = "tests/emu/fixtures/crc-overrun-290.gba";
    ASSERT_TRUE(base::readFile(path, image, error)) << error;
    ASSERT_EQ(image.size(), 290u);
    for (int load = 0; load < 3; ++load) {  // a second load into the same emulator too
        Emulator gba;
        // Loads straight from memory, where the image's end is the end of the buffer. The run of
        // the command line tool below takes the same bytes through a file.
        ASSERT_TRUE(gba.loadImage(image)) << gba.error();
        gba.runFrames(2);
        EXPECT_EQ(gba.frames(), 2u);
        ASSERT_TRUE(gba.loadImage(image)) << gba.error();
    }
    const RunResult run = cartrun("--frames 2 " + path);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(HarnessLoad, RefusesImagesLargerThanTheCartridgeBusMaps) {
    const ScratchDir scratch("harness_test");
    const std::string path = scratch.file("huge.gba");
    std::string error;
    // The header is valid, so size is the only ground left for refusing the file.
    std::vector<std::uint8_t> header(0xC4, 0);
    header[0] = 0x2E, header[3] = 0xEA, header[0xB2] = 0x96;
    ASSERT_TRUE(base::writeFile(path, header, error)) << error;
    // 32 MiB is 33554432 bytes. One more must be refused, and the exact limit, set further down,
    // must load into the same emulator after that refusal.
    std::filesystem::resize_file(path, (32u << 20) + 1);  // sparse: costs no disk
    Emulator gba;
    EXPECT_FALSE(gba.load(path));
    EXPECT_NE(gba.error().find("33554433 bytes"), std::string::npos) << gba.error();
    std::filesystem::resize_file(path, 32u << 20);
    EXPECT_TRUE(gba.load(path)) << gba.error();
}

// ---------------------------------------------------------------- trace
TEST(HarnessTrace, RecordsEachDataAccessOnceInOrder) {
    Booted boot({}, SaveType::flash512, FlashFault::none, true);
    // One row per record the boot block should leave, in order. Writes to ROM addresses count
    // although ROM keeps its contents. The stmdb stores two words below its base, the lower
    // address first, as the hardware does.
    struct Expected {
        std::uint32_t pc, address, value;
        int width;
        bool write;
    } expected[] = {
        {0x0800020C, 0x08000101, 0x22, 8, false},
        {0x08000210, 0x08000102, 0x4433, 16, false},
        {0x08000214, 0x08000104, 0x89ABCDEF, 32, false},
        {0x0800021C, 0x08000108, 0x01234567, 32, false},  // ldmia: one record per word
        {0x0800021C, 0x0800010C, 0xDEADBEEF, 32, false},
        {0x0800021C, 0x08000110, 0xCAFEF00D, 32, false},
        {0x08000224, 0x080002F8, 0x01234567, 32, true},  // stmdb below the base
        {0x08000224, 0x080002FC, 0xDEADBEEF, 32, true},
        {0x08000228, 0x080000F0, 0x4433, 16, true},
        {0x0800022C, 0x080000F3, 0x22, 8, true},
        {0x08000240, 0x0DFFFFFF, boot.gba.peek8(0x0DFFFFFF), 8, false},  // last ROM-range byte
        {0x0800025C, 0x0E000009, 0xFF, 8, false},  // save range; 0x0E010000, 0x07FFFFFF are not
    };
    auto trace = tracedFrom(boot.gba, 0x08000200, 0x0800025C);
    // Stops here on a wrong count, because the loop and the fixed indexes after it rely on both
    // lists having the same length.
    ASSERT_EQ(trace.size(), std::size(expected));
    for (std::size_t i = 0; i < trace.size(); ++i) {
        SCOPED_TRACE(emu::describe(trace[i]));
        EXPECT_EQ(trace[i].pc, expected[i].pc);
        EXPECT_EQ(trace[i].address, expected[i].address);
        EXPECT_EQ(trace[i].value, expected[i].value);
        EXPECT_EQ(trace[i].width, expected[i].width);
        EXPECT_EQ(trace[i].write, expected[i].write);
    }
    EXPECT_EQ(trace[3].cycle, trace[5].cycle);  // the words of one LDM share its start
    // Separate instructions must differ in time: the single-word load at index 2 comes strictly
    // before the ldmia that starts at index 3.
    EXPECT_LT(trace[2].cycle, trace[3].cycle);
}

// A sink gets every record as it happens, the same ones trace() would keep, and nothing is kept.
TEST(HarnessTrace, ASinkReceivesTheSameRecordsAndNothingIsKept) {
    Booted kept({}, SaveType::flash512, FlashFault::none, true);
    // Booted has already run one frame, so three more match the four the streaming emulator runs
    // from its load.
    kept.gba.runFrames(3);
    Emulator streamed;
    ASSERT_TRUE(streamed.load(fixture())) << streamed.error();
    std::vector<Access> received;
    // The sink is in place before tracing starts, so it misses none of the boot frame's records.
    streamed.setTraceSink([&](const Access& a) { received.push_back(a); });
    streamed.setTracing(true);
    streamed.runFrames(4);
    EXPECT_TRUE(streamed.trace().empty());
    ASSERT_EQ(received.size(), kept.gba.trace().size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].cycle, kept.gba.trace()[i].cycle);
        EXPECT_EQ(received[i].address, kept.gba.trace()[i].address);
        EXPECT_EQ(received[i].value, kept.gba.trace()[i].value);
    }
}

// The last check exempts writes because the boot block's stmdb stores to 0x080002F8, inside the
// code range. Only a read there could be an instruction fetch that slipped into the trace.
TEST(HarnessTrace, CyclesRiseAndInstructionFetchesNeverAppear) {
    Booted boot({}, SaveType::flash512, FlashFault::none, true);
    // These keys make the fixture pulse the motor, program a byte and erase, so the trace holds
    // more than the boot block's accesses.
    boot.gba.runFramesHolding(base::KEY_A | base::KEY_UP | base::KEY_SELECT, 2);
    const auto& trace = boot.gba.trace();
    ASSERT_GT(trace.size(), 40u);
    // Equal cycles are allowed, since the words of one block transfer carry the same cycle.
    for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_LE(trace[i - 1].cycle, trace[i].cycle);
    // All the fixture's code lies in 0x08000200..0x080003FF and reads no data there.
    for (const Access& access : trace)
        EXPECT_FALSE(!access.write && access.address >= 0x08000200 && access.address < 0x08000400)
            << emu::describe(access);
}

TEST(HarnessTrace, ExtraRangesReplacingDefaultsAndSurvivingReset) {
    Emulator gba;
    ASSERT_TRUE(gba.load(fixture())) << gba.error();
    gba.setTracing(true);
    // Each range gives its first and last byte: two bytes for the 16-bit key register, four for
    // the frame counter. The default ROM and save ranges no longer apply, which is why the boot
    // frame adds no record below.
    gba.setTraceRanges({{kKeyInput, kKeyInput + 1}, {kFrames, kFrames + 3}});
    // The second round sets nothing again. It gets the same three records only if reset keeps
    // tracing and its ranges while dropping the records already made.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after load" : "after reset");
        gba.runFrame();  // boot: no key sample yet
        gba.runFramesHolding(base::KEY_B, 1);
        const auto& trace = gba.trace();
        ASSERT_EQ(trace.size(), 3u);  // frame counter read and write, key sample, nothing else
        EXPECT_EQ(trace[0].address, kFrames);
        EXPECT_EQ(trace[1].address, kFrames);
        EXPECT_TRUE(trace[1].write);
        EXPECT_EQ(trace[1].value, 1u);
        EXPECT_EQ(trace[2].address, kKeyInput);
        EXPECT_EQ(trace[2].width, 16);
        EXPECT_EQ(trace[2].value, 0x03FDu);  // B held
        gba.reset();
        EXPECT_TRUE(gba.trace().empty());
    }
}

// ---------------------------------------------------------------- keys and time
TEST(HarnessKeys, ScriptHoldsEachKeyOverItsFrameRange) {
    Emulator gba;
    ASSERT_TRUE(gba.load(fixture())) << gba.error();
    gba.setTracing(true);
    gba.setTraceRanges({{kKeyInput, kKeyInput + 1}});
    // START would show as 0x3F7 in the samples if it leaked into the script. It does not appear
    // there, so the script replaces the mask rather than adding to it.
    gba.setKeys(base::KEY_START);
    // A hold covers its first frame up to, but not including, its last number. B is down in frames
    // 2 and 3 and L in 3 and 4, so frame 3 has both: 0x3FF less 0x002 and 0x200 is 0x1FD.
    const base::KeyHold holds[] = {{base::KEY_B, 2, 4}, {base::KEY_L, 3, 5}};
    gba.runScript(holds, 6);
    std::vector<std::uint32_t> samples;
    for (const Access& access : gba.trace()) samples.push_back(access.value);
    // Frame 0 boots; frames 1..5 sample once each at their start.
    EXPECT_EQ(samples, (std::vector<std::uint32_t>{0x3FF, 0x3FD, 0x1FD, 0x1FF, 0x3FF}));
    EXPECT_EQ(gba.keys(), base::KEY_START);  // the mask from before the script is back
    EXPECT_EQ(gba.frames(), 6u);
}

TEST(HarnessTime, CyclesAreExactAndRunControlsStopWhereAsked) {
    Emulator gba;
    ASSERT_TRUE(gba.load(fixture())) << gba.error();
    EXPECT_EQ(gba.cycles(), 0u);
    gba.runFrame();
    // Measuring starts after the boot frame, so the four lengths below are all of frames following
    // another frame.
    std::uint64_t previous = gba.cycles();
    for (int i = 0; i < 4; ++i) {
        gba.runFrame();
        const std::uint64_t length = gba.cycles() - previous;
        // The wrapper need not stop on the exact cycle, but must come within 64 of the nominal
        // length every time. A steady drift would also show here, because each frame is measured
        // from the end of the one before.
        EXPECT_NEAR(static_cast<double>(length), emu::kCyclesPerFrame, 64.0);
        previous = gba.cycles();
    }

    // Frames 1..4 each counted one pass; the next two passes come within two frames.
    EXPECT_TRUE(gba.runUntil([&] { return gba.peek32(kFrames) == 6; }, 2 * emu::kCyclesPerFrame));
    const std::uint64_t reached = gba.cycles();
    EXPECT_EQ(gba.peek32(kFrames), 6u);
    // With a condition that never holds, the call reports false once its budget is spent. It may
    // overrun by the instruction in progress but never stop short, so the bounds are 1000 and
    // 1100.
    EXPECT_FALSE(gba.runUntil([] { return false; }, 1000));
    EXPECT_GE(gba.cycles(), reached + 1000);
    EXPECT_LT(gba.cycles(), reached + 1100);

    const std::uint64_t before = gba.cycles();
    gba.runCycles(5000);
    EXPECT_GE(gba.cycles(), before + 5000);
    EXPECT_LT(gba.cycles(), before + 5100);

    // The limit here is in frames, not cycles. The counter stands just past 6, so reaching 12
    // takes about six of the ten frames allowed.
    EXPECT_TRUE(gba.runFramesUntil([&] { return gba.peek32(kFrames) >= 12; }, 10));
    EXPECT_FALSE(gba.runFramesUntil([] { return false; }, 2));

    gba.reset();
    EXPECT_EQ(gba.cycles(), 0u);
    EXPECT_EQ(gba.frames(), 0u);
}

TEST(HarnessTime, RunUntilAccessStopsRightAfterEachNewMatch) {
    Booted boot({}, SaveType::flash512, FlashFault::none, true);
    boot.gba.setKeys(base::KEY_A);
    auto gpioData = [](const Access& a) { return a.write && a.address == kGpioData; };
    // With A held the fixture writes 8 and then 0 to the port once a frame, so one frame's budget
    // is enough to meet each write.
    auto on = boot.gba.runUntilAccess(gpioData, emu::kCyclesPerFrame);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->value, 8u);
    EXPECT_TRUE(boot.gba.rumbleOn());
    EXPECT_EQ(boot.gba.pc(), on->pc + 4);  // the store was the last instruction run
    // The match is the newest record, so nothing traced ran after it.
    EXPECT_EQ(boot.gba.trace().back().cycle, on->cycle);
    auto off = boot.gba.runUntilAccess(gpioData, emu::kCyclesPerFrame);  // not the same one again
    ASSERT_TRUE(off);
    EXPECT_EQ(off->value, 0u);
    EXPECT_FALSE(boot.gba.rumbleOn());
    const std::uint64_t start = boot.gba.cycles();
    // Accesses keep being recorded during this call, but none is accepted, so it must run its full
    // 2000 cycles and return an empty result.
    EXPECT_FALSE(boot.gba.runUntilAccess([](const Access&) { return false; }, 2000));
    EXPECT_GE(boot.gba.cycles(), start + 2000);
}

// A CPU halted with no interrupt enabled never wakes. Each run control must still come back
// within its bound; run in a child with an alarm, so a regression fails instead of hanging.
TEST(HarnessTime, RunControlsReturnWhenTheCpuHaltsForGood) {
    // The alarm's signal kills a child that hangs, which is not an exit with code 0. Each check
    // has its own exit code, so the failure output tells which run control broke: 3 for step, 4 or
    // 5 for runUntil, 6 for runUntilAccess.
    EXPECT_EXIT(
        {
            alarm(10);
            Emulator gba;
            if (!gba.load(fixture("halt"))) std::_Exit(2);
            gba.runFrame();  // the halt comes within the first few hundred cycles
            std::uint64_t before = gba.cycles();
            for (int i = 0; i < 100; ++i) gba.step();
            if (gba.cycles() <= before) std::_Exit(3);  // halted, yet time goes on
            before = gba.cycles();
            if (gba.runUntil([] { return false; }, 3 * emu::kCyclesPerFrame)) std::_Exit(4);
            if (gba.cycles() < before + 3 * emu::kCyclesPerFrame) std::_Exit(5);
            gba.runCycles(2 * emu::kCyclesPerFrame);
            gba.setTracing(true);
            if (gba.runUntilAccess([](const Access&) { return true; }, emu::kCyclesPerFrame)) std::_Exit(6);
            if (gba.peek16(0x04000200) != 0) std::_Exit(7);  // the fixture did what it says
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- light sensor
TEST(HarnessSensor, AnswersOnlyEightBitReadsInsideTheWindow) {
    // This emulator runs no frame and has no sensor set, so its peeks give the plain ROM values
    // that the probes are compared with.
    Emulator probe;
    ASSERT_TRUE(probe.load(fixture()));
    const std::uint32_t romByte = probe.peek8(kRom), romHalf = probe.peek16(kRom);
    const std::uint32_t romWord = probe.peek32(kRom), romByte1 = probe.peek8(kRom + 1);
    // The order is that of the fixture's result words: row i is checked against kSensorProbes + 4
    // * i. Rows added or moved here must follow the fixture.
    struct Probe {
        const char* what;
        std::uint32_t plain;  // what ROM gives
        bool sensor;          // whether a present sensor answers instead
    } probes[] = {
        {"8-bit read, window open", romByte, true},
        {"16-bit read, window open", romHalf, false},
        {"8-bit read at +1, window open", romByte1, false},
        {"32-bit read, window open", romWord, false},
        {"second 8-bit read, window open", romByte, true},
        {"after the closing write", romByte, false},
        {"after an 8-bit write of 0x99", romByte, false},
        {"after 0x0099 at the next halfword", romByte, false},
        {"after a 32-bit write of 0x99", romByte, false},
    };
    for (std::optional<std::uint8_t> light :
         {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0xA5}}) {
        SCOPED_TRACE(light ? "sensor 0xA5" : "no sensor");
        Emulator gba;
        ASSERT_TRUE(gba.load(fixture()));
        // Set before the first frame, because the boot block makes all the probes.
        gba.setLightSensor(light);
        gba.runFrame();
        for (std::size_t i = 0; i < std::size(probes); ++i) {
            SCOPED_TRACE(probes[i].what);
            // With the sensor at 0xA5 only rows 0 and 4 expect it, the words at 0x03000010 and
            // 0x03000020. Without a sensor every row expects ROM.
            const std::uint32_t expected = light && probes[i].sensor ? *light : probes[i].plain;
            EXPECT_EQ(gba.peek32(kSensorProbes + 4 * i), expected);
        }
    }
}

TEST(HarnessSensor, ValueMayChangeBetweenFrames) {
    Booted boot;
    for (std::optional<std::uint8_t> light :
         {std::optional<std::uint8_t>{10}, std::optional<std::uint8_t>{200}, std::optional<std::uint8_t>{},
          std::optional<std::uint8_t>{0}}) {
        boot.gba.setLightSensor(light);
        boot.gba.runFrame();
        // The test is whether a sensor is present, not whether it reads nonzero: a level of 0 must
        // reach the program as 0, while an empty value gives the ROM byte.
        EXPECT_EQ(boot.gba.peek32(kLight), light ? *light : boot.gba.peek8(kRom));
    }
}

// ---------------------------------------------------------------- rumble
TEST(HarnessRumble, LogsEachMotorChangeAtTheCycleOfItsGpioWrite) {
    Booted boot({}, SaveType::flash512, FlashFault::none, true);
    // A frame with no key held must leave the log empty, so every entry counted later comes from
    // the A key.
    boot.gba.runFrame();
    EXPECT_TRUE(boot.gba.rumbleLog().empty());
    // Three frames give three pulses, each an on and an off: six log entries and six port writes,
    // with the motor off at the end.
    boot.gba.runFramesHolding(base::KEY_A, 3);
    EXPECT_FALSE(boot.gba.rumbleOn());

    std::vector<Access> gpioWrites;
    for (const Access& access : boot.gba.trace())
        if (access.write && access.address == kGpioData) gpioWrites.push_back(access);
    const auto& log = boot.gba.rumbleLog();
    ASSERT_EQ(log.size(), 6u);
    ASSERT_EQ(gpioWrites.size(), 6u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Even entries are the starts and odd ones the stops. The trace serves as an independent
        // witness for the cycle of each.
        EXPECT_EQ(log[i].on, i % 2 == 0);
        EXPECT_EQ(log[i].cycle, gpioWrites[i].cycle);
        EXPECT_EQ(gpioWrites[i].value, i % 2 == 0 ? 8u : 0u);
    }
    // Compares starts only, two entries apart, so the length of a pulse does not enter into it.
    for (std::size_t i = 2; i < log.size(); i += 2)  // one pulse per frame
        EXPECT_NEAR(static_cast<double>(log[i].cycle - log[i - 2].cycle), emu::kCyclesPerFrame, 64.0);
    boot.gba.reset();
    EXPECT_TRUE(boot.gba.rumbleLog().empty());
}

// ---------------------------------------------------------------- save memory
std::vector<std::uint8_t> saveWithFirstByte(std::uint8_t first) {
    std::vector<std::uint8_t> save(64 * 1024, 0xFF);
    save[0] = first;
    return save;
}

// Programming flash can only clear bits and erasing sets them all. Program cases therefore start
// from 0xFF and erase cases from 0x00, so that a command that took effect changes the byte.
TEST(HarnessSave, FlashCommandsUnderEachFaultModel) {
    enum class Command { program, erase };
    const struct Case {
        const char* name;
        FlashFault fault;
        SaveType type;
        Command command;
        std::uint8_t before;     // save byte 0 when loaded
        // Differs from the loaded byte in one case: with no chip the program reads 0xFF although
        // the save holds 0x00.
        std::uint32_t bootRead;  // byte 0 as the program read it at boot
        // This is the program's view, not proof of a change. With no chip an erase appears to
        // finish at once, because the 0xFF it waits for is what the empty bus gives, and the save
        // still keeps its 0x00.
        bool finishes;           // the poll saw the expected value
        std::uint8_t after;      // save byte 0 at the end
        // The 1M case loads a 64 KiB save and must still give back 0x20000 bytes, the size of its
        // own chip.
        std::size_t size;
    } cases[] = {
        {"program", FlashFault::none, SaveType::flash512, Command::program, 0xFF, 0xFF, true, 0x19, 0x10000},
        {"program 1M", FlashFault::none, SaveType::flash1m, Command::program, 0xFF, 0xFF, true, 0x19,
         0x20000},
        {"erase", FlashFault::none, SaveType::flash512, Command::erase, 0x00, 0x00, true, 0xFF, 0x10000},
        {"no chip, program", FlashFault::noChip, SaveType::flash512, Command::program, 0xFF, 0xFF, false,
         0xFF, 0x10000},
        {"no chip, erase", FlashFault::noChip, SaveType::flash512, Command::erase, 0x00, 0xFF, true, 0x00,
         0x10000},
        {"hangs, program", FlashFault::neverFinishes, SaveType::flash512, Command::program, 0xFF, 0xFF, false,
         0xFF, 0x10000},
        {"hangs, erase", FlashFault::neverFinishes, SaveType::flash512, Command::erase, 0x00, 0x00, false,
         0x00, 0x10000},
        {"ignores program", FlashFault::ignoresProgram, SaveType::flash512, Command::program, 0xFF, 0xFF,
         false, 0xFF, 0x10000},
        {"ignores program, erase", FlashFault::ignoresProgram, SaveType::flash512, Command::erase, 0x00, 0x00,
         true, 0xFF, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Booted boot(saveWithFirstByte(c.before), c.type, c.fault, true);
        EXPECT_EQ(boot.gba.peek32(kBootSave0), c.bootRead);
        const bool program = c.command == Command::program;
        // Drops the boot block's read of save byte 0, which would otherwise be taken for the first
        // poll below.
        boot.gba.clearTrace();
        boot.gba.runFramesHolding(program ? base::KEY_UP : base::KEY_SELECT, 1);
        // A second frame with the keys released gives polling that outlasts the first time to end,
        // without starting another command.
        boot.gba.runFrame();
        const std::uint32_t polls = boot.gba.peek32(program ? kProgramPolls : kErasePolls);
        // Zero is ruled out as well as the timeout mark, so a key press that started no command
        // cannot pass for one that finished.
        EXPECT_EQ(polls != kTimedOut && polls != 0, c.finishes) << "polls " << polls;
        auto save = boot.gba.saveData();
        ASSERT_EQ(save.size(), c.size);
        EXPECT_EQ(save[0], c.after);
        if (c.fault == FlashFault::neverFinishes) {
            std::vector<std::uint32_t> polled;
            for (const Access& access : boot.gba.trace())
                if (!access.write && access.address == 0x0E000000) polled.push_back(access.value);
            // Needed before front() and back(), and it shows that the program really went on
            // polling a busy chip.
            ASSERT_GT(polled.size(), 100u);
            EXPECT_EQ(polled.front(), emu::kFlashBusyValue);
            EXPECT_EQ(polled.back(), emu::kFlashBusyValue);
        }
    }
}

TEST(HarnessSave, ChipLeftMidCommandByAFaultObeysTheNextCommand) {
    for (FlashFault fault : {FlashFault::ignoresProgram, FlashFault::neverFinishes}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Booted boot({}, SaveType::flash512, fault);
        boot.gba.runFramesHolding(base::KEY_UP, 1);
        boot.gba.runFrame();
        EXPECT_EQ(boot.gba.peek32(kProgramPolls), kTimedOut);
        // The fault is lifted without a reset, so the chip goes into the next command in whatever
        // state the failed one left it.
        boot.gba.setFlashFault(FlashFault::none);
        boot.gba.runFramesHolding(base::KEY_UP, 1);
        boot.gba.runFrame();
        EXPECT_NE(boot.gba.peek32(kProgramPolls), kTimedOut);
        auto save = boot.gba.saveData();
        EXPECT_EQ(save[0], 0x19);
        // Flash commands open with writes to 0x5555 and 0x2AAA. A chip still waiting for a data
        // byte would store the first of these, and the byte there would no longer be 0xFF.
        EXPECT_EQ(save[0x5555], 0xFF);  // no unlock byte was taken for data
        EXPECT_EQ(save[0x2AAA], 0xFF);
    }
}

// The slow chip: busy for its cycles from the command byte on, its busy values in turn, then
// mGBA's chip answers with the finished result.
TEST(HarnessSave, SlowChipGivesItsBusyValuesForItsCyclesThenFinishes) {
    // With a busy time shorter than mGBA's own erase, the first read after it could still find
    // that erase under way and not the final 0xFF.
    constexpr std::uint64_t kBusy = 60000;  // past mGBA's own erase (30,000)
    // Three different values, so a value repeated, skipped or out of turn shows in the comparison.
    const std::vector<std::uint8_t> busyValues = {0x0A, 0xA0, 0x5F};
    for (bool program : {true, false}) {
        SCOPED_TRACE(program ? "program" : "erase");
        Booted boot(saveWithFirstByte(program ? 0xFF : 0x00), SaveType::flash512, FlashFault::none, true);
        // Set after the boot frame, so only the command sent by the key press below is slowed.
        boot.gba.setSlowFlash(kBusy, busyValues);
        boot.gba.clearTrace();
        boot.gba.runFramesHolding(program ? base::KEY_UP : base::KEY_SELECT, 1);
        boot.gba.runFrame();
        // The write that starts the work: for a program the data byte itself, for an erase the
        // 0x30 that confirms the sector. Both go to save byte 0, the same address the program then
        // polls.
        const std::uint32_t commandByte = program ? 0x19 : 0x30;
        std::optional<std::uint64_t> commandAt;
        std::vector<std::uint32_t> busyReads;
        std::optional<std::uint32_t> firstAfter;
        for (const Access& a : boot.gba.trace()) {
            if (a.address != 0x0E000000) continue;
            if (a.write && a.value == commandByte) commandAt = a.cycle;
            // Reads before the command are ignored. Later ones are split at commandAt + 60000:
            // those below it must be busy values, and the first at or past it must already be the
            // result.
            if (a.write || !commandAt) continue;
            if (a.cycle < *commandAt + kBusy)
                busyReads.push_back(a.value);
            else if (!firstAfter)
                firstAfter = a.value;
        }
        ASSERT_TRUE(commandAt);
        // At least eleven reads take the sequence through three full turns, so its wrap from 0x5F
        // back to 0x0A is checked too.
        ASSERT_GT(busyReads.size(), 10u);
        for (std::size_t i = 0; i < busyReads.size(); ++i)
            EXPECT_EQ(busyReads[i], busyValues[i % 3]) << "read " << i;
        // An optional compared with a plain value is unequal when empty, so a program that never
        // read after the busy time fails here without a dereference.
        EXPECT_EQ(firstAfter, program ? 0x19u : 0xFFu);
        EXPECT_NE(boot.gba.peek32(program ? kProgramPolls : kErasePolls), kTimedOut);
        EXPECT_EQ(boot.gba.saveData().at(0), program ? 0x19 : 0xFF);
    }
}

TEST(HarnessSave, NoSaveTypeHasNoChip) {
    // With no save memory the poll never sees its value, and there are no bytes to hand back
    // afterwards.
    Booted boot({}, SaveType::none);
    boot.gba.runFramesHolding(base::KEY_UP, 1);
    boot.gba.runFrame();
    EXPECT_EQ(boot.gba.peek32(kProgramPolls), kTimedOut);
    EXPECT_TRUE(boot.gba.saveData().empty());
}

TEST(HarnessSave, SaveSurvivesResetAndRoundTripsThroughAFile) {
    Booted boot(saveWithFirstByte(0xFF));
    boot.gba.runFramesHolding(base::KEY_UP, 1);
    boot.gba.runFrame();
    boot.gba.reset();
    // The boot block must run again, since it is what reads save byte 0 into the result word.
    boot.gba.runFrame();
    EXPECT_EQ(boot.gba.peek32(kBootSave0), 0x19u);  // the program reads it back after power-on

    const ScratchDir scratch("harness_test");
    const std::filesystem::path& dir = scratch.path();
    const std::string path = (dir / "fixture.sav").string();
    ASSERT_TRUE(boot.gba.writeSave(path)) << boot.gba.error();
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(base::readFile(path, file, error)) << error;
    EXPECT_EQ(file, boot.gba.saveData());

    // A new emulator shares nothing with the first, so the 0x19 it reads at boot can only have
    // come through the file.
    Emulator reloaded;
    ASSERT_TRUE(reloaded.load(fixture(), file));
    reloaded.runFrame();
    EXPECT_EQ(reloaded.peek32(kBootSave0), 0x19u);
    EXPECT_EQ(reloaded.saveData(), file);
}

// ---------------------------------------------------------------- screen, memory, video
TEST(HarnessScreen, TextRegistersAndBiosWords) {
    Booted boot;
    // The screen is 240 by 160 pixels and tiles are 8 by 8, which gives 30 columns and 20 rows of
    // the 32 by 32 map.
    auto rows = emu::screenText(boot.gba);
    ASSERT_EQ(rows.size(), 20u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 30u);
    EXPECT_EQ(rows[0], "OK" + std::string(28, ' '));
    EXPECT_EQ(rows[1], "." + std::string(29, ' '));   // code 0x01 is not printable
    EXPECT_EQ(rows[19], std::string(29, ' ') + "Z");  // row 20 ('X') lies off screen
    // The arguments are row, then column. The entry is returned whole: the top four bits pick the
    // palette and the low ones the tile, here 0x4B, 'K'. It also reaches row 20, which the screen
    // text leaves out.
    EXPECT_EQ(emu::bg0MapEntry(boot.gba, 0, 1), 0xF04B);
    EXPECT_EQ(emu::bg0MapEntry(boot.gba, 20, 0), 0xF058);

    const std::string box = emu::screenBox(boot.gba);
    EXPECT_EQ(box.substr(0, 33), "+" + std::string(30, '-') + "+\n");
    EXPECT_EQ(box.substr(33, 33), "|OK" + std::string(28, ' ') + "|\n");
    // Twenty rows and two borders make 22 lines, each of 30 characters, two edges and a newline.
    EXPECT_EQ(box.size(), 22u * 33u);

    EXPECT_EQ(boot.gba.ioRegister(0x04000000), 0x0100);  // DISPCNT: BG0 on
    // Bits 8 to 12 hold the screen base in blocks of 2 KiB, so 0x0400 means block 4, at
    // 0x06002000.
    EXPECT_EQ(boot.gba.ioRegister(0x04000008), 0x0400);  // BG0CNT
    // Colours have five bits each with red lowest, so this is full red. The PNG test relies on it
    // as the backdrop.
    EXPECT_EQ(boot.gba.paletteEntry(0), 0x001F);
    EXPECT_EQ(boot.gba.biosIrqHandler(), 0x0BADF00Du);
    EXPECT_EQ(boot.gba.biosIrqCheck(), 0x5Au);
}

// The text follows background 0's map wherever BG0CNT's screen base puts it.
TEST(HarnessScreen, TextFollowsTheScreenBaseInBg0cnt) {
    Booted boot;
    // Blocks are 0x800 bytes, so block 9 starts at 0x06004800, clear of the map the fixture drew
    // in block 4.
    constexpr std::uint32_t kBlock9 = 0x06000000 + 9 * 0x800;
    boot.gba.poke16(kBlock9, 0xF048);                  // 'H' at (0,0)
    boot.gba.poke16(kBlock9 + 2, 0xF049);              // 'I' at (0,1)
    boot.gba.poke16(kBlock9 + 2 * (32 + 29), 0xF021);  // '!' at (1,29): rows are 32 entries
    EXPECT_EQ(emu::screenText(boot.gba)[0].substr(0, 2), "OK") << "block 4 until BG0CNT moves";
    // Raw writes miss I/O registers: the CPU stores the new control value (strh r1, [r0]).
    boot.gba.poke16(0x02000000, 0x8001);
    boot.gba.setReg(0, 0x04000008);
    // 9 << 8 is 0x0900: screen base 9 with every other field of the register zero.
    boot.gba.setReg(1, 9 << 8);
    boot.gba.jump(0x02000000, true);
    boot.gba.step();
    ASSERT_EQ(boot.gba.ioRegister(0x04000008), 9 << 8);
    const auto rows = emu::screenText(boot.gba);
    EXPECT_EQ(rows[0].substr(0, 2), "HI");
    EXPECT_EQ(rows[1][29], '!');
    EXPECT_EQ(emu::bg0MapEntry(boot.gba, 0, 1), 0xF049);
}

// ---------------------------------------------------------------- the CPU from outside
// A call made from outside, as the bench makes one: registers set, a jump into code poked into
// EWRAM in each state, one instruction run, then everything put back and the image runs on.
TEST(HarnessCpu, JumpRunsPokedCodeInEitherStateAndStateRoundTrips) {
    Booted boot;
    Emulator& gba = boot.gba;
    std::uint32_t saved[16];
    for (int i = 0; i < 16; ++i) saved[i] = gba.reg(i);
    // The status, the address to resume at and the state are kept apart from the sixteen
    // registers, because the jumps below change all three.
    const std::uint32_t status = gba.cpsr(), resumeAt = gba.pc(), frames = gba.peek32(kFrames);
    const bool resumeThumb = gba.thumb();
    EXPECT_EQ(status & 0x1F, gba.cpuMode());

    struct Case {
        bool thumb;
        std::uint32_t address;
        std::uint32_t instruction;  // mov r2, #value
        std::uint32_t value;
    };
    const Case cases[] = {
        {true, 0x02000000, 0x222A, 42},      // movs r2, #42; then b .
        {false, 0x02000010, 0xE3A02007, 7},  // mov r2, #7; then b .
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thumb ? "Thumb" : "ARM");
        if (c.thumb) {
            gba.poke16(c.address, static_cast<std::uint16_t>(c.instruction));
            gba.poke16(c.address + 2, 0xE7FE);
        } else {
            // Stores the word low byte first, as the CPU reads it: 0xE3A02007 becomes 07 20 A0 E3.
            for (int i = 0; i < 4; ++i)
                gba.poke8(c.address + i, static_cast<std::uint8_t>(c.instruction >> 8 * i));
            for (int i = 0; i < 4; ++i)
                gba.poke8(c.address + 4 + i, static_cast<std::uint8_t>(0xEAFFFFFEu >> 8 * i));
        }
        ASSERT_EQ(gba.peek16(c.address), static_cast<std::uint16_t>(c.instruction));
        // A value neither instruction produces, so the 42 or 7 found after the step must come from
        // the poked code.
        gba.setReg(2, 0xDEAD);
        ASSERT_EQ(gba.reg(2), 0xDEADu);
        gba.jump(c.address, c.thumb);
        EXPECT_EQ(gba.pc(), c.address);
        EXPECT_EQ(gba.thumb(), c.thumb);
        EXPECT_EQ((gba.cpsr() >> 5) & 1, c.thumb ? 1u : 0u) << "CPSR T bit";
        gba.step();
        EXPECT_EQ(gba.reg(2), c.value);
        // The mov is 2 bytes long in Thumb and 4 in ARM. The branch to itself behind it keeps the
        // CPU from running on into whatever EWRAM holds next.
        const std::uint32_t branch = c.address + (c.thumb ? 2 : 4);
        EXPECT_EQ(gba.pc(), branch);
        gba.runCycles(100);
        EXPECT_EQ(gba.pc(), branch) << "b . holds";
    }

    // The jump comes last, as it decides where and in which state the CPU goes on. The status
    // compared after it must include the T bit the image had before.
    for (int i = 0; i < 16; ++i) gba.setReg(i, saved[i]);
    gba.setCpsr(status);
    gba.jump(resumeAt, resumeThumb);
    EXPECT_EQ(gba.cpsr(), status);
    gba.runFrames(2);
    EXPECT_EQ(gba.peek32(kFrames), frames + 2) << "the fixture's loop runs on";
}

TEST(HarnessScreen, PngHoldsTheLastFrame) {
    Booted boot;
    // The boot block sets up the palette and map during its own frame, so the picture is taken
    // from the frame after it.
    boot.gba.runFrame();
    const ScratchDir scratch("harness_test");
    const std::filesystem::path& dir = scratch.path();
    const std::string path = (dir / "screen.png").string();
    ASSERT_TRUE(boot.gba.writePng(path)) << boot.gba.error();

    png_image image{};
    // libpng's simplified reader refuses a structure whose version is not set, and expects the
    // rest of it to be zeroed.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    // The output format is chosen between the two read calls, because PNG_IMAGE_SIZE works from it
    // and the dimensions just read. RGB gives three bytes a pixel, 240 * 160 * 3 in all.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, 240u);
    EXPECT_EQ(image.height, 160u);
    // The map's tiles are blank, so every pixel is the red backdrop.
    std::size_t red = 0;
    // Steps a pixel at a time and adds 1 for each that is exactly FF 00 00, the 8-bit form of
    // palette value 0x001F.
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        red += rgb[i] == 0xFF && rgb[i + 1] == 0 && rgb[i + 2] == 0;
    EXPECT_EQ(red, 240u * 160u);

    // A missing directory must make the write fail, and the call must not create it on the way.
    EXPECT_FALSE(boot.gba.writePng((dir / "missing" / "screen.png").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace

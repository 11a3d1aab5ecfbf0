// SPDX-License-Identifier: MIT
// The cartridge's extras as the running image drives them: the light sensor, the rumble
// motor and the save flash, each through its exact bus sequence, and their faults.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../cartrun/cartrun_process.h"
#include "../support/scratch_dir.h"

#include "image_fixture.h"

namespace {

// Drives the running image with held keys, light levels and flash faults, then checks the bus
// stores, the save bytes and the screen. Each fixture test starts one frame into the frame loop
// with an emptied trace, so the rows of an idle pass are already on screen. Expected screens are
// built by replaying the title and then each pass on a ScreenModel in the order they ran, because
// old characters outlast shorter new ones. The runner tests go through cartrun instead and judge
// its exit status, its printed screen and the save file.
class PeripheralTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        bootToFrameLoop();
        // bootToFrameLoop stops at a key sample, before that pass has printed. One frame more lets
        // its rows appear, and clearing afterwards keeps boot accesses out of every count a test
        // makes.
        gba.runFrames(1);
        gba.clearTrace();
    }

    // Holds keys for `frames` frames, then releases them and runs `after` frames.
    void press(std::uint16_t keys, int frames = 3, int after = 3) {
        gba.runFramesHolding(keys, frames);
        gba.runFrames(after);
    }

    // Key samples, save accesses, cartridge writes and the reads at address 0 in trace order, so
    // neighbours in this list have no other program access between them.
    std::vector<emu::Access> programAccesses() const { return accesses(programAccess); }

    std::vector<emu::Access> saveWrites() const {
        return accesses([](const emu::Access& a) { return a.write && emu::kSaveRange.contains(a.address); });
    }
};

struct Store {
    std::uint32_t address;
    std::uint32_t value;
};

// The save-region stores of the trace, one after another with no save access in between.
void expectSequence(const std::vector<emu::Access>& programOrder, const std::vector<Store>& expected) {
    // Reads ahead of the command, such as those of the dump, are skipped. From the first store on,
    // each step must be the next entry, so a read in between fails as a step that is no write.
    std::size_t start = 0;
    while (start < programOrder.size() && !programOrder[start].write) ++start;
    // Keeps the indexing below in bounds. It leaves this helper only, and the calling test goes
    // on.
    ASSERT_GE(programOrder.size(), start + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& a = programOrder[start + i];
        EXPECT_TRUE(a.write) << "step " << i;
        EXPECT_EQ(a.width, 8) << "step " << i;
        EXPECT_EQ(a.address, expected[i].address) << "step " << i;
        EXPECT_EQ(a.value & 0xFF, expected[i].value) << "step " << i;
    }
}

TEST_F(PeripheralTest, UpProgramsTheFirstByteWithTheExactSequence) {
    gba.setKeys(base::KEY_UP);
    gba.runFrames(3);
    // While the key is held the program stays in its release wait and has not yet printed "Flash
    // data:" over this row. A cell the message failed to draw would show as '~'.
    EXPECT_EQ(showRow(screenMapRow(gba, 9)), "Writing byte 0x19             ") << "while Up is held";
    EXPECT_EQ(gba.saveData().at(0), 0x19);
    expectSequence(accesses([](const emu::Access& a) { return emu::kSaveRange.contains(a.address); }),
                   {{0x0E005555, 0xAA}, {0x0E002AAA, 0x55}, {0x0E005555, 0xA0}, {0x0E000000, 0x19}});
    // expectSequence looks at the first command only, so the count is what catches a second one
    // issued while the key stays down.
    EXPECT_EQ(saveWrites().size(), 4u) << "one command per press";
    gba.setKeys(0);
    gba.runFrames(4);  // the release wait notices within one of its steps
    ScreenModel expected = titleModel();
    // The idle pass from before the press, replayed first because the later rows are drawn over
    // its cells.
    printPassRows(expected, std::vector<std::uint8_t>(10, 0xFF), 0x2E);
    expected.write(kWritingMessage);  // no progress: mGBA's chip is done before the first read
    printPassRows(expected, {0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x2E);
    expectScreen(gba, expected);
}

TEST_F(PeripheralTest, SelectErasesTheSectorWithTheExactSequenceAndShowsProgress) {
    // Programs the first byte beforehand, so that the erase has something to change back to 0xFF.
    press(base::KEY_UP);
    gba.clearTrace();
    gba.setKeys(base::KEY_SELECT);
    gba.runFrames(3);
    // mGBA's erase outlasts the first short wait: one re-read, printed where row 9 left off.
    ScreenModel expected = titleModel();
    printPassRows(expected, std::vector<std::uint8_t>(10, 0xFF), 0x2E);
    printPassRows(expected, {0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x2E);
    // The message fills row 9 up to column 29, so the progress wraps to row 10, column 0, and
    // replaces the 19 that the previous pass printed there.
    expected.write(kErasingMessage).write("FF");
    expectScreen(gba, expected, "while Select is held");
    expectSequence(accesses([](const emu::Access& a) { return emu::kSaveRange.contains(a.address); }),
                   {{0x0E005555, 0xAA},
                    {0x0E002AAA, 0x55},
                    {0x0E005555, 0x80},
                    {0x0E005555, 0xAA},
                    {0x0E002AAA, 0x55},
                    {0x0E000000, 0x30}});
    gba.setKeys(0);
    gba.runFrames(4);
    const auto save = gba.saveData();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(save.at(i), 0xFF) << "byte " << i;
    // Only the first ten bytes of the save are printed. They cover the progress text left on row
    // 10.
    printPassRows(expected, save, 0x2E);
    expectScreen(gba, expected, "after the erase");
}

TEST_F(PeripheralTest, ProgramTwiceAndEraseTwiceEachReissueTheirFullSequence) {
    press(base::KEY_UP);
    press(base::KEY_UP);
    press(base::KEY_SELECT);
    press(base::KEY_SELECT);
    // Four stores a program and six an erase make 20. Polls are reads and do not count, so a
    // repeat skipped because the byte already had its value would show as a smaller total.
    EXPECT_EQ(saveWrites().size(), 4u + 4u + 6u + 6u);
    EXPECT_EQ(gba.saveData().at(0), 0xFF);
}

TEST_F(PeripheralTest, ProgrammedByteSurvivesAPowerCycle) {
    press(base::KEY_UP);
    // The save outlives the reset but the screen does not, so the model below starts again from
    // the title. The 19 in its first pass can only come from the flash.
    gba.reset();
    bootToFrameLoop();
    gba.runFrames(2);
    ScreenModel expected = titleModel();
    printPassRows(expected, {0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x2E);
    expectScreen(gba, expected, "after the power cycle");
}

TEST_F(PeripheralTest, SensorRowShowsEachReadingUnfilteredWithoutErasing) {
    struct Step {
        std::optional<std::uint8_t> light;
        const char* row7;
    };
    // The order matters, as each row builds on the one before: 0x05 after FF draws a single 5 over
    // the first F and leaves 5F.
    const Step steps[] = {
        {std::nullopt, "Solar sensor = 2E"},  // no sensor: the image's first byte
        {0x00, "Solar sensor = 0E"},          // one digit: the old second digit stays
        {0xFF, "Solar sensor = FF"},         {0x05, "Solar sensor = 5F"},
        {0x5A, "Solar sensor = 5A"},         {0x00, "Solar sensor = 0A"},
    };
    for (const auto& s : steps) {
        gba.setLightSensor(s.light);
        gba.runFrames(2);
        // mapRow leaves the cells after the text never drawn, so a stray third digit would fail as
        // well.
        EXPECT_EQ(showRow(screenMapRow(gba, 7)), showRow(mapRow(s.row7)))
            << "light " << (s.light ? int(*s.light) : -1);
    }
}

TEST_F(PeripheralTest, SensorReadIsTheOnlyDataReadAtAddressZeroInsideItsWindow) {
    // Differs from 0x2E, the image's own first byte, so a read that reached the ROM instead of the
    // sensor would be noticed.
    gba.setLightSensor(0x42);
    // Rumble and flash traffic around the readings shows whether either gets inside a sensor
    // window.
    press(base::KEY_A, 2, 2);
    press(base::KEY_UP, 2, 2);
    const auto t = programAccesses();
    int windows = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].write || t[i].address < kSensor || t[i].address >= kSensor + 4) continue;
        ++windows;
        // Both neighbours must exist before they are indexed below.
        ASSERT_GE(i, 1u);
        ASSERT_LT(i + 1, t.size());
        EXPECT_EQ(t[i].address, kSensor);
        EXPECT_EQ(t[i].width, 8);
        EXPECT_EQ(t[i].value, 0x42u);
        // With the next check, this pins the reading between mode on and mode off, with no key
        // sample, save access or cartridge write inside the window.
        EXPECT_TRUE(t[i - 1].write && t[i - 1].address == kSensor && t[i - 1].value == 0x0099);
        EXPECT_TRUE(t[i + 1].write && t[i + 1].address == kSensor && t[i + 1].value == 0x0000);
    }
    const auto modeOn =
        accesses([](const emu::Access& a) { return a.write && a.address == kSensor && a.value == 0x0099; });
    EXPECT_GE(windows, 2);
    // The loop starts from reads, so a window without a reading would slip past it. Here it leaves
    // more mode writes than readings.
    EXPECT_EQ(windows, static_cast<int>(modeOn.size())) << "one reading in each window";
}

TEST_F(PeripheralTest, EveryCartridgeWriteIsOneEvenSixteenBitStoreOfAKnownValue) {
    gba.setLightSensor(0x10);
    press(base::KEY_A, 2, 1);
    press(base::KEY_UP, 2, 1);
    press(base::KEY_SELECT, 2, 1);
    const auto writes = romWrites();
    ASSERT_FALSE(writes.empty());
    for (const auto& w : writes) {
        SCOPED_TRACE(emu::describe(w));
        EXPECT_EQ(w.width, 16);
        EXPECT_EQ(w.address % 2, 0u);
        // Writes to the direction or control port fail here. Those made during boot are not
        // judged, because SetUp cleared the trace.
        const bool known = (w.address == kPortData && (w.value == 0x0008 || w.value == 0x0000)) ||
                           (w.address == kSensor && (w.value == 0x0099 || w.value == 0x0000));
        EXPECT_TRUE(known) << "port data only 0x0008/0x0000, sensor mode only 0x0099/0x0000";
    }
}

TEST_F(PeripheralTest, RumblePulsePerPassWhileAIsHeldWithFiftyThousandWaitPasses) {
    gba.addTraceRange({0x03000000, 0x03007FFF});  // the busy-wait counter lives on the stack
    // A pulse of 50,000 iterations at 37 cycles lasts about 6.6 frames, so 20 frames of holding A
    // give the two or more sampled passes required below. The ten frames after let the last pulse
    // end.
    gba.runFramesHolding(base::KEY_A, 20);
    gba.runFrames(10);
    const auto samples = keySamples();
    const auto& log = gba.rumbleLog();
    const auto portWrites = accesses([](const emu::Access& a) { return a.write && a.address == kPortData; });

    // Passes that sampled A: the key was held for the first 20 frames.
    const std::uint64_t releasedAt = samples.empty() ? 0 : samples.front().cycle + 20 * emu::kCyclesPerFrame;
    std::size_t sampledA = 0;
    // Adds one for each sample taken before the release.
    for (const auto& s : samples) sampledA += s.cycle < releasedAt;
    ASSERT_GE(sampledA, 2u);
    ASSERT_EQ(portWrites.size(), 2 * sampledA) << "each pulse: motor on, motor off";
    ASSERT_EQ(log.size(), 2 * sampledA);
    // Even entries switch the motor on and odd ones off, so two pulses can neither overlap nor
    // leave the motor running.
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].on, i % 2 == 0) << "transition " << i;
    EXPECT_FALSE(gba.rumbleOn());

    // Between motor on and motor off the wait's counter is stored 0, 1, ..., 50000.
    const auto& t = gba.trace();
    // The search has no bound of its own: it relies on the asserts above, which proved that port
    // writes exist.
    std::size_t on = 0;
    while (!(t[on].write && t[on].address == kPortData)) ++on;
    // Takes the first traced access after motor on as the counter's store of 0. If it were
    // anything else, the comparison with 0, 1, 2 and so on would fail.
    const std::uint32_t counter = t[on + 1].address;
    std::uint32_t next = 0;
    std::uint64_t offAt = 0;
    for (std::size_t i = on + 1; i < t.size(); ++i) {
        if (t[i].write && t[i].address == kPortData) {
            offAt = t[i].cycle;
            break;
        }
        if (t[i].write && t[i].address == counter) {
            EXPECT_EQ(t[i].value, next++);
        }
    }
    // The stores run from 0 to 50,000 with both ends included, which makes 50,001.
    EXPECT_EQ(next, 50001u);
    // The console's clock runs at 2^24 cycles a second, so 1,850,000 cycles come to about 110 ms.
    // The figures are printed for the reader and not checked.
    const double ms = double(offAt - t[on].cycle) * 1000.0 / (1 << 24);
    std::printf("[ figures ] rumble pulse: %llu cycles = %.1f ms, %.1f cycles a wait pass\n",
                static_cast<unsigned long long>(offAt - t[on].cycle), ms,
                double(offAt - t[on].cycle) / 50000);
}

TEST(RunnerWithTheImage, UpHeldWritesTheProgrammedByteToTheSaveFile) {
    const ScratchDir scratch("runner-save");
    const auto save = scratch / "flash.sav";
    const RunResult run =
        cartrun("--frames 16 --hold UP@6-8 --save-out " + save.string() + " " + imagePath());
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(save, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0x19);
    // The file shows what was stored. This row shows that the program also read the byte back and
    // printed it.
    EXPECT_NE(run.out.find("|19 FF FF FF FF FF FF FF FF FF |"), std::string::npos) << run.out;
}

// make run's screen reads the sensor the cartridge is built with; --light none takes it out.
TEST(RunnerWithTheImage, TheSensorIsFittedAt0x80UnlessTakenOut) {
    const ScratchDir scratch("runner-light");
    const struct {
        std::string options;
        const char* row7;
    } cases[] = {
        {"--frames 120 --png " + scratch.file("screen.png"), "|Solar sensor = 80"},  // make run's
        {"--frames 120 --light none", "|Solar sensor = 2E"},  // ROM at address 0: the first byte
        {"--frames 120 --light 0x5A", "|Solar sensor = 5A"},
    };
    // The bar at the front of each expected text ties it to the start of a printed row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult run = cartrun(c.options + " " + imagePath());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.row7), std::string::npos) << run.out;
    }
}

// A chip that never answers must not hang the demo: the poll gives up after a bound well past
// the slowest chip's worst case (program 40 ms, erase 2 s), says so on row 9, and the loop goes
// on once the key is let go.
TEST_F(PeripheralTest, FlashFaultsEndInATimeoutMessageAndTheLoopGoesOn) {
    struct Case {
        const char* what;
        emu::FlashFault fault;
        std::uint16_t key;
        const char* message;
        // Re-reads after the first read, each behind a poll wait. For the erase, 280 waits of
        // 10,000 iterations at 37 cycles take about 6.2 seconds, which clears its 5,000 ms bound.
        std::size_t rereads;
        double atLeastMs;
    };
    const Case cases[] = {
        {"no chip, program", emu::FlashFault::noChip, base::KEY_UP, "\x1b[9;0HFlash write timed out         ",
         400, 100},
        {"hung chip, program", emu::FlashFault::neverFinishes, base::KEY_UP,
         "\x1b[9;0HFlash write timed out         ", 400, 100},
        {"ignores program", emu::FlashFault::ignoresProgram, base::KEY_UP,
         "\x1b[9;0HFlash write timed out         ", 400, 100},
        {"hung chip, erase", emu::FlashFault::neverFinishes, base::KEY_SELECT,
         "\x1b[9;0HFlash erase timed out         ", 280, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh title screen, and the fault must be in place before the key goes
        // down.
        gba.reset();
        gba.setFlashFault(c.fault);
        bootToFrameLoop();
        gba.setKeys(c.key);
        // The store to the first save byte is the last step of both commands. Clearing the trace
        // right after it leaves just the poll's reads of that address to be counted.
        ASSERT_TRUE(runUntilAccess([](const emu::Access& a) { return a.write && a.address == kSaveBase; }));
        const std::uint64_t start = gba.cycles();
        gba.clearTrace();
        // Drops the six characters of the cursor placement, since mapRow would draw them as text.
        const std::string timedOut = showRow(mapRow(std::string_view(c.message).substr(6)));
        ASSERT_TRUE(gba.runFramesUntil([&] { return showRow(screenMapRow(gba, 9)) == timedOut; }, 2000));
        const double ms = double(gba.cycles() - start) * 1000.0 / (1 << 24);
        std::printf("[ figures ] %s: timed out after %llu cycles (%.0f ms)\n", c.what,
                    static_cast<unsigned long long>(gba.cycles() - start), ms);
        EXPECT_GT(ms, c.atLeastMs);
        const auto polls = accesses([](const emu::Access& a) { return !a.write && a.address == kSaveBase; });
        // Counted while the key is still held. Once it is let go, the dump reads the same address
        // again and would add to the number.
        EXPECT_EQ(polls.size(), 1 + c.rereads) << "the first read and the bounded re-reads";

        // The progress output scrolled the screen: the timeout starts it afresh.
        gba.runFrames(3);
        ScreenModel expected = titleModel();
        expected.write(c.message);
        expectScreen(gba, expected, "while the key is held");
        gba.setKeys(0);
        gba.runFrames(6);
        // Row 10: the ten bytes the last dump read, as the chip answered them.
        const auto reads =
            accesses([](const emu::Access& a) { return !a.write && emu::kSaveRange.contains(a.address); });
        // Guards the subtraction below, which would wrap around with fewer than ten reads.
        ASSERT_GE(reads.size(), 10u);
        std::vector<std::uint8_t> dumped;
        for (std::size_t i = reads.size() - 10; i < reads.size(); ++i)
            dumped.push_back(static_cast<std::uint8_t>(reads[i].value));
        // Uses the bytes as they were read, because a faulty chip's answers need not match the
        // save data.
        printPassRows(expected, dumped, 0x2E);
        expectScreen(gba, expected, "the loop went on");
        const auto samples = keySamples();
        ASSERT_GE(samples.size(), 2u);
        // Holds only when a pass fits in one frame with no poll or release wait left in it.
        EXPECT_EQ(samples.back().cycle - samples[samples.size() - 2].cycle, emu::kCyclesPerFrame)
            << "back to one pass a frame";
        gba.setFlashFault(emu::FlashFault::none);
    }
}

}  // namespace

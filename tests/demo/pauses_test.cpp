// SPDX-License-Identifier: MIT
// What the program does between its accesses: every busyWait by its count and place, the
// steps that follow one another at once, and what it prints in between, as one list of events
// per pass (image_fixture.h: events()). Cycle spacing comes from the measured iteration cost,
// never from totals that include the C library's printf.
#include "image_fixture.h"

namespace {

constexpr const char* kIdleSample = "R16 04000130=03FF";

std::string saveRead(int offset, std::uint8_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "R8 %08X=%02X", kSaveBase + offset, value);
    return text;
}

std::string store(std::uint32_t address, std::uint8_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "W8 %08X=%02X", address, value);
    return text;
}

std::string sample(std::uint16_t keys) {
    char text[32];
    std::snprintf(text, sizeof text, "R16 04000130=%04X", keys ^ 0x3FF);
    return text;
}

std::string print(int row, int column, const std::string& text) {
    return "print " + std::to_string(row) + "," + std::to_string(column) + " [" + text + "]";
}

// Rows 9, 10 and 7 of a pass after its action, then the next pass's sample.
std::vector<std::string> passRows(const std::vector<std::uint8_t>& save, std::uint8_t light) {
    std::vector<std::string> list = {print(9, 0, "Flash data:               ")};
    int column = 0;
    for (int i = 0; i < 10; ++i) {
        list.push_back(saveRead(i, save.at(i)));
        const std::string text = hexByte(save.at(i)) + " ";
        list.push_back(print(10, column, text));
        column += static_cast<int>(text.size());
    }
    const std::vector<std::string> sensor = {"W16 08000000=0099",
                                             "R8 08000000=" + hexByte(light),
                                             "wait 10",
                                             "W16 08000000=0000",
                                             print(7, 0, "Solar sensor = " + hexByte(light)),
                                             kIdleSample};
    list.insert(list.end(), sensor.begin(), sensor.end());
    return list;
}

class PauseTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        bootToFrameLoop();
        gba.runFrames(2);
        ASSERT_TRUE(runUntilAccess(isKeySample));
        // The program's accesses, the stack (busyWait's counters) and the screen map.
        gba.setTraceRanges(
            {emu::kCartridgeRomRange, emu::kSaveRange, {kKeyInput, kKeyInput + 1}, kIwramRange, kMapRange});
        gba.clearTrace();
    }

    // The events from the first key sample showing `keys` on.
    std::vector<Event> eventsFromSampleOf(std::uint16_t keys) const {
        std::vector<Event> list = events(gba.trace());
        const auto from =
            std::find_if(list.begin(), list.end(), [&](const Event& e) { return e.what == sample(keys); });
        list.erase(list.begin(), from);
        return list;
    }

    void expectEvents(const std::vector<Event>& list, const std::vector<std::string>& expected) const {
        EXPECT_EQ(eventNames(list), expected);
        expectAtOnce(list);
        expectWaitLengths(list);
    }
};

TEST_F(PauseTest, IdlePassReadsTheDumpPrintsEachByteThenReadsTheSensorAtOnceAndWaitsTen) {
    ASSERT_TRUE(runUntilAccess(isKeySample));
    const auto list = events(gba.trace());
    expectEvents(list, passRows(std::vector<std::uint8_t>(10, 0xFF), 0x2E));
    // Sensor window: the read at once after the mode write, ten iterations, then the mode off.
    const auto on =
        std::find_if(list.begin(), list.end(), [](const Event& e) { return e.what == "W16 08000000=0099"; });
    ASSERT_LT(on + 3, list.end());
    EXPECT_LT(on[1].firstCycle - on[0].firstCycle, kIterationCycles)
        << "the read must follow the mode write at once";
    const double readToOff = static_cast<double>(on[3].firstCycle - on[1].firstCycle);
    EXPECT_GT(readToOff, 10 * kIterationCycles) << "ten iterations and the few instructions around them";
    EXPECT_LT(readToOff, 11.5 * kIterationCycles);
}

TEST_F(PauseTest, KeySampleIsOneSixteenBitLoadAndKpReadOneSixteenBitStore) {
    const auto kpRead = imageSymbol("kpRead");
    ASSERT_TRUE(kpRead);
    gba.addTraceRange({*kpRead, *kpRead + 3});
    gba.setKeys(base::KEY_B | base::KEY_R);
    auto kpStore = [&](const emu::Access& a) {
        return a.write && a.address >= *kpRead && a.address < *kpRead + 4;
    };
    ASSERT_TRUE(runUntilAccess(kpStore));  // of the sample the set-up stopped after
    gba.clearTrace();
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(runUntilAccess(isKeySample));
        ASSERT_TRUE(runUntilAccess(kpStore));
    }
    const auto keyAccesses =
        accesses([&](const emu::Access& a) { return a.address >= kKeyInput && a.address < kKeyInput + 2; });
    const auto kpWrites = accesses(kpStore);
    ASSERT_EQ(keyAccesses.size(), 2u) << "one sample a pass";
    ASSERT_EQ(kpWrites.size(), 2u) << "one store of kpRead a sample";
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(keyAccesses[i].width, 16);
        EXPECT_EQ(keyAccesses[i].address, kKeyInput);
        EXPECT_FALSE(keyAccesses[i].write);
        EXPECT_EQ(kpWrites[i].width, 16);
        EXPECT_EQ(kpWrites[i].address, *kpRead);
        EXPECT_EQ(kpWrites[i].value, keyAccesses[i].value ^ 0x3FFu);
    }
}

// A press of Up or Select on a slow chip: the sequence back to back, the short wait, the
// message, the first read at once, then each re-read a poll wait after the last and printed,
// the release wait's re-samples a 10,000 wait apart, the last (the key up) one too, and the
// pass's rows. The slow chip (busy values in turn) gives a few re-reads of its own.
TEST_F(PauseTest, FlashCommandsPollAndReleaseWaitWithEveryWaitInItsPlace) {
    struct Case {
        const char* what;
        std::uint16_t key;
        std::vector<std::string> sequence;
        const char* message;
        int pollWait;
        std::uint8_t completion;
        std::uint64_t busyCycles;
        std::vector<std::uint8_t> busyValues;
    };
    const Case cases[] = {
        {"program",
         base::KEY_UP,
         {store(0x0E005555, 0xAA), store(0x0E002AAA, 0x55), store(0x0E005555, 0xA0), store(0x0E000000, 0x19)},
         "Writing byte 0x19             ",
         100,
         0x19,
         30000,
         {0x05}},
        {"erase",
         base::KEY_SELECT,
         {store(0x0E005555, 0xAA), store(0x0E002AAA, 0x55), store(0x0E005555, 0x80), store(0x0E005555, 0xAA),
          store(0x0E002AAA, 0x55), store(0x0E000000, 0x30)},
         "Erasing sector                ",
         10000,
         0xFF,
         1'000'000,
         {0x0A, 0x4A}},
    };
    constexpr int kHeldSamples = 2;  // release-wait samples with the key still down
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gba.setSlowFlash(c.busyCycles, c.busyValues);
        gba.clearTrace();
        gba.setKeys(c.key);
        for (int i = 0; i < 1 + kHeldSamples; ++i)
            ASSERT_TRUE(runUntilAccess(isKeySample, 200 * emu::kCyclesPerFrame));
        gba.setKeys(0);
        ASSERT_TRUE(runUntilAccess([](const emu::Access& a) { return !a.write && a.address == kSensor; }));
        ASSERT_TRUE(runUntilAccess(isKeySample));
        const auto list = eventsFromSampleOf(c.key);

        // The reads the chip answered busy: the first read and the re-reads before the last.
        const auto busyReads =
            static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const Event& e) {
                return e.what.starts_with("R8 0E000000") && e.what != saveRead(0, c.completion);
            }));
        ASSERT_GE(busyReads, 3u) << "the slow chip should have kept the poll busy";
        std::vector<std::string> expected = {sample(c.key)};
        expected.insert(expected.end(), c.sequence.begin(), c.sequence.end());
        expected.push_back("wait 100");
        expected.push_back(print(9, 0, c.message));
        expected.push_back(saveRead(0, c.busyValues[0]));
        int column = 0;  // the progress runs on from row 10, column 0
        for (std::size_t i = 1; i <= busyReads; ++i) {
            const std::uint8_t value = i < busyReads ? c.busyValues[i % c.busyValues.size()] : c.completion;
            expected.push_back("wait " + std::to_string(c.pollWait));
            expected.push_back(saveRead(0, value));
            expected.push_back(print(10, column, hexByte(value)));
            column += static_cast<int>(hexByte(value).size());
        }
        for (int i = 0; i < kHeldSamples; ++i) {
            expected.push_back(sample(c.key));
            expected.push_back("wait 10000");
        }
        expected.push_back(sample(0));
        expected.push_back("wait 10000");  // also after the sample that finds the key up
        const auto save = gba.saveData();
        const auto rows = passRows({save.begin(), save.begin() + 10}, 0x2E);
        expected.insert(expected.end(), rows.begin(), rows.end());
        expectEvents(list, expected);
        gba.setFlashFault(emu::FlashFault::none);
    }
}

TEST_F(PauseTest, RumblePulseIsFiftyThousandIterationsBetweenItsTwoPortWrites) {
    gba.setKeys(base::KEY_A);
    ASSERT_TRUE(runUntilAccess(isKeySample));
    gba.setKeys(0);
    ASSERT_TRUE(runUntilAccess(isKeySample, 20 * emu::kCyclesPerFrame));
    std::vector<std::string> expected = {sample(base::KEY_A), "W16 080000C4=0008", "wait 50000",
                                         "W16 080000C4=0000"};
    const auto rows = passRows(std::vector<std::uint8_t>(10, 0xFF), 0x2E);
    expected.insert(expected.end(), rows.begin(), rows.end());
    expectEvents(eventsFromSampleOf(base::KEY_A), expected);
}

}  // namespace

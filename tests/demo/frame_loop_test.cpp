// SPDX-License-Identifier: MIT
// The frame loop: the rows of every pass, the key dispatch and its priority, the release
// wait, and the exact cartridge-bus sequences of each action.
#include "image_fixture.h"

namespace {

enum class Action { none, rumble, program, erase };

const char* name(Action a) {
    switch (a) {
    case Action::none: return "none";
    case Action::rumble: return "rumble";
    case Action::program: return "program";
    case Action::erase: return "erase";
    }
    return "?";
}

// The action a store starts: the motor-on write, or the command byte of a flash sequence.
Action actionStartedBy(const emu::Access& a) {
    if (!a.write) return Action::none;
    if (a.address == kPortData && a.value == 0x0008) return Action::rumble;
    if (a.address == 0x0E005555 && a.value == 0xA0) return Action::program;
    if (a.address == 0x0E005555 && a.value == 0x80) return Action::erase;
    return Action::none;
}

class FrameLoopTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        bootToFrameLoop();
        gba.clearTrace();
    }

    // Runs one pass with `keys` held at its key sample (released right after it), up to the
    // next pass's sample; returns the actions the pass started.
    std::vector<Action> passWithKeysAtSample(std::uint16_t keys) {
        gba.setKeys(keys);
        gba.clearTrace();
        EXPECT_TRUE(runUntilAccess(isKeySample));
        gba.setKeys(0);
        const std::size_t sampleAt = gba.trace().size();
        EXPECT_TRUE(runUntilAccess(isKeySample, 400 * emu::kCyclesPerFrame));
        std::vector<Action> started;
        const auto& t = gba.trace();
        for (std::size_t i = sampleAt; i < t.size(); ++i)
            if (Action a = actionStartedBy(t[i]); a != Action::none) started.push_back(a);
        return started;
    }

    std::vector<Action> actionsInTrace() const {
        std::vector<Action> started;
        for (const auto& a : gba.trace())
            if (Action s = actionStartedBy(a); s != Action::none) started.push_back(s);
        return started;
    }
};

Action expectedAction(std::uint16_t keys) {
    if (keys & base::KEY_A) return Action::rumble;
    if (keys & base::KEY_UP) return Action::program;
    if (keys & base::KEY_SELECT) return Action::erase;
    return Action::none;
}

TEST_F(FrameLoopTest, IdleScreenShowsTitleFlashBytesAndNoSensor) {
    gba.runFrames(3);
    ScreenModel expected = titleModel();
    printPassRows(expected, std::vector<std::uint8_t>(10, 0xFF),
                  0x2E);  // no sensor: address 0 reads the image's first byte
    expectScreen(gba, expected);
    // The same, cell by cell: "Flash data:" carries 15 drawn blanks; rows 2, 6, 8, 11-19 were never drawn on.
    EXPECT_EQ(showRow(screenMapRow(gba, 9)), "Flash data:               ~~~~");
    EXPECT_EQ(showRow(screenMapRow(gba, 7)), "Solar sensor = 2E~~~~~~~~~~~~~");
    EXPECT_EQ(showRow(screenMapRow(gba, 8)), std::string(30, '~'));
}

TEST_F(FrameLoopTest, IdlePassReadsKeysThenTenFlashBytesThenTheSensor) {
    gba.runFrames(2);
    ASSERT_TRUE(runUntilAccess(isKeySample));
    gba.clearTrace();
    ASSERT_TRUE(runUntilAccess(isKeySample));
    const auto t = accesses(programAccess);
    ASSERT_EQ(t.size(), 14u) << "ten save reads, three sensor accesses, the next sample";
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(t[i].write);
        EXPECT_EQ(t[i].address, kSaveBase + i);
        EXPECT_EQ(t[i].width, 8);
    }
    EXPECT_TRUE(t[10].write && t[10].address == kSensor && t[10].width == 16 && t[10].value == 0x0099);
    EXPECT_TRUE(!t[11].write && t[11].address == kSensor && t[11].width == 8);
    EXPECT_TRUE(t[12].write && t[12].address == kSensor && t[12].width == 16 && t[12].value == 0x0000);
    EXPECT_TRUE(isKeySample(t[13]));
}

TEST_F(FrameLoopTest, EveryKeyMaskRunsTheActionOfItsHighestPriorityKey) {
    for (std::uint16_t keys = 0; keys < 0x400; ++keys) {
        const Action expected = expectedAction(keys);
        const auto started = passWithKeysAtSample(keys);
        const std::vector<Action> want =
            expected == Action::none ? std::vector<Action>{} : std::vector<Action>{expected};
        ASSERT_EQ(started, want) << "keys 0x" << std::hex << keys << ": expected " << name(expected);
    }
}

TEST_F(FrameLoopTest, HeldKeysOverSeveralPasses) {
    struct Case {
        const char* what;
        std::uint16_t keys;
        std::vector<Action> firstPasses;  // while held for 6 frames
    };
    const Case cases[] = {
        // A: a pulse on every pass; each pass is a pulse (~7 frames) plus the rows, so the
        // count is the passes that sampled A.
        {"A and Up", base::KEY_A | base::KEY_UP, {}},
        {"Up alone, held", base::KEY_UP, {Action::program}},
        {"Select alone, held", base::KEY_SELECT, {Action::erase}},
        {"Up and Select", base::KEY_UP | base::KEY_SELECT, {Action::program}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gba.clearTrace();
        gba.runFramesHolding(c.keys, 6);
        std::vector<Action> started = actionsInTrace();
        if (c.keys & base::KEY_A) {
            const auto samplesWithA = keySamples().size();
            EXPECT_EQ(started.size(), samplesWithA) << "one pulse per pass that sampled A";
            for (Action a : started) EXPECT_EQ(a, Action::rumble);
        } else {
            EXPECT_EQ(started, c.firstPasses) << "one command per press, however long held";
        }
        gba.runFrames(12);  // released: the loop goes on with no further action
        EXPECT_EQ(actionsInTrace().size(), started.size());
        EXPECT_FALSE(gba.rumbleOn());
    }
}

TEST_F(FrameLoopTest, SelectStillHeldAfterUpIsLetGoErasesOnTheNextPass) {
    gba.setKeys(base::KEY_UP | base::KEY_SELECT);
    gba.runFrames(4);
    EXPECT_EQ(actionsInTrace(), std::vector<Action>{Action::program})
        << "the release wait waits for Up alone";
    gba.setKeys(base::KEY_SELECT);
    gba.runFrames(4);
    EXPECT_EQ(actionsInTrace(), (std::vector<Action>{Action::program, Action::erase}));
    gba.setKeys(0);
    gba.runFrames(4);
    EXPECT_EQ(actionsInTrace().size(), 2u);
}

TEST_F(FrameLoopTest, ReleaseWaitResamplesAtLeastOnceEvenWhenTheKeyIsAlreadyUp) {
    // Up at one sample only: the release wait still re-samples once, after which the pass ends.
    gba.setKeys(base::KEY_UP);
    ASSERT_TRUE(runUntilAccess(isKeySample));
    gba.setKeys(0);
    gba.clearTrace();
    ASSERT_TRUE(runUntilAccess([](const emu::Access& a) {
        return !a.write && a.address == kSaveBase + 9;  // the pass's dump has begun
    }));
    EXPECT_EQ(keySamples().size(), 1u) << "exactly one re-sample before the status rows";
}

}  // namespace

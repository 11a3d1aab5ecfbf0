// SPDX-License-Identifier: MIT
// The screen as BG0 map entries, every cell of every row: drawn blanks against cells never
// drawn, the order of the title's messages in video memory, one-digit values, and the
// progress output of a slow chip wrapping and scrolling the whole screen.
#include "image_fixture.h"

namespace {

std::vector<std::uint8_t> saveStarting(const std::vector<std::uint8_t>& first) {
    std::vector<std::uint8_t> save(64 * 1024, 0xFF);
    std::copy(first.begin(), first.end(), save.begin());
    return save;
}

TEST_F(ImageTest, TitleAndLegendReachVideoMemoryInTheirOrder) {
    gba.setTraceRanges({kMapRange, {kPortControl, kPortControl + 1}});
    gba.setTracing(true);
    ASSERT_TRUE(runUntilAccess([](const emu::Access& a) { return a.write && a.address == kPortControl; }));
    std::vector<Event> prints = events(gba.trace());
    std::erase_if(prints, [](const Event& e) { return !isPrint(e); });
    EXPECT_EQ(eventNames(prints),
              (std::vector<std::string>{"print 0,8 [Tessoravilkin]", "print 1,1 [Korvantide Demo v1.0]",
                                        "print 3,0 [A = Rumble]", "print 4,0 [Up = Write 0x19 to Save flash]",
                                        "print 5,0 [Sel = Sector erase Save flash]"}));
}

// Bytes below 0x10 print as one digit, each followed by one blank: the row is as long as
// the digits make it, the cells past it never drawn.
TEST(ScreenDump, BytesBelowSixteenPrintAsOneDigit) {
    const std::vector<std::uint8_t> first = {0x00, 0x01, 0x0A, 0x0F, 0x10, 0x19, 0xA5, 0xFF, 0x05, 0x50};
    emu::Emulator gba;
    ASSERT_TRUE(gba.load(imagePath(), saveStarting(first))) << gba.error();
    gba.runFrames(3);
    ScreenModel expected = titleModel();
    printPassRows(expected, first, 0x2E);
    expectScreen(gba, expected);
    EXPECT_EQ(showRow(screenMapRow(gba, 10)), "0 1 A F 10 19 A5 FF 5 50 ~~~~~");
}

// A slow chip that finishes: the first read shows nothing, every re-read prints its value with
// no separator from row 10 column 0 on, wrapping after column 29 and scrolling the whole screen
// past row 19; the last value printed is the completion value, and the loop then rewrites its
// rows on the scrolled screen. Busy times of twice the slowest chips' worst case (byte program
// 40 ms, sector erase 2 s) must finish, not time out.
TEST(ScreenProgress, SlowChipRunsItsValuesTogetherWrapsAndScrolls) {
    struct Case {
        const char* what;
        std::uint16_t key;
        std::uint8_t before;  // save byte 0 at power-on
        const char* message;
        std::uint8_t completion;
        double busyMs;
        std::vector<std::uint8_t> busyValues;
        bool scrolls;
    };
    const Case cases[] = {
        {"program, one digit, wraps into row 11",
         base::KEY_UP,
         0xFF,
         kWritingMessage,
         0x19,
         12.0,
         {0x05},
         false},
        {"program, twice the slowest chip", base::KEY_UP, 0xFF, kWritingMessage, 0x19, 80.0, {0x5F}, true},
        {"erase, toggling, twice the slowest chip",
         base::KEY_SELECT,
         0x19,
         kErasingMessage,
         0xFF,
         4000.0,
         {0x4A, 0x0A},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::Emulator gba;
        ASSERT_TRUE(gba.load(imagePath(), saveStarting({c.before}))) << gba.error();
        gba.runFrames(3);
        const auto saveBefore = gba.saveData();
        gba.setSlowFlash(static_cast<std::uint64_t>(c.busyMs * (1 << 24) / 1000), c.busyValues);
        gba.setTraceRanges({{kSaveBase, kSaveBase}, {kKeyInput, kKeyInput + 1}});
        gba.setTracing(true);
        gba.setKeys(c.key);
        // The pass's own sample, then the release wait's first: the poll is over, the key held.
        ASSERT_TRUE(gba.runUntilAccess(isKeySample, emu::kCyclesPerFrame));
        ASSERT_TRUE(gba.runUntilAccess(isKeySample, 2000 * emu::kCyclesPerFrame)) << "the poll never ended";

        std::vector<std::uint32_t> reads;  // of save byte 0 after the command
        bool commanded = false;
        for (const auto& a : gba.trace()) {
            if (a.address != kSaveBase) continue;
            if (a.write)
                commanded = true;
            else if (commanded)
                reads.push_back(a.value);
        }
        ASSERT_GE(reads.size(), 2u);
        std::string progress;
        for (std::size_t i = 1; i < reads.size(); ++i) {
            const std::uint32_t want =
                i + 1 < reads.size() ? c.busyValues[i % c.busyValues.size()] : c.completion;
            ASSERT_EQ(reads[i], want) << "re-read " << i << " of " << reads.size() - 1;
            progress += hexByte(reads[i]);
        }
        std::printf("[ figures ] %s: %zu re-reads, %zu characters of progress\n", c.what, reads.size() - 1,
                    progress.size());
        EXPECT_EQ(reads[0], c.busyValues[0]) << "the first read comes while the chip is busy";
        EXPECT_EQ(progress.size() > 10 * 30, c.scrolls)
            << "the case is meant to " << (c.scrolls ? "" : "not ") << "scroll";

        ScreenModel expected = titleModel();
        printPassRows(expected, saveBefore, 0x2E);
        expected.write(c.message).write(progress);
        expectScreen(gba, expected, "at the release wait");

        gba.setKeys(0);
        gba.runFrames(6);  // the release wait's next sample and wait, then a pass or two
        const auto save = gba.saveData();
        EXPECT_EQ(save.at(0), c.completion);
        printPassRows(expected, save, 0x2E);
        expectScreen(gba, expected, "after the pass");
    }
}

}  // namespace

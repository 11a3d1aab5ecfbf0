// SPDX-License-Identifier: MIT
// printf and iprintf reach the console as the program's screen needs: each call's whole text in
// one console write, and in video memory by the time the call returns.
#include <array>
#include <string>
#include <vector>

#include "image_fixture.h"

namespace {

// One printf or iprintf call of the image, seen from outside.
struct OutputCall {
    int writes = 0;                   // console writes made during the call
    std::vector<std::string> before;  // the screen as the call began
    std::vector<std::string> rows;    // and as it returned
};

class ConsoleOutputTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        const auto print = imageSymbol("printf"), iprint = imageSymbol("iprintf");
        const auto write = imageSymbol("consoleWrite"), wait = imageSymbol("VBlankIntrWait");
        ASSERT_TRUE(print && iprint && write && wait)
            << "printf, iprintf, consoleWrite or VBlankIntrWait missing";
        printEntries = {*print, *iprint};
        consoleWrite = *write;
        frameWait = *wait;
    }

    // Runs until `enough` calls have returned or the frame wait is reached. A call returns when
    // the CPU is back in ROM: the output path runs from IWRAM, its callers from ROM, and an
    // interrupt on the way goes through the BIOS and IWRAM only.
    std::vector<OutputCall> recordCalls(std::size_t enough, bool stopAtFrameWait) {
        std::vector<OutputCall> calls;
        bool inCall = false;
        int writes = 0;
        std::vector<std::string> before;
        gba.runUntil(
            [&] {
                const std::uint32_t pc = gba.pc();
                if (pc == printEntries[0] || pc == printEntries[1]) {
                    inCall = true;
                    writes = 0;
                    before = emu::screenText(gba);
                } else if (inCall && pc == consoleWrite) {
                    ++writes;
                } else if (inCall && emu::kCartridgeRomRange.contains(pc)) {
                    inCall = false;
                    calls.push_back({writes, before, emu::screenText(gba)});
                }
                return calls.size() == enough || (stopAtFrameWait && pc == frameWait);
            },
            40 * emu::kCyclesPerFrame);
        return calls;
    }

    std::array<std::uint32_t, 2> printEntries{};
    std::uint32_t consoleWrite = 0;
    std::uint32_t frameWait = 0;
};

// The first pass after the title: row 9, the ten erased flash bytes on row 10, the sensor on row
// 7, thirteen calls; after each, the rows show exactly what has been printed so far.
TEST_F(ConsoleOutputTest, EachCallOfAPassIsOneWriteAndOnScreenWhenItReturns) {
    gba.setLightSensor(0x5A);
    bootToFrameLoop();
    const auto calls = recordCalls(100, true);
    ASSERT_EQ(calls.size(), 13u) << "a pass prints row 9, a cursor placement, ten bytes and row 7";
    for (std::size_t k = 1; k <= calls.size(); ++k) {
        const OutputCall& call = calls[k - 1];
        std::string bytes;
        for (std::size_t i = 3; i <= k && i <= 12; ++i) bytes += "FF ";
        EXPECT_EQ(call.writes, 1) << "call " << k;
        EXPECT_EQ(call.rows.at(9), screenRow("Flash data:")) << "after call " << k;
        EXPECT_EQ(call.rows.at(10), screenRow(bytes)) << "after call " << k;
        EXPECT_EQ(call.rows.at(7), screenRow(k == 13 ? "Solar sensor = 5A" : "")) << "after call " << k;
    }
}

// A chip that never finishes: the program poll prints every re-read with "%X", each of them
// one write, its digits on screen at its return.
TEST_F(ConsoleOutputTest, EveryPollReReadIsOneWrite) {
    gba.setFlashFault(emu::FlashFault::neverFinishes);
    bootToFrameLoop();
    gba.setKeys(base::KEY_UP);
    ASSERT_TRUE(runUntilAccess([](const emu::Access& a) { return a.write && a.address == kSaveBase; }));
    const auto calls = recordCalls(1 + 40, false);  // "Writing byte 0x19", then the re-reads
    ASSERT_EQ(calls.size(), 41u);
    for (std::size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].writes, 1) << "call " << k;
        EXPECT_NE(calls[k].rows, calls[k].before) << "call " << k << " left the screen as it was";
    }
}

// ---------------------------------------------------------------- the image's printf on its own
// printf called from outside right after a key sample, as a caller in the image would (format in
// r0, three arguments in r1-r3, lr at a return trap), every register put back after: row 12,
// cleared to its end, must show what the C library formats. Hex fields the platform formats
// itself and the conversions it leaves to the library's formatter, mixed.
class PrintfCallTest : public ImageTest {
protected:
    static constexpr std::uint32_t kFormatAddress = 0x02000000;  // EWRAM: unused after start-up
    static constexpr std::uint32_t kReturnTrap = 0x0203FFF0;     // a Thumb `b .`

    bool callPrintf(const std::string& format, const std::array<std::uint32_t, 3>& arguments) {
        EXPECT_TRUE(runUntilAccess(isKeySample));
        for (std::size_t i = 0; i <= format.size(); ++i)
            gba.poke8(kFormatAddress + static_cast<std::uint32_t>(i),
                      static_cast<std::uint8_t>(format.c_str()[i]));
        gba.poke16(kReturnTrap, 0xE7FE);
        std::array<std::uint32_t, 16> saved;
        for (int i = 0; i < 16; ++i) saved[static_cast<std::size_t>(i)] = gba.reg(i);
        const std::uint32_t status = gba.cpsr(), resumeAt = gba.pc();
        const bool resumeThumb = gba.thumb();
        gba.setReg(0, kFormatAddress);
        for (int i = 0; i < 3; ++i) gba.setReg(i + 1, arguments[static_cast<std::size_t>(i)]);
        gba.setReg(14, kReturnTrap | 1);
        gba.jump(printf_, false);
        const bool returned = gba.runUntil([&] { return gba.pc() == kReturnTrap; }, emu::kCyclesPerFrame);
        for (int i = 0; i < 16; ++i) gba.setReg(i, saved[static_cast<std::size_t>(i)]);
        gba.setCpsr(status);
        gba.jump(resumeAt, resumeThumb);
        return returned;
    }

    std::uint32_t printf_ = 0;
};

TEST_F(PrintfCallTest, HexFieldsAndOtherConversionsPrintAsTheLibraryFormatsThem) {
    const auto entry = imageSymbol("printf");
    ASSERT_TRUE(entry) << "no printf in the ELF file";
    printf_ = *entry;
    bootToFrameLoop();
    const struct {
        const char* format;
        std::array<std::uint32_t, 3> arguments;
    } cases[] = {
        {"%X %x %X", {0, 0xF, 0x10}},
        {"%02X %02x %02X", {0x0, 0xA, 0xFF}},
        {"%08X|%8x", {0xFFFFFFFF, 0xABCDEF, 0}},
        {"%0X %1X %3X", {0, 0x1F, 0xA}},
        {"%010x|%X%%%2x", {0x123, 0xFF, 0x5}},
        {"%12X", {0x80000000, 0, 0}},
        {"100%% %X%%", {0x2E, 0, 0}},
        {"[%-4X|%d]", {0xAB, 42, 0}},
        {"%X %u %X", {0x19, 7, 0xE}},
        {"%#x %.3X %4d", {0x1F, 0x2, 12345}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(callPrintf(std::string("\x1b[12;0H") + c.format + "\x1b[K", c.arguments)) << c.format;
        char expected[64];
        std::snprintf(expected, sizeof expected, c.format, c.arguments[0], c.arguments[1], c.arguments[2]);
        EXPECT_EQ(row(12), screenRow(expected)) << c.format;
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The built Korvantide image in mGBA, ready for a test: loaded, with helpers to find accesses
// in the bus trace and to run until one appears. The helpers' bodies are in image_fixture.cpp.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/emulator.h"
#include "emu/screen.h"

std::string imagePath();
// The image file's bytes.
std::vector<std::uint8_t> imageBytes();
// A symbol's address from the image's ELF file (build/korvantide.elf beside the .gba).
std::optional<std::uint32_t> imageSymbol(const std::string& name);

// Addresses the tests watch besides the cartridge and save ranges.
inline constexpr std::uint32_t kKeyInput = 0x04000130;
inline constexpr std::uint32_t kPortData = 0x080000C4;
inline constexpr std::uint32_t kPortDirection = 0x080000C6;
inline constexpr std::uint32_t kPortControl = 0x080000C8;
inline constexpr std::uint32_t kSensor = 0x08000000;
inline constexpr std::uint32_t kSaveBase = 0x0E000000;

inline bool isKeySample(const emu::Access& a) { return !a.write && a.address == kKeyInput; }

// What the program itself addresses: save memory, cartridge writes, and reads at ROM address
// 0 (the rest of the ROM range is read only for code constants and text).
bool programAccess(const emu::Access& a);

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gba.load(imagePath())) << gba.error(); }

    // Trace the cartridge bus, the save region and the key register from now on.
    void traceBusAndKeys() {
        gba.setTraceRanges({emu::kCartridgeRomRange, emu::kSaveRange, {kKeyInput, kKeyInput + 1}});
        gba.setTracing(true);
    }

    // Runs until a newly traced access matches; a default cap of 40 frames.
    bool runUntilAccess(const std::function<bool(const emu::Access&)>& match,
                        std::uint64_t maxCycles = 40 * emu::kCyclesPerFrame) {
        return gba.runUntilAccess(match, maxCycles).has_value();
    }

    template <typename Match>
    std::vector<emu::Access> accesses(Match match) const {
        std::vector<emu::Access> out;
        for (const auto& a : gba.trace())
            if (match(a)) out.push_back(a);
        return out;
    }

    // Runs the set-up to the first key sample of the frame loop, tracing bus and keys.
    void bootToFrameLoop() {
        traceBusAndKeys();
        ASSERT_TRUE(runUntilAccess(isKeySample)) << "no key sample: the frame loop never started";
    }

    std::vector<emu::Access> romWrites() const {
        return accesses(
            [](const emu::Access& a) { return a.write && emu::kCartridgeRomRange.contains(a.address); });
    }

    std::vector<emu::Access> keySamples() const { return accesses(isKeySample); }

    std::string row(int r) const { return emu::screenText(gba).at(r); }

    emu::Emulator gba;
};

// A row as the screen shows it: text from column `column`, blanks around, 30 columns in all.
std::string screenRow(const std::string& text, int column = 0);
// Row 10 as the program prints the first ten save bytes.
std::string dumpRow(const std::vector<std::uint8_t>& save);

// ---------------------------------------------------------------- screen rows as map entries
// A row as BG0 map entries: the console draws code c as 0xF000 + c (palette bank 15), and a
// cell nothing ever drew on keeps the cleared value 0x0020. So a drawn blank differs from a
// never-drawn cell, and every padding blank a message carries can be checked.
using MapRow = std::array<std::uint16_t, emu::kScreenColumns>;
inline constexpr std::uint16_t kNeverDrawn = 0x0020;

inline std::uint16_t drawnEntry(char code) {
    return static_cast<std::uint16_t>(0xF000 | static_cast<unsigned char>(code));
}

// A row nothing drew on but `text` from `column` (its blanks are drawn blanks).
MapRow mapRow(std::string_view text = "", int column = 0);
// For messages: drawn codes as themselves, never-drawn cells as '~', any other entry as {XXXX}.
std::string showRow(const MapRow& row);
MapRow screenMapRow(const emu::Emulator& gba, int row);

// The console as the screen's users see it (cursor placement, wrap after column 29, scroll past
// row 19 with a never-drawn row coming in), to say what a run of output must leave on screen.
class ScreenModel {
public:
    ScreenModel() : rows_(emu::kScreenRows, mapRow()) {}

    // Text with "\x1b[ROW;COLUMNH" placements, as the program prints it.
    ScreenModel& write(std::string_view text);

    const std::vector<MapRow>& rows() const { return rows_; }

private:
    void nextRow();

    std::vector<MapRow> rows_;
    int row_ = 0, column_ = 0;
};

// Every row of the screen as map entries against the model; one failure per row that differs.
void expectScreen(const emu::Emulator& gba, const ScreenModel& expected, const std::string& when = "");

// The program's messages, as it prints them.
inline constexpr const char* kTitleMessages[] = {
    "\x1b[0;8HTessoravilkin",
    "\x1b[1;1HKorvantide Demo v1.0",
    "\x1b[3;0HA = Rumble",
    "\x1b[4;0HUp = Write 0x19 to Save flash",
    "\x1b[5;0HSel = Sector erase Save flash",
};
inline constexpr const char* kFlashDataMessage = "\x1b[9;0HFlash data:               ";
inline constexpr const char* kWritingMessage = "\x1b[9;0HWriting byte 0x19             ";
inline constexpr const char* kErasingMessage = "\x1b[9;0HErasing sector                ";

std::string hexByte(std::uint32_t value);
// What one pass prints after its action: row 9, the ten bytes on row 10, then row 7.
ScreenModel& printPassRows(ScreenModel& screen, const std::vector<std::uint8_t>& firstTen,
                           std::uint8_t light);
ScreenModel titleModel();

// ---------------------------------------------------------------- busyWait in the trace
// busyWait's volatile counter shows in a trace of IWRAM (the stack) as a store of 0 and then
// stores of 1, 2, ..., N at one address. A run with any program access or screen write inside
// it is not a wait (the dump's volatile index counts the same way, around its reads).
struct CountedWait {
    std::uint32_t count;
    std::size_t firstIndex, lastIndex;  // the stores of 0 and of N, in the trace
    std::uint64_t firstCycle, lastCycle;
};

inline constexpr emu::AddressRange kIwramRange{0x03000000, 0x03007FFF};
inline constexpr emu::AddressRange kMapRange{0x06002000, 0x060027FF};
// busyWait's cost an iteration as measured in mGBA: Thumb code in ROM at the power-on wait
// states, 37 cycles (the bench's 37.03, the rumble pulse over 50,000, has the pulse's
// interrupts in it). The program's own code decides it, not the C library.
inline constexpr double kIterationCycles = 37.0;

// Shorter runs are the C library's locals, not waits (the program's shortest wait counts 10).
inline constexpr std::uint32_t kShortestCountedWait = 5;

std::vector<CountedWait> countedWaits(const std::vector<emu::Access>& trace);

// ---------------------------------------------------------------- a pass as a list of events
// The trace boiled down to what the program does, in order: its accesses ("W8 0E005555=AA",
// "R16 04000130=03FF"), its waits ("wait 100") and its prints ("print 9,0 [Flash data: ...]",
// the row and column of the first character drawn, then every character drawn).
struct Event {
    std::string what;
    std::uint64_t firstCycle, lastCycle;
    std::size_t firstIndex, lastIndex;
};

std::string describeAccess(const emu::Access& a);
std::vector<Event> events(const std::vector<emu::Access>& trace);

inline bool isWait(const Event& e) { return e.what.starts_with("wait"); }
inline bool isPrint(const Event& e) { return e.what.starts_with("print"); }
inline bool isWrite(const Event& e) { return e.what.starts_with("W"); }

// Steps the program takes "at once", with no wait between: a wait and the access before or
// after it, the stores of one command sequence, the sensor's mode write and its read. A few
// instructions of plain code; a wait of even two iterations more would not fit.
inline constexpr std::uint64_t kAtOnceCycles = static_cast<std::uint64_t>(2 * kIterationCycles);

void expectAtOnce(const std::vector<Event>& list);
// A wait's counter runs N iterations of kIterationCycles (interrupts on top, about 300 cycles
// each; a frame holds at most one every 280,896 cycles).
void expectWaitLengths(const std::vector<Event>& list);
std::vector<std::string> eventNames(const std::vector<Event>& list);

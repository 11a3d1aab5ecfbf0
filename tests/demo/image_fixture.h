// SPDX-License-Identifier: MIT
// The built Korvantide image in mGBA, ready for a test: loaded, with helpers to find accesses
// in the bus trace and to run until one appears.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/elf_file.h"
#include "emu/emulator.h"
#include "emu/screen.h"

inline std::string imagePath() {
    const char* path = std::getenv("KORVANTIDE_IMAGE");
    return path ? path : "build/korvantide.gba";
}

// The image file's bytes.
inline std::vector<std::uint8_t> imageBytes() {
    std::ifstream in(imagePath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A symbol's address from the image's ELF file (build/korvantide.elf beside the .gba).
inline std::optional<std::uint32_t> imageSymbol(const std::string& name) {
    static const base::ElfFile elf = [] {
        std::string path = imagePath();
        if (path.ends_with(".gba")) path.replace(path.size() - 4, 4, ".elf");
        base::ElfFile file;
        file.load(path);
        return file;
    }();
    const auto symbol = elf.symbol(name);
    return symbol ? std::optional<std::uint32_t>(symbol->address) : std::nullopt;
}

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
inline bool programAccess(const emu::Access& a) {
    return emu::kSaveRange.contains(a.address) || a.address == kKeyInput ||
           (emu::kCartridgeRomRange.contains(a.address) && (a.write || a.address < kSensor + 4));
}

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
inline std::string screenRow(const std::string& text, int column = 0) {
    std::string r(emu::kScreenColumns, ' ');
    r.replace(column, text.size(), text);
    return r.substr(0, emu::kScreenColumns);
}

// Row 10 as the program prints the first ten save bytes.
inline std::string dumpRow(const std::vector<std::uint8_t>& save) {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%X ", save.at(i));
        text += byte;
    }
    return screenRow(text);
}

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
inline MapRow mapRow(std::string_view text = "", int column = 0) {
    MapRow row;
    row.fill(kNeverDrawn);
    for (std::size_t i = 0; i < text.size() && column + i < row.size(); ++i)
        row[column + i] = drawnEntry(text[i]);
    return row;
}

// For messages: drawn codes as themselves, never-drawn cells as '~', any other entry as {XXXX}.
inline std::string showRow(const MapRow& row) {
    std::string text;
    for (std::uint16_t entry : row) {
        const unsigned code = entry & 0xFF;
        if (entry == kNeverDrawn)
            text += '~';
        else if ((entry & 0xFF00) == 0xF000 && code >= 0x20 && code < 0x7F && code != '~' && code != '{')
            text += static_cast<char>(code);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "{%04X}", entry);
            text += hex;
        }
    }
    return text;
}

inline MapRow screenMapRow(const emu::Emulator& gba, int row) {
    MapRow entries;
    for (int column = 0; column < emu::kScreenColumns; ++column)
        entries[column] = emu::bg0MapEntry(gba, row, column);
    return entries;
}

// The console as the screen's users see it (cursor placement, wrap after column 29, scroll past
// row 19 with a never-drawn row coming in), to say what a run of output must leave on screen.
class ScreenModel {
public:
    ScreenModel() : rows_(emu::kScreenRows, mapRow()) {}

    // Text with "\x1b[ROW;COLUMNH" placements, as the program prints it.
    ScreenModel& write(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\x1b') {
                int row = 0, column = 0, used = 0;
                std::sscanf(std::string(text.substr(i)).c_str(), "\x1b[%d;%dH%n", &row, &column, &used);
                row_ = row;
                column_ = column;
                i += static_cast<std::size_t>(used) - 1;
                continue;
            }
            if (column_ >= emu::kScreenColumns) nextRow();
            rows_[row_][column_++] = drawnEntry(text[i]);
        }
        return *this;
    }

    const std::vector<MapRow>& rows() const { return rows_; }

private:
    void nextRow() {
        column_ = 0;
        if (row_ + 1 < emu::kScreenRows) {
            ++row_;
            return;
        }
        rows_.erase(rows_.begin());
        rows_.push_back(mapRow());
    }

    std::vector<MapRow> rows_;
    int row_ = 0, column_ = 0;
};

// Every row of the screen as map entries against the model; one failure per row that differs.
inline void expectScreen(const emu::Emulator& gba, const ScreenModel& expected,
                         const std::string& when = "") {
    for (int r = 0; r < emu::kScreenRows; ++r)
        EXPECT_EQ(showRow(screenMapRow(gba, r)), showRow(expected.rows()[r])) << "row " << r << " " << when;
}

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

inline std::string hexByte(std::uint32_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%X", value & 0xFF);
    return text;
}

// What one pass prints after its action: row 9, the ten bytes on row 10, then row 7.
inline ScreenModel& printPassRows(ScreenModel& screen, const std::vector<std::uint8_t>& firstTen,
                                  std::uint8_t light) {
    screen.write(kFlashDataMessage).write("\x1b[10;0H");
    for (int i = 0; i < 10; ++i) screen.write(hexByte(firstTen.at(i)) + " ");
    return screen.write("\x1b[7;0HSolar sensor = " + hexByte(light));
}

inline ScreenModel titleModel() {
    ScreenModel screen;
    for (const char* message : kTitleMessages) screen.write(message);
    return screen;
}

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

inline std::vector<CountedWait> countedWaits(const std::vector<emu::Access>& trace) {
    struct Run {
        std::uint32_t next;
        std::size_t first, last;
    };
    std::map<std::uint32_t, Run> open;
    std::vector<Run> runs;
    std::vector<std::size_t> events;  // program accesses and screen writes
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const emu::Access& a = trace[i];
        if (programAccess(a) || (a.write && kMapRange.contains(a.address))) events.push_back(i);
        if (!a.write || a.width != 32 || !kIwramRange.contains(a.address)) continue;
        auto it = open.find(a.address);
        if (it != open.end() && a.value == it->second.next) {
            ++it->second.next;
            it->second.last = i;
            continue;
        }
        if (it != open.end()) {
            runs.push_back(it->second);
            open.erase(it);
        }
        if (a.value == 0) open[a.address] = {1, i, i};
    }
    for (const auto& entry : open) runs.push_back(entry.second);
    std::vector<CountedWait> waits;
    for (const Run& run : runs) {
        const auto event = std::upper_bound(events.begin(), events.end(), run.first);
        if (run.next - 1 < kShortestCountedWait || (event != events.end() && *event < run.last)) continue;
        waits.push_back({run.next - 1, run.first, run.last, trace[run.first].cycle, trace[run.last].cycle});
    }
    std::sort(waits.begin(), waits.end(),
              [](const CountedWait& x, const CountedWait& y) { return x.firstIndex < y.firstIndex; });
    return waits;
}

// ---------------------------------------------------------------- a pass as a list of events
// The trace boiled down to what the program does, in order: its accesses ("W8 0E005555=AA",
// "R16 04000130=03FF"), its waits ("wait 100") and its prints ("print 9,0 [Flash data: ...]",
// the row and column of the first character drawn, then every character drawn).
struct Event {
    std::string what;
    std::uint64_t firstCycle, lastCycle;
    std::size_t firstIndex, lastIndex;
};

inline std::string describeAccess(const emu::Access& a) {
    char text[40];
    std::snprintf(text, sizeof text, "%c%u %08X=%0*X", a.write ? 'W' : 'R', unsigned{a.width}, a.address,
                  a.width / 4, a.value);
    return text;
}

inline std::vector<Event> events(const std::vector<emu::Access>& trace) {
    const auto waits = countedWaits(trace);
    std::vector<Event> out;
    auto wait = waits.begin();
    bool printing = false;
    std::uint32_t lastEntry = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const emu::Access& a = trace[i];
        while (wait != waits.end() && wait->firstIndex < i) ++wait;
        if (wait != waits.end() && i == wait->firstIndex) {
            out.push_back({"wait " + std::to_string(wait->count), wait->firstCycle, wait->lastCycle, i,
                           wait->lastIndex});
            i = wait->lastIndex;
            ++wait;
            printing = false;
        } else if (programAccess(a)) {
            out.push_back({describeAccess(a), a.cycle, a.cycle, i, i});
            printing = false;
        } else if (a.write && kMapRange.contains(a.address) && (a.value & 0xF000) == 0xF000) {
            // One print runs on from cell to cell (wrapping after column 29); a jump starts another.
            const std::uint32_t entry = (a.address - kMapRange.first) / 2;
            const bool follows = entry == lastEntry + 1 || (lastEntry % 32 == 29 && entry == lastEntry + 3);
            if (!printing || !follows) {
                out.push_back(
                    {"print " + std::to_string(entry / 32) + "," + std::to_string(entry % 32) + " [", a.cycle,
                     a.cycle, i, i});
                printing = true;
            }
            lastEntry = entry;
            out.back().what += static_cast<char>(a.value & 0xFF);
            out.back().lastCycle = a.cycle;
            out.back().lastIndex = i;
        }
    }
    for (Event& e : out)
        if (e.what.starts_with("print")) e.what += "]";
    return out;
}

inline bool isWait(const Event& e) { return e.what.starts_with("wait"); }
inline bool isPrint(const Event& e) { return e.what.starts_with("print"); }
inline bool isWrite(const Event& e) { return e.what.starts_with("W"); }

// Steps the program takes "at once", with no wait between: a wait and the access before or
// after it, the stores of one command sequence, the sensor's mode write and its read. A few
// instructions of plain code; a wait of even two iterations more would not fit.
inline constexpr std::uint64_t kAtOnceCycles = static_cast<std::uint64_t>(2 * kIterationCycles);

inline void expectAtOnce(const std::vector<Event>& list) {
    for (std::size_t i = 1; i < list.size(); ++i) {
        const Event& a = list[i - 1];
        const Event& b = list[i];
        const bool sensorRead = a.what == "W16 08000000=0099" && b.what.starts_with("R8 08000000");
        if (!(isWait(a) || isWait(b) || (isWrite(a) && isWrite(b)) || sensorRead) || isPrint(a) || isPrint(b))
            continue;
        EXPECT_LT(b.firstCycle - a.lastCycle, kAtOnceCycles) << a.what << " -> " << b.what;
    }
}

// A wait's counter runs N iterations of kIterationCycles (interrupts on top, about 300 cycles
// each; a frame holds at most one every 280,896 cycles).
inline void expectWaitLengths(const std::vector<Event>& list) {
    for (const Event& e : list) {
        if (!isWait(e)) continue;
        const double count = std::stod(e.what.substr(5));
        const double cycles = static_cast<double>(e.lastCycle - e.firstCycle);
        const double interrupts = std::ceil(cycles / emu::kCyclesPerFrame);
        EXPECT_GE(cycles, count * kIterationCycles - kIterationCycles) << e.what;
        EXPECT_LE(cycles, count * kIterationCycles + kIterationCycles + 300 * interrupts) << e.what;
    }
}

inline std::vector<std::string> eventNames(const std::vector<Event>& list) {
    std::vector<std::string> names;
    for (const Event& e : list) names.push_back(e.what);
    return names;
}

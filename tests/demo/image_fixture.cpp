// SPDX-License-Identifier: MIT
#include "image_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "base/elf_file.h"

// Turns raw emulator state into text and lists that a test can compare whole. Screen cells become
// map-entry rows, which expectScreen sets against a ScreenModel fed with the output the program
// should have printed. A bus trace goes through countedWaits, which recognises busy-waits by their
// counter stores, and events merges them with program accesses and prints in trace order.
// expectAtOnce and expectWaitLengths then judge the timing of that list. The trace must therefore
// cover IWRAM and the screen map, or waits and prints stay out of it.
std::string imagePath() {
    const char* path = std::getenv("KORVANTIDE_IMAGE");
    return path ? path : "build/korvantide.gba";
}

std::vector<std::uint8_t> imageBytes() {
    std::ifstream in(imagePath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::uint32_t> imageSymbol(const std::string& name) {
    // Loaded once, on the first call, so a later change of KORVANTIDE_IMAGE does not reach symbol
    // lookups.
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

bool programAccess(const emu::Access& a) {
    return emu::kSaveRange.contains(a.address) || a.address == kKeyInput ||
           (emu::kCartridgeRomRange.contains(a.address) && (a.write || a.address < kSensor + 4));
}

std::string screenRow(const std::string& text, int column) {
    std::string r(emu::kScreenColumns, ' ');
    // Text that runs past the right edge makes the string longer here, and the substr below cuts
    // it back. The column must not exceed the row's width, or replace throws.
    r.replace(column, text.size(), text);
    return r.substr(0, emu::kScreenColumns);
}

std::string dumpRow(const std::vector<std::uint8_t>& save) {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        char byte[4];
        // No leading zero, as on the console: 0x05 becomes "5 " and the later bytes move one
        // column left.
        std::snprintf(byte, sizeof byte, "%X ", save.at(i));
        text += byte;
    }
    return screenRow(text);
}

MapRow mapRow(std::string_view text, int column) {
    MapRow row;
    row.fill(kNeverDrawn);
    // Text past the last column is dropped, not wrapped as ScreenModel::write does.
    for (std::size_t i = 0; i < text.size() && column + i < row.size(); ++i)
        row[column + i] = drawnEntry(text[i]);
    return row;
}

std::string showRow(const MapRow& row) {
    std::string text;
    for (std::uint16_t entry : row) {
        const unsigned code = entry & 0xFF;
        if (entry == kNeverDrawn)
            text += '~';
        else if ((entry & 0xFF00) == 0xF000 && code >= 0x20 && code < 0x7F && code != '~' && code != '{')
            text += static_cast<char>(code);
        else {
            // A brace, four digits, a brace and the terminator take seven. Drawn '~' and '{' come
            // this way too, since those characters are markers here: a drawn '~' shows as {F07E}.
            char hex[8];
            std::snprintf(hex, sizeof hex, "{%04X}", entry);
            text += hex;
        }
    }
    return text;
}

MapRow screenMapRow(const emu::Emulator& gba, int row) {
    MapRow entries;
    for (int column = 0; column < emu::kScreenColumns; ++column)
        entries[column] = emu::bg0MapEntry(gba, row, column);
    return entries;
}

ScreenModel& ScreenModel::write(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            int row = 0, column = 0, used = 0;
            // %n gives the characters consumed, so "\x1b[9;0H" sets used to 6. The step below adds
            // 5 and the loop's own increment the sixth.
            std::sscanf(std::string(text.substr(i)).c_str(), "\x1b[%d;%dH%n", &row, &column, &used);
            row_ = row;
            column_ = column;
            i += static_cast<std::size_t>(used) - 1;
            continue;
        }
        // The wrap waits for the next character. Filling column 29 of the bottom row does not
        // scroll by itself, and a placement that follows cancels the wrap.
        if (column_ >= emu::kScreenColumns) nextRow();
        rows_[row_][column_++] = drawnEntry(text[i]);
    }
    return *this;
}

void ScreenModel::nextRow() {
    column_ = 0;
    if (row_ + 1 < emu::kScreenRows) {
        ++row_;
        return;
    }
    // On the last row the cursor's row stays and the contents move up. Removing one row and adding
    // one keeps the count that write indexes by.
    rows_.erase(rows_.begin());
    rows_.push_back(mapRow());
}

void expectScreen(const emu::Emulator& gba, const ScreenModel& expected, const std::string& when) {
    for (int r = 0; r < emu::kScreenRows; ++r)
        EXPECT_EQ(showRow(screenMapRow(gba, r)), showRow(expected.rows()[r])) << "row " << r << " " << when;
}

std::string hexByte(std::uint32_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%X", value & 0xFF);
    return text;
}

ScreenModel& printPassRows(ScreenModel& screen, const std::vector<std::uint8_t>& firstTen,
                           std::uint8_t light) {
    // Rows are overwritten, not cleared, so a shorter text leaves the tail of the older one. Call
    // this once per pass, in the order of the passes.
    screen.write(kFlashDataMessage).write("\x1b[10;0H");
    for (int i = 0; i < 10; ++i) screen.write(hexByte(firstTen.at(i)) + " ");
    return screen.write("\x1b[7;0HSolar sensor = " + hexByte(light));
}

ScreenModel titleModel() {
    ScreenModel screen;
    for (const char* message : kTitleMessages) screen.write(message);
    return screen;
}

std::vector<CountedWait> countedWaits(const std::vector<emu::Access>& trace) {
    struct Run {
        // The value that would continue the run, so the run's count is next - 1.
        std::uint32_t next;
        std::size_t first, last;
    };
    // Keyed by address, so stores elsewhere do not break a run.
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
        // A store that does not continue the run closes it, and a 0 opens a new one: 0, 1, 2, 0
        // gives a run of 2 and a fresh start.
        if (it != open.end()) {
            runs.push_back(it->second);
            open.erase(it);
        }
        if (a.value == 0) open[a.address] = {1, i, i};
    }
    // Runs still open when the trace ends count as well, with the number reached so far.
    for (const auto& entry : open) runs.push_back(entry.second);
    std::vector<CountedWait> waits;
    for (const Run& run : runs) {
        // Events were added in trace order, so the search finds the first one after the run's
        // store of 0. If it comes before the last store, the loop did other work and is no wait.
        const auto event = std::upper_bound(events.begin(), events.end(), run.first);
        if (run.next - 1 < kShortestCountedWait || (event != events.end() && *event < run.last)) continue;
        waits.push_back({run.next - 1, run.first, run.last, trace[run.first].cycle, trace[run.last].cycle});
    }
    // Runs were collected as they closed, and events() needs them by their start.
    std::sort(waits.begin(), waits.end(),
              [](const CountedWait& x, const CountedWait& y) { return x.firstIndex < y.firstIndex; });
    return waits;
}

std::string describeAccess(const emu::Access& a) {
    char text[40];
    // Two bits of width make half a hex digit, so width / 4 pads 8 bits to two digits and 16 bits
    // to four.
    std::snprintf(text, sizeof text, "%c%u %08X=%0*X", a.write ? 'W' : 'R', unsigned{a.width}, a.address,
                  a.width / 4, a.value);
    return text;
}

std::vector<Event> events(const std::vector<emu::Access>& trace) {
    const auto waits = countedWaits(trace);
    std::vector<Event> out;
    auto wait = waits.begin();
    // Any access or wait ends the open print, so the dump's bytes become separate prints though
    // their cells adjoin.
    bool printing = false;
    std::uint32_t lastEntry = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const emu::Access& a = trace[i];
        while (wait != waits.end() && wait->firstIndex < i) ++wait;
        if (wait != waits.end() && i == wait->firstIndex) {
            out.push_back({"wait " + std::to_string(wait->count), wait->firstCycle, wait->lastCycle, i,
                           wait->lastIndex});
            // Skips the counter's own stores. No event is lost, because countedWaits rejects runs
            // with an access or map write inside.
            i = wait->lastIndex;
            ++wait;
            printing = false;
        } else if (programAccess(a)) {
            out.push_back({describeAccess(a), a.cycle, a.cycle, i, i});
            printing = false;
        } else if (a.write && kMapRange.contains(a.address) && (a.value & 0xF000) == 0xF000) {
            // One print runs on from cell to cell (wrapping after column 29); a jump starts another.
            const std::uint32_t entry = (a.address - kMapRange.first) / 2;
            // The map is 32 entries wide and 30 show: row 9 ends at entry 317 and row 10 begins at
            // 320.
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

void expectAtOnce(const std::vector<Event>& list) {
    for (std::size_t i = 1; i < list.size(); ++i) {
        const Event& a = list[i - 1];
        const Event& b = list[i];
        const bool sensorRead = a.what == "W16 08000000=0099" && b.what.starts_with("R8 08000000");
        // Pairs with a print are passed over, as drawing takes time of its own.
        if (!(isWait(a) || isWait(b) || (isWrite(a) && isWrite(b)) || sensorRead) || isPrint(a) || isPrint(b))
            continue;
        EXPECT_LT(b.firstCycle - a.lastCycle, kAtOnceCycles) << a.what << " -> " << b.what;
    }
}

void expectWaitLengths(const std::vector<Event>& list) {
    for (const Event& e : list) {
        if (!isWait(e)) continue;
        const double count = std::stod(e.what.substr(5));
        const double cycles = static_cast<double>(e.lastCycle - e.firstCycle);
        // For 50,000 iterations, 1,850,000 cycles span 6.6 frames, so seven interrupts are allowed
        // for, 2,100 cycles in all.
        const double interrupts = std::ceil(cycles / emu::kCyclesPerFrame);
        EXPECT_GE(cycles, count * kIterationCycles - kIterationCycles) << e.what;
        EXPECT_LE(cycles, count * kIterationCycles + kIterationCycles + 300 * interrupts) << e.what;
    }
}

std::vector<std::string> eventNames(const std::vector<Event>& list) {
    std::vector<std::string> names;
    for (const Event& e : list) names.push_back(e.what);
    return names;
}

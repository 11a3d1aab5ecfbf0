// SPDX-License-Identifier: MIT
// busdiagram: the image's cartridge-bus sequences as mGBA runs them, drawn as an SVG timeline
// (docs/bus-pass.svg) and listed on stdout with the cycle of every access, so the figures of
// docs/hardware.md come from the same trace as the picture.
//
//   busdiagram IMAGE.gba OUT.svg
//
// Each panel is one sequence: an idle frame-loop pass, the light-sensor window, a byte
// program, a sector erase, a rumble pulse. The program's own accesses only (keys, save memory,
// cartridge writes, reads at ROM address 0); the code's constant loads from ROM are left out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "cartridge_map.h"
#include "emu/emulator.h"
#include "gba.h"

namespace {

using emu::Access;

constexpr std::uint8_t kLight = 0x40;
constexpr std::uint64_t kPatience = 40ull * emu::kCyclesPerFrame;
constexpr double kCyclesPerMicrosecond = emu::kCyclesPerSecond / 1e6;

bool programAccess(const Access& a) {
    return emu::kSaveRange.contains(a.address) || a.address == REG_KEYINPUT.address ||
           (emu::kCartridgeRomRange.contains(a.address) && (a.write || a.address < SOLAR_SENSOR + 4));
}

struct Panel {
    std::string title;
    std::vector<Access> accesses;  // in order; the first is the panel's time origin
};

// Runs until the next program access that matches; empty if none comes in time.
std::optional<Access> runTo(emu::Emulator& gba, const std::function<bool(const Access&)>& match) {
    return gba.runUntilAccess([&](const Access& a) { return programAccess(a) && match(a); }, kPatience);
}

// The program's accesses of the trace from `first` up to and including `last`.
std::vector<Access> between(const emu::Emulator& gba, const Access& first, const Access& last) {
    std::vector<Access> out;
    for (const Access& a : gba.trace())
        if (programAccess(a) && a.cycle >= first.cycle && a.cycle <= last.cycle) out.push_back(a);
    return out;
}

bool isKeySample(const Access& a) { return !a.write && a.address == REG_KEYINPUT.address; }
bool isSensorOn(const Access& a) { return a.write && a.address == SOLAR_SENSOR && a.value == SOLAR_MODE_ON; }
bool isSensorOff(const Access& a) {
    return a.write && a.address == SOLAR_SENSOR && a.value == SOLAR_MODE_OFF;
}
bool isFirstSaveStore(const Access& a) { return a.write && a.address == FLASH_COMMAND_1; }
bool readsFirstByte(const Access& a, std::uint32_t value) {
    return !a.write && a.address == FLASH_BASE && a.value == value;
}

// From the next access that matches `from` to the next one after it that matches `to`, no key held.
std::optional<Panel> fromTo(emu::Emulator& gba, bool (*from)(const Access&), bool (*to)(const Access&),
                            const char* title) {
    const auto first = runTo(gba, from);
    const auto last = runTo(gba, to);
    if (!first || !last) return std::nullopt;
    return Panel{title, between(gba, *first, *last)};
}

// Holds `key` from the next pass until the first byte reads `completion`, then lets go.
std::optional<Panel> flashCommand(emu::Emulator& gba, std::uint16_t key, std::uint32_t completion,
                                  const char* title) {
    gba.setKeys(key);
    const auto first = runTo(gba, isFirstSaveStore);
    const auto done = runTo(gba, [&](const Access& a) { return readsFirstByte(a, completion); });
    gba.setKeys(0);
    gba.runFrames(4);
    if (!first || !done) return std::nullopt;
    return Panel{title, between(gba, *first, *done)};
}

std::optional<Panel> rumblePulse(emu::Emulator& gba) {
    gba.setKeys(base::KEY_A);
    const auto on = runTo(gba, [](const Access& a) { return a.write && a.address == IO_PORT_DATA; });
    gba.setKeys(0);
    const auto off = runTo(gba, [](const Access& a) { return a.write && a.address == IO_PORT_DATA; });
    gba.runFrames(2);
    if (!on || !off) return std::nullopt;
    return Panel{"A rumble pulse: motor on, 50,000 wait passes, motor off", between(gba, *on, *off)};
}

// ---------------------------------------------------------------- text
std::string what(const Access& a) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%d 0x%08X = 0x%0*X", a.write ? "W" : "R", a.width,
                  static_cast<unsigned>(a.address), a.width / 4, static_cast<unsigned>(a.value));
    return text;
}

void printPanel(const Panel& panel) {
    std::printf("%s\n", panel.title.c_str());
    const Access* previous = nullptr;
    for (const Access& a : panel.accesses) {
        const std::uint64_t since = a.cycle - panel.accesses.front().cycle;
        const std::uint64_t step = previous ? a.cycle - previous->cycle : 0;
        std::printf("  %9llu cycles %10.1f us  (+%7llu)  %s\n", static_cast<unsigned long long>(since),
                    double(since) / kCyclesPerMicrosecond, static_cast<unsigned long long>(step),
                    what(a).c_str());
        previous = &a;
    }
}

// ---------------------------------------------------------------- SVG
constexpr int kWidth = 1000;
constexpr int kLeft = 170;
constexpr int kRight = 30;
constexpr int kLaneHeight = 34;
constexpr int kLabelRoom = 110;          // above the lanes: the title and the rows of labels
constexpr int kPanelGap = 58;            // the axis and the panel title
constexpr double kLabelCharWidth = 5.5;  // 9 px monospace
constexpr int kLabelRowHeight = 11;

struct Lane {
    // cppcheck-suppress unusedStructMember ; read through lanes() in drawPanel
    const char* name;
    std::function<bool(const Access&)> holds;
};

const std::vector<Lane>& lanes() {
    static const std::vector<Lane> all = {
        {"keys 0x04000130", [](const Access& a) { return a.address == REG_KEYINPUT.address; }},
        {"sensor 0x08000000", [](const Access& a) { return a.address < SOLAR_SENSOR + 4; }},
        {"I/O port 0x080000C4",
         [](const Access& a) { return a.address >= IO_PORT_DATA && a.address < FLASH_BASE; }},
        {"save 0x0E00xxxx", [](const Access& a) { return emu::kSaveRange.contains(a.address); }},
    };
    return all;
}

int laneOf(const Access& a) {
    for (std::size_t i = 0; i < lanes().size(); ++i)
        if (lanes()[i].holds(a)) return static_cast<int>(i);
    return 0;
}

std::string shortLabel(const Access& a) {
    char text[40];
    if (a.address == REG_KEYINPUT.address) {
        std::snprintf(text, sizeof text, "R16 keys");
    } else {
        std::snprintf(text, sizeof text, "%s%d %X=%X", a.write ? "W" : "R", a.width,
                      static_cast<unsigned>(a.address), static_cast<unsigned>(a.value));
    }
    return text;
}

// A round step for the axis ticks: about eight of them across the span.
std::uint64_t tickStep(std::uint64_t span) {
    std::uint64_t step = 1;
    while (step * 8 < span) {
        if (step * 2 * 8 >= span) return step * 2;
        if (step * 5 * 8 >= span) return step * 5;
        step *= 10;
    }
    return step;
}

std::string axisText(std::uint64_t cycles) {
    char text[48];
    const double us = double(cycles) / kCyclesPerMicrosecond;
    if (us >= 10000)
        std::snprintf(text, sizeof text, "%llu (%.1f ms)", static_cast<unsigned long long>(cycles),
                      us / 1000);
    else
        std::snprintf(text, sizeof text, "%llu (%.0f us)", static_cast<unsigned long long>(cycles), us);
    return text;
}

class Svg {
public:
    void line(double x1, double y1, double x2, double y2, const char* style) {
        add("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' style='%s'/>", x1, y1, x2, y2, style);
    }
    void text(double x, double y, const std::string& s, const char* extra = "") {
        add("<text x='%.1f' y='%.1f' %s>%s</text>", x, y, extra, s.c_str());
    }
    std::string body;

private:
    template <typename... Args>
    void add(const char* format, Args... args) {
        char element[512];
        std::snprintf(element, sizeof element, format, args...);
        body += element;
        body += '\n';
    }
};

void drawAxis(Svg& svg, int top, double scale, std::uint64_t span) {
    const int axisY = top + static_cast<int>(lanes().size()) * kLaneHeight;
    svg.line(kLeft, axisY, kWidth - kRight, axisY, "stroke:#444");
    const std::uint64_t step = tickStep(span);
    for (std::uint64_t t = 0; t <= span; t += step) {
        const double x = kLeft + double(t) * scale;
        svg.line(x, axisY, x, axisY + 4, "stroke:#444");
        svg.text(x, axisY + 16, axisText(t), "text-anchor='middle' class='axis'");
    }
    svg.text(kWidth - kRight, axisY + 30, "cycles from the first access (2^24 a second)",
             "text-anchor='end' class='axis'");
}

// Labels stand in rows above the lanes, each in the lowest row where it fits beside the
// labels already placed, pushed right only when no row has room; a leader joins it to its tick.
class LabelRows {
public:
    // The x and the row index at which a label of `width` wanting to start at `x` goes.
    std::pair<double, int> place(double wanted, double width) {
        const double x = std::min(wanted, double(kWidth - 4) - width);  // inside the picture
        int best = 0;
        for (int row = 0; row < kLabelRows; ++row) {
            if (ends_[row] <= x) {
                ends_[row] = x + width;
                return {x, row};
            }
            if (ends_[row] < ends_[best]) best = row;
        }
        const double at = ends_[best];
        ends_[best] = at + width;
        return {at, best};
    }

private:
    static constexpr int kLabelRows = 7;
    double ends_[kLabelRows] = {};
};

void drawPanel(Svg& svg, const Panel& panel, int top) {
    const std::uint64_t origin = panel.accesses.front().cycle;
    const std::uint64_t span = std::max<std::uint64_t>(panel.accesses.back().cycle - origin, 1);
    const double scale = double(kWidth - kLeft - kRight) / double(span);
    svg.text(10, top - kLabelRoom + 14, panel.title, "class='title'");
    const int lanesTop = top;
    for (std::size_t i = 0; i < lanes().size(); ++i) {
        const double y = lanesTop + (double(i) + 0.5) * kLaneHeight;
        svg.text(10, y + 4, lanes()[i].name, "class='lane'");
        svg.line(kLeft, y, kWidth - kRight, y, "stroke:#ddd");
    }
    LabelRows rows;
    for (const Access& a : panel.accesses) {
        const double x = kLeft + double(a.cycle - origin) * scale;
        const double y = lanesTop + (laneOf(a) + 0.5) * kLaneHeight;
        svg.line(x, y - 10, x, y + 10,
                 a.write ? "stroke:#c0392b;stroke-width:2" : "stroke:#2471a3;stroke-width:2");
        const std::string label = shortLabel(a);
        const auto [labelX, row] = rows.place(x, double(label.size() + 1) * kLabelCharWidth);
        const double labelY = lanesTop - 8 - row * kLabelRowHeight;
        svg.line(x, y - 10, x, labelY + 3, "stroke:#bbb");
        if (labelX != x) svg.line(x, labelY + 3, labelX, labelY + 3, "stroke:#bbb");
        svg.text(labelX, labelY, label, "class='label'");
    }
    drawAxis(svg, lanesTop, scale, span);
}

std::string svgDocument(const std::vector<Panel>& panels) {
    const int panelHeight = kLabelRoom + static_cast<int>(lanes().size()) * kLaneHeight + kPanelGap;
    Svg svg;
    int top = kLabelRoom;
    for (const Panel& panel : panels) {
        drawPanel(svg, panel, top);
        top += panelHeight;
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'>\n"
                  "<style>text{font-family:monospace;font-size:11px;fill:#222}.title{font-size:13px;"
                  "font-weight:bold}.axis{font-size:10px;fill:#555}.label{font-size:9px}</style>\n"
                  "<rect width='100%%' height='100%%' fill='white'/>\n",
                  kWidth, top - kLabelRoom, kWidth, top - kLabelRoom);
    return head + svg.body + "<text x='10' y='" + std::to_string(top - kLabelRoom - 8) +
           "' class='axis'>red: write, blue: read. Made by build/tools/busdiagram from mGBA's trace of the "
           "image.</text>\n</svg>\n";
}

int fail(const std::string& why) {
    std::fprintf(stderr, "busdiagram: %s\n", why.c_str());
    return 1;
}

// The image read and the SVG checked, its temporary made, before the long run.
int run(int argc, char** argv) {
    constexpr const char* kUsage = "usage: busdiagram IMAGE.gba OUT.svg";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::puts(kUsage);
        return 0;
    }
    if (argc != 3) return fail(kUsage);
    emu::Emulator gba;
    if (!gba.load(argv[1])) return fail(gba.error());
    base::OutputFiles outputs;
    outputs.addInput(argv[1]);
    outputs.shareStandardOutput("the listing");
    std::string error;
    if (!outputs.add(argv[2], error)) return fail(error);
    gba.setLightSensor(kLight);
    gba.addTraceRange({REG_KEYINPUT.address, REG_KEYINPUT.address + 1});
    gba.setTracing(true);
    gba.runFrames(3);  // start-up and a first pass: the passes drawn are settled ones

    std::vector<Panel> panels;
    const std::function<std::optional<Panel>()> steps[] = {
        [&] {
            return fromTo(gba, isKeySample, isSensorOff,
                          "One idle frame-loop pass: key sample, the ten save bytes, the light sensor");
        },
        [&] {
            return fromTo(gba, isSensorOn, isSensorOff,
                          "The light-sensor window: mode on, the reading, ten wait passes, mode off");
        },
        [&] {
            return flashCommand(gba, base::KEY_UP, 0x19,
                                "Byte program (Up): four stores, 100 wait passes, the message, the poll");
        },
        [&] {
            return flashCommand(
                gba, base::KEY_SELECT, 0xFF,
                "Sector erase (Select): six stores, 100 wait passes, the message, the poll (10,000 a step)");
        },
        [&] { return rumblePulse(gba); },
    };
    for (const auto& step : steps) {
        gba.clearTrace();
        auto panel = step();
        if (!panel) return fail("a sequence never came: is this the Korvantide image?");
        printPanel(*panel);
        panels.push_back(std::move(*panel));
    }
    const std::string document = svgDocument(panels);
    const std::vector<std::vector<std::uint8_t>> contents = {{document.begin(), document.end()}};
    if (!outputs.commit(contents, error)) return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    base::startTool();
    return base::finishTool("busdiagram", run(argc, argv));
}

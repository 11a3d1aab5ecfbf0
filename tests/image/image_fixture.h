// The built Korvantide image in mGBA, ready for a test: loaded, with helpers to find accesses
// in the bus trace and to run until one appears.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_file.h"
#include "emu/emulator.h"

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
    static const emu::ElfFile elf = [] {
        std::string path = imagePath();
        if (path.ends_with(".gba")) path.replace(path.size() - 4, 4, ".elf");
        emu::ElfFile file;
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
        return accesses([](const emu::Access& a) { return a.write && emu::kCartridgeRomRange.contains(a.address); });
    }

    std::vector<emu::Access> keySamples() const { return accesses(isKeySample); }

    std::string row(int r) const { return gba.screenText().at(r); }

    emu::Emulator gba;
};

// A row as the screen shows it: text from column `column`, blanks around, 30 columns in all.
inline std::string screenRow(const std::string& text, int column = 0) {
    std::string r(emu::kScreenColumns, ' ');
    r.replace(column, text.size(), text);
    return r.substr(0, emu::kScreenColumns);
}

// The whole screen with the title and legend alone.
inline std::vector<std::string> titleScreen() {
    std::vector<std::string> rows(emu::kScreenRows, screenRow(""));
    rows[0] = screenRow("Tessoravilkin", 8);
    rows[1] = screenRow("Korvantide Demo v1.0", 1);
    rows[3] = screenRow("A = Rumble");
    rows[4] = screenRow("Up = Write 0x19 to Save flash");
    rows[5] = screenRow("Sel = Sector erase Save flash");
    return rows;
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

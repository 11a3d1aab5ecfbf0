// SPDX-License-Identifier: MIT
// Power-on to the first frame-loop pass: header, start-up, display, interrupts, title, port.
#include <cstdio>
#include <tuple>

#include "console/font.h"
#include "image_fixture.h"

namespace {

TEST(CartridgeHeader, FieldsAsPublishedWithZerosElsewhere) {
    const auto image = imageBytes();
    ASSERT_GE(image.size(), 0xE0u);
    auto word = [&](std::size_t at) {
        return image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
               static_cast<std::uint32_t>(image[at + 3]) << 24;
    };
    // ARM "b" with condition AL: target = offset + 8 + 4 * imm24.
    auto branchTarget = [&](std::size_t at) { return at + 8 + 4 * (word(at) & 0xFFFFFF); };
    EXPECT_EQ(word(0x00) >> 24, 0xEAu);
    EXPECT_EQ(branchTarget(0x00), 0xC0u);
    EXPECT_EQ(word(0xC0) >> 24, 0xEAu);
    EXPECT_EQ(branchTarget(0xC0), 0xE0u);

    struct Field {
        std::size_t offset;
        std::uint8_t value;
    };
    const Field fixed[] = {{0xB0, '0'}, {0xB1, '1'}, {0xB2, 0x96}, {0xBD, 0xF0}};
    for (const auto& f : fixed) EXPECT_EQ(image[f.offset], f.value) << "offset 0x" << std::hex << f.offset;

    for (std::size_t at = 0x04; at < 0xE0; ++at) {
        const bool isField =
            at == 0xB0 || at == 0xB1 || at == 0xB2 || at == 0xBD || (at >= 0xC0 && at < 0xC4);
        if (!isField) {
            EXPECT_EQ(image[at], 0) << "offset 0x" << std::hex << at;
        }
    }

    // The published rule, worked independently of the header tool.
    unsigned sum = 0;
    for (std::size_t at = 0xA0; at <= 0xBC; ++at) sum += image[at];
    EXPECT_EQ(sum & 0xFF, 0xF7u);
    EXPECT_EQ((-sum - 0x19) & 0xFF, image[0xBD]);
}

// Start-up: EWRAM cleared, then the zero-initialised data, then the initialised data copied,
// then the code that runs from IWRAM, each before main's first store.
TEST_F(ImageTest, StartUpClearsThenCopiesInOrder) {
    struct Region {
        const char* name;
        std::uint32_t first, end;
    };
    std::vector<Region> regions = {{"EWRAM", 0x02000000, 0x02040000}};
    for (auto [name, first, end] :
         {std::tuple{"bss", "__bss_start", "__bss_end"}, std::tuple{"data", "__data_start", "__data_end"},
          std::tuple{"IWRAM code", "__iwram_start", "__iwram_end"}}) {
        const auto a = imageSymbol(first), b = imageSymbol(end);
        ASSERT_TRUE(a && b) << first << " / " << end << " missing from the image's ELF file";
        ASSERT_LT(*a, *b) << name << " is empty";
        regions.push_back({name, *a, *b});
    }
    gba.setTraceRanges({{0x02000000, 0x0203FFFF},
                        {regions[1].first, regions[1].end - 1},
                        {regions[2].first, regions[2].end - 1},
                        {regions[3].first, regions[3].end - 1}});
    gba.setTracing(true);
    const auto main = imageSymbol("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(gba.runUntil([&] { return gba.pc() == *main; }, 8 * emu::kCyclesPerFrame));
    // The last write into each region before main, and the first: they must not interleave.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(regions.size(), {UINT64_MAX, 0});
    std::vector<std::size_t> writes(regions.size(), 0);
    for (const auto& a : gba.trace()) {
        if (!a.write) continue;
        for (std::size_t r = 0; r < regions.size(); ++r) {
            if (a.address < regions[r].first || a.address >= regions[r].end) continue;
            spans[r].first = std::min(spans[r].first, a.cycle);
            spans[r].second = std::max(spans[r].second, a.cycle);
            ++writes[r];
        }
    }
    EXPECT_EQ(writes[0], 0x40000u / 4) << "every EWRAM word once";
    for (std::size_t r = 1; r < regions.size(); ++r) {
        EXPECT_EQ(writes[r], (regions[r].end - regions[r].first) / 4)
            << regions[r].name << ": every word once";
        EXPECT_LT(spans[r - 1].second, spans[r].first)
            << regions[r - 1].name << " before " << regions[r].name;
    }
}

TEST_F(ImageTest, TitleIsOnScreenWhenThePortIsSetUp) {
    traceBusAndKeys();
    ASSERT_TRUE(runUntilAccess([](const emu::Access& a) { return a.write && a.address == kPortControl; }));
    expectScreen(gba, titleModel());
    // Drawn characters use palette bank 15.
    EXPECT_EQ(emu::bg0MapEntry(gba, 0, 8), 0xF000 + 'T');
    EXPECT_EQ(emu::bg0MapEntry(gba, 2, 0), 0x0020);
    std::printf("[ figures ] cycles from power-on to the title on screen: %llu\n",
                static_cast<unsigned long long>(gba.cycles()));
}

TEST_F(ImageTest, VideoMemoryHoldsTheBuiltInFontAsSixteenColourTiles) {
    bootToFrameLoop();
    for (int code = 0; code < font::glyphCount; ++code) {
        const font::Tile expected = font::expandBuiltin(static_cast<std::uint8_t>(code));
        for (int row = 0; row < font::glyphHeight; ++row)
            ASSERT_EQ(gba.peek32(0x06000000 + 32 * code + 4 * row), expected[row])
                << "code " << code << " row " << row;
    }
}

TEST_F(ImageTest, DisplayPaletteAndInterruptsAfterSetUp) {
    bootToFrameLoop();
    gba.runFrames(2);
    EXPECT_EQ(gba.paletteEntry(0), 0x2108);
    EXPECT_EQ(gba.paletteEntry(241), 0x7FFF);
    EXPECT_EQ(gba.ioRegister(0x04000000), 0x0100);           // mode 0, BG0 only, no forced blank
    EXPECT_EQ(gba.ioRegister(0x04000008), 0x0400);           // BG0: chars 0x06000000, map 0x06002000
    EXPECT_EQ(gba.ioRegister(0x04000200), 0x0001);           // only the vertical blank is enabled
    EXPECT_EQ(gba.ioRegister(0x04000004) & 0x0038, 0x0008);  // vblank request, no hblank/vcount
    EXPECT_EQ(gba.ioRegister(0x04000208), 0x0001);
    const std::uint32_t handler = gba.biosIrqHandler();
    EXPECT_GE(handler, 0x03000000u);
    EXPECT_LT(handler, 0x03008000u);
}

TEST_F(ImageTest, SetUpOrderPaletteThenDisplayThenTitle) {
    gba.setTraceRanges({{0x04000000, 0x04000001}, {0x05000000, 0x050001FF}, {0x06002000, 0x060027FF}});
    gba.setTracing(true);
    gba.runFrames(8);
    std::optional<std::uint64_t> palette0, palette241, display, firstTitleChar;
    for (const auto& a : gba.trace()) {
        if (!a.write) continue;
        // Palette entries and display control take one 16-bit store each.
        if (a.address == 0x05000000 && a.value == 0x2108 && a.width == 16 && !palette0) palette0 = a.cycle;
        if (a.address == 0x050001E2 && a.value == 0x7FFF && a.width == 16 && !palette241)
            palette241 = a.cycle;
        if (a.address == 0x04000000 && a.width == 16 && !display) display = a.cycle;
        if (a.address >= 0x06002000 && (a.value & 0xF000) == 0xF000 && !firstTitleChar)
            firstTitleChar = a.cycle;
    }
    ASSERT_TRUE(palette0 && palette241 && display && firstTitleChar);
    EXPECT_LT(*palette0, *palette241);
    EXPECT_LT(*palette241, *display);
    EXPECT_LT(*display, *firstTitleChar);
}

// irqEnable(IRQ_VBLANK): master enable off, the vertical-blank request on, its enable bit on,
// master enable on, each one 16-bit store; no other store to the request or enable registers
// before the loop (the dispatcher saves and restores the master enable around a vertical blank).
TEST_F(ImageTest, InterruptSetUpIsFourSixteenBitStoresInOrder) {
    gba.setTraceRanges({{0x04000004, 0x04000007},
                        {0x04000200, 0x04000201},
                        {0x04000208, 0x0400020B},
                        {kKeyInput, kKeyInput + 1}});
    gba.setTracing(true);
    auto writes = [&] {
        std::vector<std::string> list;
        for (emu::Access a : gba.trace()) {
            if (!a.write) continue;
            if (a.address == 0x04000004) a.value &= ~7u;  // the status flags read back: read-only
            list.push_back(describeAccess(a));
        }
        return list;
    };
    ASSERT_TRUE(runUntilAccess(
        [](const emu::Access& a) { return a.write && a.address == 0x04000208 && (a.value & 1); }));
    // The start-up's first store clears the master enable with a 32-bit store of 0x04000000.
    EXPECT_EQ(writes(),
              (std::vector<std::string>{"W32 04000208=04000000", "W16 04000208=0000", "W16 04000004=0008",
                                        "W16 04000200=0001", "W16 04000208=0001"}));
    gba.clearTrace();
    ASSERT_TRUE(runUntilAccess(isKeySample));
    for (const std::string& w : writes()) EXPECT_TRUE(w.starts_with("W16 04000208")) << w;
}

TEST_F(ImageTest, PortSetUpControlThenDirectionOnceBeforeTheFirstKeySample) {
    traceBusAndKeys();
    ASSERT_TRUE(runUntilAccess(isKeySample));
    const auto writes = romWrites();
    ASSERT_EQ(writes.size(), 2u) << "only the port set-up writes before the first key sample";
    EXPECT_EQ(writes[0].address, kPortControl);
    EXPECT_EQ(writes[0].value, 0x0001u);
    EXPECT_EQ(writes[1].address, kPortDirection);
    EXPECT_EQ(writes[1].value, 0x0008u);
    for (const auto& w : writes) EXPECT_EQ(w.width, 16);
}

TEST_F(ImageTest, FrameWaitReturnsOncePerFrameFlaggedByTheDispatcher) {
    bootToFrameLoop();
    gba.runFrames(1);
    gba.addTraceRange({0x03007FF8, 0x03007FF9});
    gba.addTraceRange({0x04000202, 0x04000203});
    gba.clearTrace();
    gba.runFrames(30);
    const auto samples = keySamples();
    ASSERT_EQ(samples.size(), 30u);
    for (std::size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].cycle - samples[i - 1].cycle, emu::kCyclesPerFrame) << "pass " << i;
    // Each vertical blank is flagged in the BIOS check word by a 16-bit store with bit 0 set.
    const auto flags = accesses([](const emu::Access& a) {
        return a.write && a.address == 0x03007FF8 && a.width == 16 && (a.value & 1);
    });
    EXPECT_EQ(flags.size(), 30u);
    const auto acknowledgements = accesses([](const emu::Access& a) {
        return a.write && a.address == 0x04000202 && a.width == 16 && a.value == 0x0001;
    });
    EXPECT_EQ(acknowledgements.size(), 30u);
}

}  // namespace

// SPDX-License-Identifier: MIT
// mGBA's built-in BIOS does the bit-unpack, Huffman, run-length and unfilter calls in one go for
// any size a header gives; the wrapper charges them by the byte they write, so an image that
// loops on them still meets the end of each frame, and a frame costs bounded host time.
#include <chrono>

#include "../demo/image_fixture.h"
#include "../support/child_process.h"

namespace {

using emu::Emulator;

constexpr std::uint32_t kEwram = 0x02000000, kEwramSize = 256 * 1024;

std::string fixture(const std::string& name) {
    const char* dir = std::getenv("HARNESS_FIXTURES");
    return std::string(dir ? dir : "build/fixtures") + "/" + name + ".gba";
}

// Each loops on one call (the run-length one in Thumb), its size from ROM: 2 MiB a call for BitUnPack (its own limit), 16 MiB
// for the rest, which the wrapper reads as at most what EWRAM, the largest RAM, holds.
struct Loop {
    const char* name;
    std::uint32_t maxBytesPerCall;
};
constexpr Loop kLoops[] = {
    {"bios-bitunpack-loop", 0xFFFF * 32},
    {"bios-huffman-loop", kEwramSize},
    {"bios-rl-loop", kEwramSize},
    {"bios-diff-loop", kEwramSize},
};

bool anyWritten(const Emulator& gba) {
    for (std::uint32_t offset = 0; offset < kEwramSize; offset += 4)
        if (gba.peek32(kEwram + offset) != 0) return true;
    return false;
}

bool atSwi(const Emulator& gba) {
    if (gba.thumb()) return (gba.peek16(gba.pc()) & 0xFF00) == 0xDF00;
    return (gba.peek32(gba.pc()) & 0x0F000000) == 0x0F000000;
}

// Uncharged, a frame holds thousands of these calls; charged, each call of a megabyte or more
// takes the rest of the frame. Counted instruction by instruction, the count stops at the bound
// so a regression fails in seconds rather than running on. Each call leaves r1 past its last
// byte (it starts at EWRAM's base): that is what one call moved.
TEST(BiosCalls, ALoopOfHugeCallsEndsEachFrame) {
    constexpr int kFrames = 3;
    constexpr int kMaxCallsPerFrame = 2;
    for (const Loop& loop : kLoops) {
        SCOPED_TRACE(loop.name);
        Emulator gba;
        ASSERT_TRUE(gba.load(fixture(loop.name))) << gba.error();
        int calls = 0;
        bool afterSwi = false;
        std::uint32_t mostWritten = 0;
        const bool done = gba.runUntil(
            [&] {
                if (afterSwi) mostWritten = std::max(mostWritten, gba.reg(1) - kEwram);
                afterSwi = atSwi(gba);
                if (afterSwi) ++calls;
                return gba.frames() >= kFrames || calls > kFrames * kMaxCallsPerFrame;
            },
            std::uint64_t{kFrames + 1} * emu::kCyclesPerFrame);
        EXPECT_TRUE(done) << "the frames ended in time";
        EXPECT_EQ(gba.frames(), std::uint32_t{kFrames});
        EXPECT_GE(calls, kFrames - 1) << "the loop kept calling";
        EXPECT_LE(calls, kFrames * kMaxCallsPerFrame) << "calls in " << gba.frames() << " frames";
        EXPECT_GT(mostWritten, 0u);
        EXPECT_LE(mostWritten, loop.maxBytesPerCall) << "bytes one call moved";
        EXPECT_TRUE(anyWritten(gba)) << "mGBA still did the call";
    }
}

// Images whose frames once took the runner seconds to minutes: the fixtures above, the LZ77 loop
// (some 15 MB a call, once through the wrapper's hooks byte by byte) and images the image fuzzer
// timed out on (the fourth an affine-set count of billions, over 100 s a frame; the fifth LZ77
// from unmapped memory). Each now runs a few frames in about a second or less; the bound is for
// two busy CI cores.
TEST(BiosCalls, HeavyImagesRunInBoundedTime) {
    constexpr auto kLimit = std::chrono::seconds(30);
    const char* program = std::getenv("CARTRUN");
    const std::string runner = program ? program : "build/tools/cartrun";
    std::vector<std::string> images;
    for (const Loop& loop : kLoops) images.push_back(fixture(loop.name));
    images.push_back(fixture("bios-lz77-loop"));
    for (const char* name :
         {"fuzz-timeout-1", "fuzz-timeout-2", "fuzz-timeout-3", "fuzz-timeout-4", "fuzz-timeout-5"})
        images.push_back(std::string("tests/emu/fixtures/") + name + ".gba");
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        const ChildResult run = runChild({runner, "--frames", "4", "--json", image}, kLimit);
        EXPECT_FALSE(run.timedOut) << "not done within " << kLimit.count() << " s";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\"frames\": 4"), std::string::npos) << run.out.substr(0, 200);
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// libFuzzer target for loading images through the emulator wrapper into mGBA: arbitrary bytes,
// and (first byte odd) the same bytes behind a header that passes the check, so that mGBA's own
// load and its first frame see crafted code, not only our refusals. A load mGBA handles badly
// (a read past the image, as a memory file that grew on seek once allowed) stops under ASan.
// An input whose frame takes over a second fails too (mk/fuzz.mk's -timeout). mGBA 0.10.1's
// built-in BIOS does the bit-unpack, Huffman, run-length and unfilter calls in one go for any
// size a header gives and charges them next to no time, so a loop of them once moved gigabytes
// a frame; the wrapper now charges them by the byte and bounds one call's size (emu/emulator.cpp),
// and the inputs that found it run as tests (tests/emu/bios_calls_test.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/cartridge_header.h"
#include "emu/emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> image(data + 1, data + size);
    if (data[0] & 1) {
        if (image.size() < base::kHeaderSize + 4) image.resize(base::kHeaderSize + 4, 0);
        image[0] = 0x2E, image[1] = 0x00, image[2] = 0x00, image[3] = 0xEA;  // b 0xC0
        image[base::kFixedValueOffset] = base::kFixedValue;
    }
    const bool valid = base::headerProblem(image).empty();
    emu::Emulator gba;
    const bool loaded = gba.loadImage(image, {}, emu::SaveType::flash512, "fuzz");
    if ((loaded && !valid) || (!loaded && gba.error().empty())) std::abort();
    if (!loaded) return 0;
    gba.runFrame();
    if (gba.saveData().size() != 64 * 1024) std::abort();
    return 0;
}

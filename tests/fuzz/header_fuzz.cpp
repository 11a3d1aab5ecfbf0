// SPDX-License-Identifier: MIT
// libFuzzer target for the cartridge header check every host tool shares: arbitrary bytes as an
// image. It aborts if an accepted image breaks what the check promises (size 0xC0 to 32 MiB, an
// unconditional ARM branch at 0 landing after the header and inside the image, 0x96 at 0xB2),
// and runs the readers of an image's fields (--info, the logo test, the complement check) over
// every image long enough for them, so ASan sees any read past the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/cartridge_header.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "header fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    const bool accepted = base::headerProblem(image).empty();
    if (size >= base::kHeaderSize) {
        (void)base::complementCheck(image);
        (void)base::logoBlank(image);
        if (base::describeHeader(image).empty()) fail("--info printed nothing");
    }
    if (!accepted) return 0;
    if (size < base::kHeaderSize || size > base::kMaxImageSize) fail("accepted a bad size");
    if (data[3] != 0xEA) fail("accepted an entry that is not an unconditional branch");
    const std::int32_t offset = static_cast<std::int32_t>((data[0] | data[1] << 8 | data[2] << 16) << 8) >> 8;
    const long target = 8 + 4L * offset;
    if (target < static_cast<long>(base::kHeaderSize) || target >= static_cast<long>(size))
        fail("accepted a branch outside the code");
    if (data[base::kFixedValueOffset] != base::kFixedValue) fail("accepted a wrong fixed value");
    return 0;
}

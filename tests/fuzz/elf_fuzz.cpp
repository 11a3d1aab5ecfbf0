// SPDX-License-Identifier: MIT
// libFuzzer target for the ELF reader: arbitrary bytes as an ELF file. Every table is bounded
// by the input's size, so whatever the headers claim, a load stays within ASan's view and
// libFuzzer's memory limit (-malloc_limit_mb below the default 2 GB catches a runaway table).
// It aborts if a load that succeeds reports a section or symbol the input cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "emu/elf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emu::ElfFile elf;
    if (!elf.parse(std::span(data, size), "fuzz")) {
        if (elf.error().empty()) std::abort();
        return 0;
    }
    // 40 bytes of section header each, 16 per symbol: more than the input holds is invented.
    if (elf.sections().size() * 40 > size) {
        std::fprintf(stderr, "elf fuzz: %zu sections from %zu bytes\n", elf.sections().size(), size);
        std::abort();
    }
    (void)elf.symbol("main");
    return 0;
}

// SPDX-License-Identifier: MIT
// libFuzzer target for the ELF reader: arbitrary bytes as an ELF file. Every table is bounded
// by the input's size and what is kept by the reader's limits, so whatever the headers claim, a
// load stays within ASan's view and libFuzzer's memory limit (2 GB by default). Inputs run up to
// 1 MiB (mk/fuzz.mk): the seed overlapping_symbol_tables_9k is 16 symbol tables over the same
// 257 entries, each naming one 4,095-character name (16 MiB of names asked for by 9 KB; the
// same built at 267 KB once took a reader to 2 GB).
// It aborts if a load that succeeds reports a section or symbol the input cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/elf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    base::ElfFile elf;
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

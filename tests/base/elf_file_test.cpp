// SPDX-License-Identifier: MIT
// The ELF reader over hand-built files: symbols and sections of a good one, and files whose
// headers lie, which it must refuse quickly without asking for the memory they claim.
#include "base/elf_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HAVE_ALLOCATOR_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include "../support/scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// header (52) | names ".text\0.symtab\0.strtab\0" | symbol names "\0main\0data\0" | 3 symbols
// (null, main = Thumb function 0x08000101, data = object 0x02000000) | 4 section headers:
// null, .text (alloc, 0x08000000, 0x100), .symtab (link to .strtab), .strtab (also the names).
constexpr std::size_t kNames = 52, kSymbolNames = 80, kSymbols = 96, kSections = 144;

Bytes goodElf() {
    Bytes b(kSections + 4 * 40, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put32(b, 32, kSections);
    put16(b, 46, 40);
    put16(b, 48, 4);
    put16(b, 50, 3);
    const char names[] = ".text\0.symtab\0.strtab";
    std::memcpy(b.data() + kNames, names, sizeof names);
    const char symbolNames[] = "\0main\0data";
    std::memcpy(b.data() + kSymbolNames, symbolNames, sizeof symbolNames);
    // Name offsets count from the string table's start (kNames).
    put32(b, kSymbols + 16, kSymbolNames - kNames + 1), put32(b, kSymbols + 20, 0x08000101),
        b[kSymbols + 28] = 2;  // STT_FUNC
    put32(b, kSymbols + 32, kSymbolNames - kNames + 6), put32(b, kSymbols + 36, 0x02000000),
        b[kSymbols + 44] = 1;  // STT_OBJECT
    auto section = [&](int i, std::uint32_t name, std::uint32_t type, std::uint32_t flags,
                       std::uint32_t address, std::uint32_t offset, std::uint32_t size, std::uint32_t link) {
        const std::size_t at = kSections + 40 * static_cast<std::size_t>(i);
        put32(b, at, name), put32(b, at + 4, type), put32(b, at + 8, flags), put32(b, at + 12, address);
        put32(b, at + 16, offset), put32(b, at + 20, size), put32(b, at + 24, link);
    };
    section(1, 0, 8, 2, 0x08000000, 0, 0x100, 0);  // .text as NOBITS: no file bytes needed
    section(2, 6, 2, 0, 0, kSymbols, 48, 3);
    section(3, 14, 3, 0, 0, kNames, kSections - kNames, 0);
    return b;
}

// header | string table: "\0" and one name of `nameLength` characters | `symbols` entries all
// naming it | section headers: null, `tables` symbol tables over those same entries, the string
// table (also the section names, all empty). Small on disk; the names it asks the reader to keep
// are tables x symbols x nameLength bytes.
Bytes overlappingTables(int tables, std::size_t symbols, std::size_t nameLength) {
    const std::size_t strings = 52, entries = (strings + nameLength + 2 + 3) & ~std::size_t{3};
    const std::size_t sections = entries + symbols * 16;
    const int count = tables + 2;
    Bytes b(sections + 40 * static_cast<std::size_t>(count), 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put32(b, 32, static_cast<std::uint32_t>(sections));
    put16(b, 46, 40);
    put16(b, 48, static_cast<std::uint16_t>(count));
    put16(b, 50, static_cast<std::uint16_t>(count - 1));
    std::fill_n(b.begin() + strings + 1, nameLength, 'n');
    for (std::size_t i = 0; i < symbols; ++i) put32(b, entries + 16 * i, 1);
    for (int i = 1; i <= tables; ++i) {
        const std::size_t at = sections + 40 * static_cast<std::size_t>(i);
        put32(b, at + 4, 2), put32(b, at + 16, static_cast<std::uint32_t>(entries));
        put32(b, at + 20, static_cast<std::uint32_t>(symbols * 16)), put32(b, at + 24, count - 1);
    }
    const std::size_t table = sections + 40 * static_cast<std::size_t>(count - 1);
    put32(b, table + 4, 3), put32(b, table + 16, strings), put32(b, table + 20, nameLength + 2);
    return b;
}

TEST(ElfFile, ReadsSymbolsAndSectionsOfAGoodFile) {
    base::ElfFile elf;
    ASSERT_TRUE(elf.parse(goodElf(), "good")) << elf.error();
    const auto main = elf.symbol("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->address, 0x08000100u) << "Thumb bit cleared";
    EXPECT_TRUE(main->thumb);
    const auto data = elf.symbol("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->address, 0x02000000u);
    EXPECT_FALSE(data->thumb);
    EXPECT_FALSE(elf.symbol("absent"));
    ASSERT_EQ(elf.sections().size(), 4u);
    EXPECT_EQ(elf.sections()[1].name, ".text");
    EXPECT_EQ(elf.sections()[1].size, 0x100u);
    EXPECT_TRUE(elf.sections()[1].allocated);
}

TEST(ElfFile, RefusesHeadersThatClaimMoreThanTheFileHolds) {
    const struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int width;
        const char* error;
    } cases[] = {
        {"symbol table of ~4 GB in a small file", kSections + 80 + 20, 0xFFFFFFF0, 4, "runs past the end"},
        {"symbol table offset past the end", kSections + 80 + 16, 0x7FFFFFFF, 4, "runs past the end"},
        {"section table past the end", 32, 0xFFFFFF00, 4, "truncated section table"},
        {"65535 sections", 48, 0xFFFF, 2, "truncated section table"},
        {"names section index out of range", 50, 9, 2, "truncated section table"},
        {"a symbol name far outside", kSymbols + 16, 0x40000000, 4, "truncated section or symbol data"},
        {"not little-endian", 5, 2, 1, "not a 32-bit little-endian ELF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = goodElf();
        if (c.width == 4)
            put32(b, c.at, c.value);
        else if (c.width == 2)
            put16(b, c.at, static_cast<std::uint16_t>(c.value));
        else
            b[c.at] = static_cast<std::uint8_t>(c.value);
        base::ElfFile elf;
        EXPECT_FALSE(elf.parse(b, "bad"));
        EXPECT_NE(elf.error().find(c.error), std::string::npos) << elf.error();
        EXPECT_TRUE(elf.sections().empty());
        EXPECT_FALSE(elf.symbol("main"));
    }
}

// Symbol tables that overlap and name one long name over and over: the reader keeps at most 2^17
// symbols and 4 MiB of names over all tables together, and refuses a file that asks for more.
TEST(ElfFile, KeepsAtMostTheLimitsOverAllTablesTogether) {
    const struct Case {
        const char* what;
        int tables;
        std::size_t symbols, nameLength;
        const char* error;  // empty: read
    } cases[] = {
        {"16 tables of 16,384 symbols named with 4,095 characters (267 KB)", 16, 16384, 4095, "MiB of"},
        {"16 tables of 65,536 such symbols (1 MB)", 16, 65536, 4095,
         "more than 4 MiB of section and symbol names"},
        {"names of exactly 4 MiB in all", 16, 256, 1024, ""},
        {"a symbol past 4 MiB", 16, 257, 1024, "more than 4 MiB of section and symbol names"},
        {"16 tables of 256 KiB of names each", 16, 128, 2048, ""},
        {"16 tables each well under 4 MiB, over it together", 16, 150, 2048, "more than 4 MiB"},
        {"one table of 2^17 symbols", 1, 1u << 17, 1, ""},
        {"two tables of 2^16 + 1 symbols", 2, (1u << 16) + 1, 1, "more than 131072 symbols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        base::ElfFile elf;
        const bool read = elf.parse(overlappingTables(c.tables, c.symbols, c.nameLength), "tables");
        EXPECT_EQ(read, *c.error == '\0') << elf.error();
        if (read) {
            EXPECT_TRUE(elf.symbol(std::string(c.nameLength, 'n')));
            EXPECT_EQ(elf.sections().size(), static_cast<std::size_t>(c.tables) + 2);
        } else {
            EXPECT_NE(elf.error().find("tables: "), std::string::npos) << elf.error();
            EXPECT_NE(elf.error().find(c.error), std::string::npos) << elf.error();
            EXPECT_TRUE(elf.sections().empty());
            EXPECT_FALSE(elf.symbol(std::string(c.nameLength, 'n')));
        }
    }
}

// The most heap bytes live at once while `work` runs, counted by the sanitizer's allocator hooks
// (installed once, for good: they count only while asked to); nullopt in a build without them.
#ifdef HAVE_ALLOCATOR_HOOKS
std::atomic<bool> countingHeap{false};
long long liveHeapBytes = 0, peakHeapBytes = 0;

void countMalloc(const volatile void*, std::size_t size) {
    if (!countingHeap) return;
    liveHeapBytes += static_cast<long long>(size);
    peakHeapBytes = std::max(peakHeapBytes, liveHeapBytes);
}
void countFree(const volatile void* block) {
    if (countingHeap)
        liveHeapBytes -=
            static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}
#endif

std::optional<long long> peakHeapDuring(const std::function<void()>& work) {
#ifdef HAVE_ALLOCATOR_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;
    if (!installed) return std::nullopt;
    liveHeapBytes = peakHeapBytes = 0;
    countingHeap = true;
    work();
    countingHeap = false;
    return peakHeapBytes;
#else
    work();
    return std::nullopt;
#endif
}

// The 267 KB and 1 MB files ask for 1 and 4 GiB of names; the reader must stop at its limit
// while reading, not after keeping them.
TEST(ElfFile, RefusesOverlappingTablesBeforeKeepingTheirNames) {
    for (const std::size_t symbols : {16384, 65536}) {
        SCOPED_TRACE(symbols);
        const Bytes file = overlappingTables(16, symbols, 4095);
        base::ElfFile elf;
        bool read = true;
        const auto peak = peakHeapDuring([&] { read = elf.parse(file, "tables"); });
        EXPECT_FALSE(read);
        EXPECT_NE(elf.error().find("more than 4 MiB of section and symbol names"), std::string::npos)
            << elf.error();
        if (!peak) GTEST_SKIP() << "no allocator hooks in this build (the sanitizer build has them)";
        EXPECT_LT(*peak, 8ll << 20) << "heap peak " << *peak << " bytes";
    }
}

TEST(ElfFile, LoadRefusesWhatIsNotAFileWithoutThrowing) {
    const ScratchDir dir("elf_test");
    base::ElfFile elf;
    EXPECT_FALSE(elf.load(dir.path().string()));
    EXPECT_NE(elf.error().find("is a directory"), std::string::npos) << elf.error();
    EXPECT_FALSE(elf.load(dir.file("missing.elf")));
    EXPECT_NE(elf.error().find("No such file"), std::string::npos) << elf.error();
    const Bytes good = goodElf();
    std::ofstream(dir.file("good.elf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    EXPECT_TRUE(elf.load(dir.file("good.elf"))) << elf.error();
    EXPECT_TRUE(elf.symbol("main"));
}

}  // namespace

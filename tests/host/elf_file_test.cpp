// SPDX-License-Identifier: MIT
// The ELF reader over hand-built files: symbols and sections of a good one, and files whose
// headers lie, which it must refuse quickly without asking for the memory they claim.
#include "emu/elf_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes least significant byte first whatever the host's own order, so 0x08000101 is stored as 01
// 01 00 08. The offset need not be aligned, but the caller must keep at + 4 within the buffer,
// since operator[] does not check it.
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

// The buffer starts as 144 + 4 * 40 = 304 zero bytes, and only fields that differ from zero are
// filled in. The null symbol and the null section header are simply the zeroes left in place.
Bytes goodElf() {
    Bytes b(kSections + 4 * 40, 0);
    // After the magic number come 1 for 32-bit, 1 for little-endian and 1 for the version. The
    // refusal test turns the little-endian byte, at offset 5, into 2.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    // The section table's offset, its entry size, its entry count, and the index of the section
    // that holds the section names.
    put32(b, 32, kSections);
    put16(b, 46, 40);
    put16(b, 48, 4);
    put16(b, 50, 3);
    const char names[] = ".text\0.symtab\0.strtab";
    // sizeof counts the closing NUL as well: 22 bytes here end at 74, before the symbol names at
    // 80, and the 11 bytes of those end at 91, before the symbols at 96.
    std::memcpy(b.data() + kNames, names, sizeof names);
    const char symbolNames[] = "\0main\0data";
    std::memcpy(b.data() + kSymbolNames, symbolNames, sizeof symbolNames);
    // Name offsets count from the string table's start (kNames).
    put32(b, kSymbols + 16, kSymbolNames - kNames + 1), put32(b, kSymbols + 20, 0x08000101),
        b[kSymbols + 28] = 2;  // STT_FUNC
    // Symbol entries are 16 bytes, so entry 2 starts at + 32. Its name offset is 80 - 52 + 6 = 34,
    // the 6 stepping over "\0main\0".
    put32(b, kSymbols + 32, kSymbolNames - kNames + 6), put32(b, kSymbols + 36, 0x02000000),
        b[kSymbols + 44] = 1;  // STT_OBJECT
    // Fills the first 28 bytes of a 40-byte section header; the rest stays zero.
    auto section = [&](int i, std::uint32_t name, std::uint32_t type, std::uint32_t flags,
                       std::uint32_t address, std::uint32_t offset, std::uint32_t size, std::uint32_t link) {
        const std::size_t at = kSections + 40 * static_cast<std::size_t>(i);
        put32(b, at, name), put32(b, at + 4, type), put32(b, at + 8, flags), put32(b, at + 12, address);
        put32(b, at + 16, offset), put32(b, at + 20, size), put32(b, at + 24, link);
    };
    section(1, 0, 8, 2, 0x08000000, 0, 0x100, 0);  // .text as NOBITS: no file bytes needed
    // Name offset 6 follows ".text\0", 48 bytes are three symbols of 16, and link 3 names the
    // section with their strings.
    section(2, 6, 2, 0, 0, kSymbols, 48, 3);
    // Runs from the section names up to the section table, 92 bytes, so one string table serves
    // both sections and symbols.
    section(3, 14, 3, 0, 0, kNames, kSections - kNames, 0);
    return b;
}

TEST(ElfFile, ReadsSymbolsAndSectionsOfAGoodFile) {
    emu::ElfFile elf;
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
    // The null section counts too, which puts .text at index 1.
    ASSERT_EQ(elf.sections().size(), 4u);
    EXPECT_EQ(elf.sections()[1].name, ".text");
    EXPECT_EQ(elf.sections()[1].size, 0x100u);
    EXPECT_TRUE(elf.sections()[1].allocated);
}

TEST(ElfFile, RefusesHeadersThatClaimMoreThanTheFileHolds) {
    // Each case spoils one field of a good file, `width` bytes wide, so the refusal can only come
    // from that field. The size 0xFFFFFFF0 added to the table's offset 96 would wrap to 80 in 32
    // bits and look as if it fitted.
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
        emu::ElfFile elf;
        EXPECT_FALSE(elf.parse(b, "bad"));
        EXPECT_NE(elf.error().find(c.error), std::string::npos) << elf.error();
        // A refused file must leave nothing behind that a caller could still read.
        EXPECT_TRUE(elf.sections().empty());
        EXPECT_FALSE(elf.symbol("main"));
    }
}

TEST(ElfFile, LoadRefusesWhatIsNotAFileWithoutThrowing) {
    const ScratchDir dir("elf_test");
    // One object takes both failures and then the good file, so an earlier error must not spoil a
    // later load.
    emu::ElfFile elf;
    EXPECT_FALSE(elf.load(dir.path().string()));
    EXPECT_NE(elf.error().find("is a directory"), std::string::npos) << elf.error();
    EXPECT_FALSE(elf.load(dir.file("missing.elf")));
    EXPECT_NE(elf.error().find("No such file"), std::string::npos) << elf.error();
    const Bytes good = goodElf();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load reads it.
    std::ofstream(dir.file("good.elf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    EXPECT_TRUE(elf.load(dir.file("good.elf"))) << elf.error();
    EXPECT_TRUE(elf.symbol("main"));
}

}  // namespace

// SPDX-License-Identifier: MIT
// What the benchmarks and tests need from the image's ELF file: symbol addresses and section sizes.
// 32-bit little-endian ELF only (what arm-none-eabi-ld writes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace base {

struct Symbol {
    std::uint32_t address;  // bit 0 cleared
    bool thumb;             // a function whose code is Thumb (ELF marks it with bit 0)
};

struct Section {
    std::string name;
    std::uint32_t address;
    std::uint32_t size;
    bool allocated;
    bool writable;
    bool noBits;  // occupies memory but no file bytes (.bss)
};

class ElfFile {
public:
    // False, with error() saying why, if the file cannot be read or is not a 32-bit LE ELF.
    bool load(const std::string& path);
    // The same over bytes in memory; `name` stands for them in error(). Every table is bounded
    // by the data's size, whatever the headers claim, and what is kept over all tables together
    // by fixed limits (symbols, name bytes): a file beyond them is refused.
    bool parse(std::span<const std::uint8_t> bytes, const std::string& name);
    const std::string& error() const { return error_; }

    std::optional<Symbol> symbol(const std::string& name) const;
    const std::vector<Section>& sections() const { return sections_; }

    struct NamedSymbol {
        std::string name;
        Symbol symbol;
    };

private:
    std::string error_;
    std::vector<Section> sections_;
    std::vector<NamedSymbol> symbols_;
};

}  // namespace base

// SPDX-License-Identifier: MIT
#include "base/elf_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/files.h"

namespace base {

namespace {

// ELF32 constants (System V ABI).
constexpr std::uint8_t kElf32LittleEndian[] = {0x7F, 'E', 'L', 'F', 1, 1};  // magic, class, data
constexpr std::size_t kFileHeaderSize = 52;
constexpr std::uint32_t kSectionSymbols = 2;  // SHT_SYMTAB
constexpr std::uint32_t kSectionNoBits = 8;   // SHT_NOBITS
constexpr std::uint32_t kFlagWrite = 1;       // SHF_WRITE
constexpr std::uint32_t kFlagAlloc = 2;       // SHF_ALLOC
constexpr std::uint8_t kSymbolFunction = 2;   // STT_FUNC
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;
constexpr std::size_t kMaxFileSize = 256u << 20;  // far more than any image's ELF file
// What the reader keeps, over every table together: symbol tables may overlap and share one
// long name, so a file of a few hundred KB could otherwise ask for gigabytes. The image's ELF
// has some 330 symbols and 2 KB of names.
constexpr std::size_t kMaxSymbols = 1u << 17;
constexpr std::size_t kMaxNameBytes = 4u << 20;

// Bounds-checked little-endian reads; a read past the end yields 0 and marks the file bad.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t u8(std::uint64_t at) { return at < bytes_.size() ? bytes_[at] : fail(); }
    std::uint32_t u16(std::uint64_t at) { return u8(at) | u8(at + 1) << 8; }
    std::uint32_t u32(std::uint64_t at) { return u16(at) | u16(at + 2) << 16; }
    // A name longer than any linker writes is a corrupt table (and would cost memory per symbol).
    std::string string(std::uint64_t at) {
        constexpr std::size_t kMaxName = 4096;
        const char* first = at < bytes_.size() ? reinterpret_cast<const char*>(bytes_.data() + at) : nullptr;
        const std::size_t room = first ? std::min<std::uint64_t>(bytes_.size() - at, kMaxName) : 0;
        const auto* end = first ? static_cast<const char*>(std::memchr(first, 0, room)) : nullptr;
        if (!end) {
            fail();
            return {};
        }
        return {first, static_cast<std::size_t>(end - first)};  // one copy, not a byte at a time
    }
    bool good() const { return good_; }

private:
    std::uint32_t fail() {
        good_ = false;
        return 0;
    }
    std::span<const std::uint8_t> bytes_;
    bool good_ = true;
};

struct SectionHeader {
    std::uint32_t name, type, flags, address, offset, size, link;
};

SectionHeader sectionHeader(Reader& in, std::uint64_t at) {
    return {in.u32(at),      in.u32(at + 4),  in.u32(at + 8), in.u32(at + 12),
            in.u32(at + 16), in.u32(at + 20), in.u32(at + 24)};
}

std::string refusal(const std::string& what) {
    return "more than " + what + "; refusing a corrupt or hostile file";
}

// The sections' names and every symbol table's entries; empty, or what is wrong. What is kept
// is counted as it is read, so a refused file never holds more than the limits.
std::string readTables(Reader& in, const std::vector<SectionHeader>& headers, std::uint32_t namesIndex,
                       std::vector<Section>& sections, std::vector<ElfFile::NamedSymbol>& symbols) {
    std::size_t nameBytes = 0;
    auto tooMuchText = [&](const std::string& text) { return (nameBytes += text.size()) > kMaxNameBytes; };
    const std::string names = std::to_string(kMaxNameBytes >> 20) + " MiB of section and symbol names";
    const std::uint64_t sectionNames = headers[namesIndex].offset;
    for (const SectionHeader& h : headers) {
        sections.push_back({in.string(sectionNames + h.name), h.address, h.size, (h.flags & kFlagAlloc) != 0,
                            (h.flags & kFlagWrite) != 0, h.type == kSectionNoBits});
        if (tooMuchText(sections.back().name)) return refusal(names);
        if (h.type != kSectionSymbols || h.link >= headers.size()) continue;
        const std::uint64_t symbolNames = headers[h.link].offset;
        const std::uint64_t end = std::uint64_t{h.offset} + h.size;
        for (std::uint64_t at = h.offset; at + kSymbolSize <= end && in.good(); at += kSymbolSize) {
            if (symbols.size() == kMaxSymbols)
                return refusal(std::to_string(kMaxSymbols) + " symbols in its symbol tables");
            const std::uint32_t value = in.u32(at + 4);
            const bool function = (in.u8(at + 12) & 0xF) == kSymbolFunction;
            const bool thumb = function && (value & 1) != 0;
            symbols.push_back({in.string(symbolNames + in.u32(at)), {thumb ? value & ~1u : value, thumb}});
            if (tooMuchText(symbols.back().name)) return refusal(names);
        }
    }
    return in.good() ? "" : "truncated section or symbol data";
}

}  // namespace

bool ElfFile::load(const std::string& path) {
    sections_.clear();
    symbols_.clear();
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes, error_, kMaxFileSize)) return false;
    return parse(bytes, path);
}

bool ElfFile::parse(std::span<const std::uint8_t> bytes, const std::string& name) {
    sections_.clear();
    symbols_.clear();
    const bool elf32le =
        bytes.size() > kFileHeaderSize &&
        std::equal(std::begin(kElf32LittleEndian), std::end(kElf32LittleEndian), bytes.begin());
    if (!elf32le) {
        error_ = name + ": not a 32-bit little-endian ELF file";
        return false;
    }
    Reader in(bytes);
    // Every table must lie inside the file: a header's sizes are not to be trusted.
    const std::uint64_t tableOffset = in.u32(32);
    const std::uint32_t count = in.u16(48);
    const std::uint32_t namesIndex = in.u16(50);
    if (tableOffset + std::uint64_t{count} * kSectionHeaderSize > bytes.size() || namesIndex >= count) {
        error_ = name + ": truncated section table";
        return false;
    }
    std::vector<SectionHeader> headers;
    headers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        headers.push_back(sectionHeader(in, static_cast<std::size_t>(tableOffset + i * kSectionHeaderSize)));
    for (const SectionHeader& h : headers)
        if (h.type != kSectionNoBits && std::uint64_t{h.offset} + h.size > bytes.size()) {
            error_ = name + ": a section runs past the end of the file";
            return false;
        }
    if (std::string problem = readTables(in, headers, namesIndex, sections_, symbols_); !problem.empty()) {
        error_ = name + ": " + problem;
        sections_.clear();
        symbols_.clear();
        return false;
    }
    return true;
}

std::optional<Symbol> ElfFile::symbol(const std::string& name) const {
    for (const NamedSymbol& entry : symbols_)
        if (entry.name == name) return entry.symbol;
    return std::nullopt;
}

}  // namespace base

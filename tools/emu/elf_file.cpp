/*
 * Reads the section list and symbol table of a 32-bit little-endian ELF image, so that addresses
 * can be looked up by name. Loading takes the whole file into memory, checks its identification
 * bytes, collects the section headers, then walks them once more to resolve names and gather
 * symbols. All header fields and strings go through one bounds-checked reader whose failure flag
 * is tested after each stage, not after each read. Lookups afterwards use only the stored lists,
 * so the file is not needed again.
 */
#include "emu/elf_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace emu {

namespace {

// ELF32 constants (System V ABI).
constexpr std::uint8_t kElf32LittleEndian[] = {0x7F, 'E', 'L', 'F', 1, 1};  // magic, class, data
constexpr std::size_t kFileHeaderSize = 52;
constexpr std::uint32_t kSectionSymbols = 2;   // SHT_SYMTAB
constexpr std::uint32_t kSectionNoBits = 8;    // SHT_NOBITS
constexpr std::uint32_t kFlagWrite = 1;        // SHF_WRITE
constexpr std::uint32_t kFlagAlloc = 2;        // SHF_ALLOC
constexpr std::uint8_t kSymbolFunction = 2;    // STT_FUNC
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;

// Bounds-checked little-endian reads; a read past the end yields 0 and marks the file bad.
class Reader {
public:
    // Keeps a reference, so the byte vector must outlive the reader.
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint32_t u8(std::size_t at) { return at < bytes_.size() ? bytes_[at] : fail(); }
    std::uint32_t u16(std::size_t at) { return u8(at) | u8(at + 1) << 8; }
    std::uint32_t u32(std::size_t at) { return u16(at) | u16(at + 2) << 16; }
    std::string string(std::size_t at) {
        std::string text;
        while (at < bytes_.size() && bytes_[at] != 0) text += static_cast<char>(bytes_[at++]);
        // Stopping at the end of the data means the terminating NUL was never found, so the text
        // is cut short and the file counts as bad.
        if (at >= bytes_.size()) fail();
        return text;
    }
    bool good() const { return good_; }

private:
    std::uint32_t fail() {
        good_ = false;
        return 0;
    }
    const std::vector<std::uint8_t>& bytes_;
    bool good_ = true;
};

// The first seven of the ten words in a section header; the table is still stepped by the full 40
// bytes.
struct SectionHeader {
    std::uint32_t name, type, flags, address, offset, size, link;
};

SectionHeader sectionHeader(Reader& in, std::size_t at) {
    return {in.u32(at), in.u32(at + 4), in.u32(at + 8), in.u32(at + 12), in.u32(at + 16),
            in.u32(at + 20), in.u32(at + 24)};
}

}  // namespace

bool ElfFile::load(const std::string& path) {
    sections_.clear();
    symbols_.clear();
    std::ifstream file(path, std::ios::binary);
    using FileBytes = std::istreambuf_iterator<char>;
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives no bytes and fails the check below.
    const std::vector<std::uint8_t> bytes((FileBytes(file)), FileBytes());
    const bool elf32le = bytes.size() > kFileHeaderSize &&
                         std::equal(std::begin(kElf32LittleEndian), std::end(kElf32LittleEndian), bytes.begin());
    if (!elf32le) {
        error_ = path + ": not a 32-bit little-endian ELF file";
        return false;
    }
    Reader in(bytes);
    const std::uint32_t tableOffset = in.u32(32);
    const std::uint32_t count = in.u16(48);
    const std::uint32_t namesIndex = in.u16(50);
    std::vector<SectionHeader> headers;
    for (std::uint32_t i = 0; i < count; ++i)
        headers.push_back(sectionHeader(in, tableOffset + i * kSectionHeaderSize));
    // The index test also refuses a file with no sections, and must come before
    // headers[namesIndex] is used.
    if (!in.good() || namesIndex >= count) {
        error_ = path + ": truncated section table";
        return false;
    }

    for (const SectionHeader& h : headers) {
        sections_.push_back({in.string(headers[namesIndex].offset + h.name), h.address, h.size,
                             (h.flags & kFlagAlloc) != 0, (h.flags & kFlagWrite) != 0,
                             h.type == kSectionNoBits});
        // A symbol table's link field is the index of the section holding its names, so it is
        // range-checked before it is used.
        if (h.type != kSectionSymbols || h.link >= count) continue;
        const std::uint32_t names = headers[h.link].offset;
        // Only whole entries are read: a size of 40 gives two symbols and leaves the last 8 bytes
        // alone.
        for (std::uint32_t at = h.offset; at + kSymbolSize <= h.offset + h.size; at += kSymbolSize) {
            const std::uint32_t value = in.u32(at + 4);
            const bool function = (in.u8(at + 12) & 0xF) == kSymbolFunction;
            // Bit 0 of a function's value marks Thumb code and is not part of the address:
            // 0x08000101 becomes 0x08000100 with thumb set. Data symbols keep an odd address as it
            // is.
            const bool thumb = function && (value & 1) != 0;
            symbols_.push_back({in.string(names + in.u32(at)), {thumb ? value & ~1u : value, thumb}});
        }
    }
    if (!in.good()) {
        error_ = path + ": truncated section or symbol data";
        return false;
    }
    return true;
}

// A linear search in file order, so when several symbols share a name the earliest one wins.
std::optional<Symbol> ElfFile::symbol(const std::string& name) const {
    for (const NamedSymbol& entry : symbols_)
        if (entry.name == name) return entry.symbol;
    return std::nullopt;
}

}  // namespace emu

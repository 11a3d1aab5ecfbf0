// SPDX-License-Identifier: MIT
// The Game Boy Advance as the program sees it: fixed-width types, every hardware register the
// platform layer and the program touch (one declaration each, address and width in the type,
// the hardware reference's section named beside it), key, interrupt and display names, and the
// BIOS calls. The assembly files include it too (through asm.inc): there each register and
// address below is a .set constant of the same name, so every address is written once.
#pragma once

#ifdef __ASSEMBLER__
#define GBA_REGISTER(width, name, address) .set name, address
#define GBA_CONSTANT(name, value) .set name, value
#else
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// One hardware location: every read and write is exactly one volatile access of width T.
template <typename T>
struct Reg {
    u32 address;
    T read() const { return *reinterpret_cast<volatile T*>(address); }
    void write(T value) const { *reinterpret_cast<volatile T*>(address) = value; }
};

// A location given only by its address, for ranges walked by index (save memory, video memory).
template <typename T>
inline volatile T& mmio(u32 address) {
    return *reinterpret_cast<volatile T*>(address);
}

#define GBA_REGISTER(width, name, address) \
    inline constexpr Reg<width> name { address }
#define GBA_CONSTANT(name, value) inline constexpr u32 name = value
#endif

// ---- memory (Memory Map)
GBA_CONSTANT(MEM_EWRAM, 0x02000000);
GBA_CONSTANT(EWRAM_SIZE, 0x40000);  // 256 KiB
GBA_CONSTANT(MEM_IWRAM, 0x03000000);
GBA_CONSTANT(IWRAM_SIZE, 0x8000);  // 32 KiB
GBA_CONSTANT(MEM_IO, 0x04000000);
GBA_CONSTANT(MEM_PALETTE, 0x05000000);  // 256 background entries, then 256 sprite ones
GBA_CONSTANT(MEM_VRAM, 0x06000000);
GBA_CONSTANT(MEM_ROM, 0x08000000);
GBA_CONSTANT(MEM_SAVE, 0x0E000000);  // 8-bit bus only

// ---- I/O registers
GBA_REGISTER(u16, REG_DISPCNT, 0x04000000);   // LCD I/O Display Control
GBA_REGISTER(u16, REG_DISPSTAT, 0x04000004);  // LCD I/O Interrupts and Status
GBA_REGISTER(u16, REG_BG0CNT, 0x04000008);    // LCD I/O BG Control
GBA_REGISTER(u32, REG_DMA3SAD, 0x040000D4);   // DMA Transfer Channels: source
GBA_REGISTER(u32, REG_DMA3DAD, 0x040000D8);   // DMA Transfer Channels: destination
GBA_REGISTER(u32, REG_DMA3CNT, 0x040000DC);   // DMA Transfer Channels: word count, control
GBA_REGISTER(u16, REG_KEYINPUT, 0x04000130);  // Keypad Input: key status, 0 = pressed
GBA_REGISTER(u16, REG_IE, 0x04000200);        // Interrupt Control: enable
GBA_REGISTER(u16, REG_IF, 0x04000202);        // Interrupt Control: request, 1 acknowledges
GBA_REGISTER(u16, REG_IME, 0x04000208);       // Interrupt Control: master enable, bit 0

// ---- BIOS words at the top of IWRAM (BIOS RAM Usage)
GBA_REGISTER(u16, BIOS_IRQ_CHECK, 0x03007FF8);    // interrupt check word (IntrWait)
GBA_REGISTER(u32, BIOS_IRQ_HANDLER, 0x03007FFC);  // user interrupt handler

// ---- background blocks in video memory: BGnCNT counts in these (LCD I/O BG Control)
GBA_CONSTANT(BG_CHAR_BLOCK_BYTES, 0x4000);  // character base, bits 2-3
GBA_CONSTANT(BG_MAP_BLOCK_BYTES, 0x800);    // screen base, bits 8-12

// ---- interrupt sources: one bit each in IE and IF (Interrupt Control)
GBA_CONSTANT(IRQ_SOURCES, 14);

#undef GBA_REGISTER
#undef GBA_CONSTANT

#ifndef __ASSEMBLER__

inline constexpr Reg<u16> bgPalette(u32 index) { return Reg<u16>{MEM_PALETTE + 2 * index}; }

// ---- keys: bit n of KEYINPUT (and of a pressed-key mask) (Keypad Input)
enum KEYPAD_BITS : u16 {
    KEY_A = 0x0001,
    KEY_B = 0x0002,
    KEY_SELECT = 0x0004,
    KEY_START = 0x0008,
    KEY_RIGHT = 0x0010,
    KEY_LEFT = 0x0020,
    KEY_UP = 0x0040,
    KEY_DOWN = 0x0080,
    KEY_R = 0x0100,
    KEY_L = 0x0200,
};
inline constexpr u16 KEYS_ALL = 0x03FF;

// ---- interrupt sources: bit n of IE and IF (Interrupt Control)
enum IRQ_BITS : u16 {
    IRQ_VBLANK = 0x0001,
    IRQ_HBLANK = 0x0002,
    IRQ_VCOUNT = 0x0004,
};

// ---- display (LCD I/O Display Control, LCD I/O Interrupts and Status)
enum LCDC_BITS : u16 {
    MODE_0 = 0x0000,
    BG0_ON = 0x0100,
    LCDC_VBL = 0x0008,   // DISPSTAT: request an interrupt at vertical blank
    LCDC_HBL = 0x0010,   // DISPSTAT: at horizontal blank
    LCDC_VCNT = 0x0020,  // DISPSTAT: at the line match
};

inline void SetMode(u16 mode) { REG_DISPCNT.write(mode); }

// ---- BIOS calls (BIOS Functions; implemented in bios.s)
extern "C" void VBlankIntrWait();

#endif  // !__ASSEMBLER__

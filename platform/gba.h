// The Game Boy Advance as the program sees it: fixed-width types, every hardware register the
// platform layer and the program touch (one declaration each, address and width in the type),
// key, interrupt and display names, and the BIOS calls.
#pragma once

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
inline volatile T& mmio(u32 address) { return *reinterpret_cast<volatile T*>(address); }

// ---- I/O registers (hardware reference: LCD, keypad, interrupt control)
inline constexpr Reg<u16> REG_DISPCNT{0x04000000};   // display control
inline constexpr Reg<u16> REG_DISPSTAT{0x04000004};  // display status and interrupt requests
inline constexpr Reg<u16> REG_BG0CNT{0x04000008};    // background 0 control
inline constexpr Reg<u16> REG_KEYINPUT{0x04000130};  // keys, 0 = pressed
inline constexpr Reg<u16> REG_IE{0x04000200};        // interrupt enable
inline constexpr Reg<u16> REG_IF{0x04000202};        // interrupt request, write 1 to acknowledge
inline constexpr Reg<u16> REG_IME{0x04000208};       // interrupt master enable, bit 0

// ---- BIOS words at the top of IWRAM
inline constexpr Reg<u16> BIOS_IRQ_CHECK{0x03007FF8};    // interrupt check word (IntrWait)
inline constexpr Reg<u32> BIOS_IRQ_HANDLER{0x03007FFC};  // user interrupt handler

// ---- memory
inline constexpr u32 MEM_EWRAM = 0x02000000;
inline constexpr u32 MEM_IWRAM = 0x03000000;
inline constexpr u32 MEM_PALETTE = 0x05000000;  // 256 background entries, then 256 sprite ones
inline constexpr u32 MEM_VRAM = 0x06000000;
inline constexpr u32 MEM_ROM = 0x08000000;
inline constexpr u32 MEM_SAVE = 0x0E000000;  // 8-bit bus only

inline constexpr Reg<u16> bgPalette(u32 index) { return Reg<u16>{MEM_PALETTE + 2 * index}; }

// ---- keys: bit n of KEYINPUT (and of a pressed-key mask)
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

// ---- interrupt sources: bit n of IE and IF
enum IRQ_BITS : u16 {
    IRQ_VBLANK = 0x0001,
    IRQ_HBLANK = 0x0002,
    IRQ_VCOUNT = 0x0004,
};

// ---- display
enum LCDC_BITS : u16 {
    MODE_0 = 0x0000,
    BG0_ON = 0x0100,
    LCDC_VBL = 0x0008,  // DISPSTAT: request an interrupt at vertical blank
};

inline void SetMode(u16 mode) { REG_DISPCNT.write(mode); }

// ---- BIOS calls (implemented in bios.s)
extern "C" void VBlankIntrWait();

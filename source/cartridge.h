// SPDX-License-Identifier: MIT
// The custom cartridge as the program reaches it: its address map, the one primitive through
// which every write into the cartridge ROM range goes, and the busy-wait used for every delay.
#pragma once

#include "gba.h"

// Cartridge ROM range: the light sensor answers at address 0 while its mode is on.
constexpr u32 SOLAR_SENSOR = 0x08000000;
constexpr u16 SOLAR_MODE_ON = 0x0099;
constexpr u16 SOLAR_MODE_OFF = 0x0000;

// The cartridge I/O port; pin 3 drives the rumble motor.
constexpr u32 IO_PORT_DATA = 0x080000C4;
constexpr u32 IO_PORT_DIRECTION = 0x080000C6;
constexpr u32 IO_PORT_CONTROL = 0x080000C8;
constexpr u16 IO_PIN_RUMBLE = 0x0008;  // data bit 3 = motor runs; direction bit 3 = output
constexpr u16 IO_CONTROL_READABLE = 0x0001;

// Save flash, 8-bit bus: the first byte, the two command addresses.
constexpr u32 FLASH_BASE = 0x0E000000;
constexpr u32 FLASH_COMMAND_1 = 0x0E005555;
constexpr u32 FLASH_COMMAND_2 = 0x0E002AAA;

// One 16-bit store of the low half of data at a cartridge address; nothing is read back.
inline void sendData(u32 address, u32 data) { mmio<u16>(address) = static_cast<u16>(data); }

// A delay fixed as a count: a volatile counter from 0 while below count, so exactly count
// passes, each reading, incrementing and storing the counter and reading it again.
inline void busyWait(u32 count) {
    volatile u32 counter = 0;
    while (counter < count) {
        counter = counter + 1;
    }
}

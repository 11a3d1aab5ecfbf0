// SPDX-License-Identifier: MIT
// The custom cartridge's address map, and nothing else: pure constants, so that the program
// (through cartridge.h), the emulator wrapper, the host tools and the bench all read the same
// addresses. The bus itself (the ROM and save windows, the I/O registers) is gba.h's.
#pragma once

#include <cstdint>

// ---- light sensor: it answers at ROM address 0 while its mode is on
constexpr std::uint32_t SOLAR_SENSOR = 0x08000000;
constexpr std::uint16_t SOLAR_MODE_ON = 0x0099;
constexpr std::uint16_t SOLAR_MODE_OFF = 0x0000;

// ---- the I/O port, over header bytes 0xC4-0xC9 (16-bit writes); pin 3 drives the rumble motor
constexpr std::uint32_t IO_PORT_DATA = 0x080000C4;
constexpr std::uint32_t IO_PORT_DIRECTION = 0x080000C6;
constexpr std::uint32_t IO_PORT_CONTROL = 0x080000C8;
constexpr std::uint16_t IO_PIN_RUMBLE = 0x0008;  // data bit 3 = motor runs; direction bit 3 = output
constexpr std::uint16_t IO_CONTROL_READABLE = 0x0001;

// ---- save flash, 8-bit bus: 64 KiB in 4 KiB sectors; the two addresses its commands go to
constexpr std::uint32_t FLASH_BASE = 0x0E000000;
constexpr std::uint32_t FLASH_SIZE = 0x00010000;
constexpr std::uint32_t FLASH_SECTOR_SIZE = 0x00001000;
constexpr std::uint32_t FLASH_COMMAND_1 = 0x0E005555;
constexpr std::uint32_t FLASH_COMMAND_2 = 0x0E002AAA;

// SPDX-License-Identifier: MIT
#include "flash.h"

#include <stdio.h>

#include "cartridge.h"
#include "console/console.h"
#include "title.h"

// The save-type ID string, a marker for tools that look for one (neither mGBA 0.10.1 nor
// VisualBoyAdvance 1.8.0 reads it); the program never reads it (the linker keeps .rodata.keep.*).
[[gnu::used, gnu::section(".rodata.keep.saveType")]] alignas(4) const char saveTypeId[] = "FLASH512_V131";

namespace {

// A chip that never reports completion (none fitted, a failing chip, a program over a byte
// that is not erased) must not hang the demo, so each poll gives up after a fixed number of
// re-reads. The bounds cover about three times the worst case of the slowest chips in common
// use (byte program 40 ms, sector erase 2 s), from the emulated cost of one re-read step
// (the wait, the read and the printf; 2^24 cycles a second):
//   program: ~4,210 cycles (0.251 ms) a step, 400 steps ~ 100 ms;
//   erase:   ~370,800 cycles (22.10 ms) a step, 280 steps ~ 6.2 s.
// Keeping the progress output inside rows 10-19 would allow only 150 two-digit values, which
// is not even 50 ms of programming: the margin matters more. So the progress of a poll that
// times out runs past row 19 and scrolls the screen; the timeout then starts the screen afresh
// (title, legend, its message on row 9), and the frame loop rewrites its rows once the key is up.
constexpr u32 WRITE_MAX_REREADS = 400;
constexpr u32 ERASE_MAX_REREADS = 280;

void issueCommand(u32 address, u8 value) { mmio<u8>(address) = value; }

// Out of line, so the poll below keeps no register for printf's address (a far call's), whose
// set-up would come between the first read and the first wait.
[[gnu::noinline]] void printReread(u8 value) { printf("%X", value); }

// Reads the first byte at once, then re-reads it after each step wait, printing every re-read,
// until it reads the completion value. False when the bound is reached first.
bool pollFirstByte(u8 completion, u32 stepCount, u32 maxRereads) {
    u8 readValue = mmio<u8>(FLASH_BASE);
    for (u32 rereads = 0; readValue != completion; rereads = rereads + 1) {
        if (rereads == maxRereads) return false;
        busyWait(stepCount);
        readValue = mmio<u8>(FLASH_BASE);
        printReread(readValue);
    }
    return true;
}

void showTimeout(const char* message) {
    iprintf("\x1b[2J");
    printTitle();
    iprintf("%s", message);
}

}  // namespace

void flashWriteByte() {
    u8 writeValue = 0x19;
    issueCommand(FLASH_COMMAND_1, 0xAA);
    issueCommand(FLASH_COMMAND_2, 0x55);
    issueCommand(FLASH_COMMAND_1, 0xA0);
    issueCommand(FLASH_BASE, writeValue);
    busyWait(100);
    iprintf("\x1b[9;0HWriting byte 0x19             ");
    if (!pollFirstByte(writeValue, 100, WRITE_MAX_REREADS)) {
        showTimeout("\x1b[9;0HFlash write timed out         ");
    }
}

void flashEraseSector() {
    issueCommand(FLASH_COMMAND_1, 0xAA);
    issueCommand(FLASH_COMMAND_2, 0x55);
    issueCommand(FLASH_COMMAND_1, 0x80);
    issueCommand(FLASH_COMMAND_1, 0xAA);
    issueCommand(FLASH_COMMAND_2, 0x55);
    issueCommand(FLASH_BASE, 0x30);  // sector erase, at an address inside the sector
    busyWait(100);
    iprintf("\x1b[9;0HErasing sector                ");
    if (!pollFirstByte(0xFF, 10000, ERASE_MAX_REREADS)) {
        showTimeout("\x1b[9;0HFlash erase timed out         ");
    }
}

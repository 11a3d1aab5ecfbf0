// SPDX-License-Identifier: MIT
// Korvantide demo: set-up, then once per frame: sample the keys, run at most one action,
// show the first save-flash bytes and the light sensor, wait for the vertical blank.
#include <stdio.h>

#include "cartridge.h"
#include "console/console.h"
#include "flash.h"
#include "gba.h"
#include "interrupt.h"
#include "ioport.h"
#include "solar.h"
#include "title.h"

u16 kpRead;  // pressed-key mask: bit n set while key n is held

namespace {

void sampleKeys() { kpRead = REG_KEYINPUT.read() ^ KEYS_ALL; }

// Re-samples until `key` is up, at least once, with a pause after every sample.
void waitKeyRelease(u16 key) {
    while (kpRead & key) {
        sampleKeys();
        busyWait(10000);
    }
}

void printFlashBytes() {
    iprintf("\x1b[10;0H");
    volatile u32 i = 0;
    while (i < 10) {
        u8 byte = mmio<u8>(FLASH_BASE + i);
        printf("%X ", byte);
        i = i + 1;
    }
}

}  // namespace

int main() {
    irqInit();
    irqEnable(IRQ_VBLANK);
    consoleInit(0, 4, 0, nullptr, 0, 15);

    bgPalette(0).write(0x2108);    // backdrop: dark grey
    bgPalette(241).write(0x7FFF);  // console text (bank 15, colour 1): white
    SetMode(MODE_0 | BG0_ON);

    printTitle();
    ioPortSetup();

    for (;;) {
        sampleKeys();
        if (kpRead & KEY_A) {
            rumblePulse();
        } else if (kpRead & KEY_UP) {
            flashWriteByte();
            waitKeyRelease(KEY_UP);
        } else if (kpRead & KEY_SELECT) {
            flashEraseSector();
            waitKeyRelease(KEY_SELECT);
        }

        iprintf("\x1b[9;0HFlash data:               ");
        printFlashBytes();
        u8 light = readSolarSensor();
        iprintf("\x1b[7;0HSolar sensor = %X", light);

        VBlankIntrWait();
    }
}

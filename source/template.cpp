// Korvantide demo: set-up and frame loop.
#include <stdio.h>

#include "cartridge.h"
#include "console/console.h"
#include "gba.h"
#include "interrupt.h"
#include "ioport.h"

int main() {
    irqInit();
    irqEnable(IRQ_VBLANK);
    consoleInit(0, 4, 0, nullptr, 0, 15);

    bgPalette(0).write(0x2108);    // backdrop: dark grey
    bgPalette(241).write(0x7FFF);  // console text (bank 15, colour 1): white
    SetMode(MODE_0 | BG0_ON);

    iprintf("\x1b[0;8HTessoravilkin");
    iprintf("\x1b[1;1HKorvantide Demo v1.0");
    iprintf("\x1b[3;0HA = Rumble");
    iprintf("\x1b[4;0HUp = Write 0x19 to Save flash");
    iprintf("\x1b[5;0HSel = Sector erase Save flash");

    ioPortSetup();

    for (;;) {
        VBlankIntrWait();
    }
}

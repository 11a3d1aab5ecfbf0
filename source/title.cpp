// SPDX-License-Identifier: MIT
#include "title.h"

#include "console/console.h"

// Places five fixed rows by escape sequence and clears nothing, so showTimeout erases the screen
// first.
void printTitle() {
    iprintf("\x1b[0;8HTessoravilkin");
    iprintf("\x1b[1;1HKorvantide Demo v1.0");
    iprintf("\x1b[3;0HA = Rumble");
    iprintf("\x1b[4;0HUp = Write 0x19 to Save flash");
    iprintf("\x1b[5;0HSel = Sector erase Save flash");
}

// SPDX-License-Identifier: MIT
#include "ioport.h"

#include "cartridge.h"

// Drives the rumble pin with plain 16-bit stores; rumblePulse relies on the direction set here.
void ioPortSetup() {
    sendData(IO_PORT_CONTROL, IO_CONTROL_READABLE);
    sendData(IO_PORT_DIRECTION, IO_PIN_RUMBLE);
}

void rumblePulse() {
    sendData(IO_PORT_DATA, IO_PIN_RUMBLE);
    busyWait(50000);
    sendData(IO_PORT_DATA, 0x0000);
}

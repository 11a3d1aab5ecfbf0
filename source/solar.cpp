// SPDX-License-Identifier: MIT
#include "solar.h"

#include "cartridge.h"

u8 readSolarSensor() {
    u8 solarbuffer[1];
    sendData(SOLAR_SENSOR, SOLAR_MODE_ON);
    solarbuffer[0] = mmio<u8>(SOLAR_SENSOR);  // at once: the reading is ready
    busyWait(10);                             // the mode stays on a little before it goes off
    sendData(SOLAR_SENSOR, SOLAR_MODE_OFF);
    return solarbuffer[0];
}

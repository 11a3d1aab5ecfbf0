// SPDX-License-Identifier: MIT
// The cartridge's light sensor, reached through ROM address 0 while sensor mode is on.
#pragma once

#include "gba.h"

// Sensor mode on, one 8-bit read, a short wait, sensor mode off; returns the byte as read.
u8 readSolarSensor();

// SPDX-License-Identifier: MIT
// The cartridge I/O port and the rumble motor on its pin 3.
#pragma once

// Port control readable, pin 3 an output. Once, before the first pulse.
void ioPortSetup();
// Motor on for 50000 busy-wait passes, then off; returns with the motor stopped.
void rumblePulse();

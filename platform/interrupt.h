// SPDX-License-Identifier: MIT
// Interrupt set-up: a table of handlers and the dispatcher the BIOS calls on every interrupt.
// The dispatcher flags each interrupt in the BIOS check word, so IntrWait/VBlankIntrWait work
// without any handler registered.
#pragma once

#include "gba.h"

using IntFn = void (*)();

struct IntTable {
    IntFn handler;
    u32 mask;
};

inline constexpr int MAX_INTS = IRQ_SOURCES;  // one per interrupt source

extern "C" {
extern IntTable irqTable[MAX_INTS];
void IntrMain();  // ARM, in IWRAM; its address goes to the BIOS handler word
}

// Empties the handler table and installs IntrMain. Writes no hardware register.
void irqInit();
// Enables the given interrupt sources (IRQ_* bits): their request bits in the display status
// register where they have one, their bits in IE, then the master enable.
void irqEnable(u16 mask);
// Registers a handler for the sources in mask (first free or matching entry).
void irqSet(u16 mask, IntFn handler);

// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <cstdint>

namespace {

void dummy() {}

}  // namespace

extern "C" {
IntTable irqTable[MAX_INTS];
}

void irqInit() {
    for (IntTable& entry : irqTable) entry = {dummy, 0};
    // Through uintptr_t: the same word on the target, and the file compiles for the host tests.
    BIOS_IRQ_HANDLER.write(static_cast<u32>(reinterpret_cast<std::uintptr_t>(&IntrMain)));
}

void irqEnable(u16 mask) {
    REG_IME.write(0);
    u16 requests = 0;
    if (mask & IRQ_VBLANK) requests |= LCDC_VBL;
    if (mask & IRQ_HBLANK) requests |= LCDC_HBL;
    if (mask & IRQ_VCOUNT) requests |= LCDC_VCNT;
    if (requests) REG_DISPSTAT.write(REG_DISPSTAT.read() | requests);
    REG_IE.write(REG_IE.read() | mask);
    REG_IME.write(1);
}

void irqSet(u16 mask, IntFn handler) {
    for (IntTable& entry : irqTable) {
        if (entry.mask == 0 || entry.mask == mask) {
            entry = {handler, mask};
            return;
        }
    }
}

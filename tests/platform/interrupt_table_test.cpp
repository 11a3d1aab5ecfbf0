// SPDX-License-Identifier: MIT
// The interrupt handler table's registration rule, on the host: irqSet takes the entry already
// registered for the same mask, whose handler it replaces, or else the first free one; a mask
// that only overlaps another is a mask of its own; a full table takes no new mask.
#include "interrupt.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// irqInit gives the BIOS this address; nothing here calls irqInit (it writes the BIOS word).
extern "C" void IntrMain() {}

namespace {

void first() {}
void second() {}
void third() {}

struct Registration {
    u16 mask;
    IntFn handler;
};

struct TableCase {
    const char* what;
    std::vector<Registration> registered;  // in this order, into an empty table
    std::vector<IntTable> expected;        // the first entries; every other one stays free
};

TEST(InterruptTable, ASecondHandlerForAMaskReplacesTheFirstInItsEntry) {
    constexpr u16 kBoth = IRQ_VBLANK | IRQ_HBLANK;
    const TableCase cases[] = {
        {"one handler", {{IRQ_VBLANK, first}}, {{first, IRQ_VBLANK}}},
        {"the same mask again", {{IRQ_VBLANK, first}, {IRQ_VBLANK, second}}, {{second, IRQ_VBLANK}}},
        {"another mask between",
         {{IRQ_VBLANK, first}, {IRQ_HBLANK, second}, {IRQ_VBLANK, third}},
         {{third, IRQ_VBLANK}, {second, IRQ_HBLANK}}},
        {"the second of two masks again",
         {{IRQ_VBLANK, first}, {IRQ_HBLANK, second}, {IRQ_HBLANK, third}},
         {{first, IRQ_VBLANK}, {third, IRQ_HBLANK}}},
        {"an overlapping mask is another mask",
         {{IRQ_VBLANK, first}, {kBoth, second}},
         {{first, IRQ_VBLANK}, {second, kBoth}}},
        {"the same handler for two masks",
         {{IRQ_VBLANK, first}, {IRQ_VCOUNT, first}},
         {{first, IRQ_VBLANK}, {first, IRQ_VCOUNT}}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (IntTable& entry : irqTable) entry = {nullptr, 0};
        for (const Registration& r : c.registered) irqSet(r.mask, r.handler);
        for (int i = 0; i < MAX_INTS; ++i) {
            SCOPED_TRACE(i);
            const IntTable want =
                i < static_cast<int>(c.expected.size()) ? c.expected[i] : IntTable{nullptr, 0};
            EXPECT_EQ(irqTable[i].handler, want.handler);
            EXPECT_EQ(irqTable[i].mask, want.mask);
        }
    }
}

// One entry per interrupt source: with every one taken, a new mask is dropped, and a mask that
// has an entry still gets its handler replaced.
TEST(InterruptTable, AFullTableTakesNoNewMaskButStillReplaces) {
    for (IntTable& entry : irqTable) entry = {nullptr, 0};
    for (int i = 0; i < MAX_INTS; ++i) irqSet(static_cast<u16>(1u << i), first);
    irqSet(IRQ_VBLANK | IRQ_HBLANK, second);
    irqSet(static_cast<u16>(1u << (MAX_INTS - 1)), third);
    for (int i = 0; i < MAX_INTS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(irqTable[i].mask, 1u << i);
        EXPECT_EQ(irqTable[i].handler, i == MAX_INTS - 1 ? third : first);
    }
}

}  // namespace

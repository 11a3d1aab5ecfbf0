@ SPDX-License-Identifier: MIT
@ BIOS calls. Thumb code: the BIOS takes the call number from the swi instruction.

#include "asm.inc"

@ VBlankIntrWait (BIOS call 5): halts until the next vertical-blank interrupt.
@   registers: r0-r3 clobbered by the BIOS
fn VBlankIntrWait, .text, thumb
    swi     5
    bx      lr
endfn VBlankIntrWait

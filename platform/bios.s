@ BIOS calls. Thumb code: the BIOS takes the call number from the swi instruction.

    .text
    .thumb
    .align 1
    .global VBlankIntrWait
    .type VBlankIntrWait, %function
    .thumb_func
VBlankIntrWait:
    swi     5
    bx      lr
    .size VBlankIntrWait, . - VBlankIntrWait

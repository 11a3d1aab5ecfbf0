@ IntrMain: the interrupt dispatcher, ARM code run from IWRAM.
@ The BIOS calls it in IRQ mode with r0-r3, r12 and lr saved; it returns with bx lr.
@ Master enable is held off while it runs; the pending set (IE & IF) is flagged in the BIOS
@ check word, handed to the registered handlers, then acknowledged.

    .set REG_IE_BASE,   0x04000200      @ IE; IF at +2, IME at +8
    .set BIOS_IRQ_CHECK,0x03007FF8
    .set MAX_INTS,      14              @ entries of irqTable, {handler, mask} each

    .section .iwram.intr, "ax", %progbits
    .arm
    .align 2
    .global IntrMain
    .type IntrMain, %function
IntrMain:
    ldr     r3, =REG_IE_BASE
    ldrh    r2, [r3, #8]                @ saved master enable
    mov     r0, #0
    strh    r0, [r3, #8]
    ldrh    r0, [r3]                    @ pending := IE & IF
    ldrh    r1, [r3, #2]
    and     r1, r0, r1

    ldr     r0, =BIOS_IRQ_CHECK
    ldrh    r12, [r0]
    orr     r12, r12, r1
    strh    r12, [r0]

    @ Handlers: entries of {handler, mask}; an entry whose mask meets the pending set runs.
    stmfd   sp!, {r1-r5, lr}
    ldr     r4, =irqTable
    mov     r5, #MAX_INTS
1:  ldr     r0, [r4, #4]
    tst     r0, r1
    beq     2f
    ldr     r0, [r4]
    mov     lr, pc
    bx      r0
    ldr     r1, [sp]                    @ the handler may clobber r0-r3
2:  add     r4, r4, #8
    subs    r5, r5, #1
    bne     1b
    ldmfd   sp!, {r1-r5, lr}

    strh    r1, [r3, #2]                @ acknowledge
    strh    r2, [r3, #8]                @ master enable as it was
    bx      lr

    .pool
    .size IntrMain, . - IntrMain

@ SPDX-License-Identifier: MIT
@ IntrMain: the interrupt dispatcher, ARM code run from IWRAM.
@ The BIOS calls it in IRQ mode with r0-r3, r12 and lr saved; it returns with bx lr.
@ Master enable is held off while it runs; the pending set (IE & IF) is flagged in the BIOS
@ check word, handed to the registered handlers, then acknowledged.

#include "asm.inc"

    .set IF_OFFSET,     REG_IF - REG_IE
    .set IME_OFFSET,    REG_IME - REG_IE
    .set ENTRY_BYTES,   8               @ irqTable entries: {handler, mask}
    .set ENTRY_MASK,    4

@ registers: r0 scratch, then a handler; r1 the pending set; r2 the saved master enable;
@   r3 REG_IE; r4 the table entry; r5 entries left; r12 the check word
fn IntrMain, .iwram.intr
    ldr     r3, =REG_IE
    ldrh    r2, [r3, #IME_OFFSET]       @ saved master enable
    mov     r0, #0
    strh    r0, [r3, #IME_OFFSET]
    ldrh    r0, [r3]                    @ pending := IE & IF
    ldrh    r1, [r3, #IF_OFFSET]
    and     r1, r0, r1

    ldr     r0, =BIOS_IRQ_CHECK
    ldrh    r12, [r0]
    orr     r12, r12, r1
    strh    r12, [r0]

    @ Handlers: an entry whose mask meets the pending set runs.
    stmfd   sp!, {r1-r5, lr}
    ldr     r4, =irqTable
    mov     r5, #IRQ_SOURCES
.Lentry:
    ldr     r0, [r4, #ENTRY_MASK]
    tst     r0, r1
    beq     .Lnext
    ldr     r0, [r4]
    mov     lr, pc
    bx      r0
    ldr     r1, [sp]                    @ the handler may clobber r0-r3
.Lnext:
    add     r4, r4, #ENTRY_BYTES
    subs    r5, r5, #1
    bne     .Lentry
    ldmfd   sp!, {r1-r5, lr}

    strh    r1, [r3, #IF_OFFSET]        @ acknowledge
    strh    r2, [r3, #IME_OFFSET]       @ master enable as it was
    bx      lr

    .pool
endfn IntrMain

@ SPDX-License-Identifier: MIT
@ Cartridge header and start-up code.
@ The image begins with the cartridge header; its entry branch leads through the second entry
@ at 0xC0 to the start-up code at 0xE0, which prepares memory and calls main.

#include "asm.inc"

    .set DMA_ON_32BIT,  0x84000000      @ DMA3CNT control: enable, 32-bit units, start at once
    .set DMA_DAD_OFFSET,REG_DMA3DAD - REG_DMA3SAD
    .set DMA_CNT_OFFSET,REG_DMA3CNT - REG_DMA3SAD
    .set PASS_BYTES,    32 * 48         @ zeroWords: 32 12-word stores a loop pass

@ Header fields (all others are zero).
    .set MAKER_0,       '0'
    .set MAKER_1,       '1'
    .set FIXED_VALUE,   0x96
    .set UNIT_CODE,     0x00
    .set DEVICE_TYPE,   0x00
    .set VERSION,       0x00
@ Complement check over 0xA0..0xBC: -(sum) - 0x19, modulo 256. Title and game code are zero.
    .set HEADER_SUM,    MAKER_0 + MAKER_1 + FIXED_VALUE + UNIT_CODE + DEVICE_TYPE + VERSION
    .set COMPLEMENT,    (-HEADER_SUM - 0x19) & 0xFF

fn _start, .header
    b       secondEntry                 @ 0x00 entry
    .fill   156, 1, 0                   @ 0x04 logo area (the header tool can fill it)
    .fill   12, 1, 0                    @ 0xA0 game title
    .fill   4, 1, 0                     @ 0xAC game code
    .byte   MAKER_0, MAKER_1            @ 0xB0 maker code
    .byte   FIXED_VALUE                 @ 0xB2
    .byte   UNIT_CODE                   @ 0xB3 main unit code
    .byte   DEVICE_TYPE                 @ 0xB4
    .fill   7, 1, 0                     @ 0xB5 reserved
    .byte   VERSION                     @ 0xBC software version
    .byte   COMPLEMENT                  @ 0xBD complement check
    .fill   2, 1, 0                     @ 0xBE reserved
secondEntry:
    b       startup                     @ 0xC0 second entry (multiboot-style)
    .byte   0                           @ 0xC4 boot method    } the cartridge I/O port registers
    .byte   0                           @ 0xC5 slave number   } lie over 0xC4..0xC9: keep zeros
    .fill   26, 1, 0                    @ 0xC6 reserved
endfn _start

@ 0xE0: start-up, placed right after the header by the linker script; it never returns.
@ registers: r0-r3 arguments of the steps; r4, r5 the initialiser list
fn startup, .crt0
    @ Interrupt master enable off: a 32-bit store of the I/O base, whose bit 0 is clear.
    mov     r0, #MEM_IO
    str     r0, [r0, #REG_IME - MEM_IO]

    @ Stacks in IWRAM, one per mode we run in; end in system mode with interrupts unmasked.
    mov     r0, #MODE_IRQ
    msr     cpsr_c, r0
    ldr     sp, =__stack_irq_top
    mov     r0, #MODE_SVC
    msr     cpsr_c, r0
    ldr     sp, =__stack_svc_top
    mov     r0, #MODE_SYS
    msr     cpsr_c, r0
    ldr     sp, =__stack_sys_top

    @ External work RAM, then zero-initialised data, to zero. The EWRAM clear is the longest
    @ step of the start-up, so the loop runs from IWRAM, where an instruction fetch costs one
    @ cycle: from a copy in the far end of the system stack's space, which nothing uses yet.
    ldr     r0, =__startup_scratch
    add     r1, r0, #ZERO_WORDS_BYTES
    ldr     r2, =zeroWords
    bl      dmaCopyWords
    ldr     r0, =MEM_EWRAM
    ldr     r1, =MEM_EWRAM + EWRAM_SIZE
    mov     lr, pc
    ldr     pc, =__startup_scratch
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    mov     lr, pc
    ldr     pc, =__startup_scratch

    @ Initialised data and the code that runs from IWRAM come from ROM by DMA, which reads it at
    @ the ROM's sequential speed; a CPU loop from ROM waits for every instruction fetch too.
    ldr     r0, =__data_start
    ldr     r1, =__data_end
    ldr     r2, =__data_lma
    bl      dmaCopyWords
    ldr     r0, =__iwram_start
    ldr     r1, =__iwram_end
    ldr     r2, =__iwram_lma
    bl      dmaCopyWords

    @ Registered initialisers (static constructors).
    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
.Linitialiser:
    cmp     r4, r5
    beq     .Lmain
    ldr     r3, [r4], #4
    mov     lr, pc
    bx      r3
    b       .Linitialiser

.Lmain:
    mov     r0, #0                      @ argc, argv
    mov     r1, #0
    ldr     r3, =main
    mov     lr, pc
    bx      r3
    @ main never returns; should it ever, stay here rather than run into whatever follows.
.Lstop:
    b       .Lstop
endfn startup

@ Copy words to [r0, r1) from r2 with DMA 3; the CPU waits until the transfer is done.
@ registers: r0 destination, r1 its end, then REG_DMA3SAD; r2 source; r3 the count and control
fn dmaCopyWords, .crt0
    subs    r3, r1, r0
    bxeq    lr                          @ a count of 0 would mean 0x10000 words
    lsr     r3, r3, #2
    orr     r3, r3, #DMA_ON_32BIT
    ldr     r1, =REG_DMA3SAD
    str     r2, [r1]                    @ source
    str     r0, [r1, #DMA_DAD_OFFSET]   @ destination
    str     r3, [r1, #DMA_CNT_OFFSET]   @ word count and control: starts at once
    bx      lr

    .pool
endfn dmaCopyWords

@ Zero [r0, r1), both word-aligned. For EWRAM, where the loop is the longest step of the
@ start-up, the bulk goes twelve words a store and 32 stores a loop pass, so fetching the
@ stores and looping add under 2% to the bus's six cycles a word; then eight words a store,
@ then single words. Position-independent: it runs from a copy.
@ registers: r0 the next word, r1 a bound (the last start of a block, then the end);
@   r2-r12 and lr zeros to store
fn zeroWords, .crt0
    push    {r4-r11, lr}
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    mov     lr, #0
    sub     r1, r1, #PASS_BYTES         @ the last start of a whole pass
    b       .Lpasses
.Lpass:
    .rept   PASS_BYTES / 48
    stmia   r0!, {r2-r12, lr}
    .endr
.Lpasses:
    cmp     r0, r1
    bls     .Lpass
    add     r1, r1, #PASS_BYTES - 32    @ the last start of eight words
.Leights:
    cmp     r0, r1
    stmials r0!, {r2-r9}
    bls     .Leights
    add     r1, r1, #32                 @ the end
.Lwords:
    cmp     r0, r1
    strlo   r2, [r0], #4
    blo     .Lwords
    pop     {r4-r11, lr}
    bx      lr
endfn zeroWords
zeroWordsEnd:
    .set ZERO_WORDS_BYTES, zeroWordsEnd - zeroWords

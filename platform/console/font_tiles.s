@ SPDX-License-Identifier: MIT
@ writeBuiltinTiles: the built-in font's 256 tiles into video memory, ARM code run from IWRAM.
@ After the EWRAM clear this is the longest step of the start-up, so it is written by hand: the
@ compiler neither keeps a tile's rows in registers nor stores them with one store-multiple
@ (2 cycles a word to video memory, against 3 for single stores).
@   A table of every row pattern as a tile row goes on the stack, built by doubling (faster
@   than a copy from ROM): the patterns with bit k set are those below 2^k plus its pixel.
@   For each stored glyph 0x20-0x7F: load its rows (two words), look each up, store the tile,
@   flip every pixel (XOR 0x11111111), store that tile 0x80 codes on.
@   The control codes 0x00-0x1F and 0x80-0x9F then get the box of 0x7F, still in the registers.

#include "asm.inc"

@ eachRow OP, OPERAND: r4-r11, a tile's eight rows, each := itself OP OPERAND.
.macro eachRow op, operand
    .irp row, r4, r5, r6, r7, r8, r9, r10, r11
    \op     \row, \row, \operand
    .endr
.endm

@ storeTile COUNT: the tile in r4-r11 stored COUNT times from r0 on, r0 past them.
.macro storeTile count
    .rept \count
    stmia   r0!, {r4-r11}
    .endr
.endm

@ registers: r0 the next tile (at entry the character block, tile 0); r1 the next stored glyph
@   (at entry the first, 8 bytes each, row 0 in the low byte); r2 the pattern table, while it
@   is built its end; r3 a pixel, then the byte mask; r4-r11 a tile's rows or eight patterns;
@   r12 a read pointer, then the inverting XOR 0x11111111; lr a write pointer, then the end of
@   the stored glyphs
fn writeBuiltinTiles, .iwram.font_tiles
    push    {r4-r11, lr}
    sub     sp, sp, #256 * 4            @ the table: pattern (bit 7 the left pixel) -> row
    mov     r4, #0                      @ patterns 0-7 (bits 0-2: nibbles 7, 6, 5)
    mov     r5, #0x10000000
    mov     r6, #0x01000000
    orr     r7, r5, r6
    mov     r8, #0x00100000
    orr     r9, r8, r5
    orr     r10, r8, r6
    orr     r11, r8, r7
    stmia   sp, {r4-r11}
    add     r2, sp, #8 * 4              @ end of the patterns so far
    mov     r3, #0x00010000             @ the next bit's pixel: bit 3, nibble 4
.Lbit:
    mov     r12, sp                     @ the patterns so far, again with that pixel set
    mov     lr, r2
.Lpatterns:
    ldmia   r12!, {r4-r11}
    eachRow orr, r3
    stmia   lr!, {r4-r11}
    cmp     r12, r2
    blo     .Lpatterns
    mov     r2, lr
    movs    r3, r3, lsr #4              @ up to bit 7, nibble 0
    bne     .Lbit
    mov     r2, sp

    mov     r3, #0xFF                   @ byte mask
    mov     r12, #0x11                  @ r12 := 0x11111111, the inverting XOR
    orr     r12, r12, r12, lsl #8
    orr     r12, r12, r12, lsl #16
    add     lr, r1, #0x60 * 8           @ end of the stored glyphs
    add     r0, r0, #0x20 * 32          @ tile 0x20
.Lglyph:
    ldmia   r1!, {r10, r11}             @ rows 0-3 and 4-7, row 0 in the low byte
    and     r4, r3, r10
    ldr     r4, [r2, r4, lsl #2]
    and     r5, r3, r10, lsr #8
    ldr     r5, [r2, r5, lsl #2]
    and     r6, r3, r10, lsr #16
    ldr     r6, [r2, r6, lsl #2]
    lsr     r7, r10, #24
    ldr     r7, [r2, r7, lsl #2]
    and     r8, r3, r11
    ldr     r8, [r2, r8, lsl #2]
    and     r9, r3, r11, lsr #8
    ldr     r9, [r2, r9, lsl #2]
    and     r10, r3, r11, lsr #16
    ldr     r10, [r2, r10, lsl #2]
    lsr     r11, r11, #24
    ldr     r11, [r2, r11, lsl #2]
    stmia   r0, {r4-r11}                @ the glyph
    eachRow eor, r12
    add     r0, r0, #0x80 * 32
    stmia   r0, {r4-r11}                @ its inverse
    sub     r0, r0, #0x80 * 32 - 32     @ the next glyph
    cmp     r1, lr
    blo     .Lglyph

    mov     r1, #0x20 / 4               @ r0: tile 0x80; r4-r11: the inverted box
.LhighBoxes:
    storeTile 4
    subs    r1, r1, #1
    bne     .LhighBoxes
    eachRow eor, r12
    sub     r0, r0, #0xA0 * 32          @ tile 0x00
    mov     r1, #0x20 / 4
.LlowBoxes:
    storeTile 4
    subs    r1, r1, #1
    bne     .LlowBoxes
    add     sp, sp, #256 * 4
    pop     {r4-r11, lr}
    bx      lr

endfn writeBuiltinTiles

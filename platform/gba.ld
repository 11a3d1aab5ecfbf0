/* SPDX-License-Identifier: MIT */
/* Memory layout of the cartridge image.
   IWRAM: code that runs from IWRAM, initialised data, zero-initialised data; the stacks sit at
   the top, below the BIOS's own words. EWRAM is cleared at start-up and otherwise unused. */

OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
    rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
    iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 32K
}

/* Stacks grow down from these tops (the BIOS's layout); the system stack gets STACK_SIZE. The
   start-up code loads them from here, and the bench and tests read them from the ELF file. */
__stack_sys_top = 0x03007F00;
__stack_irq_top = 0x03007FA0;
__stack_svc_top = 0x03007FE0;
STACK_SIZE = 4K;
/* Start-up runs its memory-clearing loop from here, the far end of the system stack. */
__startup_scratch = __stack_sys_top - STACK_SIZE;

/* ROM: the header and the start-up code, the load image of the IWRAM code, code and constants,
   the load image of the initialised data. Code runs from IWRAM by file name: the ARM objects of
   *.iwram.cpp files, assembly sections .iwram.<name>, and the C library with the libgcc helpers
   it calls (the formatter, about 2 KiB). .iwram comes before .text, and a section goes to the
   first rule that matches it, so nothing is listed twice. */
SECTIONS {
    .header : {
        KEEP(*(.header))            /* 0xE0 bytes, then the start-up code at 0xE0 */
        KEEP(*(.crt0))
    } > rom

    .iwram : {
        __iwram_start = .;
        *(.iwram .iwram.*)
        *.iwram.cpp.o(.text .text.*)
        *libc.a:*(.text .text.*)
        *libgcc.a:*(.text .text.*)
        . = ALIGN(4);
        __iwram_end = .;
    } > iwram AT > rom
    __iwram_lma = LOADADDR(.iwram);

    .text : {
        *(.text .text.*)
        KEEP(*(.rodata.keep.*))     /* constants for outside readers, such as a save-type ID */
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > rom

    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > rom

    .ARM.exidx : { *(.ARM.exidx*) } > rom

    .data : {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > iwram AT > rom
    __data_lma = LOADADDR(.data);

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > iwram

    __iwram_used_end = .;
    ASSERT(__iwram_used_end <= __stack_sys_top - STACK_SIZE, "IWRAM: data and code overlap the stack")
    /* The interrupt stack lies between the system stack's top and its own, the supervisor
       stack above it, all below the BIOS words at 0x03007FF0. */
    ASSERT(__stack_sys_top < __stack_irq_top && __stack_irq_top < __stack_svc_top &&
           __stack_svc_top <= 0x03007FF0, "IWRAM: the stacks overlap each other or the BIOS words")

    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}

/* The path of every printf, from the formatter to the console's map writes, runs from IWRAM:
   renaming a file or a section must not move it back to ROM unnoticed. Each function is named
   here by its C symbol, which the code declares once (extern "C", or an asm label on the
   console's member), so no C++ mangling is spelled out. */
ASSERT(printf >= __iwram_start && printf < __iwram_end, "printf is not in IWRAM")
ASSERT(vfprintf >= __iwram_start && vfprintf < __iwram_end, "the formatter is not in IWRAM")
ASSERT(consoleWrite >= __iwram_start && consoleWrite < __iwram_end, "consoleWrite is not in IWRAM")
ASSERT(textConsoleWrite >= __iwram_start && textConsoleWrite < __iwram_end,
       "TextConsole::write is not in IWRAM")

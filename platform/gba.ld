/* Memory layout of the cartridge image.
   ROM: header and start-up first, then code and constants.
   IWRAM: initialised data, code that runs from IWRAM, zero-initialised data; the stacks sit at
   the top, below the BIOS's own words. EWRAM is cleared at start-up and otherwise unused. */

OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
    rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
    iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 32K
}

/* Stacks grow down from these tops (the BIOS's layout); the system stack gets STACK_SIZE. */
__stack_sys_top = 0x03007F00;
__stack_irq_top = 0x03007FA0;
STACK_SIZE = 4K;
/* Start-up runs its memory-clearing loop from here, the far end of the system stack. */
__startup_scratch = __stack_sys_top - STACK_SIZE;

/* The path of every printf, from the C library's formatting down to the console's map writes,
   runs from IWRAM (the .iwram section below), so its files are left out of .text: a section
   goes to the first rule that matches it. */
SECTIONS {
    .text : {
        KEEP(*(.header))
        EXCLUDE_FILE(*/console/console.cpp.o */console/text_console.cpp.o */syscalls.cpp.o
                     *libc.a:lib_a-iprintf.o *libc.a:lib_a-vfiprintf.o *libc.a:lib_a-fvwrite.o
                     *libc.a:lib_a-memmove.o *libc.a:lib_a-fflush.o *libc.a:lib_a-stdio.o
                     *libc.a:lib_a-writer.o *libgcc.a:_divsi3.o *libgcc.a:_dvmd_tls.o)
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

    .iwram : {
        __iwram_start = .;
        *(.iwram .iwram.*)
        */console/console.cpp.o(.text .text.*)
        */console/text_console.cpp.o(.text .text.*)
        */syscalls.cpp.o(.text .text.*)
        *libc.a:lib_a-iprintf.o(.text)      /* printf, via --defsym in the Makefile */
        *libc.a:lib_a-vfiprintf.o(.text)    /* the formatting */
        *libc.a:lib_a-fvwrite.o(.text)      /* into the stack buffer of an unbuffered stream */
        *libc.a:lib_a-memmove.o(.text)
        *libc.a:lib_a-fflush.o(.text)       /* and out through _write */
        *libc.a:lib_a-stdio.o(.text)
        *libc.a:lib_a-writer.o(.text)
        *libgcc.a:_divsi3.o(.text)          /* divisions the above may make */
        *libgcc.a:_dvmd_tls.o(.text)
        . = ALIGN(4);
        __iwram_end = .;
    } > iwram AT > rom
    __iwram_lma = LOADADDR(.iwram);

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > iwram

    __iwram_used_end = .;
    ASSERT(__iwram_used_end <= __stack_sys_top - STACK_SIZE, "IWRAM: data and code overlap the stack")

    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}

/* Sections of a bare-metal program, for the MEMORY regions its board file
 * names: FLASH (code and read-only data; the initial values of the data are
 * kept there and copied out at reset), RAM (data, thread-locals, zeroed data,
 * the heap and, at the top, the stack) and PSRAM (large buffers a program
 * places in section .psram, neither loaded nor cleared).
 *
 * The stack is __stack_size bytes (64 KiB unless the link defines it, e.g.
 * -Wl,--defsym=__stack_size=0x20000); the heap is all of RAM between the
 * zeroed data and the stack. */

ENTRY(Reset_Handler)

__stack_size = DEFINED(__stack_size) ? __stack_size : 0x10000;

SECTIONS
{
    .text : ALIGN(128)
    {
        __flash_start = .;
        KEEP(*(.vectors))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        KEEP(*(.init))
        KEEP(*(.fini))
    } > FLASH

    .rodata : ALIGN(8)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
    } > FLASH

    /* Unwinding tables for C++ exceptions. */
    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    /* Constructors and destructors of static objects, run by the C library. */
    .preinit_array : ALIGN(4)
    {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } > FLASH
    .init_array : ALIGN(4)
    {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP(*(.init_array .ctors))
        PROVIDE_HIDDEN(__init_array_end = .);
    } > FLASH
    .fini_array : ALIGN(4)
    {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
        KEEP(*(.fini_array .dtors))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } > FLASH
    __code_end = .;

    /* Initialised data: run from RAM, loaded into FLASH after the code. */
    .data : ALIGN(8)
    {
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(8);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    /* Thread-locals. With one thread, the initial image in RAM is that
     * thread's block: .tdata copied like .data, .tbss cleared like .bss.
     * __aeabi_read_tp hands out __tls_pointer, the address that the linker's
     * offsets count from: the block's start less the 8-byte thread control
     * block, rounded up to the block's alignment. */
    .tdata : ALIGN(8)
    {
        __tdata_start = .;
        *(.tdata .tdata.* .gnu.linkonce.td.*)
        __tdata_end = .;
    } > RAM AT > FLASH
    __tdata_load = LOADADDR(.tdata);
    .tbss (NOLOAD) :
    {
        __tbss_start = .;
        *(.tbss .tbss.* .gnu.linkonce.tb.*)
        *(.tcommon)
        __tbss_end = .;
    } > RAM
    __tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
    __tls_pointer = __tdata_start - ALIGN(8, __tls_align);
    __flash_end = __tdata_load + SIZEOF(.tdata);

    /* .tbss takes no room in the address space of the sections after it:
     * the zeroed data starts past it by hand. */
    .bss ALIGN(__tbss_end, 8) (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM

    __heap_start = __bss_end;
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
    __stack_limit = __stack_top - __stack_size;
    __heap_end = __stack_limit;
    /* Names the C library's allocator may look for. */
    PROVIDE(end = __heap_start);
    PROVIDE(_end = __heap_start);
    ASSERT(__heap_start <= __heap_end, "the data and the stack do not fit in RAM")

    .psram (NOLOAD) : ALIGN(8)
    {
        __psram_start = .;
        *(.psram .psram.*)
        __psram_end = .;
    } > PSRAM

    /* Debug information, kept out of the image. */
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}

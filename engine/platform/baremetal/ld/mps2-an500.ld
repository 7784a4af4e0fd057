/* MPS2 with the AN500 image (Cortex-M7): 4 MiB of ZBT SSRAM1 at 0 (code,
 * vector table at 0), 4 MiB of ZBT SSRAM2/3 at 0x20000000, 16 MiB of PSRAM at
 * 0x60000000. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    RAM   (rw)  : ORIGIN = 0x20000000, LENGTH = 4M
    PSRAM (rw)  : ORIGIN = 0x60000000, LENGTH = 16M
}
INCLUDE sections.ld

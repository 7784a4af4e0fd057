/* MPS2 with the AN505 image (Cortex-M33 with TrustZone), run in the secure
 * state, through the secure aliases (address bit 28 set): 4 MiB of code SSRAM
 * at 0x10000000 (the secure vector table's reset address), 2 + 2 MiB of SSRAM
 * at 0x38000000, 16 MiB of PSRAM at 0x80000000. At reset the memory protection
 * controllers in front of the SSRAMs pass secure accesses only. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x10000000, LENGTH = 4M
    RAM   (rw)  : ORIGIN = 0x38000000, LENGTH = 4M
    PSRAM (rw)  : ORIGIN = 0x80000000, LENGTH = 16M
}
INCLUDE sections.ld

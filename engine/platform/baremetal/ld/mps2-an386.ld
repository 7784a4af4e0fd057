/* MPS2 with the AN386 image (Cortex-M4): the memory of AN385. */
INCLUDE mps2-an385.ld

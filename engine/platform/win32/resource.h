// Resource numbers of the program module, shared by the resource script and the code.
#pragma once

#define IDI_DEMO 101  // icon group: one 32 x 32 image of 16 colours
#define IDC_DEMO 102  // cursor group: one 32 x 32 monochrome cursor, hot spot top-left

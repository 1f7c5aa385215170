// What the DOS service files share among themselves and nobody else uses.
#pragma once

#include "platform/pc.h"

// The INT 21h switch (dos_dispatch.cpp), installed by dos_system_reset.
void dos_int21_handler(pc_registers* registers, void* context);

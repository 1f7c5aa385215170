// What the DOS service files share among themselves and nobody else uses.
#pragma once

#include <string>

#include "platform/pc.h"

// The INT 21h switch (dos_dispatch.cpp), installed by dos_system_reset.
void dos_int21_handler(pc_registers* registers, void* context);

// A host path's DOS name on the drive whose root holds the longest part of
// it (C:, the host root, holds everything), as given: not upper-cased. So a
// directory mapped to a drive of its own is named on that drive.
bool dos_name_on_drives(const std::string& host_path, std::string* dos_out);

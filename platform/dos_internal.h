// What the DOS service files share among themselves and nobody else uses.
#pragma once

#include <string>
#include <vector>

#include "platform/pc.h"

// The INT 21h switch (dos_dispatch.cpp), installed by dos_system_reset.
void dos_int21_handler(pc_registers* registers, void* context);

// A host path's DOS name on the drive whose root holds the longest part of
// it (C:, the host root, holds everything), as given: not upper-cased. So a
// directory mapped to a drive of its own is named on that drive.
bool dos_name_on_drives(const std::string& host_path, std::string* dos_out);

// ---- directory listings (dos_directory.cpp) ------------------------------------

// The names in a host directory ("" is the root), in the host's order, from
// the listing cache while the directory is unchanged (see dos_file.h for
// when a listing is trusted). nullptr when it cannot be read, errno saying
// why (ENOTDIR for a name that is no directory). The pointer holds until
// the next call.
const std::vector<std::string>* dos_directory_names(const std::string& directory);
// Forgets a directory's listing: the DOS services call it after every
// change they make there, so that their own changes are seen at once
// whatever the file system's clock granularity.
void dos_directory_forget(const std::string& directory);
void dos_directory_reset();

// The simulated PC as a whole: every service family's header, and the one
// call that starts a machine.
#pragma once

#include "platform/bios_keyboard.h"
#include "platform/bios_video.h"
#include "platform/dos_file.h"
#include "platform/dos_process.h"
#include "platform/host.h"
#include "platform/host_calls.h"
#include "platform/pc.h"

// Starts a machine on a host bridge: memory cleared, BIOS handlers in the
// vector table, DOS files and directories from the host's, the environment
// block from `host_environment` with `program_host_path` after it.
void pc_boot(const host_ops* host, char* const* host_environment, const char* program_host_path);

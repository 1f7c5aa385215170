// The simulated PC as a whole: every service family's header, and the one
// call that starts a machine.
#pragma once

#include "platform/bios_clock.h"
#include "platform/bios_keyboard.h"
#include "platform/bios_video.h"
#include "platform/cp437.h"
#include "platform/dos_file.h"
#include "platform/dos_memory.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"
#include "platform/host.h"
#include "platform/host_calls.h"
#include "platform/pc.h"
#include "platform/ports.h"

// Starts a machine on a host bridge: memory cleared, BIOS handlers in the
// vector table, the tick count from the host's local time of day, DOS with
// its files and directories from the host's, the memory arena with the
// command processor and the program (its environment from
// `host_environment`, `program_host_path` after it, a nominal `code_bytes`
// of code before its data segment). The program is the current one.
void pc_boot(const host_ops* host, char* const* host_environment, const char* program_host_path);
void pc_boot_program(const host_ops* host, char* const* host_environment, const char* program_host_path,
                     uint32_t code_bytes);
// The same without the memory arena and its programs: a host that maps
// drives first, so that the program and PATH are named in their DOS forms,
// then runs dos_process_reset once.
void pc_boot_machine(const host_ops* host);

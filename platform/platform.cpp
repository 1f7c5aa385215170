/*
 * Brings up the simulated machine in layers, from bare memory through ports and BIOS to DOS. The
 * memory reset comes first because it wipes the vectors and data that later steps write. The
 * process set-up is a separate last step that pc_boot_machine leaves to its caller.
 */
#include "platform/platform.h"

#include <ctime>

void pc_boot(const host_ops* host, char* const* host_environment, const char* program_host_path)
{
    pc_boot_program(host, host_environment, program_host_path, dos_default_code_bytes);
}

void pc_boot_program(const host_ops* host, char* const* host_environment, const char* program_host_path,
                     uint32_t code_bytes)
{
    pc_boot_machine(host);
    dos_process_reset(host_environment, program_host_path, code_bytes);
}

void pc_boot_machine(const host_ops* host)
{
    pc_reset(host);
    ports_reset();
    bios_keyboard_reset();
    bios_video_reset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    bios_clock_reset(bios_ticks_of_time(local.tm_hour, local.tm_min, local.tm_sec));
    // The BIOS's Ctrl-Break and user tick vectors point at a bare return.
    far_ptr bare = pc_rom_address();
    // An empty handler is still registered, since calling an address without one counts as a
    // fault.
    pc_set_handler(bare, [](pc_registers*, void*) {}, nullptr);
    pc_set_vector(0x1B, bare);
    pc_set_vector(0x1C, bare);
    dos_system_reset();
    dos_files_reset();
}

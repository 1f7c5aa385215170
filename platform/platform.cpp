#include "platform/platform.h"

// Until the DOS memory arena hands out blocks, the environment sits in the
// first paragraphs above the BIOS data area and DOS's own data.
static constexpr uint16_t boot_environment_segment = 0x0100;

void pc_boot(const host_ops* host, char* const* host_environment, const char* program_host_path)
{
    pc_reset(host);
    bios_keyboard_reset();
    bios_video_reset();
    dos_files_reset();
    dos_process_reset(host_environment, program_host_path, boot_environment_segment);
}

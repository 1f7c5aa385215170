#include <cstring>

#include "platform/dos_memory.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"

launch_runner launcher;

namespace {

// The command tail: length byte, switch character, "c ", the command and
// CR; 128 bytes at most, so a command has at most 123 characters.
constexpr size_t tail_max_bytes = 128;
constexpr size_t tail_overhead = 5;
// An environment block for the child must stay below this size.
constexpr size_t environment_limit = 8192;
constexpr uint16_t moved_stack_bytes = 256;

// The child's environment: the reader's strings, the end mark, the word 1
// and the COMSPEC path (DOS 3.0 and later). Placed on a paragraph
// boundary inside the heap block at `block`; false when it would reach the
// limit or there is no memory.
bool build_environment(const char* comspec, uint16_t* block, uint16_t* at)
{
    uint16_t source = dos_environment_segment();
    size_t strings = 0;
    if (source) {
        const char* start = reinterpret_cast<const char*>(pc_pointer(source, 0));
        const char* p = start;
        while (*p && size_t(p - start) < dos_environment_max_bytes)
            p += std::strlen(p) + 1;
        strings = size_t(p - start);
    }
    size_t size = strings + 1 + 2 + std::strlen(comspec) + 1;
    if (size >= environment_limit)
        return false;
    *block = segment_allocate(uint16_t(size + 15));
    if (!*block)
        return false;
    *at = uint16_t((*block + 15) & ~15);
    uint8_t* out = segment_pointer(*at);
    if (strings)
        std::memcpy(out, pc_pointer(source, 0), strings);
    out[strings] = 0;
    out[strings + 1] = 1;
    out[strings + 2] = 0;
    std::memcpy(out + strings + 3, comspec, std::strlen(comspec) + 1);
    return true;
}

// The start-up stack moves into a block the reader keeps: what is in use
// of it (from SP to the top of the data segment) goes to the block's top
// end, the rest of the block holds "X".
void move_stack()
{
    uint16_t block = segment_allocate(moved_stack_bytes);
    if (!block)
        return;
    std::memset(segment_pointer(block), 'X', moved_stack_bytes);
    uint32_t in_use = 0;
    if (pc.cpu.ss == segment.data_segment && pc.cpu.sp != 0)
        in_use = 0x10000u - pc.cpu.sp;
    if (in_use > moved_stack_bytes)
        in_use = moved_stack_bytes;
    uint16_t top = uint16_t(block + moved_stack_bytes);
    if (in_use)
        std::memmove(segment_pointer(uint16_t(top - in_use)), pc_pointer(pc.cpu.ss, pc.cpu.sp), in_use);
    pc_disable_interrupts();
    pc.cpu.ss = segment.data_segment;
    pc.cpu.sp = uint16_t(top - in_use);
    pc_enable_interrupts();
}

// DOS's execute: the child gets its block and PSP (its parent the reader),
// the prepared environment, and runs on the host until it ends.
void execute(const char* comspec, uint16_t tail_at, uint16_t environment_at, const char* command)
{
    uint8_t length = *segment_pointer(tail_at);
    char tail[tail_max_bytes];
    std::memcpy(tail, segment_pointer(uint16_t(tail_at + 1)), length);
    tail[length] = 0;
    dos_program_image image;
    image.path = comspec;
    image.command_tail = tail;
    uint16_t reader_psp = dos_current_psp();
    uint16_t child = 0;
    if (dos_load_program(image, &child) != dos_ok)
        return;
    uint16_t copied = pc_read16(far_ptr{child, dos_psp_environment_at});
    if (copied)
        dos_free(copied);
    pc_write16(far_ptr{child, dos_psp_environment_at},
               uint16_t(segment.data_segment + environment_at / 16));
    if (launcher.run)
        launcher.run(launcher.context, comspec, command);
    if (!dos_program_ended(child) && dos_current_psp() == child)
        dos_terminate(0);
    dos_set_current_psp(reader_psp);
}

}  // namespace

// The heap's top is rounded up to paragraphs in 32 bits: a top at or near
// the segment's end (up to 65536) would wrap to no paragraphs at all if
// (top + 15) were taken in 16 bits.
uint16_t reader_kept_paragraphs()
{
    uint16_t psp = resident.psp ? resident.psp : dos_current_psp();
    uint32_t top = segment_heap_top();
    return uint16_t(uint16_t((top + 15) / 16) + segment.data_segment - psp);
}

int16_t launch_program(const char* command)
{
    const char* comspec = dos_get_environment("COMSPEC");
    if (!comspec)
        return -1;
    size_t length = std::strlen(command);
    size_t n = length + tail_overhead;
    if (n > tail_max_bytes)
        return -1;
    uint16_t tail_at = segment_allocate(uint16_t(n));
    if (!tail_at)
        return -1;
    uint8_t* tail = segment_pointer(tail_at);
    if (length == 0) {
        tail[0] = 0;
        tail[1] = 0x0D;
    } else {
        tail[0] = uint8_t(n - 2);
        tail[1] = dos_switch_character();
        tail[2] = 'c';
        tail[3] = ' ';
        std::memcpy(tail + 4, command, length);
        tail[4 + length] = 0x0D;
    }
    uint16_t environment_block = 0, environment_at = 0;
    if (!build_environment(comspec, &environment_block, &environment_at)) {
        segment_free(tail_at);
        return -1;
    }
    move_stack();
    uint16_t kept = reader_kept_paragraphs();
    uint16_t largest = 0;
    dos_resize(resident.psp ? resident.psp : dos_current_psp(), uint16_t(kept + 2), &largest);
    execute(comspec, tail_at, environment_at, command);
    segment_free(environment_block);
    segment_free(tail_at);
    return 0;
}

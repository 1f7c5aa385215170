#include "platform/dos_memory.h"
#include "platform/dos_process.h"
#include "platform/dos_system.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

namespace {

const char refusal_first[] = "Another program is loaded after KVREAD.";
const char refusal_second[] = "Unload other program first, then retry.";

void refuse_on_dos_screen()
{
    // With the cursor on row 10, r is 9: the first line is written there and scrolled up to row 8,
    // then the second takes row 9.
    int row = video_cursor_row(), column = video_cursor_column();
    int r = row > 0 ? row - 1 : 0;
    uint8_t attribute = read_attr(r, 0);
    reader.cursor_attr = attribute;
    put_text(r, 0, refusal_first, attribute);
    scroll_region(0, 0, r, 79, true, attribute);
    put_text(r, 0, refusal_second, attribute);
    video_set_cursor(r + 1, column);
}

// DOS would end whatever program is current; the reader makes its own
// process current first, as a resident program must before it ends.
void end_reader_process()
{
    if (resident.psp)
        dos_set_current_psp(resident.psp);
    dos_terminate(0);
    reader.ended = true;
}

}  // namespace

bool reader_is_last_in_memory()
{
    uint16_t psp = resident.psp ? resident.psp : dos_current_psp();
    // The memory control block lies one paragraph below the PSP, with its size in paragraphs at
    // offset 3. For a PSP at 1000h and a size of 200h, the next block's header is at 1200h.
    far_ptr own{uint16_t(psp - 1), 0};
    uint16_t paragraphs = pc_read16(far_ptr{own.segment, 3});
    far_ptr next{uint16_t(psp + paragraphs), 0};
    return pc_read8(next) == dos_mcb_last;
}

int16_t unload_reader()
{
    bool from_idle = resident.unload_requested;
    if (!reader_is_last_in_memory() || !reader.resident) {
        error_tone();
        if (from_idle && reader.console_lines) {
            const char* lines[] = {refusal_first, refusal_second};
            console_write_lines(lines, 2, true);
        } else if (from_idle) {
            refuse_on_dos_screen();
        }
        else
            message_box(refusal_first, refusal_second, "Press any key to continue", message_wait, false, 3, 27);
        resident.unload_requested = false;
        return -2;
    }
    release_resident();
    if (data.data_handle != no_handle)
        close_data_file();
    if (from_idle && reader.console_lines) {
        console_message(console_unloaded, 0);
    } else if (from_idle) {
        int row = video_cursor_row();
        put_text(row > 0 ? row - 1 : 0, 0, "Kelvo HELP unloaded.", reader.cursor_attr);
    } else {
        restore_from_saved(0, 0, 24, 79);
        restore_cursor_word();
        video_set_cursor(video.cursor_row, video.cursor_column);
    }
    resident.unload_requested = false;
    end_reader_process();
    return 0;
}

void release_resident()
{
    // The vectors go back before the memory is freed; otherwise interrupts would still enter a
    // block that DOS may hand out again.
    if (resident.installed) {
        dos_set_vector(0x28, resident.saved_idle_vector);
        dos_set_vector(0x13, resident.saved_disk_vector);
        dos_set_vector(0x16, resident.saved_services_vector);
        dos_set_vector(0x09, resident.saved_key_vector);
    }
    if (video.critical_handler_at.segment != 0)
        dos_set_vector(0x24, video.saved_critical_vector);
    if (resident.dispatched)
        dos_set_dta(resident.interrupted_dta);
    if (resident.installed)
        dos_set_vector(0x1B, resident.saved_break_vector);
    resident.installed = false;

    uint16_t psp = resident.psp ? resident.psp : dos_current_psp();
    // The environment is a block of its own, so its segment is read while the PSP is still
    // allocated.
    uint16_t environment = pc_read16(far_ptr{psp, dos_psp_environment_at});
    dos_free(psp);
    if (environment)
        dos_free(environment);
}

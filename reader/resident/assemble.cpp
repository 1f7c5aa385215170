#include "platform/dos_process.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

namespace {

void unload_from_window() { unload_reader(); }
bool loaded_after_reader() { return !reader_is_last_in_memory(); }

}  // namespace

// Every layer's state goes back to its start, bottom first; the data
// segment is placed in the reader's program block (after its PSP and code),
// which gives the save slots their buffers.
void reader_assemble()
{
    reader_reset();
    video_reset();
    segment_reset(dos_program_data_segment());
    menu_bar_reset();
    core_reset(nullptr);
    reach_reset();
    popup_window_reset();
    display_reset();
    typing_reset();
    shell_reset();
    shell.change_popup_key = change_popup_key;
    shell.key_name = key_name;
    shell.unload = unload_from_window;
    shell.loaded_after = loaded_after_reader;
    shell.resident_size = reader_kept_paragraphs;
    resident_reset();
    menus_attach_actions();
}

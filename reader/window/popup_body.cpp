// One pop-up, from the change check of the data file to its closing: the
// keyword to show, the window, and the command loop called again for every
// chosen entry and every switch of the entry line.

#include <cstdio>
#include <cstring>

#include "reader/window/window.h"

popup_window_state popup_window;

void popup_window_reset() { popup_window = popup_window_state(); }

namespace {

// The data file could not be opened, or was changed into something the
// reserve cannot hold: say so; Alt-U on the box unloads.
void report_cannot_open()
{
    std::snprintf(scratch_text, scratch_text_bytes, "Cannot open file %s", reader.data_path);
    error_tone();
    KeyCode key = message_box(scratch_text, "Press any key to continue", nullptr, message_wait, true, -1, -1);
    if (key == key_alt_u && shell.unload)
        shell.unload();
}

void report_altered()
{
    std::snprintf(scratch_text, scratch_text_bytes, "%s has been altered and can not be reloaded.",
                  reader.data_path);
    error_tone();
    flush_keyboard();
    int column = 40 - int(std::strlen(scratch_text)) / 2;
    if (column < 0)
        column = 0;
    KeyCode key = message_box(scratch_text, "Unload and Reload KVREAD.", nullptr, message_wait, true, 3, column);
    if (key == key_alt_u && reader.resident && shell.unload)
        shell.unload();
}

void close_popup()
{
    reader.command_keyword = nullptr;
    // A message box left up goes with the window; its slot is the kept
    // image's next.
    reader.restore_pending = false;
    close_data_file();
    set_cursor_look(true, false);
}

}  // namespace

void popup_body()
{
    flush_keyboard();
    switch (check_data_file()) {
    case check_cannot_open:
        // The file is not open: the pop-up ends at once.
        report_cannot_open();
        reader.command_keyword = nullptr;
        return;
    case check_altered:
        report_altered();
        close_popup();
        return;
    case check_load_failed:
        console_message(console_not_loaded, 0);
        error_tone();
        close_popup();
        return;
    case check_reloaded: reader.fresh_data = true; break;
    case check_unchanged: break;
    }

    show_option_state(-1);
    set_cursor_look(false, false);

    bool handed = popup_window.handed_keyword != nullptr;
    if (handed)
        reader.command_keyword = popup_window.handed_keyword;
    int16_t found = -1;
    if (reader.command_keyword && (reader.fresh_data || reader.auto_lookup || handed)) {
        popup_window.handed_keyword = nullptr;
        found = find_keyword(reader.command_keyword);
        if (found >= 0) {
            entry.current_entry = entry.previous_entry = found;
            read_entry(found);
        }
    }
    if (reader.fresh_data) {
        entry.current_entry = found >= 0 ? found : int16_t(data.default_entry);
        entry.previous_entry = entry.current_entry;
        read_entry(entry.current_entry);
    }
    draw_window(frame_double);

    for (;;) {
        int16_t loop_result = 0;
        bool search_mode = popup_window.entry_line_mode == 1;
        int16_t result = search_mode ? command_loop(search_text(), 1, 21, &loop_result)
                                     : command_loop(keyword_text(), 1, 19, &loop_result);
        if (loop_result == 1)
            continue;
        if (result == -1)
            break;
        if (entry.shown_entry != entry.current_entry || loop_result == 2) {
            read_entry(entry.current_entry);
            draw_window(frame_double);
            if (reader.fresh_data) {
                reader.fresh_data = false;
                set_command_item_enabled(item_previous, true);
            }
        }
    }
    close_popup();
}

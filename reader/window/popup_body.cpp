// One pop-up, from the change check of the data file to its closing: the
// keyword to show, the window, and the command loop called again for every
// chosen entry and every switch of the entry line.

#include <cstdio>
#include <cstring>

#include "reader/window/window.h"

popup_window_state popup_window;

void popup_window_reset() { popup_window = popup_window_state(); }

namespace {

// A message box's lines stand two columns inside its frames, so the widest
// that fits the screen is 76 characters. A data file's name can be long on
// the host (its DOS form names every directory), and a box past column 79
// would run into the rows below: such a box moves left as far as it must,
// and a line that no row holds puts the name on a line of its own.
constexpr int box_line_max = 80 - 4;

int widest(const char* a, const char* b, const char* c)
{
    int width = 0;
    for (const char* line : {a, b, c})
        if (line && int(std::strlen(line)) > width)
            width = int(std::strlen(line));
    return width;
}

// `column` moved left until a box of `width` ends at column 79 at most.
int fitting_column(int column, int width)
{
    int last = 79 - (width + 3);
    if (column > last)
        column = last;
    return column < 0 ? 0 : column;
}

// The data file could not be opened: say so; Alt-U on the box unloads.
void report_cannot_open()
{
    const char* lines[3] = {scratch_text, "Press any key to continue", nullptr};
    std::snprintf(scratch_text, scratch_text_bytes, "Cannot open file %s", reader.data_path);
    if (int(std::strlen(scratch_text)) > box_line_max) {
        std::snprintf(scratch_text, scratch_text_bytes, "Cannot open file");
        lines[1] = reader.data_path;
        lines[2] = "Press any key to continue";
    }
    error_tone();
    int column = fitting_column(message_default_column, widest(lines[0], lines[1], lines[2]));
    KeyCode key = message_box(lines[0], lines[1], lines[2], message_wait, true, -1, column);
    if (key == key_alt_u && shell.unload)
        shell.unload();
}

// The data file was changed into something the reserve cannot hold: the
// box is centred on its first line; Alt-U unloads a resident reader.
void report_altered()
{
    const char* lines[3] = {scratch_text, "Unload and Reload KVREAD.", nullptr};
    std::snprintf(scratch_text, scratch_text_bytes, "%s has been altered and can not be reloaded.",
                  reader.data_path);
    if (int(std::strlen(scratch_text)) > box_line_max) {
        std::snprintf(scratch_text, scratch_text_bytes, "%s", reader.data_path);
        lines[1] = "has been altered and can not be reloaded.";
        lines[2] = "Unload and Reload KVREAD.";
    }
    error_tone();
    flush_keyboard();
    int column = fitting_column(40 - int(std::strlen(lines[0])) / 2, widest(lines[0], lines[1], lines[2]));
    KeyCode key = message_box(lines[0], lines[1], lines[2], message_wait, true, 3, column);
    if (key == key_alt_u && reader.resident && shell.unload)
        shell.unload();
}

void close_popup()
{
    reader.command_keyword = nullptr;
    popup_window.cursor_name = nullptr;
    // A message box left up goes with the window; its slot is the kept
    // image's next.
    reader.restore_pending = false;
    // Left or Right onto Find... leaves the menu marked open (Esc then
    // closes the window); the next pop-up opens with none.
    reader.menu_open = false;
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
        popup_window.cursor_name = nullptr;
        return;
    case check_altered:
        report_altered();
        if (!reader.ended)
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

    // Files added, replaced or removed since the last pop-up.
    if (!reach.library_current)
        refresh_library();
    reach.library_current = false;
    show_option_state(-1);
    set_cursor_look(false, false);

    bool handed = popup_window.handed_keyword != nullptr;
    if (handed)
        reader.command_keyword = popup_window.handed_keyword;
    int16_t found = -1;
    if (reader.command_keyword && (reader.fresh_data || reader.auto_lookup || handed)) {
        popup_window.handed_keyword = nullptr;
        found = reach_lookup(reader.command_keyword, false);
        if (found < 0 && popup_window.cursor_name)
            found = reach_lookup(popup_window.cursor_name, true);
        if (found >= 0) {
            entry.current_entry = entry.previous_entry = found;
            // A fresh file's first entry is read just below.
            if (!reader.fresh_data)
                read_entry(found);
        }
    }
    if (reader.fresh_data) {
        entry.current_entry = found >= 0 ? found : int16_t(data.default_entry);
        entry.previous_entry = entry.current_entry;
        read_entry(entry.current_entry);
        reach_follow_mark();
    }
    reach.switched = false;
    draw_window(frame_double);

    for (;;) {
        int16_t loop_result = loop_result_none;
        bool search_mode = popup_window.entry_line_mode == 1;
        int16_t result = search_mode ? command_loop(search_text(), 1, 21, &loop_result)
                                     : command_loop(keyword_text(), 1, 19, &loop_result);
        if (loop_result == loop_result_switch_mode)
            continue;
        if (reader.ended)
            return;  // unloaded: the data file is closed and the screen given back
        if (result == -1)
            break;
        if (entry.shown_entry != entry.current_entry || loop_result == loop_result_redisplay) {
            read_entry(entry.current_entry);
            reach_follow_mark();
            reach.switched = false;
            draw_window(frame_double);
            if (reader.fresh_data) {
                reader.fresh_data = false;
                set_command_item_enabled(item_previous, true);
            }
        }
    }
    close_popup();
}

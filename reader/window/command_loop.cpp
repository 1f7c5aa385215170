// The command loop: the entry line on row 1 (when the menu bar is off), the
// keys of the command table, the pull-downs they open, and the action to
// carry out as the window closes.
//
// Each key is one row of the command table below (its keys, its handler,
// whether it runs between single-line frames); a command says what the
// loop does next through a `command_outcome` (an entry chosen, a key to
// take next, an end of the loop), so that the loop's own steps stay in one
// place.

#include <cstdio>
#include <cstring>

#include "reader/window/window.h"

namespace {

constexpr int keyword_line_width = 27;  // blanks from column 19
constexpr int search_line_width = 25;   // blanks from column 21
constexpr int16_t menu_chosen_base = 5000;

enum loop_end { end_none, end_accept, end_close };

// What a command leaves for the rest of the pass.
struct command_outcome {
    int16_t chosen = -1;      // an entry index to show, or -1
    KeyCode pending = 0;      // a key to dispatch next, 0: none
    loop_end end = end_none;
};

struct loop_context {
    line_editor editor;
    int16_t* loop_result = nullptr;
};

bool ctrl_held()
{
    KeyCode flags = read_key(2);
    return flags < 256 && (flags & shift_ctrl);
}

bool has_detail() { return entry.detail_lines != 0; }

int16_t last_entry() { return int16_t(data.entry_count > 0 ? data.entry_count - 1 : 0); }

// The menu is left: the frames go double-line again. When the Options
// menu's "Menus" switched the bar off under the menu, row 1 still shows the
// bar's titles, and the window is drawn again with its entry line.
void close_menu(bool bar_was_on)
{
    reader.menu_open = false;
    if (bar_was_on && !reader.menus_on)
        draw_window(frame_double);
    else
        draw_frames(frame_double);
}

// Runs the pull-down of the selected bar item, again after an action that
// keeps it, until an entry is chosen, a key is handed back or the menu is
// left; the frames go single-line while a menu is up.
void drive_menu(command_outcome* out)
{
    const bool bar_was_on = reader.menus_on;
    if (!reader.menu_open) {
        draw_frames(frame_single);
        prepare_menus(entry.current_entry);
        update_previous_item(entry.previous_entry, entry.current_entry);
    }
    for (;;) {
        reader.menu_open = true;
        int16_t result = pull_down(menu_bar.current_bar);
        if (reader.ended) {
            out->end = end_close;
            return;
        }
        if (result >= menu_chosen_base) {
            int16_t chosen = int16_t(result - menu_chosen_base);
            reader.menu_open = false;
            if (chosen == entry.shown_entry)
                draw_window(frame_double);
            out->chosen = chosen;
            return;
        }
        if (result == key_f1 || result == key_alt_h) {
            select_bar(bar_help);
            continue;
        }
        if (result == key_esc) {
            close_menu(bar_was_on);
            return;
        }
        if (result == key_left || result == key_right) {
            if (reader.menus_on) {
                out->pending = result;
            } else {
                const bar_item& also = menu_bar.bars[bar_also];
                put_text(1, also.column, fill_blanks(' ', also.title_length, scratch_text), reader.text_colour);
                close_menu(bar_was_on);
            }
            return;
        }
        if (result > 0) {
            out->pending = result;
            return;
        }
        if ((result == -2 || result == -3) && reader.pending_action == action_none) {
            if (result == -3)
                draw_window(frame_single);
            continue;
        }
        close_menu(bar_was_on);
        return;
    }
}

void open_bar(int16_t bar, command_outcome* out)
{
    select_bar(bar);
    drive_menu(out);
}

// Help, Info... Also from their keys: with the menu bar off the bar items
// are enabled for the moment, as the bar itself would show them.
void open_data_menu(int16_t bar, command_outcome* out)
{
    if (!reader.menus_on) {
        for (int16_t i = bar_find; i <= bar_type; i++)
            menu_bar.bars[i].enabled = 1;
        menu_bar.bars[bar_also].enabled = int16_t(entry.also_count);
    }
    if (!menu_bar.bars[bar].enabled)
        return;
    if (!reader.menus_on)
        set_cursor_look(false, false);
    open_bar(bar, out);
}

void open_find_item(int16_t item, int16_t mode, loop_context* context, command_outcome* out)
{
    if (reader.menus_on) {
        menu_bar.bars[bar_find].current = item;
        open_bar(bar_find, out);
        return;
    }
    popup_window.entry_line_mode = mode;
    *context->loop_result = loop_result_switch_mode;
    out->end = end_accept;
}

void recolour(colour_kind kind)
{
    cycle_colour(kind);
    draw_window(frame_double);
}

// Enter on the entry line.
void accept_entry_line(loop_context* context, command_outcome* out)
{
    char* text = context->editor.buffer;
    out->end = end_accept;
    if (is_blank(text))
        return;
    if (popup_window.entry_line_mode == 1) {
        int16_t hit = search_detail(text, 0);
        if (hit >= 0) {
            out->chosen = hit;
            if (hit == entry.current_entry)
                *context->loop_result = loop_result_redisplay;
        }
        return;
    }
    int16_t hit = reach_lookup(trim_blanks(text), false);
    if (hit >= 0) {
        out->chosen = hit;
        return;
    }
    message_box("* not found *", nullptr, nullptr, message_keep, false, -1, -1);
    reader.restore_pending = true;
}

bool edit_key(loop_context* context, KeyCode key)
{
    if (reader.menus_on)
        return false;
    return line_editor_key(&context->editor, key, key == key_backspace && ctrl_held());
}

void toggle_menus()
{
    reader.menus_on = !reader.menus_on;
    if (reader.menus_on)
        show_option_state(-1);
    set_cursor_look(false, false);
    draw_window(frame_double);
}

void toggle_auto_lookup()
{
    reader.auto_lookup = !reader.auto_lookup;
    show_option_state(6);
    std::snprintf(scratch_text, scratch_text_bytes, "Auto look-up is %s", reader.auto_lookup ? " ON" : "OFF");
    message_box(scratch_text, nullptr, nullptr, message_keep, false, -1, -1);
    reader.restore_pending = true;
}

// A letter with the menu bar on: the first enabled bar item whose title
// begins with it.
void open_bar_by_letter(KeyCode key, command_outcome* out)
{
    if (key <= 0 || key > 255)
        return;
    uint8_t letter = keyword_upper(uint8_t(key));
    for (int16_t i = 0; i < int16_t(bar_count); i++) {
        const bar_item& bar = menu_bar.bars[i];
        const char* title = segment_text(bar.title);
        if (bar.enabled && title && uint8_t(title[0]) == letter) {
            open_bar(i, out);
            return;
        }
    }
}

// ---- the command table ------------------------------------------------------

// A row's handler: the key that chose the row, the loop's context and what
// the pass does next.
typedef void (*command_handler)(KeyCode key, loop_context* context, command_outcome* out);

constexpr int command_keys_max = 6;

struct command_row {
    KeyCode keys[command_keys_max];  // the row's keys, then 0s
    command_handler handler;
    bool framed;                     // single-line frames while it runs, double after
    bool (*available)();             // or nullptr; a row not available does nothing
};

void recolour_box(KeyCode, loop_context*, command_outcome*) { recolour(colour_box); }
void recolour_note(KeyCode, loop_context*, command_outcome*) { recolour(colour_note); }
void recolour_screen(KeyCode, loop_context*, command_outcome*) { recolour(colour_screen); }
void recolour_text(KeyCode, loop_context*, command_outcome*) { recolour(colour_text); }

void find_detail_text(KeyCode, loop_context* context, command_outcome* out)
{
    open_find_item(item_detail_text, 1, context, out);
}
void find_keyword(KeyCode, loop_context* context, command_outcome* out)
{
    open_find_item(item_keyword, 0, context, out);
}

bool shown_entry_has_flags() { return entry_flags(entry.shown_entry) != 0 && data.flag_count > 0; }
void standards(KeyCode, loop_context*, command_outcome*) { show_standards(); }

// Backspace edits the entry line; with Ctrl held (Ctrl-H) it cycles the
// highlight colour.
void backspace(KeyCode key, loop_context* context, command_outcome*)
{
    if (ctrl_held())
        recolour(colour_highlight);
    else
        edit_key(context, key);
}

void enter(KeyCode, loop_context* context, command_outcome* out)
{
    if (reader.menus_on)
        open_bar(menu_bar.current_bar, out);
    else
        accept_entry_line(context, out);
}

void print(KeyCode, loop_context*, command_outcome*) { print_selection(); }
void detail_write(KeyCode, loop_context*, command_outcome*) { reader.pending_action = action_detail_write; }
void syntax_write(KeyCode, loop_context*, command_outcome*) { reader.pending_action = action_syntax_write; }

void escape(KeyCode, loop_context*, command_outcome* out)
{
    // A menu still marked open (Left or Right moved onto Find...) makes
    // Esc close the window.
    if (reader.menu_open) {
        out->end = end_close;
        return;
    }
    set_cursor_look(false, false);
    open_bar(bar_exit, out);
}

void close_window(KeyCode, loop_context*, command_outcome* out) { out->end = end_close; }

void help_menu(KeyCode, loop_context*, command_outcome* out) { open_data_menu(bar_help, out); }
void category_menu(KeyCode, loop_context*, command_outcome* out) { open_data_menu(bar_category, out); }
void type_menu(KeyCode, loop_context*, command_outcome* out) { open_data_menu(bar_type, out); }
void also_menu(KeyCode, loop_context*, command_outcome* out) { open_data_menu(bar_also, out); }

bool unload_offered() { return reader.resident && shell.unload; }
void unload(KeyCode, loop_context*, command_outcome*) { shell.unload(); }

void leave_image(KeyCode, loop_context*, command_outcome* out)
{
    reader.leave_image = true;
    out->end = end_close;
}

void auto_lookup(KeyCode, loop_context*, command_outcome*) { toggle_auto_lookup(); }

void previous_entry(KeyCode, loop_context*, command_outcome* out)
{
    int16_t back = reach_back();
    if (back >= 0) {
        out->chosen = back;
        return;
    }
    out->chosen = entry.previous_entry;
    entry.previous_entry = entry.shown_entry;
}

void save(KeyCode, loop_context*, command_outcome*) { save_options(); }
void detail_screen(KeyCode, loop_context*, command_outcome*) { toggle_detail_screen(); }

void data_file(KeyCode, loop_context* context, command_outcome* out)
{
    int16_t loaded = choose_data_file(-2);
    if (loaded >= 0) {
        out->chosen = loaded;
        *context->loop_result = loop_result_redisplay;
    }
}

void popup_key(KeyCode, loop_context*, command_outcome*)
{
    if (shell.change_popup_key)
        shell.change_popup_key();
}

void keyword_list(KeyCode, loop_context*, command_outcome* out)
{
    set_cursor_look(false, false);
    int16_t picked = list_all_keywords();
    if (picked == entry.current_entry)
        restore_screen(1);
    else if (picked >= 0)
        out->chosen = picked;
}

void status(KeyCode, loop_context*, command_outcome*) { show_status(); }
void repaint(KeyCode, loop_context*, command_outcome*) { repaint_detail(); }

void next_match(KeyCode, loop_context*, command_outcome* out)
{
    int16_t hit = search_next();
    if (hit >= 0)
        out->chosen = hit;
    out->end = end_accept;
}

void menus(KeyCode, loop_context*, command_outcome*) { toggle_menus(); }

bool detail_viewable() { return reader.detail_screen == 1 && has_detail(); }
void scroll_detail(KeyCode key, loop_context*, command_outcome* out)
{
    out->pending = view_detail(detail_top - display.removed_lines, 0, 24, 79, entry.detail_lines, key,
                               entry.detail_last, false);
}

// Left and Right edit the entry line, or with the menu bar on move along
// it (into the next pull-down while one is open).
void along_bar(KeyCode key, loop_context* context, command_outcome* out)
{
    if (!reader.menus_on) {
        edit_key(context, key);
        return;
    }
    select_bar(key);
    if (reader.menu_open && menu_bar.current_bar != bar_find)
        drive_menu(out);
}

void edit(KeyCode key, loop_context* context, command_outcome*) { edit_key(context, key); }
void syntax_scroll(KeyCode key, loop_context*, command_outcome*) { scroll_syntax(key); }

void first_entry(KeyCode, loop_context*, command_outcome* out) { out->chosen = 0; }
void last_entry_chosen(KeyCode, loop_context*, command_outcome* out) { out->chosen = last_entry(); }
void entry_before(KeyCode, loop_context*, command_outcome* out)
{
    if (entry.current_entry > 0)
        out->chosen = int16_t(entry.current_entry - 1);
}
void entry_after(KeyCode, loop_context*, command_outcome* out)
{
    if (entry.current_entry < last_entry())
        out->chosen = int16_t(entry.current_entry + 1);
}

// Any other key: a bar title's letter with the menu bar on, else the
// entry line's.
void other_key(KeyCode key, loop_context* context, command_outcome* out)
{
    if (reader.menus_on)
        open_bar_by_letter(key, out);
    else
        edit_key(context, key);
}

const command_row command_table[] = {
    {{key_ctrl_b}, recolour_box, false, nullptr},
    {{key_ctrl_d}, find_detail_text, false, nullptr},
    {{key_ctrl_f}, standards, true, shown_entry_has_flags},
    {{key_backspace}, backspace, false, nullptr},  // Ctrl-H with Ctrl held, else entry-line editing
    {{key_ctrl_k}, find_keyword, false, nullptr},
    {{key_enter}, enter, false, nullptr},
    {{key_ctrl_n}, recolour_note, false, nullptr},
    {{key_ctrl_p}, print, true, nullptr},
    {{key_ctrl_s}, recolour_screen, false, nullptr},
    {{key_ctrl_t}, recolour_text, false, nullptr},
    {{key_ctrl_w}, detail_write, false, nullptr},
    {{key_esc}, escape, false, nullptr},
    {{key_alt_q, key_alt_x, key_f10}, close_window, false, nullptr},
    {{key_alt_w, key_f9}, syntax_write, false, nullptr},
    {{key_alt_h, key_f1}, help_menu, false, nullptr},
    {{key_alt_c, key_f4}, category_menu, false, nullptr},
    {{key_alt_t, key_f5}, type_menu, false, nullptr},
    {{key_alt_a, key_f6}, also_menu, false, nullptr},
    {{key_alt_u}, unload, false, unload_offered},
    {{key_alt_i}, leave_image, false, nullptr},
    {{key_alt_o, key_f7}, auto_lookup, false, nullptr},
    {{key_alt_p}, previous_entry, false, nullptr},
    {{key_alt_s}, save, true, nullptr},
    {{key_alt_d, key_f8}, detail_screen, false, nullptr},
    {{key_alt_f}, data_file, true, nullptr},
    {{key_alt_k}, popup_key, true, nullptr},
    {{key_alt_l, key_f3}, keyword_list, false, nullptr},
    {{key_alt_v}, status, true, nullptr},
    {{key_alt_b}, repaint, false, nullptr},
    {{key_alt_n}, next_match, false, nullptr},
    {{key_alt_m, key_f2}, menus, false, nullptr},
    {{key_home, key_up, key_pgup, key_end, key_down, key_pgdn}, scroll_detail, false, detail_viewable},
    {{key_left, key_right}, along_bar, false, nullptr},
    {{key_ins, key_del}, edit, false, nullptr},
    {{key_ctrl_left, key_ctrl_right}, syntax_scroll, false, nullptr},
    {{key_ctrl_home}, first_entry, false, nullptr},
    {{key_ctrl_end}, last_entry_chosen, false, nullptr},
    {{key_ctrl_pgup}, entry_before, false, nullptr},
    {{key_ctrl_pgdn}, entry_after, false, nullptr},
};
static_assert(sizeof command_table / sizeof command_table[0] == 39, "a row for each row of the command table");

const command_row other_key_row = {{}, other_key, false, nullptr};

const command_row& row_of(KeyCode key)
{
    for (const command_row& row : command_table)
        for (int k = 0; k < command_keys_max && row.keys[k] != 0; k++)
            if (row.keys[k] == key)
                return row;
    return other_key_row;
}

// One key of the command table.
void dispatch(KeyCode key, loop_context* context, command_outcome* out)
{
    const command_row& row = row_of(key);
    if (row.available && !row.available())
        return;
    if (row.framed)
        draw_frames(frame_single);
    row.handler(key, context, out);
    if (row.framed)
        draw_frames(frame_double);
}

void draw_entry_line(const loop_context& context, int row, int column)
{
    bool search_mode = popup_window.entry_line_mode == 1;
    put_text(1, 2, search_mode ? "Enter detail text: " : "Enter a keyword: ", reader.box_colour);
    int width = search_mode ? search_line_width : keyword_line_width;
    put_text(1, search_mode ? 21 : 19, fill_blanks(' ', width, scratch_text), reader.text_colour);
    put_text(row, column, context.editor.buffer, reader.text_colour);
    video_set_cursor(row, column + context.editor.cursor);
}

// What a closing window leaves behind.
void carry_out_pending_action()
{
    switch (reader.pending_action) {
    case action_syntax_write: start_typing(segment_text(entry.syntax_text), false); break;
    case action_detail_write:
        if (reader.detail_screen == 1)
            start_typing(nullptr, true);
        break;
    case action_leave_image:
        draw_window(frame_double);
        if (entry.syntax_length > 2)
            put_text(5, 2, segment_text(entry.syntax_text) + entry.syntax_shift, reader.text_colour);
        reader.leave_image = true;
        break;
    default: break;
    }
    reader.pending_action = action_none;
}

}  // namespace

int16_t command_loop(char* buffer, int row, int column, int16_t* loop_result)
{
    loop_context context;
    context.loop_result = loop_result;
    line_editor_start(&context.editor, buffer);
    entry.syntax_shift = 0;
    set_cursor_look(true, false);
    KeyCode pending = 0;
    int16_t result = 0;
    for (;;) {
        if (!reader.menus_on) {
            draw_entry_line(context, row, column);
            context.editor.length = int16_t(std::strlen(buffer));
        }
        KeyCode key = pending ? pending : read_key(0);
        pending = 0;
        if (reader.restore_pending) {
            restore_screen(1);
            reader.restore_pending = false;
        }

        command_outcome out;
        reach.switched = false;
        dispatch(key, &context, &out);
        // Another file was loaded: its entry is read again and the window
        // drawn anew, whatever its number.
        if (reach.switched)
            *loop_result = loop_result_redisplay;
        // Unloaded (Alt-U, or Unload in the Exit menu): the window has gone
        // and the reader's process has ended, so the cursor is left as the
        // unload put it back.
        if (reader.ended)
            return -1;
        pending = out.pending;
        if (out.chosen >= 0) {
            entry.current_entry = out.chosen;
            result = 0;
            break;
        }
        if (reader.pending_action != action_none) {
            carry_out_pending_action();
            result = -1;
            break;
        }
        if (out.end == end_close) {
            result = -1;
            break;
        }
        if (out.end == end_accept) {
            result = 0;
            break;
        }
    }
    set_cursor_look(false, false);
    return result;
}

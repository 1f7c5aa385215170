// The options: the five colours and how each cycles, the values the
// Options menu shows beside its items, the Options menu's own actions, and
// the status screen.

#include <cstdio>
#include <cstring>
#include <string>

#include "reader/window/menus_internal.h"
#include "reader/window/window.h"

namespace {

// Options items, counted within their own menu.
enum : int16_t {
    // The command table numbers its items across the menus, while the option actions and
    // show_option_state count from item_list_all. These values convert between the two; item_text
    // and place_value take the table-wide number, not these.
    option_file_read = item_file_read - item_list_all,
    option_auto_lookup = item_auto_lookup - item_list_all,
    option_detail_screen = item_detail_screen - item_list_all,
    option_menus = item_menus - item_list_all,
    option_last = item_options_save - item_list_all,
};

constexpr int option_width = 32;
// A value's last character falls at index 32 - 9 - 1 = 22, the blank after it at 23, and the key
// name starts at 24.
constexpr int value_key_tail = 9;  // the item text's blanks and key name after a value
// A value starts after "File read" and its blank at the earliest: a name
// longer than DOS's 8 characters shows its first 13.
constexpr int value_start_min = 10;
// Both ends are inclusive: 13 columns for a name and the blank after it.
constexpr int file_name_blanks_from = value_start_min, file_name_blanks_to = 23;
constexpr int field_blanks = 25;
constexpr int keyword_field_at = 9, search_field_at = 13;

// Looks up the item's text through a table of two-byte offsets. The pointer leads to the live menu
// text, so writing through it changes what the item says.
char* item_text(int16_t item)
{
    return segment_text(segment_word(uint16_t(menu_bar.command_items + 2 * item)));
}

// Writes `value` so that its last character stands 10 from the item's end
// and the key name after it stays.
void place_value(int16_t item, const char* value)
{
    char* text = item_text(item);
    int length = int(std::strlen(value));
    // "OFF" gives 32 - 3 - 9 = 20 and fills 20 to 22. A 20-character name would start at 3, over
    // the label, so it is moved to 10 and cut to 13 characters, again ending at 22.
    int at = option_width - length - value_key_tail;
    if (at < value_start_min) {
        at = value_start_min;
        length = option_width - at - value_key_tail;
    }
    // No terminator is copied, since the rest of the item text must stay attached.
    std::memcpy(text + at, value, size_t(length));
    text[at + length] = ' ';
}

// The data file's base name: after the last backslash, cut at the last
// point.
void file_base_name(char* out, size_t capacity)
{
    const char* path = reader.data_path;
    const char* name = path;
    // A slash or a colon ends a directory part too, so host paths and bare drive prefixes work.
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    std::snprintf(out, capacity, "%s", name);
    // The point is sought only in the copied name, so one in a directory does not count:
    // C:\DATA.V2\GUIDE.KVD gives GUIDE. A name without a point stays whole.
    char* point = std::strrchr(out, '.');
    if (point)
        *point = 0;
}

// Undoes the disabling in option_toggle_menus, except where an item depends on the entry: the Also
// bar follows also_count, so zero leaves it off, and the separators stay disabled.
void enable_everything()
{
    for (int16_t b = bar_find; b <= bar_type; b++)
        menu_bar.bars[b].enabled = 1;
    menu_bar.bars[bar_also].enabled = int16_t(entry.also_count);
    for (int16_t i = item_list_all; i <= item_options_save; i++) {
        bool separator = i == item_options_separator_1 || i == item_options_separator_2 ||
                         i == item_options_separator_3;
        if (i == item_expand_standards)
            set_command_item_enabled(i, entry_flags(entry.shown_entry) != 0);
        else
            set_command_item_enabled(i, !separator);
    }
}

// Brings one option's text in line with the reader's state. Numbers without a case, such as the
// colour items, are passed over, which lets show_option_state walk the whole range.
void refresh_option(int16_t option)
{
    switch (option) {
    case option_file_read: {
        char* text = item_text(item_file_read);
        // Names are right-aligned, so a shorter one would leave the start of the last: 8
        // characters begin at 15, 4 at 19. ON and OFF are padded to the same width and need no
        // blanking.
        std::memset(text + file_name_blanks_from, ' ', file_name_blanks_to - file_name_blanks_from + 1);
        char name[data_path_bytes];
        file_base_name(name, sizeof name);
        place_value(item_file_read, name);
        break;
    }
    case option_auto_lookup: place_value(item_auto_lookup, reader.auto_lookup ? " ON" : "OFF"); break;
    case option_detail_screen:
        // This setting holds 1 or 2, not a truth value, so it must be compared with 1.
        place_value(item_detail_screen, reader.detail_screen == 1 ? " ON" : "OFF");
        // Detail write types what the detail box shows.
        set_command_item_enabled(item_detail_write,
                                 entry.detail_start && reader.detail_screen == 1 && entry.has_output != 0);
        break;
    case option_menus:
        place_value(item_menus, reader.menus_on ? " ON" : "OFF");
        if (reader.menus_on)
            enable_everything();
        break;
    default: break;
    }
}

// Writes from the start of the line, replacing what it held; the result is cut to the capacity.
void append_number(char* line, size_t capacity, const char* label, unsigned long value)
{
    std::snprintf(line, capacity, "%s%lu", label, value);
}

}  // namespace

void menu_set_field(int16_t item, int offset, const char* value)
{
    char* text = item_text(item);
    // The blanks remove a longer earlier value, and are all that remains when the value is null.
    // The caller's offset must leave 25 characters inside the item text.
    std::memset(text + offset, ' ', field_blanks);
    if (value)
        std::memcpy(text + offset, value, strnlen(value, entry_line_max));
}

void cycle_colour(colour_kind kind)
{
    // The background is the high four bits and the foreground the low four. With screen 0x10, 0x1E
    // becomes 0x1F, then 0x1F wraps to 0x10; a colour outside the screen's sixteen also restarts
    // there.
    uint8_t screen = reader.screen_colour;
    auto next_foreground = [screen](uint8_t colour) {
        int f = int(colour) - int(screen);
        return uint8_t(f >= 0 && f < 15 ? screen + f + 1 : screen);
    };
    switch (kind) {
    case colour_text: reader.text_colour = next_foreground(reader.text_colour); break;
    case colour_box: reader.box_colour = next_foreground(reader.box_colour); break;
    case colour_note: reader.note_colour = next_foreground(reader.note_colour); break;
    case colour_screen: {
        int background = screen / 16;
        // Backgrounds run from 0 to 7 and wrap. The other three colours must move along, keeping
        // their foregrounds: screen 0x10 to 0x20 turns text 0x1E into 0x2E.
        uint8_t now = uint8_t((background < 7 ? background + 1 : 0) * 16);
        reader.screen_colour = now;
        reader.text_colour = uint8_t(now + (reader.text_colour & 0x0F));
        reader.box_colour = uint8_t(now + (reader.box_colour & 0x0F));
        reader.note_colour = uint8_t(now + (reader.note_colour & 0x0F));
        break;
    }
    case colour_highlight:
        // The highlight is stepped as a whole byte, independent of the screen colour: 127 goes to
        // 128, and 128 back to 0.
        reader.highlight_colour = uint8_t(reader.highlight_colour < 128 ? reader.highlight_colour + 1 : 0);
        break;
    }
}

void show_option_state(int16_t item)
{
    // A negative item asks for the full refresh, as when a pop-up opens. Any other refreshes that
    // option and all after it, not that one alone.
    if (item < 0) {
        set_command_item_enabled(item_syntax_write, entry.syntax_length > 2);
        // A shell without this hook counts as having nothing loaded after the reader.
        bool loaded_after = shell.loaded_after && shell.loaded_after();
        set_command_item_enabled(item_unload, reader.resident && shell.unload && !loaded_after);
        menu_set_field(item_detail_text, search_field_at, search_text());
        menu_set_field(item_keyword, keyword_field_at, keyword_text());
        item = option_file_read;
    }
    for (int16_t option = item; option <= option_last; option++)
        refresh_option(option);
}

int16_t show_status()
{
    // Ten rows: two of frame and eight inside, which the lines below fill exactly, counting the
    // blank one. A further line needs a larger bottom.
    int top = reader.menu_open ? 6 : 3;
    const int left = 7, right = 72, bottom = top + 9;
    save_screen(top, left, bottom, right, 1);
    draw_box(top, left, bottom, right, frame_double, reader.box_colour, true);
    put_text(top, 35, " View Status ", reader.box_colour);

    // Texts end before the right frame.
    constexpr size_t line_bytes = right - 9 + 1;
    // 64 bytes hold 63 characters, columns 9 to 71, with the frame at 72.
    char line[line_bytes];
    // The size comes in units of 16 bytes and is widened before multiplying: 5000 units make
    // 80000, more than 16 bits hold.
    uint32_t memory = shell.resident_size ? uint32_t(shell.resident_size()) * 16u : 0u;
    int row = top + 1;
    append_number(line, sizeof line, "Memory usage        ", memory);
    put_text(row++, 9, line, reader.text_colour);
    append_number(line, sizeof line, "Number of entries   ", data.entry_count);
    put_text(row++, 9, line, reader.text_colour);
    const char* largest = entry_keyword(int16_t(data.largest_entry));
    std::snprintf(line, sizeof line, "Largest entry       %u %s", unsigned(data.largest_size), largest ? largest : "");
    put_text(row++, 9, line, reader.text_colour);
    put_text(row++, 9, "Reader version      " KELVO_VERSION, reader.text_colour);
    std::snprintf(line, sizeof line, "Data File version   %u.%u%u", unsigned(data.version_major),
                  unsigned(data.version_minor1), unsigned(data.version_minor2));
    put_text(row++, 9, line, reader.text_colour);
    row++;
    std::snprintf(line, sizeof line, "%s", console_banner);
    put_text(row++, 9, line, reader.text_colour);
    // Unlike file_base_name, this splits at backslashes only and keeps the extension.
    const char* name = reader.data_path;
    for (const char* p = reader.data_path; *p; p++)
        if (*p == '\\')
            name = p + 1;
    std::string file_line = std::string(name) + " " + data.data_notice;
    std::snprintf(line, sizeof line, "%s", file_line.c_str());
    put_text(row, 9, line, reader.text_colour);

    KeyCode key = read_key(0);
    restore_screen(1);
    // The exit is only noted here, after the screen is restored; the return value is the same for
    // every key.
    if (key == key_alt_x || key == key_alt_q || key == key_f10)
        reader.pending_action = action_exit;
    return -1;
}

// ---- the Options menu's actions ---------------------------------------------

int16_t option_toggle_auto_lookup(int16_t, int16_t, bar_item*)
{
    reader.auto_lookup = !reader.auto_lookup;
    show_option_state(option_auto_lookup);
    return -1;
}

int16_t option_toggle_detail_screen(int16_t, int16_t, bar_item*)
{
    reader.detail_screen = reader.detail_screen == 1 ? 2 : 1;
    show_option_state(option_detail_screen);
    return -3;
}

int16_t option_toggle_menus(int16_t, int16_t, bar_item*)
{
    reader.menus_on = !reader.menus_on;
    if (!reader.menus_on) {
        // Only "Menus" stays to switch them on again.
        for (int16_t b = 0; b < int16_t(bar_count); b++)
            menu_bar.bars[b].enabled = 0;
        // Must follow the loop, which has just disabled this bar as well.
        menu_bar.bars[bar_options].enabled = 1;
        for (int16_t i = item_list_all; i <= item_options_save; i++)
            set_command_item_enabled(i, i == item_menus);
    }
    // When the menus come back on, this call re-enables the bars and items, so it stands before
    // the bar is redrawn.
    show_option_state(option_menus);
    restore_screen(2);
    draw_menu_bar();
    return -2;
}

int16_t option_cycle_colour(int16_t item, int16_t, bar_item*)
{
    static const colour_kind kinds[] = {colour_highlight, colour_note, colour_text, colour_box, colour_screen};
    // Turns the menu's own count into a position from the first colour item, so the table must
    // keep the order of those items. A position outside 0 to 4 changes nothing.
    int16_t at = int16_t(item + item_list_all - item_highlight_colour);
    if (at >= 0 && at < 5)
        cycle_colour(kinds[at]);
    return -3;
}

int16_t option_save(int16_t, int16_t, bar_item*)
{
    save_options();
    return -1;
}

int16_t option_status(int16_t, int16_t, bar_item*) { return show_status(); }

// "File read": another data file of the reader's directories, picked from
// a list, takes the place of the one in use; the entry shown before is
// looked for in it by its keyword.

#include <cstring>

#include "reader/window/menus_internal.h"
#include "reader/window/window.h"

namespace {

constexpr int list_left = 25;
constexpr int list_top_over_menu = 10, list_top = 3;
constexpr int message_row_over_menu = 11;

int message_row() { return reader.menu_open ? message_row_over_menu : -1; }

// The list was built in the entry buffer: the entry still shown is read
// again, and stays scrolled where the window shows it, for the window is
// not drawn anew.
void read_shown_entry_again()
{
    int16_t first = entry.detail_first, shift = entry.syntax_shift;
    read_entry(entry.current_entry);
    entry.detail_first = first;
    entry.syntax_shift = shift;
}

// The names as pick-list records in the entry buffer, as many as it holds;
// their number.
int16_t build_list(const uint16_t* names, uint16_t found)
{
    uint16_t room = uint16_t(data.entry_buffer_size / pick_item_bytes);
    uint16_t count = found < room ? found : uint16_t(room > 0 ? room - 1 : 0);
    for (uint16_t i = 0; i < count; i++) {
        PickItem item;
        uint16_t name = names[i];
        size_t length = std::strlen(segment_text(name));
        item.length = uint8_t(length > 255 ? 255 : length);
        item.text = name;
        pick_item_set(data.entry_buffer, int16_t(i), item);
    }
    pick_item_set(data.entry_buffer, int16_t(count), PickItem());
    return int16_t(count);
}

}  // namespace

int16_t choose_data_file(int16_t item)
{
    int top = reader.menu_open ? list_top_over_menu : list_top;
    const uint16_t* table = nullptr;
    uint16_t found = find_data_files("*.KVH", &table);
    // The table's words are near pointers into the data segment.
    uint16_t names[find_result_max + 1] = {};
    for (uint16_t i = 0; i < found && i <= find_result_max; i++)
        names[i] = format_get_word(reinterpret_cast<const uint8_t*>(table + i));
    int16_t count = found && data.entry_buffer ? build_list(names, found) : 0;
    if (count == 0) {
        error_tone();
        message_box("No files found . . .", "Press any key to continue", nullptr, message_wait, false, message_row(),
                    -1);
        read_shown_entry_again();
        return -1;
    }

    int16_t picked = pick_list_from(data.entry_buffer, top, list_left, 24, 79, 0, count, 1, " *.KVH ");
    if (picked < 0) {
        read_shown_entry_again();
        return -1;
    }

    restore_screen(1);
    char name[data_path_bytes] = {};
    std::strncpy(name, segment_text(names[picked]), sizeof name - 1);
    char keyword[find_name_bytes] = {};
    const char* shown = entry_keyword(entry.current_entry);
    if (shown)
        std::strncpy(keyword, shown, sizeof keyword - 1);
    // The new file's handle replaces the old one.
    reader.fresh_data = false;
    bool loaded = load_data_file(name);
    if (loaded) {
        reach.back = false;
        int16_t at = keyword[0] ? find_keyword(keyword) : -1;
        if (at < 0)
            at = int16_t(data.default_entry);
        entry.current_entry = entry.previous_entry = at;
        std::memcpy(reader.data_path, name, sizeof reader.data_path);
        show_option_state(5);
        update_previous_item(entry.previous_entry, entry.current_entry);
        read_entry(entry.current_entry);
    } else {
        error_tone();
        message_box("Error loading file . . .", "Press any key to continue", nullptr, message_wait, false,
                    message_row(), -1);
        read_shown_entry_again();
    }

    if (item >= 0) {
        if (reader.menus_on)
            restore_screen(2);
        if (loaded)
            return -3;
    }
    return loaded ? entry.current_entry : -2;
}

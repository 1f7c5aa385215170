// The detail text search: every entry from a given one on is read from disk
// in index order, each detail line expanded to plain text and the text
// looked for in it, case counting. Only the entry buffer and the line
// buffer hold anything of the file meanwhile. Esc ends the search; the
// keyboard is looked at on every second entry only, so that it costs
// little against the reads.

#include <cstring>

#include "platform/bios_keyboard.h"
#include "reader/core/core.h"

search_state search;

namespace {

constexpr int16_t key_esc = 27;
// Row and column of the search's boxes while a pull-down is showing.
constexpr int box_row_over_menu = 6;
constexpr int box_column_over_menu = 50;
constexpr int next_item_row = 8;
constexpr int next_item_column = 2;

// An Esc waiting at the head of the BIOS buffer is taken out and ends the
// search; any other key stays for later.
bool esc_waiting()
{
    uint16_t key_word = 0;
    if (!bios_check_key(&key_word))
        return false;
    uint8_t character = uint8_t(key_word);
    int16_t code = character ? int16_t(character) : int16_t(256 + (key_word >> 8));
    if (code != key_esc)
        return false;
    bios_read_key();
    return true;
}

// The text looked for, with its shift table (Horspool's), made once per
// search: the matching then costs little against the reads.
struct pattern {
    const uint8_t* text = nullptr;
    size_t length = 0;
    size_t shift[256];

    pattern(const char* t, size_t n) : text(reinterpret_cast<const uint8_t*>(t)), length(n)
    {
        for (size_t& s : shift)
            s = n;
        for (size_t i = 0; i + 1 < n; i++)
            shift[text[i]] = n - 1 - i;
    }

    bool found_in(const uint8_t* line, size_t n) const
    {
        if (length == 0)
            return true;
        if (length > n)
            return false;
        const uint8_t last = text[length - 1];
        for (size_t at = 0; at + length <= n;) {
            uint8_t c = line[at + length - 1];
            if (c == last && std::memcmp(line + at, text, length - 1) == 0)
                return true;
            at += shift[c];
        }
        return false;
    }
};

// The line buffer holds 218 characters, the CR and the terminator; a longer
// expansion is cut at its end and only the part that fits is searched.
bool entry_holds(const pattern& text, uint16_t detail, uint16_t record_end, int16_t* line_number)
{
    uint8_t* line = segment_pointer(segment_line_at);
    const uint8_t* at = segment_pointer(detail);
    const uint8_t* end = segment_pointer(record_end);
    for (int16_t number = 0; at < end; number++) {
        size_t consumed = 0;
        size_t n = plain_line(at, size_t(end - at) + 1, line, segment_line_bytes - 1, &consumed);
        line[n] = 0;
        if (text.found_in(line, n)) {
            *line_number = number;
            return true;
        }
        at += consumed ? consumed : 1;
    }
    return false;
}

}  // namespace

int16_t search_detail(const char* text, int16_t first)
{
    search.hit_centring = false;
    int16_t kept_first = entry.detail_first;
    int row = window.menu_open ? box_row_over_menu : -1;
    int column = window.menu_open ? box_column_over_menu : -1;
    if (core.message_box)
        core.message_box("Searching text . . .", "Press Esc to cancel", nullptr, message_keep, false, row, column);

    const pattern wanted(text, std::strlen(text));
    int16_t found = -1;
    int16_t examined = 0;
    for (int32_t e = first < 0 ? 0 : first; e < int32_t(data.entry_count) && found < 0; e++, examined++) {
        uint16_t detail = 0, record_end = 0;
        bool has_detail = read_detail_for_search(int16_t(e), &detail, &record_end);
        if (examined % 2 == 0 && esc_waiting())
            break;
        if (has_detail && entry_holds(wanted, detail, record_end, &search.hit_line))
            found = int16_t(e);
    }

    if (found >= 0) {
        search.hit_centring = true;
        set_command_item_enabled(item_next_text, true);
        return found;
    }

    read_entry(entry.current_entry);
    entry.detail_first = kept_first;
    if (core.restore_screen)
        core.restore_screen(1);
    if (core.message_box)
        core.message_box("* not found *", nullptr, nullptr, message_keep, false, row, column);
    window.restore_pending = true;
    set_command_item_enabled(item_next_text, false);
    bar_item& find = menu_bar.bars[bar_find];
    if (find.current == item_next_text)
        find.current = item_detail_text;
    if (window.menu_open && core.put_text)
        core.put_text(next_item_row, next_item_column, bar_item_text(bar_find, item_next_text),
                      window.box_colour);
    return -1;
}

int16_t search_next()
{
    const char* text = search_text();
    if (is_blank(text) || !command_item_enabled(item_next_text))
        return -1;
    int16_t found = search_detail(text, int16_t(entry.current_entry + 1));
    if (found == -1) {
        if (window.menu_open && core.restore_screen)
            core.restore_screen(2);
        return -2;
    }
    return found;
}

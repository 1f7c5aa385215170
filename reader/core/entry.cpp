// Keyword lookup, reading and splitting one entry record, the category and
// type lists and the reader's own help.
//
// A record is read into the entry buffer with a terminator after it; its
// line table follows from 4 bytes past its end:
//
//   entry_buffer + 0          the record, unscrambled
//   entry_buffer + size       0 (ends the last detail line)
//   entry_buffer + size + 4   detail line pointers, then two zero words
//
// A record is checked before anything of it is used: its size (1 to 32767,
// with its terminator and line table inside the entry buffer), its see-also
// count and numbers (inside the "Also" table and the index) and its three
// separators. A record that fails gives "Error loading file . . .".

#include <cstring>
#include <vector>

#include "reader/core/core.h"

entry_state entry;

namespace {

constexpr uint16_t line_table_gap = 4;

uint16_t index_record(int16_t index) { return uint16_t(data.index + uint32_t(index) * format_index_record_bytes); }

bool valid_index(int32_t index) { return data.tables_loaded && index >= 0 && index < int32_t(data.entry_count); }

// Compares the typed text with the start of a keyword, over the text's
// length; the keyword may go on after it.
int prefix_compare(const char* text, size_t length, const char* keyword)
{
    size_t keyword_length = strnlen(keyword, length);
    return keyword_compare(reinterpret_cast<const uint8_t*>(text), length,
                           reinterpret_cast<const uint8_t*>(keyword), keyword_length);
}

void report_bad_record()
{
    if (core.error_tone)
        core.error_tone();
    if (core.message_box)
        core.message_box("Error loading file . . .", "Press any key to continue", nullptr, message_wait, false, -1,
                         -1);
}

// The record of one entry, read, unscrambled and checked.
struct record_view {
    uint16_t at = 0;      // entry_buffer
    uint16_t size = 0;
    uint16_t also_count = 0;
    uint16_t texts[3] = {};  // syntax, action, return
    uint16_t lengths[3] = {};
    uint16_t detail = 0;  // 0: none
};

bool read_record(int16_t index, record_view* view)
{
    if (!valid_index(index))
        return false;
    const uint8_t* record = segment_pointer(index_record(index));
    uint32_t offset = format_get_dword(record + format_index_offset_at);
    int16_t size = int16_t(format_get_word(record + format_index_size_at));
    // Room for the three words at its start and for the terminator.
    if (size < int16_t(format_record_also_at) || uint32_t(size) + 1 > data.entry_buffer_size ||
        offset > uint32_t(INT32_MAX))
        return false;
    uint32_t position = 0;
    uint16_t done = 0;
    uint8_t* bytes = segment_pointer(data.entry_buffer);
    if (dos_seek(data.data_handle, dos_seek_start, int32_t(offset), &position) != dos_ok ||
        dos_read(data.data_handle, bytes, uint16_t(size), &done) != dos_ok || done != uint16_t(size))
        return false;
    bytes[size] = 0;
    unscramble(bytes, uint16_t(size), data.scramble_key);

    view->at = data.entry_buffer;
    view->size = uint16_t(size);
    view->also_count = format_get_word(bytes + format_record_also_count_at);
    uint32_t texts_at = format_record_also_at + 2u * view->also_count;
    if (view->also_count > data.also_capacity || texts_at > uint32_t(size))
        return false;
    for (uint16_t i = 0; i < view->also_count; i++)
        if (format_get_word(bytes + format_record_also_at + 2 * i) >= data.entry_count)
            return false;
    uint32_t at = texts_at;
    for (int t = 0; t < 3; t++) {
        const void* found = std::memchr(bytes + at, format_separator, size - at);
        if (!found)
            return false;
        uint32_t end = uint32_t(static_cast<const uint8_t*>(found) - bytes);
        bytes[end] = 0;
        view->texts[t] = uint16_t(data.entry_buffer + at);
        view->lengths[t] = uint16_t(end - at);
        at = end + 1;
    }
    view->detail = at < uint32_t(size) ? uint16_t(data.entry_buffer + at) : 0;
    return true;
}

// The empty entry shown after a record could not be read, so that nothing
// of a half-read record is ever taken for an entry.
void clear_entry_parts()
{
    uint8_t* bytes = segment_pointer(data.entry_buffer);
    bytes[0] = 0;
    entry.has_output = entry.protect = entry.also_count = 0;
    entry.also_list = 0;
    entry.syntax_text = entry.action_text = entry.return_text = data.entry_buffer;
    entry.syntax_length = entry.action_length = entry.return_length = 0;
    entry.detail_start = entry.detail_lines = 0;
    entry.detail_last = entry.detail_first = entry.syntax_shift = 0;
    entry.entry_valid = false;
}

void fill_also_menu(uint16_t also_at, uint16_t count)
{
    bar_item& also = menu_bar.bars[bar_also];
    size_t widest = 0;
    for (uint16_t i = 0; i < count; i++) {
        int16_t target = int16_t(segment_word(uint16_t(also_at + 2 * i)));
        uint16_t keyword = segment_word(index_record(target));
        segment_set_word(uint16_t(data.also_items + 2 * i), keyword);
        size_t length = std::strlen(segment_text(keyword));
        widest = length > widest ? length : widest;
    }
    segment_set_word(uint16_t(data.also_items + 2 * count), 0);
    also.items = data.also_items;
    also.count = int16_t(count);
    also.enabled = int16_t(count);
    also.visible = int16_t(count < menu_visible_max ? count : menu_visible_max);
    also.current = also.top = 0;
    also.width = int16_t(widest > 255 ? 255 : widest);
    also.box_offset = int16_t(also.column + also.width > 79 ? also.column + also.width - 76 : 5);
    if (menu_bar.current_bar == bar_also && count == 0)
        menu_bar.current_bar = menu_bar.last_highlighted = bar_find;
}

// The line table of a record: false when it does not fit the entry buffer.
bool build_line_table(const record_view& view, int16_t* last)
{
    const uint8_t* bytes = segment_pointer(view.at);
    uint32_t table = uint32_t(view.size) + line_table_gap;
    uint32_t lines = 0;
    for (uint32_t at = view.detail - view.at; at < view.size; lines++) {
        const void* end = std::memchr(bytes + at, 0, view.size + 1 - at);
        at = uint32_t(static_cast<const uint8_t*>(end) - bytes) + 1;
    }
    if (table + 2 * (lines + 2) > data.entry_buffer_size || lines > 0x7FFF)
        return false;
    uint16_t table_at = uint16_t(view.at + table);
    uint32_t line = 0;
    for (uint32_t at = view.detail - view.at; at < view.size; line++) {
        segment_set_word(uint16_t(table_at + 2 * line), uint16_t(view.at + at));
        const void* end = std::memchr(bytes + at, 0, view.size + 1 - at);
        at = uint32_t(static_cast<const uint8_t*>(end) - bytes) + 1;
    }
    segment_set_word(uint16_t(table_at + 2 * lines), 0);
    segment_set_word(uint16_t(table_at + 2 * lines + 2), 0);
    entry.detail_lines = table_at;
    *last = int16_t(lines - 1);
    return true;
}

int16_t group_value(int16_t index, size_t field, uint16_t count)
{
    if (!valid_index(index))
        return -1;
    uint8_t value = segment_pointer(index_record(index))[field];
    return value == format_no_number || value >= count ? -1 : value;
}

bool group_matches(int16_t index, int16_t value, group_kind kind)
{
    switch (kind) {
    case group_category: return entry_category(index) == value && value >= 0;
    case group_type: return entry_type(index) == value && value >= 0;
    case group_all: return true;
    }
    return false;
}

void append_list_record(int16_t position, uint16_t keyword, size_t* longest)
{
    size_t length = keyword ? std::strlen(segment_text(keyword)) : 0;
    length = length > 255 ? 255 : length;
    PickItem item;
    item.length = uint8_t(length);
    item.text = keyword;
    pick_item_set(data.list_table, position, item);
    *longest = length > *longest ? length : *longest;
}

}  // namespace

int16_t find_keyword(const char* text)
{
    if (!text || !data.tables_loaded || data.entry_count == 0)
        return -1;
    size_t n = std::strlen(text);
    int32_t low = 0;
    int32_t high = int32_t(data.entry_count) - 1;
    int32_t middle = 0;
    bool found = false;
    while (low <= high) {
        middle = (low + high) / 2;
        int c = prefix_compare(text, n, entry_keyword(int16_t(middle)));
        if (c < 0) {
            high = middle - 1;
        } else if (c > 0) {
            low = middle + 1;
        } else {
            found = true;
            break;
        }
    }
    if (!found)
        return -1;
    while (middle > 0 && prefix_compare(text, n, entry_keyword(int16_t(middle - 1))) == 0)
        middle--;
    return int16_t(middle);
}

char* trim_blanks(char* text)
{
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = 0;
    while (*text == ' ')
        text++;
    return text;
}

bool is_blank(const char* text)
{
    for (; *text; text++)
        if (*text != ' ')
            return false;
    return true;
}

void read_entry(int16_t index)
{
    if (!valid_index(index))
        return;
    if (entry.previous_entry != index && entry.shown_entry != index)
        entry.previous_entry = entry.shown_entry;
    entry.shown_entry = index;

    record_view view;
    int16_t last = 0;
    bool good = read_record(index, &view);
    entry.detail_lines = 0;
    if (good && view.detail)
        good = build_line_table(view, &last);
    if (!good) {
        report_bad_record();
        clear_entry_parts();
        fill_also_menu(0, 0);
        set_command_item_enabled(item_syntax_write, false);
        set_command_item_enabled(item_detail_write, false);
        set_command_item_enabled(item_expand_standards, false);
        return;
    }

    const uint8_t* bytes = segment_pointer(view.at);
    entry.has_output = format_get_word(bytes + format_record_has_output_at);
    entry.protect = format_get_word(bytes + format_record_protect_at);
    entry.also_count = view.also_count;
    entry.also_list = uint16_t(view.at + format_record_also_at);
    fill_also_menu(entry.also_list, view.also_count);
    entry.syntax_text = view.texts[0];
    entry.action_text = view.texts[1];
    entry.return_text = view.texts[2];
    entry.syntax_length = int16_t(view.lengths[0]);
    entry.action_length = int16_t(view.lengths[1]);
    entry.return_length = int16_t(view.lengths[2]);
    entry.detail_start = view.detail;
    entry.detail_last = view.detail ? last : 0;
    entry.detail_first = 0;
    entry.syntax_shift = 0;
    entry.entry_valid = true;

    // A marked entry stands for a page elsewhere; its output section, if
    // any, is not one to write out.
    format_mark mark;
    bool marked = format_parse_mark(entry.has_output, segment_pointer(entry.syntax_text), view.lengths[0], &mark);
    set_command_item_enabled(item_syntax_write, entry.syntax_length > 2);
    set_command_item_enabled(item_detail_write,
                             entry.detail_start && entry.has_output != 0 && !marked && reader.detail_screen == 1);
    set_command_item_enabled(item_expand_standards, entry_flags(index) != 0);
}

bool entry_mark(int16_t index, format_mark* mark)
{
    *mark = format_mark();
    if (!valid_index(index) || data.data_handle == no_handle)
        return false;
    const uint8_t* record = segment_pointer(index_record(index));
    uint32_t offset = format_get_dword(record + format_index_offset_at);
    int16_t size = int16_t(format_get_word(record + format_index_size_at));
    if (size < int16_t(format_record_also_at) || offset > uint32_t(INT32_MAX))
        return false;
    std::vector<uint8_t> bytes(size_t(size) + 1, 0);
    uint32_t position = 0;
    uint16_t done = 0;
    if (dos_seek(data.data_handle, dos_seek_start, int32_t(offset), &position) != dos_ok ||
        dos_read(data.data_handle, bytes.data(), uint16_t(size), &done) != dos_ok || done != uint16_t(size))
        return false;
    unscramble(bytes.data(), size_t(size), data.scramble_key);
    uint16_t has_output = format_get_word(bytes.data() + format_record_has_output_at);
    size_t syntax = format_record_also_at + 2 * size_t(format_get_word(bytes.data() + format_record_also_count_at));
    if (has_output != format_mark_output || syntax >= size_t(size))
        return false;
    const void* end = std::memchr(bytes.data() + syntax, format_separator, size_t(size) - syntax);
    if (!end)
        return false;
    size_t length = size_t(static_cast<const uint8_t*>(end) - bytes.data()) - syntax;
    return format_parse_mark(has_output, bytes.data() + syntax, length, mark);
}

bool read_detail_for_search(int16_t index, uint16_t* detail_start, uint16_t* record_end)
{
    if (!valid_index(index))
        return false;
    // The shown entry's parts no longer stand once its buffer is reused.
    entry.entry_valid = false;
    record_view view;
    if (!read_record(index, &view)) {
        report_bad_record();
        return false;
    }
    if (!view.detail)
        return false;
    *detail_start = view.detail;
    *record_end = uint16_t(view.at + view.size);
    return true;
}

int16_t find_reader_help(const char* item_text)
{
    int16_t first = find_keyword(item_text);
    if (first < 0)
        return -1;
    size_t n = std::strlen(item_text);
    for (int32_t i = first; i < int32_t(data.entry_count); i++) {
        if (prefix_compare(item_text, n, entry_keyword(int16_t(i))) != 0)
            break;
        if (segment_pointer(index_record(int16_t(i)))[format_index_category_at] == data.reader_help_category)
            return int16_t(i);
    }
    // None of them is one of the reader's own: the first with the keyword.
    return first;
}

group_result group_list(int16_t value, group_kind kind)
{
    group_result result;
    if (!data.tables_loaded)
        return result;
    size_t longest = 0;
    int16_t count = 0;
    for (int32_t e = 0; e < int32_t(data.entry_count); e++) {
        if (!group_matches(int16_t(e), value, kind))
            continue;
        append_list_record(count++, segment_word(index_record(int16_t(e))), &longest);
    }
    append_list_record(count, 0, &longest);
    result.count = count;
    result.longest = int16_t(longest);
    return result;
}

int16_t group_member(int16_t position, int16_t value, group_kind kind)
{
    if (position < 0)
        return -1;
    if (kind == group_all)
        return position;
    int16_t seen = 0;
    for (int32_t e = 0; e < int32_t(data.entry_count); e++) {
        if (!group_matches(int16_t(e), value, kind))
            continue;
        if (seen++ == position)
            return int16_t(e);
    }
    return -1;
}

int16_t also_list()
{
    if (!data.tables_loaded)
        return 0;
    size_t longest = 0;
    int16_t count = 0;
    // The list table has entry_count + 2 records. A record may hold more
    // references than that (the compiler keeps a name given twice, so such
    // a record is not damaged): the list takes the first entry_count + 1
    // and its end record, and the "Also" menu, sized by also_capacity,
    // still holds them all.
    uint32_t room = uint32_t(data.entry_count) + 1;
    if (entry.entry_valid) {
        for (uint16_t i = 0; i < entry.also_count && uint32_t(count) < room; i++) {
            uint16_t target = segment_word(uint16_t(entry.also_list + 2 * i));
            if (target < data.entry_count)
                append_list_record(count++, segment_word(index_record(int16_t(target))), &longest);
        }
    }
    append_list_record(count, 0, &longest);
    return count;
}

const char* entry_keyword(int16_t index)
{
    if (!valid_index(index))
        return nullptr;
    return segment_text(segment_word(index_record(index)));
}

int16_t entry_category(int16_t index) { return group_value(index, format_index_category_at, data.category_count); }

int16_t entry_type(int16_t index) { return group_value(index, format_index_type_at, data.type_count); }

const char* category_name(int16_t index)
{
    int16_t item = entry_category(index);
    return item < 0 ? "" : bar_item_text(bar_category, item);
}

const char* type_name(int16_t index)
{
    int16_t item = entry_type(index);
    return item < 0 ? "" : bar_item_text(bar_type, item);
}

uint8_t entry_flags(int16_t index)
{
    if (!valid_index(index))
        return 0;
    return segment_pointer(index_record(index))[format_index_flags_at];
}

// The window's side of the library: a look-up that finds its keyword in
// another data file loads that file as "File read" does and shows the
// entry there; a marked entry leads to the page it stands for; "Previous:"
// leads back across a switch to the entry shown before it, in its own file.

#include <cstdio>
#include <cstring>

#include "reader/window/window.h"

reach_state reach;

namespace {

constexpr int message_row_over_menu = 11;

void report_load_error()
{
    error_tone();
    message_box("Error loading file . . .", "Press any key to continue", nullptr, message_wait, false,
                reader.menu_open ? message_row_over_menu : -1, -1);
}

// The entry shown now, or -1 when none has been shown from these tables.
int16_t shown_now() { return entry.entry_valid ? entry.shown_entry : int16_t(-1); }

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (keyword_upper(uint8_t(*a)) != keyword_upper(uint8_t(*b)))
            return false;
    return *a == *b;
}

// After a failed load the tables are the old file's again (or none): the
// entry still chosen is read again where the window shows it, and
// "Previous:" keeps leading where it led.
void read_again_as_before()
{
    int16_t first = entry.detail_first, shift = entry.syntax_shift, previous = entry.previous_entry;
    read_entry(entry.current_entry);
    entry.detail_first = first;
    entry.syntax_shift = shift;
    entry.previous_entry = previous;
}

// Loads library file `file` and shows `index` of it; `before` is the entry
// the user saw before (in the loaded file), to lead back to.
int16_t switch_from(int file, int16_t index, int16_t before)
{
    const char* name = library_calls.file_name ? library_calls.file_name(file) : nullptr;
    if (!name || std::strlen(name) >= data_path_bytes)
        return -1;
    // A file added since start-up may need more than the reserve.
    if (library_calls.requirement && library_calls.requirement(file) > data.memory_reserve) {
        report_load_error();
        return -1;
    }
    char back_path[data_path_bytes];
    char back_keyword[sizeof reach.back_keyword] = {};
    std::snprintf(back_path, sizeof back_path, "%s", reader.data_path);
    const char* keyword = before >= 0 ? entry_keyword(before) : nullptr;
    if (keyword)
        std::snprintf(back_keyword, sizeof back_keyword, "%s", keyword);

    char path[data_path_bytes];
    std::snprintf(path, sizeof path, "%s", name);
    // The new file's handle replaces the old one.
    reader.fresh_data = false;
    if (!load_data_file(path)) {
        report_load_error();
        if (data.tables_loaded)
            read_again_as_before();
        return -1;
    }
    if (index < 0 || index >= int16_t(data.entry_count))
        index = int16_t(data.default_entry);
    entry.current_entry = entry.previous_entry = index;
    std::memcpy(reader.data_path, path, sizeof reader.data_path);
    show_option_state(5);
    reach.back = keyword != nullptr;
    if (reach.back) {
        std::memcpy(reach.back_path, back_path, sizeof reach.back_path);
        std::memcpy(reach.back_keyword, back_keyword, sizeof reach.back_keyword);
        reach.back_entry = before;
        reach.landing = index;
        std::memcpy(reach.landing_path, path, sizeof reach.landing_path);
    }
    read_entry(index);
    update_previous_item(entry.previous_entry, entry.current_entry);
    reach.switched = true;
    return index;
}

int16_t switch_file_for_core(int file, int16_t index) { return switch_from(file, index, shown_now()); }

// Shows entry `index` of library file `file`, loading the file when it is
// not the loaded one; -1 when it does not load.
int16_t reach_entry(int file, int16_t index, int16_t before)
{
    if (file != library_current_file())
        return switch_from(file, index, before);
    if (index < 0 || index >= int16_t(data.entry_count))
        return -1;
    entry.current_entry = index;
    read_entry(index);
    entry.previous_entry = before >= 0 ? before : index;
    return index;
}

}  // namespace

void reach_reset()
{
    reach = reach_state();
    core.switch_file = switch_file_for_core;
}

int16_t reach_lookup(const char* text, bool whole_only)
{
    if (!library_calls.find) {
        int16_t found = find_keyword(text);
        if (found >= 0 && whole_only && std::strlen(entry_keyword(found)) != std::strlen(text))
            return -1;
        return found;
    }
    int current = library_current_file();
    // The loaded file is always one of the library's, first when found
    // nowhere else.
    if (current < 0) {
        refresh_library();
        current = library_current_file();
    }
    int step = 0, file = -1, index = -1;
    while (library_calls.find(text, current, whole_only, &step, &file, &index)) {
        if (file == current) {
            if (index < int(data.entry_count))
                return int16_t(index);
            continue;
        }
        int16_t shown = switch_from(file, int16_t(index), shown_now());
        if (shown >= 0)
            return shown;
    }
    return -1;
}

int16_t reach_item(const char* text)
{
    if (!text)
        return -1;
    // The item names a marked entry of this file: choosing it follows the
    // mark, whichever file holds an entry of that name.
    int16_t found = find_keyword(text);
    format_mark mark;
    if (found >= 0 && std::strlen(entry_keyword(found)) == std::strlen(text) && entry_mark(found, &mark))
        return found;
    return reach_lookup(text, false);
}

void reach_follow_mark()
{
    format_mark mark;
    if (!entry.entry_valid || !format_parse_mark(entry.has_output, segment_pointer(entry.syntax_text),
                                                 size_t(entry.syntax_length), &mark))
        return;
    if (!library_calls.holds || !library_calls.find || !library_calls.file_named)
        return;
    // "Previous:" leads to what was shown before the marked entry, not to it.
    int16_t before = entry.previous_entry != entry.shown_entry ? entry.previous_entry : int16_t(-1);
    int file = library_calls.file_named(mark.file);
    int index = -1;
    if (file >= 0 && (library_calls.holds(file, mark.target, true, &index) ||
                      library_calls.holds(file, mark.target, false, &index)) &&
        reach_entry(file, int16_t(index), before) >= 0)
        return;
    int step = 0;
    while (library_calls.find(mark.target, library_current_file(), false, &step, &file, &index))
        if (reach_entry(file, int16_t(index), before) >= 0)
            return;
    // No file holds the page: the marked entry itself says where it is.
}

bool reach_back_open()
{
    if (reach.back && !(same_name(reach.landing_path, reader.data_path) && entry.current_entry == reach.landing &&
                        entry.previous_entry == reach.landing && entry.shown_entry == reach.landing))
        reach.back = false;
    return reach.back;
}

int16_t reach_back()
{
    if (!reach_back_open() || !library_calls.file_number)
        return -1;
    int file = library_calls.file_number(reach.back_path);
    if (file < 0) {
        reach.back = false;
        return -1;
    }
    return switch_from(file, reach.back_entry, entry.current_entry);
}

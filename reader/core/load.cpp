// Loading a data file's tables into the reserve, the directory search for
// data files, the start-up choice of the reserve and the change check at
// the start of a pop-up.
//
// A data file is hostile until checked. read_header refuses a file whose
// header does not describe a file of this layout (menu_count other than 4,
// more than 8 flag names, no entries, no entry buffer, tables before the
// header's end or running past the end of the file). load_data_file refuses tables that do not agree with
// the header (fewer keywords than entries, menu counts beyond the menu
// items, index offsets beyond the file). Entry records are checked when
// they are read (entry.cpp).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios_keyboard.h"
#include "platform/dos_process.h"
#include "reader/core/core.h"

data_state data;
core_link core;
library_link library_calls;

namespace {

// ---- the window's primitives, when it has given them ----------------------

void show_top_left_and_wait(const char* text)
{
    if (core.put_text)
        core.put_text(0, 0, text, reader.text_colour);
    bios_read_key();
}

// ---- reading into the data segment -----------------------------------------

// Reads exactly `count` bytes into the data segment at `at`.
bool read_exactly(uint16_t handle, uint16_t at, uint16_t count)
{
    if (count == 0)
        return true;
    uint16_t done = 0;
    return dos_read(handle, segment_pointer(at), count, &done) == dos_ok && done == count;
}

// Cuts a list block in place (each 0xFF becomes a terminator) and stores
// the position of each string, as a near pointer, in the word table at
// `table`, at most `max` of them. Returns the number of strings stored.
uint16_t cut_list(uint16_t block, uint16_t size, uint16_t table, uint16_t max)
{
    std::vector<uint16_t> starts(max);
    size_t found = split_list_block(segment_pointer(block), size, starts.data(), max);
    uint16_t count = uint16_t(found < max ? found : max);
    for (uint16_t i = 0; i < count; i++)
        segment_set_word(uint16_t(table + 2 * i), uint16_t(block + starts[i]));
    return count;
}

// ---- the tables -------------------------------------------------------------

// Frees the tables in the reverse order of their allocation.
void free_tables()
{
    uint16_t* blocks[] = {&data.reserve_pad, &data.entry_buffer, &data.also_items, &data.flag_text,
                          &data.menu_items, &data.menu_text, &data.list_table, &data.index,
                          &data.keyword_block};
    for (uint16_t* block : blocks) {
        if (*block)
            segment_free(*block);
        *block = 0;
    }
    data.tables_loaded = false;
    for (int bar = bar_help; bar <= bar_also; bar++) {
        bar_item& b = menu_bar.bars[bar];
        b.count = b.visible = b.width = b.current = b.top = 0;
        b.items = 0;
    }
    menu_bar.bars[bar_also].enabled = 0;
    std::memset(data.flag_names, 0, sizeof data.flag_names);
    entry.entry_valid = false;
}

bool allocate_tables(const format_header& h, uint16_t requirement)
{
    data.keyword_block = segment_allocate(uint16_t(h.keyword_text_size + 2));
    if (!data.keyword_block)
        show_top_left_and_wait("error key_kword_ptr");
    uint32_t entries = uint32_t(h.entry_count) + 2;
    data.index = segment_allocate(uint16_t(entries * format_index_record_bytes));
    data.list_table = segment_allocate(uint16_t(entries * pick_item_bytes));
    data.menu_text = segment_allocate(uint16_t(h.menu_text_size + 2));
    data.menu_items = segment_allocate(uint16_t((uint32_t(h.menu_count) + h.item_total + 2) * 2));
    data.flag_text = segment_allocate(uint16_t(h.flag_text_size + 2));
    data.also_items = segment_allocate(uint16_t(uint32_t(h.also_capacity) * 2 + 2));
    data.entry_buffer = segment_allocate(h.entry_buffer_size);
    bool complete = data.keyword_block && data.index && data.list_table && data.menu_text && data.menu_items &&
                    data.flag_text && data.also_items && data.entry_buffer;
    if (!complete) {
        show_top_left_and_wait("error allocating memory");
        free_tables();
        return false;
    }
    // The pad keeps every load at the reserve's size; without it the tables
    // still work.
    if (data.memory_reserve > requirement)
        data.reserve_pad = segment_allocate(uint16_t(data.memory_reserve - requirement));
    return true;
}

void set_data_menu(int16_t bar, uint16_t first, uint16_t count)
{
    bar_item& b = menu_bar.bars[bar];
    b.items = uint16_t(data.menu_items + 2 * first);
    b.count = int16_t(count);
    b.visible = int16_t(count < menu_visible_max ? count : menu_visible_max);
    b.current = 0;
    b.top = 0;
    size_t widest = 0;
    for (uint16_t i = 0; i < count; i++) {
        size_t length = std::strlen(segment_text(segment_word(uint16_t(b.items + 2 * i))));
        widest = length > widest ? length : widest;
    }
    b.width = int16_t(widest > 255 ? 255 : widest);
}

bool read_menus(uint16_t handle, const format_header& h)
{
    uint32_t position = 0;
    if (dos_seek(handle, dos_seek_start, int32_t(h.tables_offset), &position) != dos_ok)
        return false;
    uint8_t count_words[format_menu_count * 2];
    uint16_t done = 0;
    if (dos_read(handle, count_words, sizeof count_words, &done) != dos_ok || done != sizeof count_words)
        return false;
    uint16_t counts[format_menu_count];
    uint32_t total = 0;
    for (int m = 0; m < format_menu_count; m++) {
        counts[m] = format_get_word(count_words + 2 * m);
        total += counts[m];
    }
    if (!read_exactly(handle, data.menu_text, h.menu_text_size))
        return false;
    segment_pointer(data.menu_text)[h.menu_text_size] = 0;
    unscramble(segment_pointer(data.menu_text), h.menu_text_size, h.scramble_key);
    uint16_t capacity = uint16_t(uint32_t(h.menu_count) + h.item_total + 1);
    uint16_t items = cut_list(data.menu_text, h.menu_text_size, data.menu_items, capacity);
    segment_set_word(uint16_t(data.menu_items + 2 * items), 0);
    // Every menu's items must be there; a count beyond them would name
    // texts outside the menu text.
    if (total > items)
        return false;
    uint16_t first = 0;
    for (int m = 0; m < format_menu_count; m++) {
        set_data_menu(int16_t(bar_help + m), first, counts[m]);
        first = uint16_t(first + counts[m]);
    }
    data.category_count = counts[format_menu_category];
    data.type_count = counts[format_menu_type];
    data.reader_help_category = 0;
    for (uint16_t i = 0; i < data.category_count; i++) {
        if (std::strcmp(bar_item_text(bar_category, int16_t(i)), "KVREAD") == 0) {
            data.reader_help_category = i;
            break;
        }
    }
    return true;
}

bool read_keywords_and_index(uint16_t handle, const format_header& h, uint64_t file_size)
{
    if (!read_exactly(handle, data.keyword_block, h.keyword_text_size))
        return false;
    uint8_t* keywords = segment_pointer(data.keyword_block);
    keywords[h.keyword_text_size] = 0;
    unscramble(keywords, h.keyword_text_size, h.scramble_key);

    uint32_t index_bytes = uint32_t(h.entry_count) * format_index_record_bytes;
    if (!read_exactly(handle, data.index, uint16_t(index_bytes)))
        return false;
    // The end record, and the spare one after it, hold nothing.
    std::memset(segment_pointer(uint16_t(data.index + index_bytes)), 0, 2 * format_index_record_bytes);

    // The k-th keyword goes into the first word of index record k.
    std::vector<uint16_t> starts(h.entry_count);
    size_t found = split_list_block(keywords, h.keyword_text_size, starts.data(), h.entry_count);
    uint32_t k = found < h.entry_count ? uint32_t(found) : h.entry_count;
    for (uint32_t i = 0; i < k; i++)
        segment_set_word(uint16_t(data.index + i * format_index_record_bytes), uint16_t(data.keyword_block + starts[i]));
    if (k < h.entry_count)
        return false;

    for (uint32_t e = 0; e < h.entry_count; e++) {
        const uint8_t* record = segment_pointer(uint16_t(data.index + e * format_index_record_bytes));
        if (format_get_dword(record + format_index_offset_at) > file_size)
            return false;
    }
    return true;
}

void find_largest_entry(uint16_t entry_count)
{
    int16_t largest = 0;
    data.largest_entry = 0;
    for (uint16_t e = 0; e < entry_count; e++) {
        const uint8_t* record = segment_pointer(uint16_t(data.index + e * format_index_record_bytes));
        int16_t size = int16_t(format_get_word(record + format_index_size_at));
        if (size > largest) {
            largest = size;
            data.largest_entry = e;
        }
    }
    data.largest_size = uint16_t(largest);
}

bool read_flag_names(uint16_t handle, const format_header& h)
{
    std::memset(data.flag_names, 0, sizeof data.flag_names);
    if (h.flag_count == 0)
        return true;
    if (!read_exactly(handle, data.flag_text, h.flag_text_size))
        return false;
    uint8_t* text = segment_pointer(data.flag_text);
    text[h.flag_text_size] = 0;
    unscramble(text, h.flag_text_size, h.scramble_key);
    uint16_t starts[format_flag_max];
    size_t found = split_list_block(text, h.flag_text_size, starts, format_flag_max);
    uint32_t count = uint32_t(found < format_flag_max ? found : format_flag_max);
    for (uint32_t j = 0; j < count && j < h.flag_count; j++)
        data.flag_names[j] = uint16_t(data.flag_text + starts[j]);
    return true;
}

void copy_header_scalars(const format_header& h)
{
    data.entry_count = h.entry_count;
    data.keyword_text_size = h.keyword_text_size;
    data.menu_text_size = h.menu_text_size;
    data.menu_count = h.menu_count;
    data.menu_items_total = uint16_t(h.menu_count + h.item_total);
    data.entry_buffer_size = h.entry_buffer_size;
    data.scramble_key = h.scramble_key;
    data.also_capacity = h.also_capacity;
    data.flag_count = h.flag_count;
    data.flag_text_size = h.flag_text_size;
    // A default beyond the entries names none; the first entry stands in.
    data.default_entry = h.default_entry < h.entry_count ? h.default_entry : 0;
    data.version_major = h.version_major;
    data.version_minor1 = h.version_minor1;
    data.version_minor2 = h.version_minor2;
}

bool read_stamp(uint16_t handle, file_stamp_value* stamp)
{
    dos_host_info info;
    if (dos_get_file_time(handle, &stamp->time, &stamp->date) != dos_ok ||
        dos_host_file_info(handle, &info) != dos_ok)
        return false;
    stamp->size = info.size;
    stamp->modified_ns = info.modified_ns;
    return true;
}

bool same_stamp(const file_stamp_value& a, const file_stamp_value& b)
{
    return a.time == b.time && a.date == b.date && a.size == b.size && a.modified_ns == b.modified_ns;
}

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (keyword_upper(uint8_t(*a)) != keyword_upper(uint8_t(*b)))
            return false;
    return *a == *b;
}

// The file in use, known by the host file its name reaches: a name saved
// in an older form ("C:\..." where the reader's directories now have
// drives of their own) still stands for the same file.
struct loaded_file {
    char true_name[dos_path_max] = {};

    loaded_file()
    {
        if (!reader.data_path[0] || dos_true_name(reader.data_path, true_name) != dos_ok)
            true_name[0] = 0;
    }

    bool is(const char* name) const
    {
        if (same_name(name, reader.data_path))
            return true;
        char other[dos_path_max];
        return true_name[0] && dos_true_name(name, other) == dos_ok && std::strcmp(other, true_name) == 0;
    }
};

bool load_tables(const char* name, bool may_fall_back)
{
    uint16_t handle = 0;
    if (dos_open(name, uint8_t(reader.open_mode), &handle) != dos_ok)
        return false;
    uint16_t requirement = read_header(handle);
    const format_header h = data.pending;
    uint64_t file_size = data.pending_file_size;
    if (requirement == 0 || (data.ever_loaded && requirement > data.memory_reserve)) {
        dos_close(handle);
        return false;
    }
    bool had_tables = data.tables_loaded;
    char previous[find_name_bytes];
    std::memcpy(previous, data.loaded_path, sizeof previous);

    free_tables();
    data.loaded_path[0] = 0;
    if (!allocate_tables(h, requirement)) {
        dos_close(handle);
        return false;
    }
    data.ever_loaded = true;
    copy_header_scalars(h);
    entry.shown_entry = 0;

    file_stamp_value stamp;
    bool complete = read_menus(handle, h) && read_keywords_and_index(handle, h, file_size);
    if (complete) {
        find_largest_entry(h.entry_count);
        uint8_t* buffer = segment_pointer(data.entry_buffer);
        std::memset(buffer, ' ', h.entry_buffer_size - 1u);
        buffer[h.entry_buffer_size - 1] = 0;
        complete = read_flag_names(handle, h) && read_stamp(handle, &stamp);
    }
    if (!complete) {
        // Half-read tables are never used: they go, and the file they
        // replaced comes back when it is another file that still loads.
        dos_close(handle);
        free_tables();
        if (may_fall_back && had_tables && previous[0] && !same_name(previous, name))
            load_tables(previous, false);
        return false;
    }

    std::memcpy(data.data_notice, h.notice, sizeof data.data_notice);
    data.file_stamp = stamp;
    if (std::strlen(name) < sizeof data.loaded_path)
        std::strcpy(data.loaded_path, name);
    data.tables_loaded = true;

    // At start-up and until the first entry of the first pop-up is shown,
    // data_handle is the one the change check opened: keep it.
    if (!reader.fresh_data) {
        if (data.data_handle != no_handle && data.data_handle != handle)
            dos_close(data.data_handle);
        data.data_handle = handle;
    } else {
        dos_close(handle);
    }
    return true;
}

// ---- the directory search ---------------------------------------------------

constexpr uint16_t directories_at = segment_find_at;
constexpr uint16_t names_at = directories_at + find_directory_max * find_name_bytes;
constexpr uint16_t name_table_at = names_at + (find_result_max + 1) * find_name_bytes;
constexpr uint16_t path_at = name_table_at + (find_result_max + 1) * 2;
static_assert(path_at + find_path_bytes == segment_find_at + segment_find_bytes, "the work area is laid out in full");

void upper_in_place(char* text)
{
    for (; *text; text++)
        *text = char(keyword_upper(uint8_t(*text)));
}

struct directory_list {
    uint16_t count = 0;

    char* at(uint16_t i) { return segment_text(uint16_t(directories_at + i * find_name_bytes)); }

    // Adds a directory, upper-cased, unless it is there already or too long.
    void add(const std::string& directory)
    {
        if (count >= find_directory_max || directory.empty() || directory.size() >= find_name_bytes)
            return;
        char upper[find_name_bytes];
        std::strcpy(upper, directory.c_str());
        upper_in_place(upper);
        for (uint16_t i = 0; i < count; i++)
            if (std::strcmp(at(i), upper) == 0)
                return;
        std::strcpy(at(count++), upper);
    }
};

void list_directories(directory_list* list)
{
    uint8_t drive = dos_current_drive();
    char current[dos_directory_max];
    if (dos_get_current_directory(0, current) == dos_ok)
        list->add(std::string(1, char('A' + drive)) + ":\\" + current);
    if (reader.start_dir)
        list->add(reader.start_dir);
    if (reader.home_dir)
        list->add(reader.home_dir);
    const char* path = dos_get_environment("PATH");
    if (!path)
        return;
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        std::string element = all.substr(start, end - start);
        start = end + 1;
        if (element.empty())
            continue;
        bool has_drive = element.size() >= 2 && element[1] == ':' &&
                         ((element[0] >= 'A' && element[0] <= 'Z') || (element[0] >= 'a' && element[0] <= 'z'));
        if (!has_drive)
            element = std::string(1, char('A' + drive)) + ":" + (element[0] == '\\' ? "" : "\\") + element;
        list->add(element);
    }
}

// Every matching file of the reader's directories, in their order, as a
// full name upper-cased, "CONFIG.KVH" and names too long for data_path
// left out; `take` returns false to stop.
template <typename Take>
void each_data_file(const char* pattern, Take take)
{
    directory_list directories;
    list_directories(&directories);
    char* path = segment_text(path_at);
    for (uint16_t d = 0; d < directories.count; d++) {
        const char* directory = directories.at(d);
        size_t length = std::strlen(directory);
        bool needs_separator = length == 0 || directory[length - 1] != '\\';
        if (length + 1 + std::strlen(pattern) >= find_path_bytes)
            continue;
        std::strcpy(path, directory);
        if (needs_separator)
            std::strcat(path, "\\");
        std::strcat(path, pattern);
        // Names come into the current DTA, which holds a host name of any
        // length DOS reports (the reader's own DTA during a pop-up).
        const char* found = reinterpret_cast<const char*>(pc_pointer(dos_get_dta())) + dos_find_name_at;
        for (uint16_t error = dos_find_first(path, 0); error == dos_ok; error = dos_find_next()) {
            if (std::strcmp(found, "CONFIG.KVH") == 0)
                continue;
            std::string full = std::string(directory) + (needs_separator ? "\\" : "") + found;
            // A name longer than data_path can hold could never be loaded.
            if (full.size() >= find_name_bytes)
                continue;
            upper_in_place(&full[0]);
            if (!take(full.c_str()))
                return;
        }
    }
}

// The data files the library's last update found in the reader's
// directories.
struct library_scan {
    bool taken = false;
    std::vector<std::string> names;
};

library_scan last_scan;

}  // namespace

void core_reset(const core_link* link)
{
    last_scan = library_scan();
    data = data_state();
    entry = entry_state();
    search = search_state();
    core = link ? *link : core_link();
    library_calls = library_link();
}

uint16_t read_header(uint16_t handle)
{
    data.pending = format_header();
    data.pending_file_size = 0;
    uint16_t done = 0;
    if (dos_read(handle, data.pending_bytes, format_header_bytes, &done) != dos_ok || done != format_header_bytes)
        return 0;
    if (!format_header_valid(data.pending_bytes))
        return 0;
    format_header h;
    format_parse_header(data.pending_bytes, &h);
    dos_host_info info;
    if (dos_host_file_info(handle, &info) != dos_ok)
        return 0;
    // The layout this reader knows, and tables that lie inside the file.
    if (h.menu_count != format_menu_count || h.flag_count > format_flag_max || h.entry_count == 0 ||
        h.entry_buffer_size == 0 || h.tables_offset < format_header_bytes)
        return 0;
    uint64_t tables_end = uint64_t(h.tables_offset) + h.menu_count * 2u + h.menu_text_size + h.keyword_text_size +
                          uint64_t(h.entry_count) * format_index_record_bytes +
                          (h.flag_count ? h.flag_text_size : 0u);
    if (tables_end > info.size)
        return 0;
    data.pending = h;
    data.pending_file_size = info.size;
    return format_requirement(&h);
}

bool load_data_file(const char* name) { return load_tables(name, true); }

uint16_t find_data_files(const char* pattern, const uint16_t** names)
{
    uint16_t count = 0;
    loaded_file in_use;
    each_data_file(pattern, [&](const char* full) {
        if (count >= find_result_max)
            return false;
        char* slot = segment_text(uint16_t(names_at + count * find_name_bytes));
        std::strcpy(slot, full);
        if (in_use.is(slot))
            return true;
        segment_set_word(uint16_t(name_table_at + 2 * count), uint16_t(names_at + count * find_name_bytes));
        count++;
        return true;
    });
    segment_set_word(uint16_t(name_table_at + 2 * count), 0);
    if (names)
        *names = reinterpret_cast<const uint16_t*>(segment_pointer(name_table_at));
    return count;
}

uint16_t refresh_library(bool scan_again)
{
    if (!library_calls.update)
        return 0;
    if (scan_again || !last_scan.taken) {
        last_scan.names.clear();
        each_data_file("*.KVH", [&](const char* full) {
            last_scan.names.push_back(full);
            return true;
        });
        last_scan.taken = true;
    }
    std::vector<std::string> names = last_scan.names;
    bool loaded_found = !reader.data_path[0];
    loaded_file in_use;
    for (const std::string& name : names)
        loaded_found = loaded_found || in_use.is(name.c_str());
    if (!loaded_found) {
        // Named by the user from elsewhere: the library begins with it.
        std::string loaded = reader.data_path;
        upper_in_place(&loaded[0]);
        names.insert(names.begin(), loaded);
    }
    library_calls.update(names);
    return library_calls.largest_requirement ? library_calls.largest_requirement() : 0;
}

int library_current_file()
{
    return library_calls.file_number && reader.data_path[0] ? library_calls.file_number(reader.data_path) : -1;
}

uint16_t choose_start_file(char* best_name)
{
    uint16_t best = 0;
    if (best_name)
        best_name[0] = 0;
    // With a library its index holds every file's requirement: the files
    // find_data_files would list are not opened again.
    if (library_calls.update && library_calls.file_count && library_calls.requirement) {
        refresh_library();
        loaded_file in_use;
        uint16_t listed = 0;
        for (int f = 0; f < library_calls.file_count() && listed < find_result_max; f++) {
            const char* name = library_calls.file_name(f);
            if (!name || in_use.is(name))
                continue;
            listed++;
            uint16_t requirement = library_calls.requirement(f);
            if (requirement > best) {
                best = requirement;
                if (best_name)
                    std::snprintf(best_name, find_name_bytes, "%s", name);
            }
        }
        return best;
    }
    find_data_files("*.KVH", nullptr);
    for (uint16_t i = 0;; i++) {
        const char* name = segment_text(segment_word(uint16_t(name_table_at + 2 * i)));
        if (!name)
            break;
        uint16_t handle = 0;
        if (dos_open(name, uint8_t(reader.open_mode), &handle) != dos_ok)
            continue;
        uint16_t requirement = read_header(handle);
        dos_close(handle);
        if (requirement > best) {
            best = requirement;
            if (best_name)
                std::strcpy(best_name, name);
        }
    }
    return best;
}

check_outcome check_data_file()
{
    close_data_file();
    if (dos_open(reader.data_path, uint8_t(reader.open_mode), &data.data_handle) != dos_ok) {
        data.data_handle = no_handle;
        return check_cannot_open;
    }
    // Tables dropped by a failed reload are loaded again at the next chance.
    if (data.tables_loaded) {
        file_stamp_value now;
        if (read_stamp(data.data_handle, &now) && same_stamp(now, data.file_stamp))
            return check_unchanged;
    }
    uint16_t requirement = read_header(data.data_handle);
    if (requirement == 0 || requirement > data.memory_reserve)
        return check_altered;
    return load_data_file(reader.data_path) ? check_reloaded : check_load_failed;
}

void close_data_file()
{
    if (data.data_handle != no_handle)
        dos_close(data.data_handle);
    data.data_handle = no_handle;
}

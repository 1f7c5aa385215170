#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "maker/access/access.h"
#include "maker/utility/utility.h"
#include "platform/dos_file.h"

namespace {

constexpr int32_t record_elements = 13;
constexpr size_t head_elements = 5;
constexpr uint16_t no_position = 0xFFFF;

// The open file's tables, on the maker's heap. Sizes follow the header,
// each with two spare bytes that stay zero, so every string in them ends.
//
//   table           size (bytes)                      holds
//   keyword_text    keyword_text_size + 2             the keywords, cut at 0xFF
//   index           (entry_count + 2) * 11            the file's index; word 0
//                                                     of each record is its
//                                                     keyword's position
//   menu_text       menu_text_size + 2                the menu items, cut
//   item_positions  (menu_count + item_total + 2) * 2 positions of the menu
//                                                     items in file order
//   flag_text       flag_text_size + 2                the flag names, cut
//   entry_buffer    entry_buffer_size                 one entry record
//   detail          its length + 1                    the loaded entry's
//                                                     expanded detail
struct kvh_header_state {
    format_header values;
    char notice[format_notice_max + 1] = {};
    char comment[format_comment_max + 1] = {};
    uint16_t menu_items[format_menu_count] = {};  // help, info, category, type
    uint16_t menu_first[format_menu_count] = {};  // position of each menu's first item
    uint16_t flag_position[format_flag_max] = {};
};

struct kvh_tables_state {
    uint8_t* keyword_text = nullptr;
    uint8_t* index = nullptr;
    uint8_t* menu_text = nullptr;
    uint16_t* item_positions = nullptr;
    size_t items_stored = 0;  // positions in item_positions before the empty one
    uint8_t* flag_text = nullptr;
    uint8_t* entry_buffer = nullptr;
    char* detail = nullptr;
    size_t detail_length = 0;
};

struct kvh_record_state {
    bool loaded = false;
    std::string keyword, syntax, action, return_text, category, type, also, flags;
    int32_t protect = 0, also_count = 0, has_output = 0, flag_bits = 0;
};

struct kvh_state {
    bool kvh_open = false;
    uint16_t kvh_handle = 0;
    kvh_header_state kvh_header;
    kvh_tables_state kvh_tables;
    kvh_record_state kvh_record;
    kvh_refusal kvh_why;
};

kvh_state kvh;

void free_tables()
{
    kvh_tables_state& t = kvh.kvh_tables;
    maker_free(t.detail);
    maker_free(t.entry_buffer);
    maker_free(t.flag_text);
    maker_free(t.item_positions);
    maker_free(t.menu_text);
    maker_free(t.index);
    maker_free(t.keyword_text);
    t = kvh_tables_state();
}

// Reads exactly `size` bytes, in pieces DOS can take.
bool read_all(uint16_t handle, uint8_t* into, size_t size)
{
    while (size > 0) {
        uint16_t piece = size > 0x8000 ? 0x8000 : uint16_t(size);
        uint16_t done = 0;
        if (dos_read(handle, into, piece, &done) != dos_ok || done != piece)
            return false;
        into += piece;
        size -= piece;
    }
    return true;
}

// Reads one region of the file whole, from where the file stands at
// `start`. A read that comes up short notes the region and where it ends
// against the file's size, for the refusal.
bool read_region(kvh_block block, uint64_t start, uint8_t* into, size_t size)
{
    if (read_all(kvh.kvh_handle, into, size))
        return true;
    kvh_refusal& why = kvh.kvh_why;
    uint64_t end = start + size;
    uint32_t file_size = 0;
    if (dos_seek(kvh.kvh_handle, dos_seek_end, 0, &file_size) != dos_ok)
        file_size = 0;
    why.block = block;
    why.file_size = file_size;
    why.check = end > file_size ? kvh_check_block_short : kvh_check_read;
    why.offset = uint32_t(why.check == kvh_check_block_short ? (end > 0xFFFFFFFF ? 0xFFFFFFFF : end) : start);
    return false;
}

uint8_t* alloc_zeroed(size_t size)
{
    uint8_t* block = static_cast<uint8_t*>(maker_alloc(size));
    if (block)
        std::memset(block, 0, size);
    return block;
}

// The header text is cut into pieces at CR and LF bytes, and at those only:
// the first piece is the notice, the next the comment. A 0x1A or a zero
// byte inside the notice is part of it, as it is for the reader and for
// the notice sum the compiler wrote (a zero byte ends it as a text).
void cut_header_text(const uint8_t* header, kvh_header_state* out)
{
    std::string pieces[2];
    size_t found = 0;
    std::string piece;
    for (size_t at = 0; at <= format_header_text_max && found < 2; at++) {
        bool end = at == format_header_text_max;
        uint8_t c = end ? 0 : header[at];
        if (c == '\r' || c == '\n' || end) {
            if (!piece.empty())
                pieces[found++] = piece;
            piece.clear();
        } else {
            piece += char(c);
        }
    }
    std::memset(out->notice, 0, sizeof out->notice);
    std::memset(out->comment, 0, sizeof out->comment);
    std::memcpy(out->notice, pieces[0].data(), std::min(pieces[0].size(), format_notice_max));
    std::memcpy(out->comment, pieces[1].data(), std::min(pieces[1].size(), format_comment_max));
}

uint16_t index_word(size_t entry, size_t at)
{
    return format_get_word(kvh.kvh_tables.index + entry * format_index_record_bytes + at);
}
uint8_t index_byte(size_t entry, size_t at) { return kvh.kvh_tables.index[entry * format_index_record_bytes + at]; }

const char* keyword_of(size_t entry)
{
    return reinterpret_cast<const char*>(kvh.kvh_tables.keyword_text + index_word(entry, 0));
}

// Item j of a menu, or the empty text when the menu has no such item.
std::string menu_item(int menu, size_t j)
{
    const kvh_header_state& h = kvh.kvh_header;
    const kvh_tables_state& t = kvh.kvh_tables;
    size_t at = size_t(h.menu_first[menu]) + j;
    if (j >= h.menu_items[menu] || at >= t.items_stored)
        return std::string();
    return reinterpret_cast<const char*>(t.menu_text + t.item_positions[at]);
}

// The sizes of the tables, in the order they are allocated.
struct table_sizes {
    size_t keyword_text, index, menu_text, position_capacity, flag_text, entry_buffer;
};

table_sizes sizes_of(const format_header& v)
{
    table_sizes s;
    s.keyword_text = size_t(v.keyword_text_size) + 2;
    s.index = (size_t(v.entry_count) + 2) * format_index_record_bytes;
    s.menu_text = size_t(v.menu_text_size) + 2;
    s.position_capacity = size_t(v.menu_count) + v.item_total + 2;
    s.flag_text = size_t(v.flag_text_size) + 2;
    s.entry_buffer = v.entry_buffer_size;
    return s;
}

bool load_tables()
{
    kvh_header_state& h = kvh.kvh_header;
    kvh_tables_state& t = kvh.kvh_tables;
    const format_header& v = h.values;
    uint16_t handle = kvh.kvh_handle;

    table_sizes sizes = sizes_of(v);
    t.keyword_text = alloc_zeroed(sizes.keyword_text);
    t.index = alloc_zeroed(sizes.index);
    t.menu_text = alloc_zeroed(sizes.menu_text);
    size_t position_capacity = sizes.position_capacity;
    t.item_positions = reinterpret_cast<uint16_t*>(alloc_zeroed(position_capacity * 2));
    t.flag_text = alloc_zeroed(sizes.flag_text);
    t.entry_buffer = alloc_zeroed(sizes.entry_buffer);
    if (!t.keyword_text || !t.index || !t.menu_text || !t.item_positions || !t.flag_text ||
        (!t.entry_buffer && v.entry_buffer_size > 0)) {
        kvh.kvh_why.check = kvh_check_heap;
        kvh.kvh_why.expected = uint32_t(kvh_heap_need(v));
        return false;
    }

    uint32_t position = 0;
    if (dos_seek(handle, dos_seek_start, int32_t(v.tables_offset), &position) != dos_ok) {
        kvh.kvh_why.check = kvh_check_read;
        kvh.kvh_why.block = kvh_block_menu_counts;
        kvh.kvh_why.offset = v.tables_offset;
        return false;
    }

    uint64_t at_region = v.tables_offset;
    uint8_t counts[format_menu_count * 2];
    if (!read_region(kvh_block_menu_counts, at_region, counts, sizeof counts))
        return false;
    at_region += sizeof counts;
    uint32_t first = 0;
    for (int m = 0; m < format_menu_count; m++) {
        h.menu_items[m] = format_get_word(counts + 2 * m);
        h.menu_first[m] = uint16_t(first > 0xFFFF ? 0xFFFF : first);
        first += h.menu_items[m];
    }

    if (!read_region(kvh_block_menu_text, at_region, t.menu_text, v.menu_text_size))
        return false;
    at_region += v.menu_text_size;
    unscramble(t.menu_text, v.menu_text_size, v.scramble_key);
    size_t found = split_list_block(t.menu_text, v.menu_text_size, t.item_positions, position_capacity - 1);
    t.items_stored = found < position_capacity - 1 ? found : position_capacity - 1;
    t.item_positions[t.items_stored] = v.menu_text_size;  // the empty position after the last

    if (!read_region(kvh_block_keywords, at_region, t.keyword_text, v.keyword_text_size))
        return false;
    at_region += v.keyword_text_size;
    unscramble(t.keyword_text, v.keyword_text_size, v.scramble_key);

    if (!read_region(kvh_block_index, at_region, t.index, size_t(v.entry_count) * format_index_record_bytes))
        return false;
    at_region += size_t(v.entry_count) * format_index_record_bytes;
    // Keyword k belongs to index record k; a file with fewer keywords than
    // entries gives the rest the empty keyword (the terminator at the end).
    size_t at = 0;
    for (size_t k = 0; k < v.entry_count; k++) {
        uint8_t* record = t.index + k * format_index_record_bytes;
        if (at >= v.keyword_text_size) {
            format_put_word(record, v.keyword_text_size);
            continue;
        }
        format_put_word(record, uint16_t(at));
        while (at < v.keyword_text_size && t.keyword_text[at] != format_separator)
            at++;
        if (at < v.keyword_text_size)
            t.keyword_text[at++] = 0;
    }
    format_put_word(t.index + size_t(v.entry_count) * format_index_record_bytes, v.keyword_text_size);

    for (uint16_t& p : h.flag_position)
        p = no_position;
    if (v.flag_count != 0) {
        if (!read_region(kvh_block_flag_names, at_region, t.flag_text, v.flag_text_size))
            return false;
        unscramble(t.flag_text, v.flag_text_size, v.scramble_key);
        uint16_t starts[format_flag_max];
        size_t names = split_list_block(t.flag_text, v.flag_text_size, starts, format_flag_max);
        for (size_t j = 0; j < names && j < v.flag_count && j < format_flag_max; j++)
            h.flag_position[j] = starts[j];
    }
    return true;
}

// The maker's keyword search, as the reader's: halving over the index with
// the prefix comparison of keyword order, then back to the first entry that
// agrees.
int prefix_compare(const std::string& typed, const char* keyword)
{
    for (size_t i = 0; i < typed.size(); i++) {
        uint8_t a = keyword_upper(uint8_t(typed[i]));
        uint8_t b = keyword_upper(uint8_t(keyword[i]));
        if (a != b)
            return a < b ? -1 : 1;
        if (b == 0)
            break;
    }
    return 0;
}

int32_t find_keyword(const std::string& typed)
{
    int32_t low = 0, high = int32_t(kvh.kvh_header.values.entry_count) - 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        int c = prefix_compare(typed, keyword_of(size_t(middle)));
        if (c < 0) {
            high = middle - 1;
        } else if (c > 0) {
            low = middle + 1;
        } else {
            while (middle > 0 && prefix_compare(typed, keyword_of(size_t(middle - 1))) == 0)
                middle--;
            return middle;
        }
    }
    return -1;
}

// A text of the record as handed out: a single blank when it is shorter
// than 2 characters, so the compiler's placeholder comes back as it went in.
std::string record_text(const uint8_t* from, size_t length)
{
    if (length < 2)
        return " ";
    return std::string(reinterpret_cast<const char*>(from), length);
}

// The joined lists of elements 12 and 13, keywords and expanded detail
// lines are built to their full length: nothing is cut to a fixed work
// area, since every text goes out as a copy of its own.
std::string joined(const std::string& list, const std::string& more)
{
    return list.empty() ? more : list + ", " + more;
}

// Expands the detail lines between `start` and `end` (the record's end,
// where a terminator follows) onto the heap. False when there is no room.
bool expand_detail(const uint8_t* buffer, size_t start, size_t end)
{
    kvh_tables_state& t = kvh.kvh_tables;
    maker_free(t.detail);
    t.detail = nullptr;
    t.detail_length = 0;
    // The single empty line the compiler stores for an entry without detail
    // text is no detail text.
    if (start >= end || (end - start == 1 && buffer[start] == 0))
        return true;
    for (int pass = 0; pass < 2; pass++) {
        size_t length = 0;
        size_t at = start;
        while (at < end) {
            while (at < end && buffer[at] != 0) {
                if (buffer[at] == format_separator) {
                    if (at + 1 >= end) {
                        at = end;
                        break;
                    }
                    size_t run = buffer[at + 1];
                    if (pass == 1)
                        std::memset(t.detail + length, ' ', run);
                    length += run;
                    at += 2;
                } else {
                    if (pass == 1)
                        t.detail[length] = char(buffer[at]);
                    length++;
                    at++;
                }
            }
            at++;  // the line's 0x00 (or the terminator after the record)
            if (pass == 1) {
                t.detail[length] = '\r';
                t.detail[length + 1] = '\n';
            }
            length += 2;
        }
        if (pass == 0) {
            t.detail = static_cast<char*>(maker_alloc(length + 1));
            if (!t.detail)
                return false;
        } else {
            t.detail[length] = 0;
            t.detail_length = length;
        }
    }
    return true;
}

bool load_entry(int32_t entry)
{
    const kvh_header_state& h = kvh.kvh_header;
    const format_header& v = h.values;
    kvh_record_state& r = kvh.kvh_record;
    uint8_t* buffer = kvh.kvh_tables.entry_buffer;

    uint32_t offset =
        format_get_dword(kvh.kvh_tables.index + size_t(entry) * format_index_record_bytes + format_index_offset_at);
    int16_t signed_size = int16_t(index_word(size_t(entry), format_index_size_at));
    // The record and its terminator must fit the entry buffer, and the three
    // words in front of the texts must be there.
    if (signed_size < 6 || size_t(signed_size) + 1 > v.entry_buffer_size)
        return false;
    size_t size = size_t(signed_size);
    uint32_t position = 0;
    if (dos_seek(kvh.kvh_handle, dos_seek_start, int32_t(offset), &position) != dos_ok ||
        !read_all(kvh.kvh_handle, buffer, size))
        return false;
    buffer[size] = 0;
    unscramble(buffer, size, v.scramble_key);

    size_t also_count = format_get_word(buffer + format_record_also_count_at);
    if (format_record_also_at + 2 * also_count > size)
        return false;
    kvh_record_state loaded;
    loaded.has_output = format_get_word(buffer + format_record_has_output_at);
    loaded.protect = format_get_word(buffer + format_record_protect_at);
    loaded.also_count = int32_t(also_count);
    for (size_t i = 0; i < also_count; i++) {
        size_t also = format_get_word(buffer + format_record_also_at + 2 * i);
        if (also < v.entry_count)
            loaded.also = joined(loaded.also, keyword_of(also));
    }

    // The three texts, each up to its 0xFF; a record cut short ends them.
    size_t at = format_record_also_at + 2 * also_count;
    std::string* texts[3] = {&loaded.syntax, &loaded.action, &loaded.return_text};
    for (std::string* text : texts) {
        size_t begin = at;
        while (at < size && buffer[at] != format_separator)
            at++;
        *text = record_text(buffer + begin, at - begin);
        if (at < size)
            at++;
    }
    if (!expand_detail(buffer, at, size))
        return false;

    loaded.keyword = keyword_of(size_t(entry));
    uint8_t category = index_byte(size_t(entry), format_index_category_at);
    uint8_t type = index_byte(size_t(entry), format_index_type_at);
    loaded.category = menu_item(format_menu_category, category);
    loaded.type = menu_item(format_menu_type, type);
    loaded.flag_bits = index_byte(size_t(entry), format_index_flags_at);
    if (v.flag_count != 0)
        for (int bit = 0; bit < 8; bit++)
            if ((loaded.flag_bits & (1 << bit)) && h.flag_position[bit] != no_position)
                loaded.flags = joined(loaded.flags, reinterpret_cast<const char*>(kvh.kvh_tables.flag_text +
                                                                                  h.flag_position[bit]));
    loaded.loaded = true;
    r = loaded;
    return true;
}

void store(maker_value& array, size_t element, maker_value value)
{
    if (element >= 1 && element <= array.items.size())
        array.items[element - 1] = std::move(value);
}

void fill_menu(maker_value& array, int menu)
{
    for (size_t j = 0; j < kvh.kvh_header.menu_items[menu] && j < array.items.size(); j++)
        array.items[j] = maker_make_string(menu_item(menu, j));
}

// The header's own checks, in the order they are made; false with the
// refusal noted.
bool header_agrees(const uint8_t* header, const kvh_header_state& h)
{
    kvh_refusal& why = kvh.kvh_why;
    uint16_t notice_sum = text_sum(reinterpret_cast<const uint8_t*>(h.notice), std::strlen(h.notice));
    struct check {
        kvh_check check;
        size_t at;
        uint32_t found, expected;
    } checks[] = {
        {kvh_check_header_sum, format_header_sum_at, h.values.header_sum, header_sum_of(header)},
        {kvh_check_notice_sum, format_notice_sum_at, h.values.notice_sum, notice_sum},
        // Only four menus have a meaning; a file with another count is
        // refused rather than read with the menus in the wrong places.
        {kvh_check_menu_count, format_menu_count_at, h.values.menu_count, format_menu_count},
    };
    for (const check& c : checks) {
        if (c.found != c.expected) {
            why.check = c.check;
            why.offset = uint32_t(c.at);
            why.found = c.found;
            why.expected = c.expected;
            return false;
        }
    }
    return true;
}

}  // namespace

const kvh_refusal& kvh_last_refusal() { return kvh.kvh_why; }

maker_value KVH_FOPEN(maker_arguments& arguments)
{
    kvh.kvh_why = kvh_refusal();
    if (arguments.size() != 2 || !maker_is(arguments, 1, maker_string) || !maker_is(arguments, 2, maker_array) ||
        kvh.kvh_open) {
        kvh.kvh_why.check = kvh_check_arguments;
        return maker_make_number(-1);
    }
    std::string name = maker_text(arguments, 1);
    uint16_t handle = 0;
    uint16_t opened = dos_open(name.c_str(), dos_access_read, &handle);
    if (opened != dos_ok) {
        kvh.kvh_why.check = kvh_check_open;
        kvh.kvh_why.found = opened;
        return maker_make_number(-1);
    }
    kvh.kvh_handle = handle;
    kvh.kvh_record = kvh_record_state();

    uint8_t header[format_header_bytes];
    kvh_header_state& h = kvh.kvh_header;
    h = kvh_header_state();
    bool good = read_region(kvh_block_header, 0, header, sizeof header);
    if (good) {
        format_parse_header(header, &h.values);
        cut_header_text(header, &h);
        good = header_agrees(header, h);
    }
    if (good)
        good = load_tables();
    if (!good) {
        free_tables();
        dos_close(handle);
        return maker_make_number(-1);
    }

    maker_value& counts = arguments[1];
    store(counts, 1, maker_make_number(5));
    store(counts, 2, maker_make_number(h.values.entry_count));
    for (int m = 0; m < format_menu_count; m++)
        store(counts, size_t(3 + m), maker_make_number(h.menu_items[m]));
    kvh.kvh_open = true;
    return maker_make_number(1);
}

maker_value KVH_FILL(maker_arguments& arguments)
{
    if (arguments.size() != 7 || !maker_is(arguments, 1, maker_number) || !kvh.kvh_open)
        return maker_make_logical(false);
    for (size_t p = 2; p <= 7; p++)
        if (!maker_is(arguments, p, maker_array))
            return maker_make_logical(false);
    const kvh_header_state& h = kvh.kvh_header;
    const format_header& v = h.values;

    maker_value& head = arguments[1];
    auto digit = [](uint16_t d) { return d <= 9 ? char('0' + d) : '?'; };
    std::string version = {digit(v.version_major), '.', digit(v.version_minor1), digit(v.version_minor2)};
    maker_value heads[head_elements] = {maker_make_string(h.notice), maker_make_string(h.comment),
                                        maker_make_string(version), maker_make_number(v.entry_count),
                                        maker_make_number(0)};
    for (size_t e = 0; e < head_elements; e++)
        store(head, e + 1, heads[e]);

    // Each keyword goes out with one character of code 0 after it.
    maker_value& keywords = arguments[2];
    for (size_t k = 0; k < v.entry_count && k < keywords.items.size(); k++)
        keywords.items[k] = maker_make_string(std::string(keyword_of(k)) + '\0');

    fill_menu(arguments[3], format_menu_help);
    fill_menu(arguments[4], format_menu_info);
    fill_menu(arguments[5], format_menu_category);
    fill_menu(arguments[6], format_menu_type);
    return maker_make_logical(true);
}

maker_value KVH_LOAD(maker_arguments& arguments)
{
    if (arguments.size() != 2 || !maker_is(arguments, 1, maker_number) || !kvh.kvh_open ||
        (!maker_is(arguments, 2, maker_string) && !maker_is(arguments, 2, maker_number)))
        return maker_make_number(-1);
    int32_t entry = -1;
    if (arguments[1].kind == maker_string) {
        entry = find_keyword(maker_text(arguments, 2));
    } else {
        int32_t n = maker_number16(arguments[1]);
        if (n >= 1 && n <= kvh.kvh_header.values.entry_count)
            entry = n - 1;
    }
    // A failed load leaves no entry loaded: the entry buffer no longer holds
    // the one before.
    if (entry < 0 || !load_entry(entry)) {
        kvh.kvh_record = kvh_record_state();
        maker_free(kvh.kvh_tables.detail);
        kvh.kvh_tables.detail = nullptr;
        kvh.kvh_tables.detail_length = 0;
        return maker_make_number(-1);
    }
    return maker_make_number(record_elements);
}

maker_value KVH_GETREC(maker_arguments& arguments)
{
    if (arguments.size() != 2 || !maker_is(arguments, 1, maker_number) || !maker_is(arguments, 2, maker_array) ||
        !kvh.kvh_open || !kvh.kvh_record.loaded)
        return maker_make_logical(false);
    const kvh_record_state& r = kvh.kvh_record;
    kvh_tables_state& t = kvh.kvh_tables;
    maker_value& out = arguments[1];
    std::string detail;
    if (t.detail && t.detail_length >= 2)
        detail.assign(t.detail, t.detail_length);
    maker_value fields[record_elements] = {
        maker_make_string(r.keyword),  maker_make_string(r.syntax),       maker_make_string(r.return_text),
        maker_make_string(r.action),   maker_make_string(detail),         maker_make_number(r.protect),
        maker_make_string(r.category), maker_make_string(r.type),         maker_make_number(r.also_count),
        maker_make_number(r.has_output), maker_make_number(r.flag_bits), maker_make_string(r.also),
        maker_make_string(r.flags)};
    for (size_t e = 0; e < size_t(record_elements); e++)
        store(out, e + 1, fields[e]);
    // The detail text is handed out once; it is freed as soon as it is out.
    maker_free(t.detail);
    t.detail = nullptr;
    t.detail_length = 0;
    return maker_make_logical(true);
}

maker_value KVH_CLOSE(maker_arguments& arguments)
{
    if (arguments.size() != 1 || !maker_is(arguments, 1, maker_number) || !kvh.kvh_open)
        return maker_make_logical(false);
    kvh_reset();
    return maker_make_logical(true);
}

size_t kvh_heap_need(const format_header& header)
{
    table_sizes s = sizes_of(header);
    return maker_heap_block_cost(s.keyword_text) + maker_heap_block_cost(s.index) +
           maker_heap_block_cost(s.menu_text) + maker_heap_block_cost(s.position_capacity * 2) +
           maker_heap_block_cost(s.flag_text) + maker_heap_block_cost(s.entry_buffer);
}

void kvh_reset()
{
    if (kvh.kvh_open)
        dos_close(kvh.kvh_handle);
    free_tables();
    kvh = kvh_state();
}

bool kvh_is_open() { return kvh.kvh_open; }

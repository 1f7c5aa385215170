// The detail text search: every entry from a given one on is read from disk
// in index order and the text looked for in the plain-text expansion of
// each detail line, case counting. Only the entry buffer and the line
// buffer hold anything of the file meanwhile. Esc ends the search; the
// keyboard is looked at on every second entry only, so that it costs
// little against the reads. So should the looking: a line is only
// expanded when it holds the rarest byte of the text that a stored line
// must hold itself, and the others are passed over unread.

#include <cstdio>
#include <cstring>

#include "platform/bios_keyboard.h"
#include "reader/core/core.h"

search_state search;

namespace {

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
    if (bios_key_code(key_word) != key_esc)
        return false;
    bios_read_key();
    return true;
}

// Bytes that the expansion makes without the same byte standing in the
// stored line: the blanks of a run, the characters of \A, \I, \L and \R,
// and the CR at the end. Any other byte of the expansion stands in the
// stored line itself (a backslash as the first of two).
constexpr bool made_by_expansion(uint8_t c)
{
    return c == ' ' || c == 0x1A || c == 0x8D || c == 0x0A || c == 0x0D;
}

// How common a byte is in reference text, commonest first; any byte not
// listed is rarer than all of these. Only the order matters.
constexpr char common_bytes[] =
    "etaoinsrhldcumfpgwybvkxjqz.,()-\"ETAOINSRHLDCUMFPGWYBVKXJQZ0123456789:;=/'_+*<>[]";

int commonness(uint8_t c)
{
    const char* at = static_cast<const char*>(std::memchr(common_bytes, c, sizeof common_bytes - 1));
    return at ? int(sizeof common_bytes - size_t(at - common_bytes)) : 0;
}

// Eight bytes as a number with the first of them lowest, on any host.
inline uint64_t low_first(const uint8_t* bytes)
{
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24 |
           uint64_t(bytes[4]) << 32 | uint64_t(bytes[5]) << 40 | uint64_t(bytes[6]) << 48 |
           uint64_t(bytes[7]) << 56;
}

// The text looked for, made ready once per search. Its rarest byte that
// only the stored line itself can give (the anchor) must stand in the
// stored bytes of any line whose expansion holds the text, so lines without
// it are passed over unexpanded.
struct pattern {
    const uint8_t* text = nullptr;
    size_t length = 0;
    bool has_anchor = false;
    uint8_t anchor = 0;

    pattern(const char* t, size_t n) : text(reinterpret_cast<const uint8_t*>(t)), length(n)
    {
        int anchor_commonness = 0;
        for (size_t i = 0; i < n; i++) {
            int c = commonness(text[i]);
            if (made_by_expansion(text[i]) || (has_anchor && c >= anchor_commonness))
                continue;
            has_anchor = true;
            anchor = text[i];
            anchor_commonness = c;
        }
    }

    // Whether the text is a run of bytes of line[0..n). Eight places at a
    // time are looked at for the text's first and last bytes, and only where
    // both stand is the text compared whole.
    bool found_in(const uint8_t* line, size_t n) const
    {
        if (length == 0)
            return true;
        if (length > n)
            return false;
        const uint8_t head = text[0], tail = text[length - 1];
        const size_t places = n - length + 1;
        size_t at = 0;
        auto matches = [&](size_t place) {
            return length <= 2 || std::memcmp(line + place + 1, text + 1, length - 2) == 0;
        };
        constexpr uint64_t ones = 0x0101010101010101ull;
        constexpr uint64_t highs = 0x8080808080808080ull;
        for (; at + 8 <= places; at += 8) {
            uint64_t first = low_first(line + at) ^ (ones * head);
            uint64_t last = low_first(line + at + length - 1) ^ (ones * tail);
            // Every place of both bytes has its high bit set, and a few
            // more may have: each is compared.
            uint64_t both = ((first - ones) & ~first) & ((last - ones) & ~last) & highs;
            while (both) {
                size_t place = at + size_t(__builtin_ctzll(both)) / 8;
                if (line[place] == head && line[place + length - 1] == tail && matches(place))
                    return true;
                both &= both - 1;
            }
        }
        for (; at < places; at++)
            if (line[at] == head && line[at + length - 1] == tail && matches(at))
                return true;
        return false;
    }
};

// The line buffer holds 218 characters, the CR and the terminator; a longer
// expansion is cut at its end and only the part that fits is searched.
constexpr size_t line_capacity = segment_line_bytes - 1;

// Looks for the text in the detail lines from `detail` to the record's end.
// Lines are those of the entry's line table, each ending at its 0x00, so
// that hit_line names the line the window shows; each is expanded from its
// start with the rest of the record at hand, as plain_line reads it (a
// 0xFF before a 0x00 takes it as a run's count and goes on into the next
// line). Only the line holding the anchor is expanded, and the lines
// passed over are counted afterwards.
bool entry_holds(const pattern& text, uint16_t detail, uint16_t record_end, int16_t* line_number)
{
    uint8_t* line = segment_pointer(segment_line_at);
    const uint8_t* first = segment_pointer(detail);
    const uint8_t* end = segment_pointer(record_end);  // the record's terminator
    const uint8_t* anchor = nullptr;
    const uint8_t* at = first;
    while (at < end) {
        if (text.has_anchor) {
            if (anchor < at) {
                anchor = static_cast<const uint8_t*>(std::memchr(at, text.anchor, size_t(end - at)));
                if (!anchor)
                    return false;
            }
            // The anchor's line begins after the last 0x00 before it. The
            // line before that one reaches into it only when a 0xFF stands
            // right before its 0x00; then the lines are taken one by one.
            const uint8_t* zero = static_cast<const uint8_t*>(memrchr(at, 0, size_t(anchor - at)));
            const uint8_t* line_start = zero ? zero + 1 : at;
            if (line_start > at && (line_start - 1 == at || line_start[-2] != 0xFF))
                at = line_start;
        }
        size_t n = plain_line(at, size_t(end - at) + 1, line, line_capacity);
        line[n] = 0;
        if (text.found_in(line, n)) {
            int16_t number = 0;
            for (const uint8_t* counted = first; counted < at; counted++)
                number = int16_t(number + (*counted == 0));
            *line_number = number;
            return true;
        }
        at = static_cast<const uint8_t*>(std::memchr(at, 0, size_t(end - at) + 1)) + 1;
    }
    return false;
}

// Set while search_next goes on from a hit: the search keeps the order of
// files it started with.
bool continuing = false;

// The library's files after the loaded one in the order the search started
// with: the files after its first file, then those before it. A hit loads
// its file; a file that cannot be loaded is passed over. The entry found,
// or -1 (*cancelled when Esc ended it).
int16_t search_other_files(const char* text, int* examined, bool* cancelled)
{
    if (!library_calls.search || !library_calls.file_count || !library_calls.file_number || !core.switch_file)
        return -1;
    int count = library_calls.file_count();
    int current = library_current_file();
    if (current < 0 || count < 2)
        return -1;
    int origin = library_calls.file_number(search.origin);
    if (origin < 0)
        origin = current;
    for (int place = (current - origin + count) % count + 1; place < count; place++) {
        int file = (origin + place) % count;
        int line = 0;
        int hit = library_calls.search(file, text, 0, esc_waiting, examined, &line);
        if (hit == -2) {
            *cancelled = true;
            return -1;
        }
        if (hit < 0)
            continue;
        int16_t shown = core.switch_file(file, int16_t(hit));
        if (shown >= 0) {
            search.hit_line = int16_t(line);
            return shown;
        }
    }
    return -1;
}

}  // namespace

int16_t search_detail(const char* text, int16_t first)
{
    search.hit_centring = false;
    // A search that finds nothing reads the shown entry again, which starts
    // its detail text and syntax line afresh; the window is not redrawn
    // then, so both positions go back to what it shows.
    int16_t kept_first = entry.detail_first;
    int16_t kept_shift = entry.syntax_shift;
    int row = reader.menu_open ? box_row_over_menu : -1;
    int column = reader.menu_open ? box_column_over_menu : -1;
    if (core.message_box)
        core.message_box("Searching text . . .", "Press Esc to cancel", nullptr, message_keep, false, row, column);

    if (!continuing)
        std::snprintf(search.origin, sizeof search.origin, "%s", reader.data_path);
    const pattern wanted(text, std::strlen(text));
    int16_t found = -1;
    int examined = 0;
    bool cancelled = false;
    for (int32_t e = first < 0 ? 0 : first; e < int32_t(data.entry_count) && found < 0; e++, examined++) {
        uint16_t detail = 0, record_end = 0;
        bool has_detail = read_detail_for_search(int16_t(e), &detail, &record_end);
        if (examined % 2 == 0 && esc_waiting()) {
            cancelled = true;
            break;
        }
        if (has_detail && entry_holds(wanted, detail, record_end, &search.hit_line))
            found = int16_t(e);
    }
    if (found < 0 && !cancelled)
        found = search_other_files(text, &examined, &cancelled);

    if (found >= 0) {
        search.hit_centring = true;
        set_command_item_enabled(item_next_text, true);
        return found;
    }

    read_entry(entry.current_entry);
    entry.detail_first = kept_first;
    entry.syntax_shift = kept_shift;
    if (core.restore_screen)
        core.restore_screen(1);
    if (core.message_box)
        core.message_box("* not found *", nullptr, nullptr, message_keep, false, row, column);
    reader.restore_pending = true;
    set_command_item_enabled(item_next_text, false);
    bar_item& find = menu_bar.bars[bar_find];
    if (find.current == item_next_text)
        find.current = item_detail_text;
    if (reader.menu_open && core.put_text)
        core.put_text(next_item_row, next_item_column, bar_item_text(bar_find, item_next_text),
                      reader.box_colour);
    return -1;
}

int16_t search_next()
{
    const char* text = search_text();
    if (is_blank(text) || !command_item_enabled(item_next_text))
        return -1;
    continuing = true;
    int16_t found = search_detail(text, int16_t(entry.current_entry + 1));
    continuing = false;
    if (found == -1) {
        if (reader.menu_open && core.restore_screen)
            core.restore_screen(2);
        return -2;
    }
    return found;
}

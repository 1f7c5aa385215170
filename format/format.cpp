#include "format/format.h"

#include <cstdio>
#include <cstring>

uint16_t header_sum_of(const uint8_t header[format_header_bytes])
{
    uint32_t sum = 0;
    for (size_t at = format_entry_count_at; at <= format_entry_buffer_size_at; at += 2)
        sum += format_get_word(header + at);
    return uint16_t(sum);
}

uint16_t text_sum(const uint8_t* text, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i++)
        sum += uint32_t(int32_t(int8_t(text[i])));
    return uint16_t(sum);
}

void unscramble(uint8_t* bytes, size_t length, uint8_t key)
{
    if (key == 0)
        return;
    // Thirty-two bytes at a time, then eight: the reader unscrambles every
    // record it searches, and four words side by side go at twice the pace
    // of one.
    uint64_t wide_key = 0x0101010101010101ull * key;
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        uint64_t words[4];
        std::memcpy(words, bytes + i, 32);
        for (uint64_t& word : words)
            word ^= wide_key;
        std::memcpy(bytes + i, words, 32);
    }
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        word ^= wide_key;
        std::memcpy(bytes + i, &word, 8);
    }
    for (; i < length; i++)
        bytes[i] ^= key;
}

// Copies header text from `from` up to a CR (or `limit` bytes, or the end of
// the header text area) into a zero-terminated buffer; returns where it
// stopped.
static size_t copy_header_line(const uint8_t* header, size_t from, char* out, size_t limit)
{
    size_t n = 0;
    size_t at = from;
    while (at < format_header_text_max && header[at] != '\r' && header[at] != 0 && n < limit)
        out[n++] = char(header[at++]);
    out[n] = 0;
    while (at < format_header_text_max && header[at] != '\r' && header[at] != 0)
        at++;
    return at;
}

void format_parse_header(const uint8_t header[format_header_bytes], format_header* out)
{
    *out = format_header();
    out->entry_count = format_get_word(header + format_entry_count_at);
    out->keyword_text_size = format_get_word(header + format_keyword_text_size_at);
    out->menu_count = format_get_word(header + format_menu_count_at);
    out->item_total = format_get_word(header + format_item_total_at);
    out->menu_text_size = format_get_word(header + format_menu_text_size_at);
    out->entry_buffer_size = format_get_word(header + format_entry_buffer_size_at);
    out->header_sum = format_get_word(header + format_header_sum_at);
    out->notice_sum = format_get_word(header + format_notice_sum_at);
    out->flag_count = format_get_word(header + format_flag_count_at);
    out->flag_text_size = format_get_word(header + format_flag_text_size_at);
    out->also_capacity = format_get_word(header + format_also_capacity_at);
    out->default_entry = format_get_word(header + format_default_entry_at);
    out->version_major = format_get_word(header + format_version_major_at);
    out->version_minor1 = format_get_word(header + format_version_minor1_at);
    out->version_minor2 = format_get_word(header + format_version_minor2_at);
    out->scramble_key = header[format_scramble_key_at];
    out->tables_offset = format_get_dword(header + format_tables_offset_at);

    // The notice is everything up to the first CR; a writer never puts a
    // zero byte in it, but a hostile file may, so a zero also ends it.
    size_t at = copy_header_line(header, 0, out->notice, format_notice_max);
    if (at + 1 < format_header_text_max && header[at] == '\r' && header[at + 1] == '\n')
        copy_header_line(header, at + 2, out->comment, format_comment_max);
}

bool format_header_valid(const uint8_t header[format_header_bytes])
{
    if (header_sum_of(header) != format_get_word(header + format_header_sum_at))
        return false;
    size_t length = 0;
    while (length < format_header_text_max && header[length] != '\r')
        length++;
    if (length > format_notice_max)
        length = format_notice_max;
    return text_sum(header, length) == format_get_word(header + format_notice_sum_at);
}

void format_build_header(const format_header* values, uint8_t header[format_header_bytes])
{
    std::memset(header, 0, format_header_bytes);
    size_t notice_length = strnlen(values->notice, format_notice_max);
    size_t comment_length = strnlen(values->comment, format_comment_max);
    size_t at = 0;
    std::memcpy(header + at, values->notice, notice_length);
    at += notice_length;
    header[at++] = '\r';
    header[at++] = '\n';
    std::memcpy(header + at, values->comment, comment_length);
    at += comment_length;
    header[at++] = '\r';
    header[at++] = '\n';
    header[at++] = 0x1A;

    format_put_word(header + format_entry_count_at, values->entry_count);
    format_put_word(header + format_keyword_text_size_at, values->keyword_text_size);
    format_put_word(header + format_menu_count_at, values->menu_count);
    format_put_word(header + format_item_total_at, values->item_total);
    format_put_word(header + format_menu_text_size_at, values->menu_text_size);
    format_put_word(header + format_entry_buffer_size_at, values->entry_buffer_size);
    format_put_word(header + format_header_sum_at, header_sum_of(header));
    format_put_word(header + format_notice_sum_at,
                    text_sum(reinterpret_cast<const uint8_t*>(values->notice), notice_length));
    format_put_word(header + format_flag_count_at, values->flag_count);
    format_put_word(header + format_flag_text_size_at, values->flag_text_size);
    format_put_word(header + format_also_capacity_at, values->also_capacity);
    format_put_word(header + format_default_entry_at, values->default_entry);
    format_put_word(header + format_version_major_at, values->version_major);
    format_put_word(header + format_version_minor1_at, values->version_minor1);
    format_put_word(header + format_version_minor2_at, values->version_minor2);
    header[format_scramble_key_at] = values->scramble_key;
    header[format_key_sign_at] = values->scramble_key >= 0x80 ? 0xFF : 0x00;
    format_put_dword(header + format_tables_offset_at, format_tables_offset);
}

uint32_t format_requirement_wide(const format_header* h)
{
    uint32_t entries = uint32_t(h->entry_count) + 2;
    return entries * 11 + (uint32_t(h->keyword_text_size) + 2) + entries * 7 +
           (uint32_t(h->menu_text_size) + 2) + (uint32_t(h->flag_text_size) + 2) +
           (uint32_t(h->menu_count) + h->item_total + 2) * 2 + (uint32_t(h->also_capacity) + 2) * 2 +
           h->entry_buffer_size;
}

uint16_t format_requirement(const format_header* header)
{
    uint32_t wide = format_requirement_wide(header);
    return wide > 0xFFFF ? 0 : uint16_t(wide);
}

size_t split_list_block(uint8_t* block, size_t size, uint16_t* starts, size_t max_strings)
{
    size_t count = 0;
    size_t start = 0;
    while (start < size) {
        uint8_t* separator = static_cast<uint8_t*>(std::memchr(block + start, format_separator, size - start));
        if (!separator)
            break;
        *separator = 0;
        if (count < max_strings)
            starts[count] = uint16_t(start);
        count++;
        start = size_t(separator - block) + 1;
    }
    if (start < size) {
        if (count < max_strings)
            starts[count] = uint16_t(start);
        count++;
    }
    return count;
}

int keyword_compare(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length)
{
    size_t n = a_length < b_length ? a_length : b_length;
    size_t i = 0;
    // Keywords sorted side by side share long prefixes: the bytes that are
    // equal as they are, eight at a time, are equal without case too.
    while (i + 8 <= n && std::memcmp(a + i, b + i, 8) == 0)
        i += 8;
    for (; i < n; i++) {
        if (a[i] == b[i])
            continue;
        uint8_t x = keyword_upper(a[i]);
        uint8_t y = keyword_upper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a_length == b_length)
        return 0;
    return a_length < b_length ? -1 : 1;
}

int keyword_compare(const char* a, const char* b)
{
    return keyword_compare(reinterpret_cast<const uint8_t*>(a), std::strlen(a),
                           reinterpret_cast<const uint8_t*>(b), std::strlen(b));
}

// The bytes that end a run of plain bytes in a stored detail line.
static const struct plain_special_table {
    bool is[256] = {};
    plain_special_table() { is[0] = is[0xFF] = is[uint8_t('\\')] = true; }
    bool operator[](uint8_t c) const { return is[c]; }
} plain_special;

// Eight bytes as a number with the first of them lowest, on any host.
static inline uint64_t low_first(const uint8_t* bytes)
{
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24 |
           uint64_t(bytes[4]) << 32 | uint64_t(bytes[5]) << 40 | uint64_t(bytes[6]) << 48 |
           uint64_t(bytes[7]) << 56;
}

// The high bit of each of eight bytes that is 0x00, 0xFF or a backslash
// (the usual test for a zero byte, on the word and on it XORed with the
// other two). Bits above the lowest may be wrong; the lowest is exact.
static inline uint64_t special_bytes(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    uint64_t blank_run = ~word;
    uint64_t backslash = word ^ (ones * uint8_t('\\'));
    return (((word - ones) & ~word) | ((blank_run - ones) & ~blank_run) | ((backslash - ones) & ~backslash)) &
           highs;
}

size_t plain_line(const uint8_t* line, size_t available, uint8_t* out, size_t capacity,
                  size_t* consumed)
{
    size_t written = 0;
    size_t at = 0;
    auto emit = [&](uint8_t c) {
        if (written < capacity)
            out[written++] = c;
    };
    for (;;) {
        // Plain bytes go over eight at a time while both sides have room
        // (the eight are copied whole, special ones too: what follows the
        // plain ones is written over or lies past the count), else one at a
        // time: the detail search expands the lines it looks at.
        if (at + 8 <= available && written + 8 <= capacity) {
            uint64_t special = special_bytes(low_first(line + at));
            std::memcpy(out + written, line + at, 8);
            if (!special) {
                at += 8;
                written += 8;
                continue;
            }
            size_t plain = size_t(__builtin_ctzll(special)) / 8;
            at += plain;
            written += plain;
        } else {
            while (at < available && !plain_special[line[at]]) {
                if (written < capacity)
                    out[written++] = line[at];
                at++;
            }
        }
        if (at >= available || line[at] == 0)
            break;
        uint8_t c = line[at];
        if (c == 0xFF) {
            // A run of blanks: its length is the next byte, when there is one.
            if (at + 1 >= available)
                break;
            size_t n = line[at + 1];
            n = n < capacity - written ? n : capacity - written;
            std::memset(out + written, ' ', n);
            written += n;
            at += 2;
            continue;
        }
        uint8_t code = at + 1 < available ? keyword_upper(line[at + 1]) : 0;
        switch (code) {
        case 'A': emit(0x1A); at += 2; break;
        case 'I': emit(0x8D); at += 2; break;
        case 'L': emit(0x0A); at += 2; break;
        case 'R': emit(0x0D); at += 2; break;
        case 'B': case 'E': case 'H': case 'N': case 'S': case 'T': at += 2; break;
        case 'C':
            // \C takes the byte after it as a colour; at a line's end that
            // byte is the terminator, which must still end the line.
            at += 2;
            if (at < available && line[at] != 0)
                at++;
            break;
        case '\\': emit('\\'); at += 2; break;
        default: at++; break;  // drop the backslash, keep the byte
        }
    }
    emit('\r');
    if (consumed)
        *consumed = at < available ? at + 1 : at;
    return written;
}

// ---- marked entries -------------------------------------------------------

static const char mark_prefix[] = "See ";
static const char mark_infix[] = " in ";

bool format_parse_mark(uint16_t has_output, const uint8_t* syntax, size_t length, format_mark* out)
{
    *out = format_mark{};
    const size_t prefix = sizeof mark_prefix - 1, infix = sizeof mark_infix - 1;
    if (has_output != format_mark_output || length < prefix + 1 + infix + 1 ||
        std::memcmp(syntax, mark_prefix, prefix) != 0)
        return false;
    // The file name holds no blank, so the last " in " divides; a target may
    // hold " in " itself.
    size_t split = length - infix;
    while (split > prefix && std::memcmp(syntax + split, mark_infix, infix) != 0)
        split--;
    if (split <= prefix)
        return false;
    size_t target_length = split - prefix, file_length = length - split - infix;
    if (target_length > format_mark_target_max || file_length == 0 || file_length > format_mark_file_max)
        return false;
    for (size_t i = 0; i < file_length; i++) {
        uint8_t c = syntax[split + infix + i];
        if (c <= ' ' || c == '\\' || c == '/' || c == ':' || c == format_separator)
            return false;
    }
    std::memcpy(out->target, syntax + prefix, target_length);
    std::memcpy(out->file, syntax + split + infix, file_length);
    return true;
}

size_t format_build_mark(const char* target, const char* file, char* out, size_t capacity)
{
    size_t target_length = std::strlen(target), file_length = std::strlen(file);
    size_t length = sizeof mark_prefix - 1 + target_length + sizeof mark_infix - 1 + file_length;
    if (target_length == 0 || target_length > format_mark_target_max || file_length == 0 ||
        file_length > format_mark_file_max || length + 1 > capacity)
        return 0;
    std::snprintf(out, capacity, "%s%s%s%s", mark_prefix, target, mark_infix, file);
    format_mark check;
    if (!format_parse_mark(format_mark_output, reinterpret_cast<const uint8_t*>(out), length, &check) ||
        std::strcmp(check.target, target) != 0 || std::strcmp(check.file, file) != 0)
        return 0;  // a file name with a blank or a separator does not read back
    return length;
}

// Header tags, Pass 2 (parsing each entry into a layout record) and the
// name lists.
#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "maker/compiler/compiler_internal.h"
#include "platform/dos_file.h"

#define TAG(word) "\r\n\\" word, sizeof word + 2
const compiler_tag_row compiler_tags[compiler_tag_count] = {
    {TAG("keyword"), format_keyword_width, 0},
    {TAG("category"), 15, 15},
    {TAG("type"), 15, 15},
    {TAG("also"), 256, 256},
    {TAG("flag"), 120, 120},
    {TAG("pleh"), format_keyword_width, 0},
    {TAG("info"), 0, 0},  // stored as 0, 0: the \info value is not used
    {TAG("protect"), 5, 5},
    {TAG("syntax"), 256, 256},
    {TAG("action"), 76, 76},
    {TAG("return"), 76, 76},
    {TAG("detail"), 0xFFFF, 0},  // the whole of what the entry holds
    // A marked entry's tag has no layout field of its own: its value is read
    // again when the record is written, so it only ends the tag before it.
    {TAG("mark"), 0, 0},
    {TAG("end"), 0, 0},
    {TAG("notice"), format_notice_max, format_notice_max},
    {TAG("version"), 4, 0},  // a digit, the point, two digits
    {TAG("comment"), format_comment_max, format_comment_max},
    {TAG("filename"), 0, 0},
    {TAG("deleted"), 0, 0},
};
#undef TAG
static_assert(sizeof compiler_tags / sizeof compiler_tags[0] == compiler_tag_count, "one row per tag");
static_assert(int(compiler_tag_detail) == int(field_detail) && int(compiler_tag_keyword) == int(field_keyword) &&
                  int(field_detail) + 1 == int(field_count),
              "the entry tags in layout field order");

namespace {

const char uninitialized[] = "Uninitialized";
constexpr uint32_t category_limit = 255;  // kept in a byte; 0xFF means none

bool is_blank(uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; }

// Where the text of the tag found at `at` ends: at the next tag found after
// it, or at `end`.
size_t text_end(const long* positions, size_t count, long at, size_t end)
{
    size_t result = end;
    for (size_t i = 0; i < count; i++)
        if (positions[i] > at && size_t(positions[i]) < result)
            result = size_t(positions[i]);
    return result;
}

// The value of an entry tag: the one character after the tag word is a
// separator, skipped unless the tag's text ends there.
void entry_value(const uint8_t* text, size_t start, size_t end, size_t* from, size_t* to)
{
    if (start < end)
        start++;
    value_of(text, start, end, from, to);
}

// At the tag when it is there but empty, else at the keyword.
void warn_missing(const char* tag, const std::string& keyword, long position = -1)
{
    log_warning_at(std::string("Warning: recordrec can't find ") + tag + " for " + keyword + "\n",
                   position >= 0 ? size_t(position) + 2 : 2);
}

bool add_text(name_list* list, const std::string& text)
{
    return add_name(list, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A category or type name, "Uninitialized" when there is none: that name
// is an item like any other and counts against the limit.
void add_menu_name(name_list* list, const uint8_t* name, size_t length, const char* what)
{
    if (length == 0) {
        name = reinterpret_cast<const uint8_t*>(uninitialized);
        length = sizeof uninitialized - 1;
    }
    add_name(list, name, length);
    if (list_count(*list) > category_limit)
        log_limit(what, list_count(*list), category_limit);
}

// Parses one entry (its text starts with the CR before \keyword) into a
// layout record, adds its names to the lists and appends the record to the
// work file. `text` may hold only the entry's head, up to and with its
// \detail line: the detail text then runs to `full_length`. (The entry's
// line reserve is counted when its detail text is packed, in Writing,
// which reads all of it anyway.)
void recordrec(const uint8_t* text, size_t length, size_t full_length, const entry_node& node, layout_record* layout)
{
    const std::string& keyword = node.keyword;
    long positions[field_count + 1];  // and the \mark tag's
    long detail = find_tag(text, 0, length, compiler_tags[field_detail].text, compiler_tags[field_detail].length);
    size_t region = detail >= 0 ? size_t(detail) : length;
    size_t detail_from = 0, detail_to = 0;
    if (detail >= 0) {
        // The detail text starts on the line after the \detail line.
        size_t after = size_t(detail) + compiler_tags[field_detail].length;
        const void* cr = std::memchr(text + after, '\r', length - after);
        detail_from = detail_to = full_length;
        if (cr) {
            detail_from = std::min(full_length, size_t(static_cast<const uint8_t*>(cr) - text) + 2);
            detail_to = full_length;
        }
    }
    for (int f = 0; f < field_detail; f++)
        positions[f] = find_tag(text, 0, region, compiler_tags[f].text, compiler_tags[f].length);
    positions[field_detail] = -1;
    positions[field_count] = find_tag(text, 0, region, compiler_tags[compiler_tag_mark].text, compiler_tags[compiler_tag_mark].length);

    if (positions[field_keyword] < 0) {
        log_error("ERROR: recordrec can't find \\keyword for \n");
        compiler.status = compiler_no_keyword;
        return;
    }
    if (positions[field_category] < 0)
        warn_missing("\\category", keyword);
    if (positions[field_type] < 0)
        warn_missing("\\type", keyword);

    for (int f = 0; f < field_detail; f++) {
        if (positions[f] < 0 || f == field_info)
            continue;
        size_t start = size_t(positions[f]) + compiler_tags[f].length;
        size_t end = text_end(positions, field_count + 1, positions[f], region);
        size_t from = 0, to = 0;
        if (f == field_keyword) {
            size_t line_end = 0;
            bool cut = false;
            keyword_span(text, start, end, &from, &to, &line_end, &cut);
        } else {
            entry_value(text, start, end, &from, &to);
        }
        layout->offset[f] = uint16_t(from);
        layout->length[f] = uint16_t(std::min<size_t>(to - from, compiler_tags[f].kept));
    }
    if (detail >= 0) {
        layout->offset[field_detail] = uint16_t(detail_from);
        layout->length[field_detail] = uint16_t(detail_to - detail_from);
    }

    if (layout->length[field_keyword] == 0) {
        log_error("ERROR: recordrec can't find \\keyword for \n");
        compiler.status = compiler_no_keyword;
        return;
    }
    if (layout->length[field_category] == 0)
        warn_missing("\\category", keyword, positions[field_category]);
    if (layout->length[field_type] == 0)
        warn_missing("\\type", keyword, positions[field_type]);
    std::string mark;
    if (positions[field_count] >= 0 && mark_syntax(text, region, &mark) == 0)
        log_warning_at("Warning: the \\mark of " + keyword + " does not read TARGET in FILE; it is left out\n",
                       size_t(positions[field_count]) + 2);

    if (!add_text(&compiler.keyword_list, keyword))
        return;
    add_menu_name(&compiler.category_list, text + layout->offset[field_category], layout->length[field_category],
                  "category count");
    if (compiler.status)
        return;
    add_menu_name(&compiler.type_list, text + layout->offset[field_type], layout->length[field_type], "type count");
    if (compiler.status)
        return;
    if (positions[field_pleh] >= 0)
        add_text(&compiler.help_list, keyword);
    if (positions[field_info] >= 0)
        add_text(&compiler.info_list, keyword);
    if (compiler.status)
        return;

    if (positions[field_flag] >= 0) {
        const uint8_t* value = text + layout->offset[field_flag];
        size_t value_length = layout->length[field_flag];
        size_t start = 0;
        while (start <= value_length) {
            const void* comma = std::memchr(value + start, ',', value_length - start);
            size_t end = comma ? size_t(static_cast<const uint8_t*>(comma) - value) : value_length;
            size_t from = start, to = std::min(end, start + compiler_flag_name_max);
            trim_blanks(value, &from, &to);
            // Past nine names the compilation fails anyway; the list stops
            // growing there.
            if (to > from && list_count(compiler.flag_list) <= format_flag_max &&
                !add_name(&compiler.flag_list, value + from, to - from))
                return;
            start = end + 1;
        }
    }

    uint8_t packed[layout_record_bytes];
    layout_pack(*layout, packed);
    if (!write_bytes(compiler.work_handle, packed, layout_record_bytes))
        compiler.status = compiler_write_work;
}

}  // namespace

int mark_syntax(const uint8_t* text, size_t head_end, std::string* syntax)
{
    long at = find_tag(text, 0, head_end, compiler_tags[compiler_tag_mark].text, compiler_tags[compiler_tag_mark].length);
    if (at < 0)
        return -1;
    size_t start = size_t(at) + compiler_tags[compiler_tag_mark].length, from = 0, to = 0;
    if (start < head_end)
        start++;  // the separator after the tag word
    value_of(text, start, head_end, &from, &to);
    std::string value(reinterpret_cast<const char*>(text) + from, to - from);
    // The file is the last word after " in ": a target may hold " in ".
    size_t split = value.rfind(" in ");
    if (split == std::string::npos)
        return 0;
    std::string target = value.substr(0, split), file = value.substr(split + 4);
    while (!target.empty() && target.back() == ' ')
        target.pop_back();
    while (!file.empty() && file.front() == ' ')
        file.erase(0, 1);
    if (file.find(' ') != std::string::npos || target.find('\xFF') != std::string::npos)
        return 0;
    char built[format_mark_target_max + format_mark_file_max + 16];
    size_t length = format_build_mark(target.c_str(), file.c_str(), built, sizeof built);
    if (length == 0)
        return 0;
    syntax->assign(built, length);
    return 1;
}

// ---- text helpers -----------------------------------------------------------

// Tags start with CR LF and a backslash; backslashes are rare in text, so
// the search runs from one backslash to the next.
long find_tag(const uint8_t* text, size_t from, size_t to, const char* tag, size_t tag_length)
{
    if (from >= to || to - from < tag_length)
        return -1;
    const uint8_t* end = text + to;
    const uint8_t* at = text + from + 2;  // where the backslash may stand
    while (at + (tag_length - 2) <= end) {
        const void* found = std::memchr(at, '\\', size_t(end - at) - (tag_length - 3));
        if (!found)
            return -1;
        const uint8_t* backslash = static_cast<const uint8_t*>(found);
        if (backslash[-2] == '\r' && backslash[-1] == '\n' && backslash[1] == uint8_t(tag[3]) &&
            std::memcmp(backslash + 2, tag + 4, tag_length - 4) == 0)
            return long(backslash - 2 - text);
        at = backslash + 1;
    }
    return -1;
}

void keyword_span(const uint8_t* text, size_t start, size_t end, size_t* from, size_t* to, size_t* line_end,
                  bool* cut)
{
    size_t at = start;
    while (at < end && (text[at] == ' ' || text[at] == '\t'))
        at++;
    if (at < end && text[at] == '\r')
        at = std::min(end, at + 2);
    const void* cr = std::memchr(text + at, '\r', end - at);
    *cut = cr == nullptr;
    *line_end = cr ? size_t(static_cast<const uint8_t*>(cr) - text) : end;
    *from = at;
    // A zero byte ends the keyword: Pass 2 and Writing take an entry's text
    // as ending there, and the data file's names hold none.
    const void* zero = std::memchr(text + at, 0, *line_end - at);
    *to = zero ? size_t(static_cast<const uint8_t*>(zero) - text) : *line_end;
    trim_blanks(text, from, to);
}

void trim_blanks(const uint8_t* text, size_t* from, size_t* to)
{
    while (*to > *from && is_blank(text[*to - 1]))
        (*to)--;
    while (*from < *to && is_blank(text[*from]))
        (*from)++;
}

void value_of(const uint8_t* text, size_t start, size_t end, size_t* from, size_t* to)
{
    *from = start;
    *to = end;
    trim_blanks(text, from, to);
    const void* cr = std::memchr(text + *from, '\r', *to - *from);
    if (cr)
        *to = size_t(static_cast<const uint8_t*>(cr) - text);
}

void layout_pack(const layout_record& record, uint8_t out[layout_record_bytes])
{
    format_put_word(out, record.from_primary);
    format_put_dword(out + 2, record.source_offset);
    format_put_word(out + 6, record.source_length);
    for (int f = 0; f < field_count; f++) {
        format_put_word(out + layout_fields_at + 4 * f, record.offset[f]);
        format_put_word(out + layout_fields_at + 4 * f + 2, record.length[f]);
    }
}

void layout_unpack(const uint8_t in[layout_record_bytes], layout_record* record)
{
    record->from_primary = format_get_word(in);
    record->source_offset = format_get_dword(in + 2);
    record->source_length = format_get_word(in + 6);
    for (int f = 0; f < field_count; f++) {
        record->offset[f] = format_get_word(in + layout_fields_at + 4 * f);
        record->length[f] = format_get_word(in + layout_fields_at + 4 * f + 2);
    }
}

// ---- header tags ------------------------------------------------------------

// The header is the text before the first \keyword tag, within the first
// 2,000 bytes of the primary source.
void parse_header_tags()
{
    uint8_t* text = compiler.work_buffer;
    size_t length = 0;
    io_drop_windows();
    if (!io_seek(compiler.primary_handle, 0) || !read_bytes(compiler.primary_handle, text, compiler_header_tags_bytes, &length)) {
        compiler.status = compiler_read_back;
        return;
    }
    text[length] = 0;
    unscramble(text, length, compiler.primary_key);
    length = strnlen(reinterpret_cast<const char*>(text), length);
    long keyword = find_tag(text, 0, length, compiler_tags[compiler_tag_keyword].text, compiler_tags[compiler_tag_keyword].length);
    if (keyword >= 0)
        length = size_t(keyword);

    static const compiler_tag_row* const header_tags[3] = {&compiler_tags[compiler_tag_notice],
                                                           &compiler_tags[compiler_tag_version],
                                                           &compiler_tags[compiler_tag_comment]};
    long positions[3];
    for (int t = 0; t < 3; t++)
        positions[t] = find_tag(text, 0, length, header_tags[t]->text, header_tags[t]->length);
    for (int t = 0; t < 3; t++) {
        if (positions[t] < 0)
            continue;
        size_t from = 0, to = 0;
        value_of(text, size_t(positions[t]) + header_tags[t]->length, text_end(positions, 3, positions[t], length),
                 &from, &to);
        if (to == from)
            continue;
        // Readers end the header's lines at a CR or an LF, whichever comes
        // first, and check the notice's sum over what they kept; a lone LF
        // inside the value ends it here as well.
        if (t != 1)
            for (size_t i = from; i < to; i++)
                if (text[i] == '\r' || text[i] == '\n') {
                    to = i;
                    break;
                }
        if (to == from)
            continue;
        size_t kept = std::min<size_t>(to - from, header_tags[t]->kept);
        std::string value(reinterpret_cast<const char*>(text + from), kept);
        if (t == 0) {
            compiler.notice = value;
        } else if (t == 2) {
            compiler.comment = value;
        } else {
            // By position: 1.5 gives 1.50; a non-digit writes the digit 0.
            for (size_t i = 0; i < kept; i++)
                compiler.version[i] = (value[i] >= '0' && value[i] <= '9') ? value[i] : '0';
        }
    }
}

// ---- Pass 2 -------------------------------------------------------------------

namespace {

// Reads an entry's text as far as Pass 2 needs it: cut at a zero byte and
// at a \end tag (one can stand before the keyword's line end, when the
// keyword is on the line after its tag), and read whole unless the part
// read holds the \detail line whole. *full_length gets the length of the
// whole text.
bool read_entry_head(const entry_node& node, size_t* length, size_t* full_length)
{
    size_t full = size_t(node.source_length);
    for (size_t want = std::min(full, compiler_entry_head_bytes);; want = full) {
        if (!node.head.empty() && node.head.size() == want)
            take_entry_text(reinterpret_cast<const uint8_t*>(node.head.data()), want, length);
        else if (!read_entry_text(node.from_primary, node.source_offset, uint32_t(want), length))
            return false;
        const uint8_t* text = compiler.entry_text.data();
        long end = find_tag(text, 0, *length, compiler_tags[compiler_tag_end].text, compiler_tags[compiler_tag_end].length);
        if (end >= 0)
            *length = size_t(end);
        if (*length < want || want == full) {
            *full_length = *length;  // the whole text is in hand
            return true;
        }
        long detail = find_tag(text, 0, *length, compiler_tags[compiler_tag_detail].text, compiler_tags[compiler_tag_detail].length);
        if (detail >= 0 && std::memchr(text + detail + 9, '\r', *length - size_t(detail) - 9)) {
            *full_length = full;
            return true;
        }
    }
}

}  // namespace

void pass_two()
{
    io_drop_windows();
    size_t total = compiler.sorted_entries.size();
    std::string total_text = std::to_string(total);
    for (const entry_node& node : compiler.sorted_entries) {
        compiler_here(node.from_primary, node.source_offset);
        layout_record layout;
        layout.from_primary = node.from_primary;
        layout.source_offset = node.source_offset;
        layout.source_length = uint16_t(node.source_length);
        if (node.source_length < 1 || node.source_length > format_record_size_max) {
            compiler.status = compiler_entry_too_long;
            return;
        }
        size_t full_length = size_t(node.source_length);
        size_t length = 0;
        if (!read_entry_head(node, &length, &full_length)) {
            compiler.status = compiler_read_back;
            return;
        }
        recordrec(compiler.entry_text.data(), length, full_length, node, &layout);
        if (compiler.status)
            return;
        compiler.entry_count++;
        if (escape_waiting()) {
            compiler.status = compiler_escape;
            return;
        }
        progress_home();
        show_progress(("Pass 2: " + std::to_string(compiler.entry_count) + "/" + total_text).c_str());
    }
    compiler.here_offset = -1;
    // The layout records are all on the disk before Writing reads them.
    if (!io_flush(compiler.work_handle)) {
        compiler.status = compiler_write_work;
        return;
    }
    compiler.sorted_entries = entry_list();
    if (list_count(compiler.flag_list) > format_flag_max)
        compiler.status = compiler_too_many_flags;
}

// ---- name lists ----------------------------------------------------------------

namespace {

bool item_lower(const std::string& item, const std::pair<const uint8_t*, size_t>& name)
{
    return keyword_compare(reinterpret_cast<const uint8_t*>(item.data()), item.size(), name.first, name.second) < 0;
}

}  // namespace

bool add_name(name_list* list, const uint8_t* name, size_t length)
{
    // The data file separates names with 0xFF: a name holding that byte
    // would come apart into two.
    if (std::memchr(name, format_separator, length)) {
        log_format_error("ERROR: the name " + std::string(reinterpret_cast<const char*>(name), length) +
                         " holds the byte 0xFF, which separates names in the data file.");
        return false;
    }
    std::pair<const uint8_t*, size_t> key(name, length);
    std::vector<std::string>& items = list->items;
    auto compare_last = [&]() {
        return keyword_compare(reinterpret_cast<const uint8_t*>(items.back().data()), items.back().size(), name,
                               length);
    };
    std::vector<std::string>::iterator place;
    if (list->kind == name_list_keeping) {
        // Keywords arrive in index order, so this is nearly always the end.
        if (items.empty() || compare_last() <= 0) {
            place = items.end();
        } else {
            place = std::upper_bound(items.begin(), items.end(), key,
                                     [](const std::pair<const uint8_t*, size_t>& n, const std::string& item) {
                                         return keyword_compare(n.first, n.second,
                                                                reinterpret_cast<const uint8_t*>(item.data()),
                                                                item.size()) < 0;
                                     });
        }
    } else {
        if (items.empty() || compare_last() < 0) {
            place = items.end();
        } else {
            place = std::lower_bound(items.begin(), items.end(), key, item_lower);
            if (place != items.end() &&
                keyword_compare(reinterpret_cast<const uint8_t*>(place->data()), place->size(), name, length) == 0)
                return true;
        }
    }
    items.insert(place, std::string(reinterpret_cast<const char*>(name), length));
    list->text_size += uint32_t(length) + 1;
    return true;
}

long name_position(const name_list& list, const uint8_t* name, size_t length)
{
    std::pair<const uint8_t*, size_t> key(name, length);
    auto place = std::lower_bound(list.items.begin(), list.items.end(), key, item_lower);
    if (place == list.items.end() ||
        keyword_compare(reinterpret_cast<const uint8_t*>(place->data()), place->size(), name, length) != 0)
        return -1;
    return long(place - list.items.begin());
}

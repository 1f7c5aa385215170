// Writing: the data file's header, tables and entry records.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/format.h"
#include "maker/compiler/compiler_internal.h"
#include "platform/dos_file.h"

namespace {

// print_rec clears and fills a whole slot, while build_tables copies only the first
// format_index_record_bytes of it, so the spare byte stays in memory.
constexpr size_t index_slot_bytes = 12;  // an index record and a spare byte
constexpr uint32_t word_limit = 0xFFFF;
constexpr size_t detail_width_bytes = 90, detail_width_characters = 80;

const char uninitialized[] = "Uninitialized";

// Every item goes out as its bytes and a separator, and each is scrambled by a call of its own
// that covers the separator too. The start is kept as an offset because insert and push_back may
// move the vector's storage.
void append_list(std::vector<uint8_t>* out, const name_list& list, uint8_t key)
{
    for (const std::string& item : list.items) {
        size_t at = out->size();
        out->insert(out->end(), item.begin(), item.end());
        out->push_back(format_separator);
        unscramble(out->data() + at, item.size() + 1, key);
    }
}

// Regions 2 to 4: the menu count words, the menu text and the keyword text.
void write_menus(std::vector<uint8_t>* out)
{
    // Both loops below run over this one array, so the count words and the menu texts come in the
    // same order.
    const name_list* menus[4] = {&compiler.help_list, &compiler.info_list, &compiler.category_list,
                                 &compiler.type_list};
    for (const name_list* list : menus) {
        uint8_t word[2];
        format_put_word(word, uint16_t(list_count(*list)));
        out->insert(out->end(), word, word + 2);
    }
    for (const name_list* list : menus)
        append_list(out, *list, compiler.key);
    append_list(out, compiler.keyword_list, compiler.key);
}

void write_flag_names(std::vector<uint8_t>* out) { append_list(out, compiler.flag_list, compiler.key); }

// Header, regions 2 to 6, with the index as the slots hold it.
std::vector<uint8_t> build_tables(const format_header& values)
{
    std::vector<uint8_t> out(format_header_bytes);
    format_build_header(&values, out.data());
    write_menus(&out);
    size_t count = compiler.entry_count;
    // Before write_entries has run the slots are all zero, afterwards they are filled, but the
    // number of bytes is the same. The index is appended without scrambling, unlike the names
    // around it.
    for (size_t n = 0; n < count; n++) {
        const uint8_t* slot = compiler.index_slots.data() + n * index_slot_bytes;
        out.insert(out.end(), slot, slot + format_index_record_bytes);
    }
    write_flag_names(&out);
    return out;
}

bool data_write(const uint8_t* bytes, size_t count)
{
    // A status set earlier is kept, so that the first cause of a failed run is the one reported.
    if (write_bytes(compiler.data_handle, bytes, count))
        return true;
    if (!compiler.status)
        compiler.status = compiler_write_entries;
    return false;
}

std::string cut_text(const uint8_t* text, size_t length) { return std::string(reinterpret_cast<const char*>(text), length); }

// See-also names, sorted in keyword order of the names written (a stable
// sort: equal names keep the order they were written in), each resolved to
// the first entry of its keyword.
void resolve_also(const uint8_t* value, size_t length, size_t value_at, const std::string& keyword,
                  std::vector<uint16_t>* result)
{
    result->clear();
    // A value of fewer than two bytes gives no references at all.
    if (length < 2)
        return;
    std::vector<std::pair<size_t, size_t>> names;
    size_t start = 0;
    // The bound includes length, so a comma at the very end still gives one more, empty name. With
    // "a,b" the spans are 0 to 1 and 2 to 3, then start is 4 and the loop ends.
    while (start <= length) {
        const void* comma = std::memchr(value + start, ',', length - start);
        size_t end = comma ? size_t(static_cast<const uint8_t*>(comma) - value) : length;
        size_t from = start, to = end;
        trim_blanks(value, &from, &to);
        // A name stops at the first CR inside its span; what follows the CR up to the comma is
        // dropped.
        const void* cr = std::memchr(value + from, '\r', to - from);
        if (cr)
            to = size_t(static_cast<const uint8_t*>(cr) - value);
        names.emplace_back(from, to);
        start = end + 1;
    }
    std::stable_sort(names.begin(), names.end(), [&](const std::pair<size_t, size_t>& a, const std::pair<size_t, size_t>& b) {
        return keyword_compare(value + a.first, a.second - a.first, value + b.first, b.second - b.first) < 0;
    });
    // A name that is not found costs a warning only; the others keep their order and the entry is
    // still written. The name's offset plus value_at places the warning within the entry's text.
    for (const auto& name : names) {
        long position = name_position(compiler.keyword_list, value + name.first, name.second - name.first);
        if (position < 0)
            log_warning_at("Warning: see_also " + cut_text(value + name.first, name.second - name.first) +
                               " not found for keyword " + keyword + "\n",
                           value_at + name.first);
        else
            result->push_back(uint16_t(position));
    }
}

// Lines are cut at CR; each after the first starts with its LF. A line
// longer than 90 bytes is too wide when it holds more than 80 characters,
// a backslash and the two bytes after it counting as none.
void check_detail_lines(const uint8_t* detail, size_t length, size_t detail_at, const std::string& keyword)
{
    size_t start = 0;
    for (unsigned line = 0; start <= length; line++) {
        const void* cr = std::memchr(detail + start, '\r', length - start);
        size_t end = cr ? size_t(static_cast<const uint8_t*>(cr) - detail) : length;
        // The byte length is tested first, so a line of 85 plain characters passes without being
        // counted. A line of 95 bytes with five backslash codes counts 95 - 15 = 80 characters and
        // passes too; with four codes it counts 83 and is warned about. The leading LF of later
        // lines counts in both figures.
        if (end - start > detail_width_bytes) {
            size_t characters = 0;
            for (size_t at = start; at < end;) {
                if (detail[at] == '\\') {
                    // The step may go past the end of the line when a code is cut short there; the
                    // loop then simply ends.
                    at += 3;
                } else {
                    characters++;
                    at++;
                }
            }
            if (characters > detail_width_characters)
                log_warning_at("Warning: detail line " + std::to_string(line) + " is to long for keyword " +
                                   keyword + "\n",
                               detail_at + start + (line > 0 ? 1 : 0));
        }
        if (!cr)
            break;
        start = end + 1;
    }
}

// Takes leading blanks, one optional sign and the digits up to the first other byte; text without
// digits gives 0. Only the low 16 bits are returned, so "-1" gives 65535 and "70000" gives 4464.
uint16_t protect_number(const uint8_t* text, size_t length)
{
    size_t at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
        at++;
    bool negative = false;
    if (at < length && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int32_t value = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; at++)
        value = value * 10 + (text[at] - '0');
    return uint16_t(negative ? -value : value);
}

uint8_t menu_number(const name_list& list, const uint8_t* value, size_t length)
{
    // An empty field is looked up under the name "Uninitialized", so that name's place in the list
    // is what the index gets. The size less one leaves out the terminating zero. The index has one
    // byte for the result, so only the low byte is kept.
    long position = length ? name_position(list, value, length)
                           : name_position(list, reinterpret_cast<const uint8_t*>(uninitialized), sizeof uninitialized - 1);
    return uint8_t(position);
}

// Builds, scrambles and writes one entry record and fills its index slot.
// Returns the record size, or 0 on failure.
uint32_t print_rec(const uint8_t* text, size_t text_length, uint8_t* slot, const layout_record& stored,
                   uint32_t position)
{
    // Works on a copy, because the detail length and the syntax field may be changed below while
    // the caller's record stays as it was read.
    layout_record layout = stored;
    // Pass 2 may have seen only the head of the entry: a zero byte further
    // on ends the detail text there.
    if (layout.offset[field_detail] <= text_length)
        layout.length[field_detail] =
            uint16_t(std::min<size_t>(layout.length[field_detail], text_length - layout.offset[field_detail]));
    // Every span is checked before any field is read, since the text was read again and may be
    // shorter than the layout says. The detail length was fitted just above, so that field fails
    // here only when its offset lies beyond the text.
    for (int f = 0; f < field_count; f++) {
        if (size_t(layout.offset[f]) + layout.length[f] > text_length) {
            compiler.status = compiler_read_back;
            return 0;
        }
    }
    auto value = [&](int f) { return text + layout.offset[f]; };
    std::string keyword = cut_text(value(field_keyword), layout.length[field_keyword]);

    uint8_t category = menu_number(compiler.category_list, value(field_category), layout.length[field_category]);
    uint8_t type = menu_number(compiler.type_list, value(field_type), layout.length[field_type]);

    std::vector<uint16_t> also;
    resolve_also(value(field_also), layout.length[field_also], layout.offset[field_also], keyword, &also);
    // Keeps the largest reference count of all entries plus one: an entry with three references
    // asks for a capacity of 4. The final value is known only after the last entry, which is one
    // reason why write_data_file builds the header twice.
    compiler.also_capacity = std::max<uint32_t>(compiler.also_capacity, uint32_t(also.size()) + 1);

    uint8_t flags = 0;
    const uint8_t* flag_value = value(field_flag);
    size_t flag_length = layout.length[field_flag];
    for (size_t start = 0; flag_length && start <= flag_length;) {
        const void* comma = std::memchr(flag_value + start, ',', flag_length - start);
        size_t end = comma ? size_t(static_cast<const uint8_t*>(comma) - flag_value) : flag_length;
        // The limit on a flag name is counted from its start, leading blanks included, before
        // trimming. The next name is still found from the comma, so cutting a long name does not
        // shift the ones after it.
        size_t from = start, to = std::min(end, start + compiler_flag_name_max);
        trim_blanks(flag_value, &from, &to);
        // A flag's place in the list is its bit number: the names at places 0 and 3 give 1 + 8 =
        // 9. Names not found, or at place 8 and up, are passed over without a message.
        long bit = name_position(compiler.flag_list, flag_value + from, to - from);
        if (bit >= 0 && bit < 8)
            flags = uint8_t(flags | (1u << bit));
        start = end + 1;
    }

    uint16_t protect = protect_number(value(field_protect), layout.length[field_protect]);

    const uint8_t* detail = value(field_detail);
    size_t detail_length = layout.length[field_detail];
    uint16_t has_output = has_begin_output(detail, detail_length) ? 1 : 0;
    // A marked entry's syntax line names where its page is; only a \mark
    // tag gives one, so no ordinary source writes has_output 2.
    std::string mark;
    // Only the text before the detail field is searched, so that detail text cannot supply the
    // mark. A detail offset of 0 makes the search cover the whole text.
    size_t head_end = layout.offset[field_detail] > 0 ? layout.offset[field_detail] : text_length;
    if (mark_syntax(text, std::min(head_end, text_length), &mark) == 1) {
        has_output = format_mark_output;
        // From here on the syntax length is that of the mark, so the room, the copy and the size
        // check below all agree with it. field_text then takes the bytes from the mark instead of
        // from the entry's text.
        layout.offset[field_syntax] = 0;
        layout.length[field_syntax] = uint16_t(mark.size());
    }
    auto field_text = [&](int f) {
        return f == field_syntax && !mark.empty() ? reinterpret_cast<const uint8_t*>(mark.data()) : value(f);
    };
    check_detail_lines(detail, detail_length, layout.offset[field_detail], keyword);

    // Kept from entry to entry and only grown, so that no record is
    // allocated or cleared afresh: its size is room, `length` what the
    // record holds. The detail text is packed in place after the record's
    // head.
    std::vector<uint8_t>& record = compiler.entry_record;
    // Room for three head words, two bytes for each reference, the three texts with a separator
    // and a possible blank each, and twice the detail length plus one. With everything empty that
    // is 6 + 6 + 1 = 13 bytes, of which the part before the detail text uses 12.
    size_t room = 6 + 2 * also.size() + layout.length[field_syntax] + layout.length[field_action] +
                  layout.length[field_return] + 6 + 2 * detail_length + 1;
    if (record.size() < room)
        record.resize(room);
    // Taken only after the resize, which may move the buffer.
    uint8_t* put = record.data();
    format_put_word(put + format_record_has_output_at, has_output);
    format_put_word(put + format_record_protect_at, protect);
    format_put_word(put + format_record_also_count_at, uint16_t(also.size()));
    put += 6;
    // Each reference is stored low byte first.
    for (uint16_t reference : also) {
        *put++ = uint8_t(reference);
        *put++ = uint8_t(reference >> 8);
    }
    for (int f : {field_syntax, field_action, field_return}) {
        uint8_t* start = put;
        // An empty field is written as one blank, so that each text has at least one byte before
        // its separator.
        if (layout.length[f] == 0) {
            *put++ = ' ';
        } else {
            std::memcpy(put, field_text(f), layout.length[f]);
            put += layout.length[f];
        }
        // 0xFF ends the text in the record; a no-break space becomes a blank.
        std::replace(start, put, format_separator, uint8_t(' '));
        *put++ = format_separator;
    }
    size_t before_detail = size_t(put - record.data());
    uint32_t line_breaks = 0;
    size_t length = before_detail + format_pack_detail(detail, detail_length, put, &line_breaks);
    // The entry's line reserve: room for a table of its detail lines.
    compiler.largest_reserve = std::max(compiler.largest_reserve, format_line_reserve(line_breaks));
    // The size is worked out again from the lengths alone and must equal the bytes laid out. The
    // index stores it and write_entries adds it to the position, so a difference would put every
    // later record at a wrong offset.
    size_t size = format_record_size(uint32_t(also.size()), layout.length[field_syntax], layout.length[field_action],
                                     layout.length[field_return], uint32_t(length - before_detail));
    if (length != size) {
        log_line("Error overwriting my buffer in print_rec\n");
        compiler.status = compiler_no_memory;
        return 0;
    }
    if (size > size_t(format_record_size_max)) {
        log_limit(("record size of keyword " + keyword).c_str(), size, format_record_size_max);
        return 0;
    }

    std::memset(slot, 0, index_slot_bytes);
    format_put_dword(slot + format_index_offset_at, position);
    format_put_word(slot + format_index_size_at, uint16_t(size));
    slot[format_index_category_at] = category;
    slot[format_index_type_at] = type;
    slot[format_index_flags_at] = flags;

    // The record is scrambled last, when nothing in it has to be read any more. Only length bytes
    // count, since the buffer may be larger from an earlier entry.
    unscramble(record.data(), length, compiler.key);
    if (!data_write(record.data(), length))
        return 0;
    return uint32_t(size);
}

// All entry records, in index order, right after the flag names.
bool write_entries(uint32_t position)
{
    // Expects the file position of data_handle to be right after the tables, and position to be
    // that same offset, because records are written one after another without seeking.
    uint32_t count = compiler.entry_count;
    std::string count_text = std::to_string(count);
    io_drop_windows();
    io_seek(compiler.work_handle, 0);
    // Layout records are read in batches; record n is at byte 56 n.
    constexpr size_t batch = 256;
    std::vector<uint8_t> layouts(batch * layout_record_bytes);
    size_t in_batch = 0, used = 0;
    for (uint32_t n = 0; n < count; n++) {
        // Both counters start at 0, so the first pass reads a batch at once. For 600 entries the
        // batches are 256, 256 and 88 records; getting less than was asked for ends the run.
        if (used == in_batch) {
            size_t want = std::min<size_t>(batch, count - n) * layout_record_bytes;
            size_t got = 0;
            if (!read_bytes(compiler.work_handle, layouts.data(), want, &got) || got < want) {
                compiler.status = compiler_read_back;
                return false;
            }
            in_batch = want / layout_record_bytes;
            used = 0;
        }
        layout_record layout;
        layout_unpack(layouts.data() + used * layout_record_bytes, &layout);
        used++;
        compiler_here(layout.from_primary, layout.source_offset);
        size_t length = 0;
        // Leaves the text in compiler.entry_text for print_rec. The length returned is what
        // print_rec checks the layout against.
        if (!read_entry_text(layout.from_primary, layout.source_offset, layout.source_length, &length)) {
            compiler.status = compiler_read_back;
            return false;
        }
        uint32_t size = print_rec(compiler.entry_text.data(), length, compiler.index_slots.data() + n * index_slot_bytes,
                                  layout, position);
        // The status is tested as well as the size, so that an error noted while a record was
        // being built stops the loop even when the record was written.
        if (size == 0 || compiler.status)
            return false;
        // Records lie end to end: after one of 120 bytes at offset 5000 the next begins at 5120.
        position += size;
        compiler.written_primary += layout.from_primary ? 1 : 0;
        compiler.largest_record = std::max(compiler.largest_record, size);
        if (escape_waiting()) {
            compiler.status = compiler_escape;
            return false;
        }
        progress_home();
        show_progress(("Writing: " + std::to_string(n + 1) + "/" + count_text).c_str());
    }
    compiler.here_offset = -1;
    compiler.written_count = count;
    return true;
}

}  // namespace

// Looks for the words at the start of each line and two bytes into it. The first letter must be a
// capital B exactly; the whole text is then compared through keyword_upper. An empty text gives
// false.
bool has_begin_output(const uint8_t* detail, size_t length)
{
    static const char begin_output[] = "Begin Output";
    constexpr size_t begin_output_length = sizeof begin_output - 1;
    auto matches = [&](size_t at) {
        // The length is tested first, so the offset two bytes on may lie beyond the text without
        // being read.
        if (at + begin_output_length > length || detail[at] != 'B')
            return false;
        for (size_t i = 0; i < begin_output_length; i++)
            if (keyword_upper(detail[at + i]) != keyword_upper(uint8_t(begin_output[i])))
                return false;
        return true;
    };
    size_t start = 0;
    while (start < length) {
        if (matches(start) || matches(start + 2))
            return true;
        const void* lf = std::memchr(detail + start, '\n', length - start);
        if (!lf)
            break;
        start = size_t(static_cast<const uint8_t*>(lf) - detail);
        // Steps over the LF just found and any that follow directly. Without this the next search
        // would find the same LF again and the loop would not end.
        while (start < length && detail[start] == '\n')
            start++;
    }
    return false;
}

// Writes the tables twice: first to take up their place, so that the entry records get their final
// offsets, then again once the records have filled the index and the maxima. Anything that changes
// the size of the tables between the two would overwrite records or leave a gap. On an early
// return the data file is left incomplete.
void write_data_file()
{
    uint32_t count = compiler.entry_count;
    // The slots must have their full number before the first build_tables, as the index takes its
    // space in the file from them.
    compiler.index_slots.assign(size_t(count) * index_slot_bytes, 0);

    format_header values;
    values.entry_count = uint16_t(count);
    values.keyword_text_size = uint16_t(list_text_size(compiler.keyword_list));
    values.menu_count = format_menu_count;
    // The sums are made in 64 bits, so that they cannot wrap before they are compared with the
    // word limit.
    uint64_t item_total = uint64_t(list_count(compiler.keyword_list)) + list_count(compiler.category_list) +
                          list_count(compiler.type_list) + list_count(compiler.info_list) +
                          list_count(compiler.help_list) + list_count(compiler.flag_list);
    uint64_t menu_text_size = uint64_t(list_text_size(compiler.help_list)) + list_text_size(compiler.info_list) +
                              list_text_size(compiler.category_list) + list_text_size(compiler.type_list);
    values.item_total = uint16_t(item_total);
    values.menu_text_size = uint16_t(menu_text_size);
    // A provisional value, cut to fit a word; the real one replaces it when all records are
    // written.
    values.entry_buffer_size = uint16_t(std::min<int64_t>(compiler.largest_length, word_limit));
    values.flag_count = uint16_t(list_count(compiler.flag_list));
    values.flag_text_size = uint16_t(list_text_size(compiler.flag_list));

    // The header keeps these in words; a larger value stops the run.
    struct limit_check {
        const char* what;
        uint64_t value;
    } checks[] = {
        {"keyword text size", list_text_size(compiler.keyword_list)},
        {"item total", item_total},
        {"menu text size", menu_text_size},
        {"flag text size", list_text_size(compiler.flag_list)},
    };
    // The header fields above were already cut to words, where 65,540 would have become 4. The
    // checks use the uncut values and return before anything is written.
    for (const limit_check& check : checks) {
        if (check.value > word_limit) {
            log_limit(check.what, check.value, word_limit);
            return;
        }
    }

    values.also_capacity = uint16_t(compiler.also_capacity);
    static const char default_name[] = "Default record";
    long default_entry =
        name_position(compiler.keyword_list, reinterpret_cast<const uint8_t*>(default_name), sizeof default_name - 1);
    // Without such an entry the first one in index order serves as the default.
    if (default_entry < 0) {
        log_warning("Warning: no default record, defaults now 0.\n");
        default_entry = 0;
    }
    values.default_entry = uint16_t(default_entry);
    // The digits are taken from places 0, 2 and 3 of the version text, so a text of the form
    // "1.23" gives 1, 2 and 3. Place 1 is not looked at.
    values.version_major = uint16_t(compiler.version[0] - '0');
    values.version_minor1 = uint16_t(compiler.version[2] - '0');
    values.version_minor2 = uint16_t(compiler.version[3] - '0');
    values.scramble_key = compiler.key;
    // A notice or comment longer than its header field is cut to fit, with its terminating zero.
    std::snprintf(values.notice, sizeof values.notice, "%s", compiler.notice.c_str());
    std::snprintf(values.comment, sizeof values.comment, "%s", compiler.comment.c_str());

    progress_blank();
    std::vector<uint8_t> tables = build_tables(values);
    if (!data_write(tables.data(), tables.size()))
        return;
    if (!write_entries(uint32_t(tables.size()))) {
        if (!compiler.status)
            compiler.status = compiler_write_entries;
        return;
    }

    // The largest record and the largest line reserve may come from different entries; their sum
    // is therefore enough for any single one.
    uint64_t entry_buffer_size = uint64_t(compiler.largest_record) + compiler.largest_reserve;
    if (entry_buffer_size > word_limit) {
        log_limit("entry buffer size", entry_buffer_size, word_limit);
        return;
    }
    // Has to be tested here, since the capacity grows while the records are written and the value
    // put in the first header was not final.
    if (compiler.also_capacity > word_limit) {
        log_limit("also capacity", compiler.also_capacity, word_limit);
        return;
    }
    values.entry_buffer_size = uint16_t(entry_buffer_size);
    values.also_capacity = uint16_t(compiler.also_capacity);
    tables = build_tables(values);
    // Goes back over the first copy of the tables; the records after it stay where they are, as
    // both copies have the same length.
    io_seek(compiler.data_handle, 0);
    if (!data_write(tables.data(), tables.size()))
        return;
    if (!io_flush(compiler.data_handle)) {
        if (!compiler.status)
            compiler.status = compiler_write_entries;
        return;
    }

    // Needs the final header values, so it comes last. By now the file is written and flushed, and
    // exceeding the ceiling brings a warning but no error status here.
    uint32_t requirement = format_requirement_wide(&values);
    if (requirement > format_table_ceiling)
        log_warning("Warning: the reader needs " + std::to_string(requirement) +
                    " bytes for the tables of this file, more than its " + std::to_string(format_table_ceiling) +
                    "; the reader cannot load it.\n");
}

/*
 * Builds data files in memory from a fixture_file, and supplies the directories, names and
 * configuration bytes that tests need around them. build_data_file writes the header, menu texts,
 * keywords, index, flag names and records in that order. header_of measures with the same
 * list_block and record_of that produce the bytes, so sizes and contents agree. Header, menu
 * counts and index stay plain, while texts and records are XORed with the file's key.
 */
#include "tests/support/data_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Low byte first: 0x1234 is stored as 34 12.
void put_word(std::string* out, uint16_t value)
{
    out->push_back(char(value & 0xFF));
    out->push_back(char(value >> 8));
}

// Each string is followed by a separator, the last one too, so an empty string still takes one
// byte and an empty list none. {"A", ""} gives three bytes.
std::string list_block(const std::vector<std::string>& strings)
{
    std::string out;
    for (const std::string& s : strings) {
        out += s;
        out.push_back(char(format_separator));
    }
    return out;
}

// XOR with one byte keeps the length and undoes itself, so sizes measured on plain text hold for
// the scrambled text. The text is taken by value and the caller's copy stays plain.
std::string scrambled(std::string text, uint8_t key)
{
    for (char& c : text)
        c = char(uint8_t(c) ^ key);
    return text;
}

std::string record_of(const fixture_entry& e)
{
    std::string record;
    put_word(&record, e.has_output);
    put_word(&record, e.protect);
    put_word(&record, uint16_t(e.also.size()));
    for (uint16_t a : e.also)
        put_word(&record, a);
    record += list_block({e.syntax, e.action, e.result});
    // stored_detail goes in as it is, with no ending zero added, and takes precedence over detail
    // and without_detail. That lets a test supply detail bytes of its own making.
    if (e.stored_detail) {
        record += *e.stored_detail;
    } else if (!e.without_detail) {
        // An empty detail still gets one zero byte; only without_detail ends the record right
        // after the three strings.
        if (e.detail.empty())
            record.push_back(0);
        for (const std::string& line : e.detail) {
            record += line;
            record.push_back(0);
        }
    }
    return record;
}

format_header header_of(const fixture_file& file)
{
    format_header h;
    std::vector<std::string> keywords;
    for (const fixture_entry& e : file.entries)
        keywords.push_back(e.keyword);
    h.entry_count = uint16_t(file.entries.size());
    h.keyword_text_size = uint16_t(list_block(keywords).size());
    h.menu_count = format_menu_count;
    h.item_total = uint16_t(keywords.size() + file.categories.size() + file.types.size() + file.info.size() +
                            file.help.size() + file.flag_names.size());
    h.menu_text_size =
        uint16_t(list_block(file.help).size() + list_block(file.info).size() + list_block(file.categories).size() +
                 list_block(file.types).size());
    size_t largest = 0, lines = 0;
    size_t also = 0;
    for (const fixture_entry& e : file.entries) {
        largest = std::max(largest, record_of(e).size());
        // Ready-made detail has no list of lines, so its zero bytes are counted instead.
        size_t entry_lines = e.stored_detail ? size_t(std::count(e.stored_detail->begin(), e.stored_detail->end(), '\0'))
                                             : e.detail.size();
        lines = std::max(lines, entry_lines);
        // One more than the entry's own list: three also words ask for a capacity of four.
        // format_also_capacity_min is the lower limit.
        also = std::max(also, e.also.size() + 1);
    }
    // The largest record and the largest line count may come from different entries. With 100
    // bytes, 5 lines and no extra_buffer this gives 100 + 10 + 60 = 170.
    h.entry_buffer_size = uint16_t(largest + 2 * lines + 60 + file.extra_buffer);
    h.flag_count = uint16_t(file.flag_names.size());
    h.flag_text_size = uint16_t(list_block(file.flag_names).size());
    h.also_capacity = uint16_t(std::max<size_t>(format_also_capacity_min, also));
    h.default_entry = file.default_entry;
    h.version_major = 1;
    h.version_minor1 = 0;
    h.version_minor2 = 3;
    h.scramble_key = file.key;
    // snprintf cuts a notice that is too long for the field and always ends it with a zero.
    std::snprintf(h.notice, sizeof h.notice, "%s", file.notice.c_str());
    std::snprintf(h.comment, sizeof h.comment, "%s", file.comment.c_str());
    return h;
}

}  // namespace

std::string build_data_file(const fixture_file& file, size_t* index_at, size_t* records_at)
{
    format_header h = header_of(file);
    uint8_t header[format_header_bytes];
    format_build_header(&h, header);
    std::string out(reinterpret_cast<char*>(header), format_header_bytes);
    // The four counts come in the same order as the four lists in the text block after them: help,
    // info, categories, types.
    put_word(&out, uint16_t(file.help.size()));
    put_word(&out, uint16_t(file.info.size()));
    put_word(&out, uint16_t(file.categories.size()));
    put_word(&out, uint16_t(file.types.size()));
    out += scrambled(list_block(file.help) + list_block(file.info) + list_block(file.categories) +
                         list_block(file.types),
                     file.key);
    std::vector<std::string> keywords;
    for (const fixture_entry& e : file.entries)
        keywords.push_back(e.keyword);
    out += scrambled(list_block(keywords), file.key);
    // Both positions are optional; a null pointer skips them.
    if (index_at)
        *index_at = out.size();
    std::vector<std::string> records;
    for (const fixture_entry& e : file.entries)
        records.push_back(scrambled(record_of(e), file.key));
    // The index holds absolute file offsets, so the start of the records is worked out before the
    // index is written. Whatever is appended between here and the records must be counted: 500
    // bytes so far, two index records of 11 and 20 bytes of flag names put the first record at
    // 542.
    size_t offset = out.size() + file.entries.size() * format_index_record_bytes +
                    (file.flag_names.empty() ? 0 : list_block(file.flag_names).size());
    if (records_at)
        *records_at = offset;
    for (size_t i = 0; i < file.entries.size(); i++) {
        put_word(&out, 0);
        // The offset is split into two words, low one first: 0x12345 becomes 0x2345 and 0x0001.
        put_word(&out, uint16_t(offset & 0xFFFF));
        put_word(&out, uint16_t(offset >> 16));
        put_word(&out, uint16_t(records[i].size()));
        out.push_back(char(file.entries[i].category));
        out.push_back(char(file.entries[i].type));
        out.push_back(char(file.entries[i].flags));
        // Records are written in entry order with nothing between them, so each starts where the
        // one before it ends.
        offset += records[i].size();
    }
    if (!file.flag_names.empty())
        out += scrambled(list_block(file.flag_names), file.key);
    for (const std::string& r : records)
        out += r;
    return out;
}

std::vector<uint8_t> fixture_bytes(const fixture_file& file)
{
    std::string bytes = build_data_file(file);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void fixture_write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void fixture_write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    fixture_write(path, std::string(bytes.begin(), bytes.end()));
}

uint16_t fixture_requirement(const fixture_file& file)
{
    format_header h = header_of(file);
    return format_requirement(&h);
}

void fix_header_sums(std::string* bytes)
{
    // Bytes too short to hold a header are left as they are.
    if (bytes->size() < format_header_bytes)
        return;
    uint8_t* header = reinterpret_cast<uint8_t*>(&(*bytes)[0]);
    format_put_word(header + format_header_sum_at, header_sum_of(header));
    size_t length = 0;
    // The notice ends at the first carriage return, or at format_header_text_max if there is none,
    // and at most format_notice_max characters are summed.
    while (length < format_header_text_max && header[length] != '\r')
        length++;
    length = std::min(length, format_notice_max);
    format_put_word(header + format_notice_sum_at, text_sum(header, length));
}

std::string stored_line(const std::string& plain)
{
    std::string out;
    for (size_t i = 0; i < plain.size();) {
        size_t run = 0;
        // The run length is stored in one byte, so a run stops at 255. 300 blanks become FF FF for
        // 255 and then FF 2D for the other 45.
        while (i + run < plain.size() && plain[i + run] == ' ' && run < 255)
            run++;
        // The packed form takes two bytes, so it saves space from three blanks on; one or two stay
        // plain.
        if (run >= 3) {
            out.push_back(char(0xFF));
            out.push_back(char(run));
            i += run;
        } else if (run > 0) {
            out.append(run, ' ');
            i += run;
        } else {
            out.push_back(plain[i++]);
        }
    }
    return out;
}

// ---- temporary directories --------------------------------------------------

static std::string dos_form_of(const std::string& host)
{
    // /tmp/a.txt becomes C:\TMP\A.TXT.
    std::string out = "C:";
    for (char c : host)
        out.push_back(c == '/' ? '\\' : char(keyword_upper(uint8_t(c))));
    return out;
}

fixture_directory::fixture_directory()
{
    char pattern[] = "/tmp/kvcore.XXXXXX";
    char* made = mkdtemp(pattern);
    host = made ? made : "/tmp";
    dos = dos_form_of(host);
}

fixture_directory::~fixture_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(host, ignored);
}

std::string fixture_directory::host_name(const std::string& relative) const
{
    std::string out = host + "/" + relative;
    // The relative name may be written with either slash, so tests can pass DOS-style paths.
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string fixture_directory::dos_name(const std::string& relative) const
{
    return dos_form_of(host_name(relative));
}

std::string fixture_directory::write(const std::string& relative, const std::string& bytes) const
{
    std::string path = host_name(relative);
    // Missing parent directories are made first, so a name such as sub\book.kvh can be written
    // directly.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return dos_name(relative);
}

std::string fixture_directory::make_directory(const std::string& relative) const
{
    std::filesystem::create_directories(host_name(relative));
    return dos_name(relative);
}

bool support_temporary_of(const std::string& name, const std::string& file)
{
    const std::string head = "." + file + ".", tail = ".tmp";
    constexpr size_t digits = 12;
    // The length is checked first, which keeps the compare positions and the digit range below
    // inside the name. For file "a.kvh" it must be 7 + 12 + 4 = 23.
    if (name.size() != head.size() + digits + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(head.size() + digits, tail.size(), tail) != 0)
        return false;
    return std::all_of(name.begin() + long(head.size()), name.begin() + long(head.size() + digits),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string support_crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Each newline gets a carriage return even if one is already there, so the input should
        // have bare newlines.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const uint16_t support_config_defaults[9] = {360, 0, 1, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 1};

std::string support_config_bytes(uint16_t length, uint16_t sum, const uint16_t options[9], const std::string& path)
{
    std::string bytes;
    auto word = [&](uint16_t w) {
        bytes += char(w & 0xFF);
        bytes += char(w >> 8);
    };
    // Length and sum are written as given, not computed, so a test can store values that do not
    // match. The path follows after 22 bytes, without a terminator of its own.
    word(length);
    word(sum);
    for (int i = 0; i < 9; i++)
        word(options[i]);
    return bytes + path;
}

uint16_t support_config_sum(const uint16_t options[9], int words)
{
    uint16_t sum = 0;
    // Only the first `words` options count, and the sum wraps at 16 bits.
    for (int i = 0; i < words; i++)
        sum = uint16_t(sum + options[i]);
    return sum;
}

std::string support_config_naming(const std::string& data_file, uint16_t text_colour)
{
    uint16_t options[9];
    std::copy(support_config_defaults, support_config_defaults + 9, options);
    // The colour goes in before the sum is taken below, so that the sum is worked out from the
    // changed options.
    options[4] = text_colour;
    std::string path = data_file;
    // Pads the path with zero bytes to 65, or cuts a longer one, so the result is always 22 + 65 =
    // 87 bytes.
    path.resize(65, '\0');
    return support_config_bytes(11, support_config_sum(options), options, path);
}

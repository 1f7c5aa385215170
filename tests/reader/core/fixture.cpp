#include "tests/reader/core/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace {

void put_word(std::string* out, uint16_t value)
{
    out->push_back(char(value & 0xFF));
    out->push_back(char(value >> 8));
}

std::string list_block(const std::vector<std::string>& strings)
{
    std::string out;
    for (const std::string& s : strings) {
        out += s;
        out.push_back(char(format_separator));
    }
    return out;
}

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
    if (!e.without_detail) {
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
        lines = std::max(lines, e.detail.size());
        also = std::max(also, e.also.size() + 1);
    }
    h.entry_buffer_size = uint16_t(largest + 2 * lines + 60 + file.extra_buffer);
    h.flag_count = uint16_t(file.flag_names.size());
    h.flag_text_size = uint16_t(list_block(file.flag_names).size());
    h.also_capacity = uint16_t(std::max<size_t>(format_also_capacity_min, also));
    h.default_entry = file.default_entry;
    h.version_major = 1;
    h.version_minor1 = 0;
    h.version_minor2 = 3;
    h.scramble_key = file.key;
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
    if (index_at)
        *index_at = out.size();
    std::vector<std::string> records;
    for (const fixture_entry& e : file.entries)
        records.push_back(scrambled(record_of(e), file.key));
    size_t offset = out.size() + file.entries.size() * format_index_record_bytes +
                    (file.flag_names.empty() ? 0 : list_block(file.flag_names).size());
    if (records_at)
        *records_at = offset;
    for (size_t i = 0; i < file.entries.size(); i++) {
        put_word(&out, 0);
        put_word(&out, uint16_t(offset & 0xFFFF));
        put_word(&out, uint16_t(offset >> 16));
        put_word(&out, uint16_t(records[i].size()));
        out.push_back(char(file.entries[i].category));
        out.push_back(char(file.entries[i].type));
        out.push_back(char(file.entries[i].flags));
        offset += records[i].size();
    }
    if (!file.flag_names.empty())
        out += scrambled(list_block(file.flag_names), file.key);
    for (const std::string& r : records)
        out += r;
    return out;
}

uint16_t fixture_requirement(const fixture_file& file)
{
    format_header h = header_of(file);
    return format_requirement(&h);
}

void fix_header_sums(std::string* bytes)
{
    if (bytes->size() < format_header_bytes)
        return;
    uint8_t* header = reinterpret_cast<uint8_t*>(&(*bytes)[0]);
    format_put_word(header + format_header_sum_at, header_sum_of(header));
    size_t length = 0;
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
        while (i + run < plain.size() && plain[i + run] == ' ' && run < 255)
            run++;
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

// ---- the machine -------------------------------------------------------------

core_screen_log screen_log;

namespace {

// Nothing happens by itself; a program that waits for a key gets Enter, so
// that no wait lasts for ever.
bool next_event(void*, int timeout_ms, host_event* event)
{
    if (timeout_ms == 0)
        return false;
    *event = host_event();
    event->kind = host_event_key;
    event->scan = 0x1C;
    event->character = 0x0D;
    return true;
}
uint64_t no_time(void*) { return 0; }

int16_t log_message_box(const char* line1, const char* line2, const char* line3, int flags, bool, int row,
                        int column)
{
    shown_message m;
    m.line1 = line1 ? line1 : "";
    m.line2 = line1 && line2 ? line2 : "";
    m.line3 = line1 && line2 && line3 ? line3 : "";
    m.flags = flags;
    m.row = row;
    m.column = column;
    screen_log.boxes.push_back(m);
    return -1;
}

void log_tone() { screen_log.tones++; }

void log_put_text(int row, int column, const char* text, uint8_t attribute)
{
    char where[32];
    std::snprintf(where, sizeof where, "%d,%d,%02X:", row, column, attribute);
    screen_log.texts.push_back(std::string(where) + text);
}

void log_restore(int slot) { screen_log.restored.push_back(slot); }

}  // namespace

void fixture_boot(const char* path)
{
    static host_ops host;
    host.next_event = next_event;
    host.clock_ms = no_time;
    std::vector<std::string> variables;
    if (path)
        variables.push_back(std::string("PATH=") + path);
    std::vector<char*> environment;
    for (std::string& v : variables)
        environment.push_back(&v[0]);
    environment.push_back(nullptr);
    host_calls_reset();
    pc_boot(&host, environment.data(), "/usr/local/bin/kvread");
    // The reader's data segment: 64 KiB of its program block, after its PSP
    // and code.
    segment_reset(dos_program_data_segment());
    menu_bar_reset();
    reader_reset();
    core_link link;
    link.message_box = log_message_box;
    link.error_tone = log_tone;
    link.put_text = log_put_text;
    link.restore_screen = log_restore;
    core_reset(&link);
    screen_log = core_screen_log();
}

fixture_file sample_file()
{
    fixture_file f;
    f.help = {"Keys", "Using KVREAD", "OPEN"};
    f.info = {"OPEN", "PRINT"};
    f.categories = {"Statements", "kvread", "KVREAD", "Functions"};
    f.types = {"Command", "Function"};
    f.flag_names = {"ANSI", "ISO"};
    auto add = [&](const char* keyword, uint8_t category, uint8_t type) -> fixture_entry& {
        f.entries.push_back(fixture_entry());
        fixture_entry& e = f.entries.back();
        e.keyword = keyword;
        e.category = category;
        e.type = type;
        return e;
    };
    fixture_entry& close = add("CLOSE", 0, 0);
    close.syntax = "CLOSE #n";
    close.action = "Closes a file";
    close.detail = {"Closes the file opened as #n."};
    add("Keys", 2, 0xFF).detail = {"The keys of the reader."};
    fixture_entry& open = add("OPEN", 0, 0);
    open.syntax = "OPEN name FOR mode AS #n";
    open.detail = {"Opens a file."};
    add("OPEN", 2, 0xFF).detail = {"How the reader opens its data file."};
    fixture_entry& print = add("PRINT", 0, 0);
    print.syntax = "PRINT expression";
    print.action = "Writes a value";
    print.result = "nothing";
    print.flags = 0x01;
    print.has_output = 1;
    print.also = {5, 6};
    print.detail = {"Writes the \\Hvalue\\E of an expression.", stored_line("Example:    PRINT 1 + 2"),
                    "Begin Output", "3", "End Output"};
    fixture_entry& printer = add("PRINTER", 3, 1);
    printer.syntax = "PRINTER()";
    printer.detail = {"The printer's name."};
    fixture_entry& priv = add("PRIVATE", 0xFF, 7);
    priv.without_detail = true;
    add("Using KVREAD", 2, 0xFF).detail = {"Press Alt-F1 to pop up."};
    return f;
}

bool fixture_load(const std::string& dos_name)
{
    std::snprintf(reader.data_path, sizeof reader.data_path, "%s", dos_name.c_str());
    if (!load_data_file(dos_name.c_str()))
        return false;
    return check_data_file() == check_unchanged;
}

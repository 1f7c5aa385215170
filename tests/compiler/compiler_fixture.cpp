/*
 * Builds compiler inputs in a scratch directory, runs KVM on them and turns the data file it
 * leaves into lists a test can compare. A run goes from compile, which writes the sources, to
 * run_kvm, which boots the PC with recording callbacks, calls KVM and gathers status, log, data,
 * screen output and file names. The callbacks and run_kvm share one global recorder, reset at the
 * start of a run. decode_data_file is independent of the fixture: it walks the bytes from header
 * to last record with one running offset and notes faults in a list, so one decode can report
 * several.
 */
#include "tests/compiler/compiler_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "maker/compiler/compiler.h"
#include "platform/platform.h"

// The closing tag is appended directly, so a body that is not empty must end in a newline, or the
// tag would land on the body's last line.
std::string entry(const std::string& keyword, const std::string& body)
{
    return "\\keyword " + keyword + "\n" + body + "\\end\n";
}

// ---- decoding ---------------------------------------------------------------

namespace {

// Unscrambles its own copy of the region and cuts it at the separators, which are left out of the
// strings. Faults are added to the list and the strings found are returned all the same, so the
// caller has to check the count before it indexes by it.
std::vector<std::string> split_block(std::string block, uint8_t key, size_t expected, const char* region,
                                     std::vector<std::string>* problems)
{
    std::vector<std::string> out;
    unscramble(reinterpret_cast<uint8_t*>(&block[0]), block.size(), key);
    // Text after the last separator is not put into the result, so without this check a cut-off
    // string would show up just as a wrong count.
    if (!block.empty() && uint8_t(block.back()) != format_separator)
        problems->push_back(std::string(region) + ": last string has no separator");
    size_t start = 0;
    for (size_t at = 0; at < block.size(); at++) {
        if (uint8_t(block[at]) != format_separator)
            continue;
        if (at == start)
            problems->push_back(std::string(region) + ": empty string");
        // When no zero byte follows, find gives npos, which is not below the offset, so the test
        // is false. A zero inside a string matters because the order checks compare through
        // c_str() and would stop at it.
        if (block.find('\0', start) < at)
            problems->push_back(std::string(region) + ": a zero byte in a string");
        out.push_back(block.substr(start, at - start));
        start = at + 1;
    }
    if (out.size() != expected)
        problems->push_back(std::string(region) + ": " + std::to_string(out.size()) + " strings, header says " +
                            std::to_string(expected));
    return out;
}

}  // namespace

// Matches the exact spelling and gives the first of several equal keywords, or null. The pointer
// leads into the entries vector and lasts as long as that is left alone.
const decoded_entry* decoded_file::find(const std::string& keyword) const
{
    for (const decoded_entry& e : entries)
        if (e.keyword == keyword)
            return &e;
    return nullptr;
}

// Gives an empty string both for 0xFF, which means no category, and for a number past the list;
// the problems list tells the two apart.
std::string decoded_file::category_of(const decoded_entry& e) const
{
    return e.category < categories.size() ? categories[e.category] : std::string();
}

std::string decoded_file::type_of(const decoded_entry& e) const
{
    return e.type < types.size() ? types[e.type] : std::string();
}

// A number without a keyword becomes "?", so the result keeps the length and order of the stored
// list.
std::vector<std::string> decoded_file::also_of(const decoded_entry& e) const
{
    std::vector<std::string> out;
    for (uint16_t n : e.also)
        out.push_back(n < keywords.size() ? keywords[n] : "?");
    return out;
}

// Bit 0 stands for the first flag name. Flags of 0x05 give names 0 and 2, and a set bit beyond the
// names gives "?".
std::vector<std::string> decoded_file::flags_of(const decoded_entry& e) const
{
    std::vector<std::string> out;
    for (size_t bit = 0; bit < 8; bit++)
        if (e.flags & (1u << bit))
            out.push_back(bit < flags.size() ? flags[bit] : "?");
    return out;
}

// Goes on after a wrong value and returns early just when the header or a region is cut short.
// What was decoded up to then is returned with the problems, so a test should look at the problems
// before it relies on the lists.
decoded_file decode_data_file(const std::string& bytes)
{
    decoded_file f;
    std::vector<std::string>& problems = f.problems;
    if (bytes.size() < format_header_bytes) {
        problems.push_back("shorter than a header");
        return f;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!format_header_valid(b))
        problems.push_back("header: header_sum or notice_sum does not match");
    format_parse_header(b, &f.header);
    const format_header& h = f.header;
    uint8_t key = h.scramble_key;

    // Header text: notice CR LF comment CR LF 0x1A, then zeros.
    std::string text(reinterpret_cast<const char*>(b), format_header_text_max);
    std::string expected_text = std::string(h.notice) + "\r\n" + h.comment + "\r\n\x1A";
    if (text.compare(0, expected_text.size(), expected_text) != 0)
        problems.push_back("header: text is not notice CR LF comment CR LF 1A");
    for (size_t at = expected_text.size(); at < format_header_text_max; at++)
        if (b[at] != 0) {
            problems.push_back("header: text area not zero after 1A");
            break;
        }
    if (h.menu_count != format_menu_count)
        problems.push_back("header: menu_count is not 4");
    if (h.tables_offset != format_tables_offset)
        problems.push_back("header: tables_offset is not 256");
    if (format_get_word(b + format_reserved_at) != 0)
        problems.push_back("header: reserved word not 0");
    // The byte after widening a signed key to a word: a key of 0x7F needs 0x00 here, a key of 0x80
    // needs 0xFF.
    if (b[format_key_sign_at] != (key >= 0x80 ? 0xFF : 0x00))
        problems.push_back("header: key sign byte");
    for (size_t at = 0xBC; at < format_header_bytes; at++)
        if (b[at] != 0) {
            problems.push_back("header: tail not zero");
            break;
        }
    if (h.version_major > 9 || h.version_minor1 > 9 || h.version_minor2 > 9)
        problems.push_back("header: version digit above 9");
    if (h.flag_count > format_flag_max)
        problems.push_back("header: flag_count above 8");
    if (h.also_capacity < format_also_capacity_min)
        problems.push_back("header: also_capacity below 50");
    // Without entries the default must be 0; otherwise it must be a valid index, so 3 entries
    // allow 0 to 2.
    if (h.entry_count ? h.default_entry >= h.entry_count : h.default_entry != 0)
        problems.push_back("header: default_entry out of range");

    size_t at = format_header_bytes;
    // Copies the next region and moves the offset past it. On a short file the offset stays and
    // the caller returns, since the place of later regions depends on this one.
    auto take = [&](size_t count, const char* region, std::string* out) {
        if (at + count > bytes.size()) {
            problems.push_back(std::string(region) + ": runs past the end of the file");
            return false;
        }
        *out = bytes.substr(at, count);
        at += count;
        return true;
    };
    std::string words, menus, keyword_block, index, flag_block;
    // These four words, and the index further on, are read as they stand; the text regions and the
    // records are unscrambled first.
    if (!take(8, "menu count words", &words))
        return f;
    uint16_t counts[4];
    for (int i = 0; i < 4; i++)
        counts[i] = format_get_word(reinterpret_cast<const uint8_t*>(words.data()) + 2 * i);
    // The calls must stay in file order, as they share the offset, and || stops at the first
    // region that is missing.
    if (!take(h.menu_text_size, "menu text", &menus) || !take(h.keyword_text_size, "keyword text", &keyword_block) ||
        !take(size_t(h.entry_count) * format_index_record_bytes, "index", &index) ||
        !take(h.flag_text_size, "flag text", &flag_block))
        return f;
    std::vector<std::string> menu_items =
        split_block(menus, key, size_t(counts[0]) + counts[1] + counts[2] + counts[3], "menu text", &problems);
    // The lists are dealt out just when the total fits, because next + n would otherwise run past
    // the end. Counts of 1, 1, 2 and 1 give item 0 to help, 1 to info, 2 and 3 to categories and 4
    // to types.
    if (menu_items.size() == size_t(counts[0]) + counts[1] + counts[2] + counts[3]) {
        auto next = menu_items.begin();
        for (auto* list : {&f.help, &f.info, &f.categories, &f.types}) {
            size_t n = counts[list == &f.help ? 0 : list == &f.info ? 1 : list == &f.categories ? 2 : 3];
            list->assign(next, next + long(n));
            next += long(n);
        }
    }
    // A category or type is numbered in a byte, 0xFF meaning none.
    if (counts[2] > format_no_number || counts[3] > format_no_number)
        problems.push_back("menu count words: more categories or types than a byte numbers");
    f.keywords = split_block(keyword_block, key, h.entry_count, "keyword text", &problems);
    f.flags = split_block(flag_block, key, h.flag_count, "flag text", &problems);
    if (h.flag_count == 0 && h.flag_text_size != 0)
        problems.push_back("flag text: size without names");
    size_t items = f.keywords.size() + f.categories.size() + f.types.size() + f.info.size() + f.help.size() +
                   f.flags.size();
    if (items != h.item_total)
        problems.push_back("header: item_total " + std::to_string(h.item_total) + ", lists hold " +
                           std::to_string(items));
    // Equal neighbours pass here, so a keyword may be repeated. The categories, types and flags
    // below must rise strictly.
    for (size_t k = 1; k < f.keywords.size(); k++)
        if (keyword_compare(f.keywords[k - 1].c_str(), f.keywords[k].c_str()) > 0)
            problems.push_back("keyword text: " + f.keywords[k] + " out of keyword order");
    for (auto* list : {&f.categories, &f.types, &f.flags})
        for (size_t k = 1; k < list->size(); k++)
            if (keyword_compare((*list)[k - 1].c_str(), (*list)[k].c_str()) >= 0)
                problems.push_back("menu text: " + (*list)[k] + " out of order or repeated");

    // The offset now stands behind the flag text, where the first record has to begin. Adding each
    // record's size then shows gaps and overlaps.
    size_t expected_offset = at;
    for (size_t n = 0; n < h.entry_count; n++) {
        const uint8_t* slot = reinterpret_cast<const uint8_t*>(index.data()) + n * format_index_record_bytes;
        decoded_entry e;
        std::string where = "entry " + std::to_string(n);
        e.keyword = n < f.keywords.size() ? f.keywords[n] : std::string();
        e.offset = format_get_dword(slot + format_index_offset_at);
        e.size = format_get_word(slot + format_index_size_at);
        e.category = slot[format_index_category_at];
        e.type = slot[format_index_type_at];
        e.flags = slot[format_index_flags_at];
        if (format_get_word(slot) != 0)
            problems.push_back(where + ": index word 0 not zero");
        if (e.offset != expected_offset)
            problems.push_back(where + ": record not right after the one before");
        // Has to come before the record is cut out of the file. The sum is made in size_t, so a
        // large 32-bit offset does not wrap. After a bad size the place of later records cannot be
        // checked, hence the break.
        if (e.size < 1 || e.size > format_record_size_max || size_t(e.offset) + e.size > bytes.size()) {
            problems.push_back(where + ": record size or place");
            f.entries.push_back(e);
            break;
        }
        if (e.category != format_no_number && e.category >= f.categories.size())
            problems.push_back(where + ": category number");
        if (e.type != format_no_number && e.type >= f.types.size())
            problems.push_back(where + ": type number");
        // With 3 flag names, 0x08 >> 3 leaves 1 and is reported. With 8 names each bit has one, so
        // there is nothing to test.
        if (h.flag_count < 8 && (e.flags >> h.flag_count) != 0)
            problems.push_back(where + ": flag bit without a name");
        std::string record = bytes.substr(e.offset, e.size);
        // A record is unscrambled by itself from its first byte, not as a part of one long stream.
        unscramble(reinterpret_cast<uint8_t*>(&record[0]), record.size(), key);
        const uint8_t* r = reinterpret_cast<const uint8_t*>(record.data());
        if (record.size() < 6) {
            problems.push_back(where + ": record shorter than 6 bytes");
            f.entries.push_back(e);
            continue;
        }
        e.has_output = format_get_word(r + format_record_has_output_at);
        e.protect = format_get_word(r + format_record_protect_at);
        uint16_t also_count = format_get_word(r + format_record_also_count_at);
        if (e.has_output > 1 && e.has_output != format_mark_output)
            problems.push_back(where + ": has_output not 0, 1 or a mark's 2");
        // The capacity must exceed the count by at least one: 49 links pass with a capacity of 50,
        // and 50 links do not.
        if (size_t(also_count) + 1 > h.also_capacity)
            problems.push_back(where + ": see-also count passes also_capacity");
        size_t p = format_record_also_at;
        // Checked before the loop reads the words, since the count comes from the record itself
        // and could lead past its end.
        if (p + 2 * size_t(also_count) > record.size()) {
            problems.push_back(where + ": see-also list past the record");
            f.entries.push_back(e);
            continue;
        }
        for (uint16_t i = 0; i < also_count; i++, p += 2) {
            e.also.push_back(format_get_word(r + p));
            if (e.also.back() >= h.entry_count)
                problems.push_back(where + ": see-also index out of range");
        }
        // The order of these pointers is the order of the texts in the record. Each text needs at
        // least one byte before its separator.
        std::string* texts[3] = {&e.syntax, &e.action, &e.return_text};
        for (std::string* t : texts) {
            size_t end = record.find(char(format_separator), p);
            if (end == std::string::npos) {
                problems.push_back(where + ": single-line text without separator");
                // Moves to the end so that the loop below does not take the rest of a broken
                // record for detail lines.
                p = record.size();
                break;
            }
            *t = record.substr(p, end - p);
            if (t->empty())
                problems.push_back(where + ": empty single-line text");
            p = end + 1;
        }
        size_t lines = 0;
        while (p < record.size()) {
            // A 0xFF inside a line is a blank run: its count byte may be 0.
            size_t end = p;
            // The bytes 'a', FF, 00, 'b', 00 form one line of four bytes, as the first 00 is a
            // count. An FF as the last byte of the record carries the position one past the end,
            // which the >= below catches.
            while (end < record.size() && record[end] != 0)
                end += uint8_t(record[end]) == 0xFF ? 2 : 1;
            if (end >= record.size()) {
                problems.push_back(where + ": detail line without its 0x00");
                break;
            }
            e.detail.push_back(record.substr(p, end - p));
            lines++;
            p = end + 1;
        }
        // The buffer needs two more bytes for each detail line and eight besides: a record of 100
        // bytes with 3 lines asks for 114.
        if (size_t(e.size) + 2 * lines + 8 > h.entry_buffer_size)
            problems.push_back(where + ": entry_buffer_size too small for it");
        expected_offset += e.size;
        f.entries.push_back(e);
    }
    if (expected_offset != bytes.size())
        problems.push_back("file: " + std::to_string(bytes.size() - expected_offset) + " bytes after the last record");
    return f;
}

// ---- the fixture ----------------------------------------------------------------

namespace {

struct recording_host {
    std::string output;
    std::string escape_at;
    uint16_t key_before_escape = 0;
    bool escaped = false;
};

// Global because the callbacks are booted with a null context. A second run overwrites what the
// first one recorded.
recording_host recorder;

// Keeps what goes to handle 1 and drops the rest. The search covers the whole output, so a trigger
// text split over several writes is still found, and the escaped mark makes it fire once.
void record_console(void*, int handle, const uint8_t* bytes, size_t length)
{
    if (handle != 1)
        return;
    recorder.output.append(reinterpret_cast<const char*>(bytes), length);
    if (!recorder.escape_at.empty() && !recorder.escaped && recorder.output.find(recorder.escape_at) != std::string::npos) {
        recorder.escaped = true;
        if (recorder.key_before_escape)
            bios_keyboard_store(recorder.key_before_escape, 0);
        // The high byte is the scan code of Esc, the low byte its character. It is stored second
        // so that the other key is read first.
        bios_keyboard_store(0x011B, 0);
    }
}

// Cursor moves show in the output as "@row,column;".
void record_cursor(void*, int row, int column, uint8_t, uint8_t)
{
    recorder.output += "@" + std::to_string(row) + "," + std::to_string(column) + ";";
}

}  // namespace

// mkdtemp fills in the X characters in place, so the pattern must be a writable array. A failure
// here keeps the test body from running.
void CompilerTest::SetUp()
{
    char pattern[] = "/tmp/kelvo-compiler-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
}

// Runs after a failed ASSERT too, so hooks that a test had no chance to undo do not reach the next
// one. The permissions come back first because removal needs write access to the directory.
void CompilerTest::TearDown()
{
    host_calls_reset();
    std::error_code ignored;
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(directory, ignored);
}

void CompilerTest::write_file(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing file reads as "", the same as an empty one; exists tells them apart.
std::string CompilerTest::read_file(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool CompilerTest::exists(const std::string& name) const
{
    struct stat info;
    return lstat(path(name).c_str(), &info) == 0;
}

void CompilerTest::write_required(const std::string& plain, const std::string& name) const
{
    std::string bytes = support_crlf(plain);
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
    write_file(name, bytes);
}

// Sorted because the directory gives its names in no fixed order. Subdirectories are named but not
// entered.
std::vector<std::string> CompilerTest::list_directory() const
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(directory))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

kvm_result CompilerTest::run_kvm(const kvm_setup& setup)
{
    recorder = recording_host();
    recorder.escape_at = setup.escape_at;
    recorder.key_before_escape = setup.key_before_escape;
    host_ops ops;
    ops.console_write = record_console;
    ops.place_cursor = record_cursor;
    pc_boot(&ops, nullptr, "/opt/kelvo/kvbuild");
    // Drops what the boot itself printed, so progress begins with KVM's output.
    recorder.output.clear();

    std::string log_name = setup.data_name;
    // The log differs from the data file in its last letter, in the same case: book.kvh gives
    // book.kvl and BOOK.KVS gives BOOK.KVL.
    if (!log_name.empty())
        log_name.back() = (log_name.back() >= 'A' && log_name.back() <= 'Z') ? 'L' : 'l';
    auto dos = [&](const std::string& name) {
        char out[dos_path_max];
        EXPECT_EQ(dos_path_from_host(path(name).c_str(), out, sizeof out), dos_ok) << name;
        return std::string(out);
    };
    dos(log_name);
    // KVM takes these by position. The last one passes a size by its length, a string of that many
    // blanks.
    maker_arguments arguments = {
        maker_make_string(dos(setup.primary_name)), maker_make_string(dos(setup.data_name)),
        maker_make_string(dos(setup.required_name)), maker_make_string(dos(setup.work_name)),
        maker_make_string(setup.key),               maker_make_number(3),
        maker_make_number(10),                      maker_make_string(std::string(setup.buffer, ' ')),
    };
    kvm_result result;
    result.status = KVM(arguments);
    result.log = read_file(log_name);
    result.data_exists = exists(setup.data_name);
    result.data = read_file(setup.data_name);
    result.progress = recorder.output;
    result.files = list_directory();
    return result;
}

// A required file that a test wrote beforehand is kept. When required_name is changed and that
// file is missing, the empty one still goes to required.kvr, so the named file stays missing and a
// test can provoke that error.
kvm_result CompilerTest::compile(const std::string& primary_text, kvm_setup setup)
{
    write_file(setup.primary_name, support_crlf(primary_text));
    if (!exists(setup.required_name))
        write_required("");
    return run_kvm(setup);
}

// Drops a CR just before an LF and a 0x1A just at the very end, so "A\r\n\x1A" becomes "A\n".
// Either byte anywhere else stays visible to the test.
std::string log_text(const kvm_result& result)
{
    std::string out;
    for (size_t i = 0; i < result.log.size(); i++) {
        if (result.log[i] == '\r' && i + 1 < result.log.size() && result.log[i + 1] == '\n')
            continue;
        if (result.log[i] == '\x1A' && i + 1 == result.log.size())
            continue;
        out += result.log[i];
    }
    return out;
}

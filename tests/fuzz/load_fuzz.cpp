// Any bytes as a data file: load it, look keywords up, read every entry,
// list the groups and search the detail texts. The header sums are put
// right first, so that the input reaches the tables and records behind
// them; everything after that is as the bytes say.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/bios_keyboard.h"
#include "tests/reader/core/fixture.h"

namespace {

std::string file_name()
{
    static std::string host;
    if (host.empty()) {
        char pattern[] = "/tmp/kvfuzz.XXXXXX";
        char* made = mkdtemp(pattern);
        host = std::string(made ? made : "/tmp") + "/FUZZ.KVH";
    }
    return host;
}

std::string dos_of(const std::string& host)
{
    std::string out = "C:";
    for (char c : host)
        out.push_back(c == '/' ? '\\' : char(keyword_upper(uint8_t(c))));
    return out;
}

// The data segment as the load left it. Reading entries, listing and
// searching write only into the list table, the "Also" table, the entry
// buffer, the search's line and text buffers and the command items'
// enabled bytes; a byte changed anywhere else is a write past one of them,
// which the sanitizers cannot see inside the memory image.
struct frozen_segment {
    std::string bytes;
    struct range {
        uint32_t at, size;
    };
    range writable[6] = {};

    void take()
    {
        bytes.assign(reinterpret_cast<const char*>(segment_pointer(0)), 0x10000);
        writable[0] = {data.list_table, (uint32_t(data.entry_count) + 2) * 7};
        writable[1] = {data.also_items, uint32_t(data.also_capacity) * 2 + 2};
        writable[2] = {data.entry_buffer, data.entry_buffer_size};
        writable[3] = {segment_line_at, segment_line_bytes};
        writable[4] = {segment_search_at, segment_search_bytes};
        writable[5] = {menu_bar.command_enabled, command_item_count};
    }

    // The writable range holding `at`, or null.
    const range* writable_at(uint32_t at) const
    {
        for (const range& r : writable)
            if (at >= r.at && at - r.at < r.size)
                return &r;
        return nullptr;
    }

    void check(const char* after) const
    {
        const uint8_t* now = segment_pointer(0);
        uint32_t at = 0;
        while (at < 0x10000) {
            if (const range* r = writable_at(at)) {
                at = r->at + r->size;
                continue;
            }
            // Up to the next writable range, in one comparison.
            uint32_t end = 0x10000;
            for (const range& r : writable)
                if (r.at > at && r.at < end)
                    end = r.at;
            if (std::memcmp(now + at, bytes.data() + at, end - at) != 0) {
                while (now[at] == uint8_t(bytes[at]))
                    at++;
                std::fprintf(stderr, "data segment byte %04X changed after %s\n", unsigned(at), after);
                __builtin_trap();
            }
            at = end;
        }
    }
};

// The line a search found is the line of the entry's line table that the
// window marks: read as the window reads it, its expansion holds the text.
void check_hit(int16_t hit, const char* text)
{
    int16_t line = search.hit_line;
    entry.current_entry = hit;
    read_entry(hit);
    if (!entry.entry_valid)
        return;
    const uint8_t* index = segment_pointer(uint16_t(data.index + hit * format_index_record_bytes));
    uint16_t record_end = uint16_t(data.entry_buffer + format_get_word(index + format_index_size_at));
    uint16_t start = entry.detail_lines && line >= 0 && line <= entry.detail_last
                         ? segment_word(uint16_t(entry.detail_lines + 2 * line))
                         : 0;
    if (!start) {
        std::fprintf(stderr, "search hit line %d is not a line of entry %d\n", line, hit);
        __builtin_trap();
    }
    uint8_t plain[segment_line_bytes];
    size_t n = plain_line(segment_pointer(start), size_t(record_end - start) + 1, plain, sizeof plain - 1);
    if (std::string(reinterpret_cast<char*>(plain), n).find(text) == std::string::npos) {
        std::fprintf(stderr, "line %d of entry %d does not hold the text found in it\n", line, hit);
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string file(reinterpret_cast<const char*>(bytes), size);
    fix_header_sums(&file);
    std::string host = file_name();
    FILE* out = std::fopen(host.c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);

    // The machine answers every wait for a key with Enter.
    fixture_boot();
    std::string name = dos_of(host);
    if (!fixture_load(name))
        return 0;
    static frozen_segment frozen;
    frozen.take();

    // Lookups: every keyword, its prefixes, and the menus' items.
    for (int16_t e = 0; e < int16_t(data.entry_count); e++) {
        const char* keyword = entry_keyword(e);
        std::string k = keyword ? keyword : "";
        find_keyword(k.c_str());
        find_keyword(k.substr(0, k.size() / 2).c_str());
        if (e > 64)
            break;
    }
    for (int16_t bar = bar_help; bar <= bar_type; bar++)
        for (int16_t i = 0; i < menu_bar.bars[bar].count && i < 64; i++) {
            const char* text = bar_item_text(bar, i);
            find_reader_help(text);
            group_list(i, bar == bar_type ? group_type : group_category);
            group_member(0, i, bar == bar_type ? group_type : group_category);
        }
    group_list(0, group_all);
    frozen.check("the lookups and lists");

    // Every entry, its see-also list, the names shown with it.
    for (int16_t e = 0; e < int16_t(data.entry_count) && e < 512; e++) {
        read_entry(e);
        also_list();
        category_name(e);
        type_name(e);
        for (int16_t b = 0; b < menu_bar.bars[bar_also].count; b++)
            find_keyword(bar_item_text(bar_also, b));
        if (entry.entry_valid && entry.detail_lines) {
            for (int16_t l = 0; l <= entry.detail_last; l++) {
                const char* line = segment_text(segment_word(uint16_t(entry.detail_lines + 2 * l)));
                if (line)
                    (void)std::strlen(line);
            }
        }
        uint16_t key = 0;
        while (bios_check_key(&key))
            bios_read_key();
    }
    frozen.check("reading the entries");

    // The search, through the whole file, and on from the first hit.
    entry.current_entry = 0;
    std::strcpy(search_text(), "e");
    int16_t hit = search_detail(search_text(), 0);
    if (hit >= 0) {
        check_hit(hit, "e");
        entry.current_entry = 0;
        search_next();
    }
    search_detail("\x1A", 0);
    frozen.check("the searches");
    check_data_file();
    close_data_file();
    return 0;
}

// Small data files written by hand for the maker's tests: the regions laid
// out as a compiler lays them, from a description with everything in clear.
// Entries go in as given, so a test decides the keyword order (and can break
// it, or any other rule, on purpose).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/format.h"

// The defaults describe an entry with no category, no type and a detail of one empty line, so a
// test sets just the fields it is about.
struct fixture_entry {
    std::string keyword;
    uint8_t category = format_no_number;
    uint8_t type = format_no_number;
    uint8_t flags = 0;
    std::string syntax = " ", action = " ", return_text = " ";
    std::vector<uint16_t> also;
    std::string detail = std::string(1, '\0');  // stored lines, each ending in 0x00
    uint16_t protect = 0;
    uint16_t has_output = 0;
};

struct fixture_file {
    std::string notice = "Fixture notice";
    std::string comment = "Fixture comment";
    uint8_t key = 0x5A;
    uint16_t version[3] = {1, 0, 3};
    std::vector<std::string> help, info, categories, types, flag_names;
    std::vector<fixture_entry> entries;
};

// Lays out one record in clear: three words, the also numbers, then syntax, action and return text
// each closed by 0xFF. The detail comes last without a 0xFF, since its lines carry their own 0x00.
// An entry with the defaults takes 6 + 6 + 1 = 13 bytes.
inline std::string fixture_record(const fixture_entry& e)
{
    std::string r;
    auto word = [&](uint16_t w) {
        r += char(w & 0xFF);
        r += char(w >> 8);
    };
    word(e.has_output);
    word(e.protect);
    word(uint16_t(e.also.size()));
    for (uint16_t a : e.also)
        word(a);
    r += e.syntax + '\xFF' + e.action + '\xFF' + e.return_text + '\xFF' + e.detail;
    return r;
}

// The last item gets its 0xFF too, and an empty list gives an empty block.
inline std::string fixture_list(const std::vector<std::string>& items)
{
    std::string block;
    for (const std::string& item : items)
        block += item + '\xFF';
    return block;
}

// Builds the whole file in memory: header, four menu counts, menu texts, keywords, index, flag
// names, then the records. The texts are joined first because the header, which comes first, holds
// their sizes.
inline std::vector<uint8_t> fixture_bytes(const fixture_file& f)
{
    std::string keywords;
    for (const fixture_entry& e : f.entries)
        keywords += e.keyword + '\xFF';
    std::vector<std::string> menu_items = f.help;
    menu_items.insert(menu_items.end(), f.info.begin(), f.info.end());
    menu_items.insert(menu_items.end(), f.categories.begin(), f.categories.end());
    menu_items.insert(menu_items.end(), f.types.begin(), f.types.end());
    std::string menus = fixture_list(menu_items);
    std::string flags = fixture_list(f.flag_names);

    // The two maxima are taken separately and may come from different entries. One default entry
    // gives 13 for the record and 2 * 1 + 60 = 62 for its lines, so the header asks for a buffer
    // of 75 bytes.
    size_t largest = 0, largest_lines = 0;
    for (const fixture_entry& e : f.entries) {
        largest = std::max(largest, fixture_record(e).size());
        size_t lines = 0;
        for (char c : e.detail)
            lines += c == '\0';
        largest_lines = std::max(largest_lines, 2 * lines + 60);
    }

    format_header h;
    std::snprintf(h.notice, sizeof h.notice, "%s", f.notice.c_str());
    std::snprintf(h.comment, sizeof h.comment, "%s", f.comment.c_str());
    h.entry_count = uint16_t(f.entries.size());
    h.keyword_text_size = uint16_t(keywords.size());
    h.item_total = uint16_t(f.entries.size() + menu_items.size() + f.flag_names.size());
    h.menu_text_size = uint16_t(menus.size());
    h.entry_buffer_size = uint16_t(largest + largest_lines);
    h.flag_count = uint16_t(f.flag_names.size());
    h.flag_text_size = uint16_t(flags.size());
    h.version_major = f.version[0];
    h.version_minor1 = f.version[1];
    h.version_minor2 = f.version[2];
    h.scramble_key = f.key;

    std::vector<uint8_t> out(format_header_bytes);
    format_build_header(&h, out.data());
    // Keeps a position instead of a pointer because the insert may move the vector's storage.
    // Scrambling is done with the reader's own unscramble, which relies on that transform undoing
    // itself, and it starts afresh at the beginning of each block added.
    auto add = [&](const std::string& bytes, bool scrambled) {
        size_t at = out.size();
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (scrambled)
            unscramble(out.data() + at, bytes.size(), f.key);
    };
    auto word = [&](uint16_t w) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    };
    // These counts go out in clear and are what divides the single menu block into its four lists,
    // so their order must match the order in which menu_items was joined.
    word(uint16_t(f.help.size()));
    word(uint16_t(f.info.size()));
    word(uint16_t(f.categories.size()));
    word(uint16_t(f.types.size()));
    add(menus, true);
    add(keywords, true);
    // Room for the index is reserved here and filled in later, since a record's offset is known
    // only when the record is about to be appended. The index itself stays unscrambled.
    size_t index_at = out.size();
    out.resize(out.size() + f.entries.size() * format_index_record_bytes);
    add(flags, true);
    for (size_t k = 0; k < f.entries.size(); k++) {
        const fixture_entry& e = f.entries[k];
        std::string record = fixture_record(e);
        // The slot is worked out anew for each entry and filled before add, which may move the
        // storage and leave the pointer dangling. Until then out.size() is also the offset at
        // which this record will start.
        uint8_t* slot = out.data() + index_at + k * format_index_record_bytes;
        format_put_dword(slot + format_index_offset_at, uint32_t(out.size()));
        format_put_word(slot + format_index_size_at, uint16_t(record.size()));
        slot[format_index_category_at] = e.category;
        slot[format_index_type_at] = e.type;
        slot[format_index_flags_at] = e.flags;
        add(record, true);
    }
    return out;
}

// Replaces whatever the path held before, so a test can write one name again and again. An empty
// vector still creates a file, of zero length.
inline void fixture_write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

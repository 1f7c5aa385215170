/*
 * Builds data files in memory, loads them into the core and checks keyword lookup, the splitting
 * of entry records, the refusal of damaged ones, and the lists of groups and references. The core
 * keeps its state in globals such as data, entry, menu_bar and screen_log, so a test boots the
 * fixture, loads a file and only then reads. read_entry fills entry and the "Also" menu, and
 * also_list works from the entry read last. group_list and also_list both leave their result in
 * the table at data.list_table, which has to be looked at before the next list is made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/reader/core/fixture.h"

namespace {

// Boots the core and loads one file for the length of a test. The directory is a member, so it
// lives as long as the sample does. The load is checked with EXPECT because gtest's ASSERT macros
// cannot be used in a constructor; a failed load is reported, but the test goes on.
struct loaded_sample {
    fixture_directory dir;
    explicit loaded_sample(const fixture_file& f = sample_file()) : loaded_sample(build_data_file(f)) {}
    explicit loaded_sample(const std::string& bytes)
    {
        fixture_boot();
        EXPECT_TRUE(fixture_load(dir.write("SAMPLE.KVH", bytes)));
    }
};

TEST(FindKeyword, FindsTheFirstEntryThatBeginsWithTheText)
{
    loaded_sample sample;
    // The sample's entries are CLOSE 0, Keys 1, OPEN 2 and 3, PRINT 4, PRINTER 5, PRIVATE 6, Using
    // KVREAD 7. The text has to be a beginning of the keyword, case aside: "PRINTE" reaches 5,
    // while "PRINTX" and "USING KVREADX" match nothing. Empty text begins every keyword and so
    // gives 0.
    const struct {
        const char* text;
        int16_t entry;
    } cases[] = {
        {"PRIN", 4},  {"print", 4},  {"PRINT", 4},    {"PRINTE", 5}, {"PRINTX", -1}, {"PRIV", 6},
        {"OPEN", 2},  {"C", 0},      {"CLOSE", 0},    {"", 0},       {"A", -1},      {"ZZZ", -1},
        {"using", 7}, {"USING KVREADX", -1}, {"keys", 1}, {"O", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_keyword(c.text), c.entry) << '"' << c.text << '"';
}

TEST(FindKeyword, WalksBackToTheFirstOfEqualKeywords)
{
    fixture_file f;
    // Nine equal keywords make a run in which a search can land anywhere; the answer still has to
    // be its first entry. ZEBRA behind them shows that the run does not hide what follows.
    for (int i = 0; i < 9; i++) {
        f.entries.push_back(fixture_entry());
        f.entries.back().keyword = "SAME";
    }
    f.entries.push_back(fixture_entry());
    f.entries.back().keyword = "ZEBRA";
    loaded_sample sample(f);
    EXPECT_EQ(find_keyword("same"), 0);
    EXPECT_EQ(find_keyword("S"), 0);
    EXPECT_EQ(find_keyword("Z"), 9);
}

TEST(ReaderHelp, TakesTheEntryInTheReadersOwnCategory)
{
    loaded_sample sample;
    // find_keyword gives 2 for the same text; entry 3 is the OPEN in category 2, beside Keys and
    // Using KVREAD.
    EXPECT_EQ(find_reader_help("OPEN"), 3);
    EXPECT_EQ(find_reader_help("Keys"), 1);
    EXPECT_EQ(find_reader_help("Using KVREAD"), 7);
    // No entry of that keyword is the reader's own: the first one.
    EXPECT_EQ(find_reader_help("CLOSE"), 0);
    EXPECT_EQ(find_reader_help("NOTHING"), -1);
}

TEST(Blanks, TrimAndTest)
{
    const struct {
        const char* text;
        const char* trimmed;
        bool blank;
    } cases[] = {
        {"  PRINT  ", "PRINT", false}, {"PRINT", "PRINT", false}, {"   ", "", true},
        {"", "", true},                {" a b ", "a b", false},
    };
    for (const auto& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.text);
        // is_blank is asked first, while the buffer still holds the text as given.
        EXPECT_EQ(is_blank(buffer), c.blank) << '"' << c.text << '"';
        EXPECT_STREQ(trim_blanks(buffer), c.trimmed);
    }
}

std::string detail_line(int16_t n)
{
    return segment_text(segment_word(uint16_t(entry.detail_lines + 2 * n)));
}

TEST(ReadEntry, SplitsTheRecordForTheWindow)
{
    loaded_sample sample;
    entry.current_entry = 4;
    read_entry(4);
    ASSERT_TRUE(entry.entry_valid);
    EXPECT_STREQ(segment_text(entry.syntax_text), "PRINT expression");
    EXPECT_EQ(entry.syntax_length, 16);
    EXPECT_STREQ(segment_text(entry.action_text), "Writes a value");
    EXPECT_STREQ(segment_text(entry.return_text), "nothing");
    EXPECT_EQ(entry.has_output, 1);
    EXPECT_EQ(entry.detail_last, 4);
    EXPECT_EQ(detail_line(0), "Writes the \\Hvalue\\E of an expression.");
    EXPECT_EQ(detail_line(4), "End Output");
    EXPECT_EQ(segment_word(uint16_t(entry.detail_lines + 10)), 0);
    EXPECT_EQ(segment_word(uint16_t(entry.detail_lines + 12)), 0);
    // The line table starts 4 bytes past the record.
    const uint8_t* index = segment_pointer(uint16_t(data.index + 4 * 11));
    EXPECT_EQ(entry.detail_lines, data.entry_buffer + format_get_word(index + 6) + 4);

    // The "Also" menu and the item states follow the entry.
    const bar_item& also = menu_bar.bars[bar_also];
    EXPECT_EQ(also.count, 2);
    EXPECT_EQ(also.enabled, 2);
    EXPECT_STREQ(bar_item_text(bar_also, 0), "PRINTER");
    EXPECT_STREQ(bar_item_text(bar_also, 1), "PRIVATE");
    EXPECT_EQ(also.width, 7);
    EXPECT_EQ(also.box_offset, 4);  // 73 + 7 passes column 79
    EXPECT_EQ(also.current, 0);
    EXPECT_TRUE(command_item_enabled(item_syntax_write));
    EXPECT_TRUE(command_item_enabled(item_detail_write));
    EXPECT_TRUE(command_item_enabled(item_expand_standards));
    EXPECT_EQ(entry_flags(4), 1);
    EXPECT_EQ(entry_category(4), 0);
    EXPECT_STREQ(category_name(4), "Statements");
    EXPECT_STREQ(type_name(4), "Command");
}

TEST(ReadEntry, EntriesWithoutTextsReferencesOrDetail)
{
    loaded_sample sample;
    // The menu is put on "Also" by hand. Entry 6 leaves that menu empty, so reading it has to move
    // both the current and the highlighted bar to bar_find.
    menu_bar.current_bar = bar_also;
    menu_bar.last_highlighted = bar_also;
    read_entry(6);  // PRIVATE: no detail at all, no references, single blanks
    ASSERT_TRUE(entry.entry_valid);
    EXPECT_EQ(entry.detail_start, 0);
    EXPECT_EQ(entry.detail_lines, 0);
    EXPECT_EQ(entry.detail_last, 0);
    // The syntax is a single blank: its length is 1, yet the write item stays off, so the item
    // depends on the text being more than blanks.
    EXPECT_EQ(entry.syntax_length, 1);
    EXPECT_FALSE(command_item_enabled(item_syntax_write));
    EXPECT_FALSE(command_item_enabled(item_detail_write));
    EXPECT_FALSE(command_item_enabled(item_expand_standards));
    EXPECT_EQ(menu_bar.bars[bar_also].count, 0);
    EXPECT_EQ(menu_bar.bars[bar_also].enabled, 0);
    EXPECT_EQ(menu_bar.current_bar, bar_find);
    EXPECT_EQ(menu_bar.last_highlighted, bar_find);
    // No category (0xFF) and a type number past the type menu: no names.
    EXPECT_EQ(entry_category(6), -1);
    EXPECT_EQ(entry_type(6), -1);
    EXPECT_STREQ(category_name(6), "");
    EXPECT_STREQ(type_name(6), "");

    // Output, but the detail screen is off: no "Detail write".
    reader.detail_screen = 2;
    // Entry 4 has detail lines, and SplitsTheRecordForTheWindow finds this item enabled for it;
    // only the screen setting differs here.
    read_entry(4);
    EXPECT_FALSE(command_item_enabled(item_detail_write));
}

TEST(ReadEntry, LastLineWithoutTerminatorAndManyReferences)
{
    fixture_file f;
    for (int i = 0; i < 30; i++) {
        fixture_entry e;
        // Starting at 10 keeps all numbers at two digits, so WORD10 to WORD39 sort in the order of
        // their entry numbers.
        e.keyword = "WORD" + std::to_string(10 + i);
        e.detail = {"one", "two"};
        f.entries.push_back(e);
    }
    for (uint16_t i = 1; i <= 25; i++)
        f.entries[0].also.push_back(i);
    f.entries[0].syntax = "SYNTAX";
    loaded_sample sample(f);
    read_entry(0);
    const bar_item& also = menu_bar.bars[bar_also];
    EXPECT_EQ(also.count, 25);
    // The menu holds all 25 references but shows 20 at a time.
    EXPECT_EQ(also.visible, 20);
    EXPECT_EQ(group_list(0, group_all).count, 30);
    EXPECT_EQ(also_list(), 25);
    const uint8_t* record = segment_pointer(data.list_table);
    // A list record is 7 bytes: byte 4 is the keyword's length and the word at 5 is the offset of
    // its text. The first reference is entry 1, so it reads 6 and "WORD11".
    EXPECT_EQ(record[4], 6);
    EXPECT_STREQ(segment_text(format_get_word(record + 5)), "WORD11");
    // The record after the 25 in use ends the list with a zero text offset.
    EXPECT_EQ(format_get_word(segment_pointer(uint16_t(data.list_table + 25 * 7 + 5))), 0);
}

TEST(ReadEntry, CountsALastLineThatEndsAtTheRecordsEnd)
{
    fixture_file f = sample_file();
    // Without detail the record stops after its texts, so whatever is appended to it becomes the
    // detail.
    f.entries[0].without_detail = true;
    size_t index_at = 0;
    std::string bytes = build_data_file(f, &index_at);
    // Record 0 again at the end of the file, with "ab" after its texts and
    // no 0x00 after that.
    uint8_t* index = reinterpret_cast<uint8_t*>(&bytes[index_at]);
    // The copy is still scrambled as in the file, so only the two added letters need the key.
    std::string record = bytes.substr(format_get_dword(index + 2), format_get_word(index + 6));
    record += char('a' ^ f.key);
    record += char('b' ^ f.key);
    uint32_t moved_to = uint32_t(bytes.size());
    bytes += record;
    // Appending to `bytes` may move its storage, so the pointer into it has to be taken again
    // before the index is changed.
    index = reinterpret_cast<uint8_t*>(&bytes[index_at]);
    format_put_dword(index + 2, moved_to);
    format_put_word(index + 6, uint16_t(record.size()));
    loaded_sample sample(bytes);
    read_entry(0);
    ASSERT_TRUE(entry.entry_valid);
    EXPECT_EQ(entry.detail_last, 0);
    EXPECT_EQ(detail_line(0), "ab");
}

TEST(ReadEntry, PreviousLeadsBackAndAlternates)
{
    loaded_sample sample;
    read_entry(0);
    // -1 stands for Alt-P: choose previous_entry, and the shown entry
    // becomes the new previous one.
    const struct {
        int16_t step;
        int16_t shown;
        int16_t previous;
    } steps[] = {{4, 4, 0}, {4, 4, 0}, {5, 5, 4}, {-1, 4, 5}, {-1, 5, 4}, {-1, 4, 5}, {2, 2, 4}};
    for (const auto& s : steps) {
        int16_t target = s.step;
        if (target < 0) {
            // The target has to be taken before previous_entry is overwritten, or the shown entry
            // would be read again.
            target = entry.previous_entry;
            entry.previous_entry = entry.shown_entry;
        }
        read_entry(target);
        EXPECT_EQ(entry.shown_entry, s.shown);
        EXPECT_EQ(entry.previous_entry, s.previous) << "after reading " << target;
    }
}

// ---- records that are not what they claim ------------------------------------------

struct bad_record_case {
    const char* name;
    // Changes the record of entry 4 (in clear, as `record`) or its index
    // record (`index`, 11 bytes).
    std::function<void(std::string* record, uint8_t* index, const std::string& file)> spoil;
};

// Changes only the size the index claims; the record's bytes in the file stay as they are.
void set_size(uint8_t* index, uint16_t size) { format_put_word(index + 6, size); }

const bad_record_case bad_records[] = {
    {"larger than the entry buffer", [](std::string*, uint8_t* index, const std::string&) { set_size(index, 3000); }},
    {"past the end of the file",
     [](std::string*, uint8_t* index, const std::string& file) {
         // The record now starts 10 bytes before the end of the file, while its size in the index
         // still asks for more.
         format_put_dword(index + 2, uint32_t(file.size() - 10));
     }},
    {"size 0", [](std::string*, uint8_t* index, const std::string&) { set_size(index, 0); }},
    {"negative size", [](std::string*, uint8_t* index, const std::string&) { set_size(index, 0x8001); }},
    {"shorter than its first words", [](std::string*, uint8_t* index, const std::string&) { set_size(index, 5); }},
    {"see-also count beyond the table",
     [](std::string* record, uint8_t*, const std::string&) { (*record)[4] = char(60); }},
    {"see-also count beyond a short record",
     [](std::string* record, uint8_t* index, const std::string&) {
         (*record)[4] = char(10);
         // Ten references of two bytes from byte 6 on would end at 26, past the 20 bytes claimed.
         set_size(index, 20);
     }},
    {"see-also number not below entry_count",
     [](std::string* record, uint8_t*, const std::string&) { (*record)[6] = char(8); }},
    {"no separators",
     [](std::string* record, uint8_t*, const std::string&) {
         // 0xFF divides the texts of a record; with none left, syntax, action and return text
         // cannot be told apart.
         for (char& c : *record)
             if (uint8_t(c) == 0xFF)
                 c = 'x';
     }},
};

TEST(ReadEntry, RefusesBadRecordsWithAMessageAndShowsNothingOfThem)
{
    for (const bad_record_case& c : bad_records) {
        // Each case boots again, so the message box and tone counted below belong to this case
        // alone.
        fixture_boot();
        fixture_directory dir;
        fixture_file f = sample_file();
        size_t index_at = 0;
        std::string bytes = build_data_file(f, &index_at);
        uint8_t* index = reinterpret_cast<uint8_t*>(&bytes[index_at + 4 * 11]);
        // Offset and size are kept from before the spoiling, so the record goes back to its old
        // place even when the index now points elsewhere.
        uint32_t offset = format_get_dword(index + 2);
        uint16_t size = format_get_word(index + 6);
        std::string record = bytes.substr(offset, size);
        // The key is applied by exclusive or, so the same loop clears the record here and
        // scrambles it again after `spoil`.
        for (char& ch : record)
            ch = char(ch ^ f.key);
        c.spoil(&record, index, bytes);
        for (char& ch : record)
            ch = char(ch ^ f.key);
        bytes.replace(offset, size, record);
        // The file still loads: damage to a single record is found only when that entry is read.
        ASSERT_TRUE(fixture_load(dir.write("BAD.KVH", bytes))) << c.name;

        // A good entry is read first, so that there are old pointers and menu items which the
        // refused read has to clear.
        read_entry(0);
        ASSERT_TRUE(entry.entry_valid);
        read_entry(4);
        EXPECT_FALSE(entry.entry_valid) << c.name;
        // The refused entry still becomes the shown one; entry_valid is what tells the two
        // outcomes apart.
        EXPECT_EQ(entry.shown_entry, 4) << c.name;
        ASSERT_EQ(screen_log.boxes.size(), 1u) << c.name;
        EXPECT_EQ(screen_log.boxes[0].line1, "Error loading file . . .");
        EXPECT_EQ(screen_log.boxes[0].line2, "Press any key to continue");
        EXPECT_EQ(screen_log.boxes[0].flags, message_wait);
        EXPECT_EQ(screen_log.tones, 1);
        // What is left to show is empty, not the old entry's pointers into
        // a buffer that now holds something else.
        EXPECT_STREQ(segment_text(entry.syntax_text), "") << c.name;
        EXPECT_EQ(entry.detail_lines, 0);
        EXPECT_EQ(entry.also_count, 0);
        EXPECT_EQ(menu_bar.bars[bar_also].count, 0);
        EXPECT_EQ(also_list(), 0);
        uint16_t start = 0, end = 0;
        // The search reads records by its own call, which has to refuse this one as well.
        EXPECT_FALSE(read_detail_for_search(4, &start, &end));
        // The other entries still read.
        read_entry(5);
        EXPECT_TRUE(entry.entry_valid) << c.name;
    }
}

TEST(ReadEntry, RefusesALineTableThatWouldPassTheBuffer)
{
    // The header promises room for every entry's lines; a record with many
    // more lines than its buffer has room for must not write past it.
    fixture_file f = sample_file();
    // Sixty lines need 120 bytes for their offsets alone, besides the record itself, and the
    // header is about to promise only 200 for both.
    f.entries[2].detail.assign(60, "x");
    std::string bytes = build_data_file(f);
    format_put_word(reinterpret_cast<uint8_t*>(&bytes[format_entry_buffer_size_at]), 200);
    // The header has just been changed, so its sums are made again; the load is meant to succeed
    // and leave the refusal to read_entry.
    fix_header_sums(&bytes);
    loaded_sample sample(bytes);
    // Entry 4, with its five lines, still fits into the 200 bytes, so the smaller buffer by itself
    // refuses nothing.
    read_entry(4);
    EXPECT_TRUE(entry.entry_valid);
    read_entry(2);
    EXPECT_FALSE(entry.entry_valid);
    EXPECT_EQ(screen_log.boxes.size(), 1u);
}

// ---- groups ------------------------------------------------------------------------

std::string list_keywords(int16_t count)
{
    std::string out;
    for (int16_t i = 0; i < count; i++) {
        const uint8_t* record = segment_pointer(uint16_t(data.list_table + 7 * i));
        std::string keyword = segment_text(format_get_word(record + 5));
        EXPECT_EQ(record[4], keyword.size());
        out += (i ? "|" : "") + keyword;
    }
    EXPECT_EQ(format_get_word(segment_pointer(uint16_t(data.list_table + 7 * count + 5))), 0);
    return out;
}

TEST(Groups, ListsEntriesOfACategoryOrTypeAndFindsThemAgain)
{
    loaded_sample sample;
    // `longest` is the length of the longest keyword in the list: category 2 holds Keys, OPEN and
    // Using KVREAD, which gives 12. An empty group gives 0.
    const struct {
        int16_t value;
        group_kind kind;
        const char* keywords;
        int16_t longest;
    } cases[] = {
        {0, group_category, "CLOSE|OPEN|PRINT", 5},
        {2, group_category, "Keys|OPEN|Using KVREAD", 12},
        {1, group_category, "", 0},
        {3, group_category, "PRINTER", 7},
        {0, group_type, "CLOSE|OPEN|PRINT", 5},
        {1, group_type, "PRINTER", 7},
        // Type 7 is past the type menu: PRIVATE has no type, so no list
        // holds it, and 0xFF is nobody's category either.
        {7, group_type, "", 0},
        {255, group_category, "", 0},
        {0, group_all, "CLOSE|Keys|OPEN|OPEN|PRINT|PRINTER|PRIVATE|Using KVREAD", 12},
    };
    for (const auto& c : cases) {
        group_result r = group_list(c.value, c.kind);
        EXPECT_EQ(list_keywords(r.count), c.keywords) << c.value << " " << int(c.kind);
        EXPECT_EQ(r.longest, c.longest);
    }
    // group_member turns a position in a group back into an entry number. Category 2 holds entries
    // 1, 3 and 7, so position 1 is entry 3. In group_all the position is the entry number itself.
    EXPECT_EQ(group_member(1, 2, group_category), 3);
    EXPECT_EQ(group_member(2, 2, group_category), 7);
    EXPECT_EQ(group_member(0, 1, group_type), 5);
    EXPECT_EQ(group_member(5, 0, group_all), 5);
    EXPECT_EQ(group_member(-1, 0, group_category), -1);
    // Category 0 has three entries, at positions 0 to 2, so 3 is the first position past its end.
    EXPECT_EQ(group_member(3, 0, group_category), -1);
}

TEST(Groups, AlsoListFollowsTheShownEntry)
{
    loaded_sample sample;
    read_entry(4);
    EXPECT_EQ(also_list(), 2);
    EXPECT_EQ(list_keywords(2), "PRINTER|PRIVATE");
    // CLOSE has no references, so nothing of PRINT's list may be counted after this read.
    read_entry(0);
    EXPECT_EQ(also_list(), 0);
}

TEST(Groups, AlsoListOfMoreReferencesThanEntriesStaysInTheListTable)
{
    // The compiler keeps a name given twice in \also, so a record may hold
    // more references than the file has entries (8 here, 44 references),
    // while the list table has room for entry_count + 2 records only.
    fixture_file f = sample_file();
    f.entries[4].also.clear();
    for (int i = 0; i < 44; i++)
        f.entries[4].also.push_back(uint16_t(i % 2 ? 5 : 6));
    loaded_sample sample(f);
    read_entry(4);
    ASSERT_TRUE(entry.entry_valid);
    EXPECT_EQ(menu_bar.bars[bar_also].count, 44);
    EXPECT_STREQ(bar_item_text(bar_also, 43), "PRINTER");

    // The list holds as many as fit, before its end record.
    EXPECT_EQ(also_list(), 9);
    EXPECT_EQ(list_keywords(9), "PRIVATE|PRINTER|PRIVATE|PRINTER|PRIVATE|PRINTER|PRIVATE|PRINTER|PRIVATE");
    // The menu text after the list table is as it was, and so is what the
    // "Also" menu points into.
    EXPECT_STREQ(bar_item_text(bar_help, 0), "Keys");
    EXPECT_STREQ(bar_item_text(bar_also, 0), "PRIVATE");
    EXPECT_EQ(find_keyword(bar_item_text(bar_also, 1)), 5);
}

}  // namespace

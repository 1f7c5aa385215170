/*
 * Drives KVH_FOPEN, KVH_FILL, KVH_LOAD, KVH_GETREC and KVH_CLOSE through the argument lists a
 * caller would pass, against small data files built in memory and written out for each test. A
 * test describes a file as a fixture_file, opens it, loads an entry by number or keyword prefix
 * and reads the entry back as an array of fields. The routines share one open file and one loaded
 * entry, so the order open, load, get record, close matters. The later tests hand in bad
 * arguments, short heaps and damaged bytes, and check that failure leaves no blocks allocated.
 */
#include "maker/access/access.h"

#include <gtest/gtest.h>

#include "tests/access/maker_machine.h"
#include "tests/support/data_file.h"

namespace {

// Five entries in keyword order; CLOSE carries everything a record can.
fixture_file reference()
{
    fixture_file f;
    f.help = {"Keys", "Menus"};
    f.info = {"PRINT"};
    f.categories = {"Statements", "Functions", "KVREAD"};
    f.types = {"Command", "Function"};
    f.flag_names = {"ANSI", "ISO", "Local"};
    fixture_entry close;
    close.keyword = "CLOSE";
    close.category = 0;
    close.type = 0;
    // Bits 0 and 2 pick the flag names at those positions, so the record is expected to list
    // "ANSI, Local".
    close.flags = 0x05;
    close.syntax = "CLOSE [file]";
    close.action = "Closes a file";
    close.result = "Nothing";
    // Positions in f.entries counted from 0, unlike the numbers KVH_LOAD takes: 1, 2 and 4 are
    // OPEN, PRINT and PRIVATE.
    close.also = {1, 2, 4};
    // The length must be given because the text holds zero bytes: a plain literal would end after
    // "Line one". The 23 bytes are three lines, each closed by a 0, and the pair FF 04 stands for
    // four blanks. Change the text and the length must change with it.
    close.stored_detail = std::string("Line one\0a\xFF\x04z\0\\Bbold\\E\0", 23);
    close.protect = 7;
    close.has_output = 1;
    fixture_entry open;
    open.keyword = "OPEN";
    open.category = 1;
    open.type = 1;
    fixture_entry print;
    print.keyword = "PRINT";
    fixture_entry printer;
    printer.keyword = "PRINTER";
    printer.type = 5;  // beyond the type menu
    printer.flags = 0x80;  // no flag name 7
    fixture_entry private_entry;
    private_entry.keyword = "PRIVATE";
    private_entry.category = 2;
    // The order must stay sorted by keyword. Tests rely on the positions too: number 1 is CLOSE
    // and number 5 is PRIVATE.
    f.entries = {close, open, print, printer, private_entry};
    return f;
}

// Wraps each routine's argument list, so that a test states only what it varies. It keeps no
// record of the open file or loaded entry; that state lives in the routines themselves.
class access_test : public maker_machine {
protected:
    // Writes the file and opens it; the counts come back in `counts`.
    int32_t open_file(const fixture_file& f, const char* name = "reference.kvh")
    {
        fixture_write(path(name), fixture_bytes(f));
        return open_bytes_at(path(name));
    }
    int32_t open_bytes_at(const std::string& file)
    {
        maker_arguments a = {text(file), array(6)};
        int32_t result = KVH_FOPEN(a).number;
        // KVH_FOPEN stores the counts into the array argument itself, so they are copied out only
        // after the call. A failed open overwrites `counts` as well.
        counts = a[1];
        return result;
    }
    // Loads by keyword or number and gives back the 13 fields.
    int32_t load(const maker_value& lookup)
    {
        maker_arguments a = {number(0), lookup};
        // 13, the number of fields in a record, when the entry loaded; -1 when it did not.
        return KVH_LOAD(a).number;
    }
    maker_value record()
    {
        // Each call uses up the detail text of the loaded entry, so a test that needs several
        // fields keeps the returned value instead of calling again. The check inside is EXPECT
        // because ASSERT works only in functions returning void.
        maker_arguments a = {number(0), array(13)};
        EXPECT_TRUE(KVH_GETREC(a).logical);
        return a[1];
    }
    maker_value counts;
};

// `element` counts from 1, as the record's fields do; 0 would wrap round and index far outside the
// items.
std::string field(const maker_value& rec, size_t element) { return rec.items[element - 1].text; }
int32_t field_number(const maker_value& rec, size_t element) { return rec.items[element - 1].number; }

TEST_F(access_test, open_reports_the_counts)
{
    ASSERT_EQ(open_file(reference()), 1);
    EXPECT_TRUE(kvh_is_open());
    // These are the array sizes KVH_FILL wants, in its argument order: header 5, keywords 5, help
    // 2, info 1, categories 3, types 2.
    std::vector<int32_t> expected = {5, 5, 2, 1, 3, 2};
    ASSERT_EQ(counts.items.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(counts.items[i].kind, maker_number) << "element " << i + 1;
        EXPECT_EQ(counts.items[i].number, expected[i]) << "element " << i + 1;
    }
}

TEST_F(access_test, fill_hands_out_header_keywords_and_menus)
{
    ASSERT_EQ(open_file(reference()), 1);
    maker_arguments a = {number(0), array(5), array(5), array(2), array(1), array(3), array(2)};
    ASSERT_TRUE(KVH_FILL(a).logical);
    const maker_value& head = a[1];
    EXPECT_EQ(head.items[0].text, "Fixture notice");
    EXPECT_EQ(head.items[1].text, "Fixture comment");
    EXPECT_EQ(head.items[2].text, "1.03");
    EXPECT_EQ(head.items[3].number, 5);
    EXPECT_EQ(head.items[4].kind, maker_number);
    EXPECT_EQ(head.items[4].number, 0);
    // Keywords end in one character of code 0.
    const char* keywords[] = {"CLOSE", "OPEN", "PRINT", "PRINTER", "PRIVATE"};
    for (size_t k = 0; k < 5; k++)
        EXPECT_EQ(a[2].items[k].text, std::string(keywords[k]) + '\0');
    EXPECT_EQ(a[3].items[0].text, "Keys");
    EXPECT_EQ(a[3].items[1].text, "Menus");
    EXPECT_EQ(a[4].items[0].text, "PRINT");
    EXPECT_EQ(a[5].items[2].text, "KVREAD");
    EXPECT_EQ(a[6].items[1].text, "Function");
}

// The notice is cut at CR and LF only: one holding 0x1A (which the
// compiler writes as it stands and sums) opens, whole.
TEST_F(access_test, a_notice_holding_0x1A_opens)
{
    fixture_file f = reference();
    // The escape ends at the blank, which is no hexadecimal digit; a letter from a to f directly
    // after it would be taken into the code.
    f.notice = "Ctrl-Z \x1A here";
    ASSERT_EQ(open_file(f), 1);
    maker_arguments a = {number(0), array(5), array(5), array(2), array(1), array(3), array(2)};
    ASSERT_TRUE(KVH_FILL(a).logical);
    EXPECT_EQ(a[1].items[0].text, "Ctrl-Z \x1A here");
    EXPECT_EQ(a[1].items[1].text, "Fixture comment");
}

// Arrays smaller than the counts, even empty ones, are no error: the call succeeds, each array
// keeps its size, and what fits is the start of the list. Three of the five keywords fit here, so
// the last one stored is PRINT.
TEST_F(access_test, fill_stores_nothing_beyond_an_array)
{
    ASSERT_EQ(open_file(reference()), 1);
    maker_arguments a = {number(0), array(2), array(3), array(0), array(0), array(1), array(0)};
    ASSERT_TRUE(KVH_FILL(a).logical);
    EXPECT_EQ(a[1].items.size(), 2u);
    ASSERT_EQ(a[2].items.size(), 3u);
    EXPECT_EQ(a[2].items[2].text, std::string("PRINT") + '\0');
    EXPECT_EQ(a[5].items[0].text, "Statements");
}

// The kind of the look-up value decides the search. "PRIN" begins both PRINT and PRINTER and gives
// the first; "PRINTE" leaves only PRINTER; "PRINTX" begins no keyword. The empty text begins every
// keyword and so gives the first entry.
TEST_F(access_test, load_finds_entries_by_number_and_by_prefix)
{
    ASSERT_EQ(open_file(reference()), 1);
    struct {
        maker_value lookup;
        const char* keyword;  // nullptr: not found
    } cases[] = {
        {number(1), "CLOSE"},   {number(5), "PRIVATE"}, {number(0), nullptr},     {number(6), nullptr},
        {number(-1), nullptr},  {text("PRIN"), "PRINT"}, {text("print"), "PRINT"}, {text("PRINTE"), "PRINTER"},
        {text("pRiV"), "PRIVATE"}, {text("PRINTX"), nullptr}, {text("A"), nullptr}, {text("Z"), nullptr},
        {text(""), "CLOSE"},    {text("CLOSE"), "CLOSE"},
        // Numbers are read as signed 16-bit: 65537 is 1.
        {number(65537), "CLOSE"},
    };
    for (const auto& c : cases) {
        std::string shown = c.lookup.kind == maker_number ? std::to_string(c.lookup.number) : c.lookup.text;
        int32_t result = load(c.lookup);
        if (!c.keyword) {
            EXPECT_EQ(result, -1) << shown;
            // Nothing is loaded after a failed look-up, so asking for the record would fail the
            // test.
            continue;
        }
        ASSERT_EQ(result, 13) << shown;
        EXPECT_EQ(field(record(), 1), c.keyword) << shown;
    }
}

TEST_F(access_test, load_finds_the_first_of_equal_keywords)
{
    fixture_file f = reference();
    fixture_entry again = f.entries[2];
    again.syntax = "second PRINT";
    // The copy goes in directly behind the first PRINT, which keeps the keywords sorted and leaves
    // that first one at position 2 for the next line.
    f.entries.insert(f.entries.begin() + 3, again);
    f.entries[2].syntax = "first PRINT";
    ASSERT_EQ(open_file(f), 1);
    ASSERT_EQ(load(text("PRINT")), 13);
    EXPECT_EQ(field(record(), 2), "first PRINT");
}

TEST_F(access_test, getrec_hands_out_every_field)
{
    ASSERT_EQ(open_file(reference()), 1);
    ASSERT_EQ(load(text("close")), 13);
    maker_value rec = record();
    EXPECT_EQ(field(rec, 1), "CLOSE");
    EXPECT_EQ(field(rec, 2), "CLOSE [file]");
    EXPECT_EQ(field(rec, 3), "Nothing");  // element 3 is the return text
    EXPECT_EQ(field(rec, 4), "Closes a file");
    // Runs of blanks are expanded, display codes stay, lines end in CR LF.
    EXPECT_EQ(field(rec, 5), "Line one\r\na    z\r\n\\Bbold\\E\r\n");
    EXPECT_EQ(field_number(rec, 6), 7);
    EXPECT_EQ(field(rec, 7), "Statements");
    EXPECT_EQ(field(rec, 8), "Command");
    // Elements 9 to 11 are plain numbers: the count of see-also references, the has_output value
    // and the flags as stored. Elements 12 and 13 give the references and flags again as names.
    EXPECT_EQ(field_number(rec, 9), 3);
    EXPECT_EQ(field_number(rec, 10), 1);
    EXPECT_EQ(field_number(rec, 11), 5);
    EXPECT_EQ(field(rec, 12), "OPEN, PRINT, PRIVATE");
    EXPECT_EQ(field(rec, 13), "ANSI, Local");
}

TEST_F(access_test, detail_text_is_handed_out_once)
{
    ASSERT_EQ(open_file(reference()), 1);
    ASSERT_EQ(load(number(1)), 13);
    // Counted after the load, so that it includes the block holding the expanded detail text. The
    // first KVH_GETREC frees just that block, and the other fields stay available for a second
    // call.
    size_t blocks = maker_heap_block_count();
    EXPECT_FALSE(field(record(), 5).empty());
    EXPECT_EQ(maker_heap_block_count(), blocks - 1);
    maker_value again = record();
    EXPECT_EQ(field(again, 5), "");
    EXPECT_EQ(field(again, 1), "CLOSE");
    // A new load brings it back.
    ASSERT_EQ(load(number(1)), 13);
    EXPECT_FALSE(field(record(), 5).empty());
}

// Missing parts come back in two ways: syntax, action and return texts shorter than 2 characters
// give one blank, while detail, category, type, references and flag names give an empty text.
TEST_F(access_test, placeholders_and_missing_names)
{
    fixture_file f = reference();
    f.entries[1].syntax = "";  // shorter than 2 characters, as the placeholder
    f.entries[1].action = "x";
    // Each zero byte needs its own length, since a bare "\0" literal makes an empty string. Two
    // zeros are two empty lines and come back as two CR LF pairs, not as missing detail.
    f.entries[1].stored_detail = std::string("\0", 1) + std::string("\0", 1);  // two empty lines are text
    ASSERT_EQ(open_file(f), 1);

    ASSERT_EQ(load(text("PRINT")), 13);
    maker_value print = record();
    EXPECT_EQ(field(print, 2), " ");
    EXPECT_EQ(field(print, 3), " ");
    EXPECT_EQ(field(print, 4), " ");
    EXPECT_EQ(field(print, 5), "") << "an entry without detail text";
    EXPECT_EQ(field(print, 7), "") << "category 0xFF is no category";
    EXPECT_EQ(field(print, 12), "");
    EXPECT_EQ(field(print, 13), "");

    ASSERT_EQ(load(text("PRINTER")), 13);
    maker_value printer = record();
    EXPECT_EQ(field(printer, 8), "") << "a type beyond the menu";
    EXPECT_EQ(field_number(printer, 11), 0x80);
    EXPECT_EQ(field(printer, 13), "") << "no flag name for bit 7";

    ASSERT_EQ(load(text("OPEN")), 13);
    maker_value open = record();
    EXPECT_EQ(field(open, 2), " ");
    EXPECT_EQ(field(open, 4), " ");
    EXPECT_EQ(field(open, 5), "\r\n\r\n");
    EXPECT_EQ(field(open, 7), "Functions");
}

TEST_F(access_test, a_record_ending_after_its_texts_has_no_detail)
{
    fixture_file f = reference();
    // No bytes at all, as opposed to a single 0, which would be one empty line.
    f.entries[0].stored_detail = "";
    ASSERT_EQ(open_file(f), 1);
    ASSERT_EQ(load(number(1)), 13);
    EXPECT_EQ(field(record(), 5), "");
}

TEST_F(access_test, no_flag_names_without_flag_names)
{
    fixture_file f = reference();
    // The flags value stays 0x05, so the number must still be handed out although there are no
    // names to go with it.
    f.flag_names.clear();
    ASSERT_EQ(open_file(f), 1);
    ASSERT_EQ(load(number(1)), 13);
    maker_value rec = record();
    EXPECT_EQ(field_number(rec, 11), 5);
    EXPECT_EQ(field(rec, 13), "");
}

TEST_F(access_test, key_zero_keeps_everything_in_clear)
{
    fixture_file f = reference();
    f.key = 0;
    ASSERT_EQ(open_file(f), 1);
    ASSERT_EQ(load(text("OPEN")), 13);
    EXPECT_EQ(field(record(), 7), "Functions");
}

TEST_F(access_test, wrong_parameters_and_no_open_file_fail)
{
    // Nothing open yet: every routine answers its failure.
    {
        // These lists are well formed, so the missing open file is the only reason left for a
        // failure.
        maker_arguments fill = {number(0), array(5), array(5), array(2), array(1), array(3), array(2)};
        maker_arguments load_args = {number(0), number(1)};
        maker_arguments rec = {number(0), array(13)};
        maker_arguments close = {number(0)};
        EXPECT_FALSE(KVH_FILL(fill).logical);
        EXPECT_EQ(KVH_LOAD(load_args).number, -1);
        EXPECT_FALSE(KVH_GETREC(rec).logical);
        EXPECT_FALSE(KVH_CLOSE(close).logical);
    }
    fixture_write(path("reference.kvh"), fixture_bytes(reference()));
    std::string file = path("reference.kvh");
    // In turn: the counts array missing, an argument too many, a number for the file name, a
    // number for the array. The file exists by now, so only the arguments can be at fault.
    maker_arguments bad_opens[] = {
        {text(file)},
        {text(file), array(6), number(0)},
        {number(1), array(6)},
        {text(file), number(6)},
    };
    for (maker_arguments& a : bad_opens)
        EXPECT_EQ(KVH_FOPEN(a).number, -1);
    EXPECT_FALSE(kvh_is_open());

    ASSERT_EQ(open_bytes_at(file), 1);
    maker_arguments bad_fills[] = {
        {number(0), array(5), array(5), array(2), array(1), array(3)},
        {text("0"), array(5), array(5), array(2), array(1), array(3), array(2)},
        {number(0), array(5), array(5), text("x"), array(1), array(3), array(2)},
    };
    for (maker_arguments& a : bad_fills)
        EXPECT_FALSE(KVH_FILL(a).logical);
    // In turn: no look-up value, text in first place, a look-up that is neither number nor text,
    // an argument too many.
    maker_arguments bad_loads[] = {
        {number(1)},
        {text("0"), number(1)},
        {number(0), maker_make_logical(true)},
        {number(0), text("CLOSE"), number(0)},
    };
    for (maker_arguments& a : bad_loads)
        EXPECT_EQ(KVH_LOAD(a).number, -1);
    // With an entry loaded, the failures that follow can come only from the arguments.
    ASSERT_EQ(load(number(1)), 13);
    maker_arguments bad_recs[] = {
        {number(0)},
        {number(0), text("x")},
        {array(1), array(13)},
    };
    for (maker_arguments& a : bad_recs)
        EXPECT_FALSE(KVH_GETREC(a).logical);
    maker_arguments bad_closes[] = {{}, {text("0")}, {number(0), number(0)}};
    for (maker_arguments& a : bad_closes)
        EXPECT_FALSE(KVH_CLOSE(a).logical);
    // None of the refused closes may have closed the file on the way.
    EXPECT_TRUE(kvh_is_open());
}

TEST_F(access_test, a_second_open_leaves_the_first_file_open)
{
    ASSERT_EQ(open_file(reference()), 1);
    fixture_file other = reference();
    // Cut to two entries so that the files can be told apart: number 5 exists only in the first.
    other.entries.resize(2);
    EXPECT_EQ(open_file(other, "other.kvh"), -1);
    ASSERT_EQ(load(number(5)), 13);
    EXPECT_EQ(field(record(), 1), "PRIVATE");
}

TEST_F(access_test, close_closes_once_and_frees_everything)
{
    ASSERT_EQ(open_file(reference()), 1);
    ASSERT_EQ(load(number(1)), 13);
    maker_arguments close = {number(0)};
    EXPECT_TRUE(KVH_CLOSE(close).logical);
    EXPECT_FALSE(kvh_is_open());
    // Both the tables from the open and the entry from the load must be gone, though the detail
    // text was never fetched.
    EXPECT_EQ(maker_heap_block_count(), 0u);
    EXPECT_EQ(maker_heap_free_bytes(), maker_heap_bytes());
    EXPECT_FALSE(KVH_CLOSE(close).logical);
    EXPECT_EQ(load(number(1)), -1);
    // And the file can be opened again.
    EXPECT_EQ(open_bytes_at(path("reference.kvh")), 1);
}

// Damage done to a good file, each of which must fail the open and leave
// nothing open and nothing allocated.
TEST_F(access_test, a_damaged_file_opens_nothing)
{
    std::vector<uint8_t> good = fixture_bytes(reference());
    format_header values;
    format_parse_header(good.data(), &values);
    size_t menus_at = 256 + 8;
    // Index records are 11 bytes each, so the cut at index_at + 15 below leaves the first one
    // whole and the second with 4 bytes.
    size_t index_at = menus_at + values.menu_text_size + values.keyword_text_size;
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty file", {}},
        {"255 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 255)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 256)},
        {"cut in the menu text", std::vector<uint8_t>(good.begin(), good.begin() + menus_at + 3)},
        {"cut in the index", std::vector<uint8_t>(good.begin(), good.begin() + index_at + 15)},
        {"header sum wrong", good},
        {"notice sum wrong", good},
        {"menu count 3", good},
    };
    // The cases are changed by position, so a row added above these three shifts the numbers. The
    // header sum is left as it was here, and no longer matches.
    cases[5].bytes[format_entry_count_at]++;
    cases[6].bytes[0] = 'f';
    cases[7].bytes[format_menu_count_at] = 3;
    // The sum is made right again, so that the menu count itself has to be refused and not the
    // sum.
    format_put_word(cases[7].bytes.data() + format_header_sum_at, uint16_t(header_sum_of(cases[7].bytes.data())));
    for (const auto& c : cases) {
        fixture_write(path("damaged.kvh"), c.bytes);
        EXPECT_EQ(open_bytes_at(path("damaged.kvh")), -1) << c.what;
        EXPECT_FALSE(kvh_is_open()) << c.what;
        EXPECT_EQ(maker_heap_block_count(), 0u) << c.what;
    }
    EXPECT_EQ(open_bytes_at(path("missing.kvh")), -1);
}

TEST_F(access_test, a_heap_without_room_for_the_tables_fails_the_open)
{
    fixture_write(path("reference.kvh"), fixture_bytes(reference()));
    maker_heap_reset(256);
    EXPECT_EQ(open_bytes_at(path("reference.kvh")), -1);
    EXPECT_FALSE(kvh_is_open());
    EXPECT_EQ(maker_heap_free_bytes(), 256u);
    // Exactly the tables' need is enough; a paragraph less is not.
    std::vector<uint8_t> bytes = fixture_bytes(reference());
    // kvh_heap_need must agree exactly with what the open allocates: 16 bytes less fails without
    // leaving a block behind, and the exact size succeeds with 0 bytes free.
    format_header values;
    format_parse_header(bytes.data(), &values);
    size_t need = kvh_heap_need(values);
    maker_heap_reset(need - 16);
    EXPECT_EQ(open_bytes_at(path("reference.kvh")), -1);
    EXPECT_EQ(maker_heap_block_count(), 0u);
    maker_heap_reset(need);
    EXPECT_EQ(open_bytes_at(path("reference.kvh")), 1);
    EXPECT_EQ(maker_heap_free_bytes(), 0u);
}

TEST_F(access_test, a_record_that_lies_about_itself_does_not_load)
{
    std::vector<uint8_t> bytes = fixture_bytes(reference());
    format_header values;
    format_parse_header(bytes.data(), &values);
    size_t index_at = 256 + 8 + values.menu_text_size + values.keyword_text_size;
    // Entry 2 claims more bytes than the entry buffer holds; entry 3 claims
    // more see-also references than its record has room for.
    format_put_word(bytes.data() + index_at + 1 * 11 + format_index_size_at, values.entry_buffer_size);
    uint32_t printer_at = format_get_dword(bytes.data() + index_at + 3 * 11 + format_index_offset_at);
    bytes[printer_at + format_record_also_count_at] ^= 0x40;
    fixture_write(path("lying.kvh"), bytes);
    // The open succeeds all the same: these two entries are refused only when each is loaded.
    ASSERT_EQ(open_bytes_at(path("lying.kvh")), 1);
    EXPECT_EQ(load(number(2)), -1);
    EXPECT_EQ(load(number(4)), -1);
    maker_arguments rec = {number(0), array(13)};
    EXPECT_FALSE(KVH_GETREC(rec).logical) << "no entry is loaded after a failed load";
    ASSERT_EQ(load(number(1)), 13);
    EXPECT_EQ(field(record(), 1), "CLOSE");
}

// Each FF FF pair is a run of 255 blanks, so 400 stored bytes expand to 51000, far beyond the
// 12288-byte heap that is enough for the open. Entry 2 must still load afterwards.
TEST_F(access_test, an_expanded_detail_without_room_fails_the_load)
{
    fixture_file f = reference();
    std::string wide;
    for (int i = 0; i < 200; i++)
        wide += "\xFF\xFF";
    f.entries[0].stored_detail = wide + std::string(1, '\0');
    fixture_write(path("wide.kvh"), fixture_bytes(f));
    maker_heap_reset(12288);
    ASSERT_EQ(open_bytes_at(path("wide.kvh")), 1);
    EXPECT_EQ(load(number(1)), -1);  // 200 x 255 blanks do not fit
    ASSERT_EQ(load(number(2)), 13);
}

// Damage anywhere in a file must never make the routines read or write
// outside their tables: each damaged copy goes through every routine, and
// the heap must be empty again afterwards.
TEST_F(access_test, damage_anywhere_is_survived)
{
    std::vector<uint8_t> good = fixture_bytes(reference());
    // A fixed seed gives the same damage on every run, so the round number in a failure message is
    // enough to find the copy again. An added or removed call of next() changes all that follow.
    uint32_t seed = 12345;
    auto next = [&]() {
        // The arithmetic wraps at 32 bits by design. The lowest bits of such a generator repeat
        // after a few steps, so they are shifted out before the remainders are taken.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int opened = 0;
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> bytes = good;
        // One to four bytes change. About half of the changes fall at 0x96 to 0xB9, the others
        // anywhere in the file.
        int changes = 1 + int(next() % 4);
        for (int c = 0; c < changes; c++) {
            // Mostly the header's sizes and the tables, where damage reaches far.
            size_t at = next() % 2 ? 0x96 + next() % 0x24 : next() % bytes.size();
            bytes[at] = uint8_t(next());
        }
        // Keep the header sums right, so that the damage gets past them.
        if (round % 2 == 0)
            format_put_word(bytes.data() + format_header_sum_at, header_sum_of(bytes.data()));
        fixture_write(path("damaged.kvh"), bytes);
        if (open_bytes_at(path("damaged.kvh")) == 1) {
            opened++;
            // The results of the fill and the loads are not checked, because either answer is
            // right for a damaged file. An entry that does load must give a record, though, since
            // record() expects success.
            maker_arguments fill = {number(0), array(5), array(40), array(40), array(40), array(40), array(40)};
            KVH_FILL(fill);
            // Runs to 6, one past the five entries of the undamaged file.
            for (int n = 1; n <= 6; n++)
                if (load(number(n)) == 13)
                    record();
            load(text("PR"));
            maker_arguments close = {number(0)};
            EXPECT_TRUE(KVH_CLOSE(close).logical);
        }
        EXPECT_FALSE(kvh_is_open());
        // ASSERT stops at the first leak, as blocks left over would make every later round fail
        // too.
        ASSERT_EQ(maker_heap_block_count(), 0u) << "round " << round;
    }
    // Without this the test would pass even if every copy were refused and no other routine ever
    // ran.
    EXPECT_GT(opened, 0) << "some damaged copies must get past the open";
}

}  // namespace

// Data files compiled from small sources by the compiler, read back by the
// core: what the compiler writes is what the reader takes apart.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "maker/compiler/compiler.h"
#include "tests/reader/core/fixture.h"

namespace {

// The sections stand out of alphabetical order on purpose of the lookups below: together with the
// required OPEN they come out as CLOSE 0, OPEN 1 and 2, PRINT 3, PRINTER 4. A new keyword here
// shifts these numbers and the counts the tests expect.
const char* const book =
    "Header line\n"
    "\\notice Compiled book\n"
    "\\comment For the reader's core\n"
    "\\keyword PRINT\n"
    "\\category Statements\n"
    "\\type Command\n"
    "\\syntax PRINT expression\n"
    "\\action Writes a value\n"
    "\\also printer, CLOSE\n"
    "\\flag ANSI\n"
    "\\info\n"
    "\\detail\n"
    "Writes the \\Hvalue\\E of an expression.\n"
    "Example:    PRINT 1 + 2\n"
    "Begin Output\n"
    "3\n"
    "End Output\n"
    "\\end\n"
    "\\keyword PRINTER\n"
    "\\category Functions\n"
    "\\type Function\n"
    "\\syntax PRINTER()\n"
    "\\detail\n"
    "The printer's name.\n"
    "\\end\n"
    "\\keyword CLOSE\n"
    "\\category Statements\n"
    "\\type Command\n"
    "\\detail\n"
    "\\end\n"
    "\\keyword OPEN\n"
    "\\category Statements\n"
    "\\type Command\n"
    "\\detail\n"
    "Opens a file.\n"
    "\\end\n";

// OPEN is also a keyword of `book`, under Statements. The pair lets the tests tell a plain keyword
// lookup from one that prefers the category KVREAD.
const char* const required =
    "Required entries\n"
    "\\keyword OPEN\n"
    "\\category KVREAD\n"
    "\\type Help\n"
    "\\pleh\n"
    "\\detail\n"
    "How the reader opens its data file.\n"
    "\\end\n";

// Compiles `source` with the required entries into BOOK.KVH of `dir`.
int compile(const fixture_directory& dir, const std::string& source)
{
    fixture_boot();
    dir.write("book.kvs", support_crlf(source));
    std::string scrambled = support_crlf(required);
    // Scrambling works in place on the whole text, so the line ends must already be CR LF;
    // converting afterwards would put clear bytes among scrambled ones.
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&scrambled[0]), scrambled.size());
    dir.write("required.kvr", scrambled);
    maker_arguments arguments = {
        maker_make_string(dir.dos_name("book.kvs")), maker_make_string(dir.dos_name("book.kvh")),
        maker_make_string(dir.dos_name("required.kvr")), maker_make_string(dir.dos_name("WORK.TMP")),
        maker_make_string("K"), maker_make_number(3), maker_make_number(10),
        maker_make_string(std::string(32768, ' ')),
    };
    // The compiler's result goes back unchecked, so a test has to assert compiler_ok before it
    // loads book.kvh.
    return KVM(arguments);
}

TEST(Compiled, TheCoreReadsWhatTheCompilerWrote)
{
    fixture_directory dir;
    ASSERT_EQ(compile(dir, book), compiler_ok);

    // KVM runs as its own program; the reader starts afresh on the file.
    fixture_boot();
    ASSERT_TRUE(fixture_load(dir.dos_name("book.kvh")));
    EXPECT_STREQ(data.data_notice, "Compiled book");
    // Four entries from `book` and one from the required file.
    EXPECT_EQ(data.entry_count, 5);
    EXPECT_EQ(find_keyword("print"), 3);
    EXPECT_EQ(find_keyword("OPEN"), 1);
    // Both OPEN entries sort next to each other, at 1 and 2. The test does not fix which comes
    // first; it asks only for a valid number and then for the category.
    int16_t help = find_reader_help("OPEN");
    ASSERT_GE(help, 1);
    EXPECT_STREQ(category_name(help), "KVREAD");
    EXPECT_STREQ(bar_item_text(bar_help, 0), "OPEN");
    EXPECT_STREQ(bar_item_text(bar_info, 0), "PRINT");

    read_entry(find_keyword("PRINT"));
    ASSERT_TRUE(entry.entry_valid);
    EXPECT_STREQ(segment_text(entry.syntax_text), "PRINT expression");
    EXPECT_EQ(entry.has_output, 1);
    // This is the number of the last line, not a count: the five detail lines, from "Writes" to
    // "End Output", are 0 to 4.
    EXPECT_EQ(entry.detail_last, 4);
    // The source says "printer, CLOSE". The menu has them in entry order and in the keywords' own
    // spelling, so references are resolved to entries without regard to case.
    EXPECT_STREQ(bar_item_text(bar_also, 0), "CLOSE");
    EXPECT_STREQ(bar_item_text(bar_also, 1), "PRINTER");
    EXPECT_STREQ(segment_text(data.flag_names[0]), "ANSI");
    EXPECT_TRUE(command_item_enabled(item_expand_standards));
    EXPECT_STREQ(category_name(entry.shown_entry), "Statements");
    EXPECT_STREQ(type_name(entry.shown_entry), "Command");

    read_entry(find_keyword("CLOSE"));
    ASSERT_TRUE(entry.entry_valid);
    // An empty \detail also gives 0, so this value alone does not tell no lines from one line.
    EXPECT_EQ(entry.detail_last, 0);
    // CLOSE, PRINT and the OPEN of `book`; the required OPEN counts under KVREAD.
    EXPECT_EQ(group_list(int16_t(entry_category(find_keyword("CLOSE"))), group_category).count, 3);

    // The blank run comes back as blanks, the colour code goes.
    EXPECT_EQ(search_detail("Example:    PRINT", 0), find_keyword("PRINT"));
    EXPECT_EQ(search.hit_line, 1);
    EXPECT_EQ(search_detail("the value of", 0), find_keyword("PRINT"));
    EXPECT_EQ(search_detail("reader opens", 0), help);
}

TEST(Compiled, ANameGivenOftenInAlsoIsKeptEachTime)
{
    // More references than the file has entries: the entry reads, its
    // "Also" menu holds them all, and the see-also list keeps to the list
    // table, whatever lies behind it.
    fixture_directory dir;
    std::string source = book;
    const std::string close_also = "\\keyword CLOSE\n";
    // The search text includes "\keyword ", so it cannot match the CLOSE in PRINT's own \also
    // line.
    source.replace(source.find(close_also), close_also.size(),
                   close_also + "\\also OPEN, PRINT, PRINT, PRINT, PRINT, PRINT, PRINT, PRINT, OPEN\n");
    ASSERT_EQ(compile(dir, source), compiler_ok);
    fixture_boot();
    ASSERT_TRUE(fixture_load(dir.dos_name("book.kvh")));
    ASSERT_EQ(data.entry_count, 5);
    read_entry(find_keyword("CLOSE"));
    ASSERT_TRUE(entry.entry_valid);
    EXPECT_EQ(menu_bar.bars[bar_also].count, 9);
    // A copy of the menu text is taken before also_list fills the list table, so that a write
    // running past the table shows up as a difference.
    std::string menus(reinterpret_cast<const char*>(segment_pointer(data.menu_text)), data.menu_text_size);
    // Room for entry_count + 2 records makes 7; one is the end record, which leaves 6 of the 9
    // references.
    EXPECT_EQ(also_list(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(segment_pointer(data.menu_text)), data.menu_text_size),
              menus);
    EXPECT_STREQ(bar_item_text(bar_help, 0), "OPEN");
}

}  // namespace

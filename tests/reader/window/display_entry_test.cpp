// The entry display drawn on the headless bridge and compared with golden
// screens: the rows an entry fills, the short lines it gives up, the syntax
// line scrolled, the detail text paged and centred on a search hit, the
// standards window, and the detail screen switched off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

// Most tests here run the pop-up on a small test book with a scripted list of keys, then check the
// screens recorded on the way and the reader state left at the end. Screen 0 is the one before the
// first key, screen n the one after key n, and -1 the last. Where single cells matter, a test
// skips the key loop, draws the window or one line directly and reads the cells back. SetUp builds
// the book anew for each test in that test's own directory.
class EntryDisplay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(popup_book_start(dir)); }
    fixture_directory dir;
};

TEST_F(EntryDisplay, AnEntryWithAllThreeLines)
{
    popup_book_run("ALPHA", {});
    EXPECT_RECORDED_SCREEN("display_all_lines", popup_book_screen(-1));
    EXPECT_EQ(display.removed_lines, 0);
}

TEST_F(EntryDisplay, AnEntryWithNoneOfThem)
{
    popup_book_run("BARE", {});
    EXPECT_RECORDED_SCREEN("display_no_lines", popup_book_screen(-1));
    // All three optional lines are given up here, against none for ALPHA and one for SHORTACT.
    EXPECT_EQ(display.removed_lines, 3);
    EXPECT_EQ(video.kept_image.bottom, 5);
}

TEST_F(EntryDisplay, AnActionLineOfThreeCharactersIsHidden)
{
    popup_book_run("SHORTACT", {});
    EXPECT_RECORDED_SCREEN("display_short_action", popup_book_screen(-1));
    EXPECT_EQ(display.removed_lines, 1);
}

TEST_F(EntryDisplay, ALongSyntaxLineScrollsOneColumnAtATime)
{
    // The shift goes 1, 2, 3 and back to 2, so the last screen shows the line moved by two
    // columns.
    popup_book_run("LONGSYN", {bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_left)});
    EXPECT_RECORDED_SCREEN("display_long_syntax", popup_book_screen(0));
    EXPECT_RECORDED_SCREEN("display_long_syntax_scrolled", popup_book_screen(-1));
    EXPECT_EQ(entry.syntax_shift, 2);
}

TEST_F(EntryDisplay, ALongSyntaxLineStopsAtItsEnd)
{
    // 101 characters: 24 steps show the last one in column 78.
    std::initializer_list<uint16_t> keys = {
        bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right),
        bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right),
        bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right),
        bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right),
        bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right)};
    popup_book_run("LONGSYN", keys);
    EXPECT_EQ(entry.syntax_shift, 24);
    EXPECT_RECORDED_SCREEN("display_long_syntax_end", popup_book_screen(-1));
}

TEST_F(EntryDisplay, DetailPagingToTheEndAndBack)
{
    // The first line shown goes 13, 16, 16, 15, 0, 16, 3, 4. The second Page Down would reach 26
    // but is held at 16, where the last 14 of the 30 lines fill the box, and the third has nothing
    // left to move.
    popup_book_run("ALPHA", {headless_page_down, headless_page_down, headless_page_down, headless_up,
                             headless_home, headless_end, headless_page_up, headless_down});
    // 30 lines in a box of 14 rows: pages of 13, the last first line 16.
    EXPECT_RECORDED_SCREEN("display_detail_page_two", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("display_detail_end", popup_book_screen(3));
    EXPECT_RECORDED_SCREEN("display_detail_end_up", popup_book_screen(4));
    EXPECT_EQ(entry.detail_first, 4);
}

// The attribute of a cell of a recorded screen (its rows of attributes
// follow the 25 rows of text).
int attribute_at(const std::string& screen, int row, int column)
{
    size_t at = 0;
    for (int line = 0; line < 25 + row; line++)
        at = screen.find('\n', at) + 1;
    // An attribute is two hex digits, so column 40 starts at character 80 of its row.
    return std::stoi(screen.substr(at + size_t(2 * column), 2), nullptr, 16);
}

TEST_F(EntryDisplay, UpAndDownFillTheRowThatComesFreeInDifferentColours)
{
    // Down scrolls the text up: the new bottom row is blank in the screen
    // colour, then its line is written; Up's new top row is blank in the
    // text colour.
    popup_book_run("ALPHA", {headless_down, headless_up});
    const std::string after_down = popup_book_screen(1), after_up = popup_book_screen(2);
    ASSERT_NE(after_down.find("Line 14 of the detail text."), std::string::npos);
    for (int column : {1, 40, 78})
        EXPECT_EQ(attribute_at(after_down, 23, column), reader.screen_colour) << "column " << column;
    EXPECT_EQ(attribute_at(after_down, 23, 2), reader.text_colour);
    for (int column : {1, 40, 78})
        EXPECT_EQ(attribute_at(after_up, 10, column), reader.text_colour) << "column " << column;
    // Row 11 was row 10 before Up. It was moved with its attributes, not drawn again, so it keeps
    // the screen colour next to a new row in the text colour.
    EXPECT_EQ(attribute_at(after_up, 11, 40), reader.screen_colour) << "rows moved keep their cells";
}

TEST_F(EntryDisplay, ADetailTextShorterThanItsBoxDoesNotScroll)
{
    popup_book_run("BARE", {headless_down, headless_page_down, headless_end, headless_up, headless_home});
    for (int i = 1; i <= 5; i++)
        EXPECT_EQ(popup_book_screen(i), popup_book_screen(0)) << "after key " << i;
    EXPECT_EQ(entry.detail_first, 0);
}

TEST_F(EntryDisplay, ASearchHitIsCentredAndMarked)
{
    // The search from the entry line (menus off) finds line 20 of ALPHA.
    reader.menus_on = false;
    // The typed search text has to be queued before the run, which reads it from the entry line.
    // The run opens on BARE, so ending on ALPHA shows that the search itself changed the entry.
    popup_window.entry_line_mode = 1;
    popup_book_text("needle\r");
    popup_book_run("BARE", {});
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_RECORDED_SCREEN("display_search_hit", popup_book_screen(-1));
    // Line 20 sits in the middle of the 13-line page.
    EXPECT_EQ(entry.detail_first, 14);
}

TEST_F(EntryDisplay, TheHitIsCentredWithinTheTextsLimits)
{
    // ALPHA's 30 lines in a box of 14 rows: a page of 13, half of it 6, the
    // last first line 16.
    const struct {
        // The first line is the hit less 6, held between 0 and 16: hit 6 gives 0, 7 gives 1, 22
        // gives 16, and 29 would give 23 but stays at 16.
        int16_t hit;
        int16_t first;
    } cases[] = {{0, 0}, {6, 0}, {7, 1}, {13, 7}, {14, 8}, {20, 14}, {22, 16}, {29, 16}};
    // The pop-up does not run in this test, so the data file is checked and the entry read by hand
    // before anything is drawn.
    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(book_alpha);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hit);
        search.hit_line = c.hit;
        // Centring is a request for one drawing only, so it has to be set again for each case.
        search.hit_centring = true;
        draw_window(frame_double);
        EXPECT_EQ(entry.detail_first, c.first);
        EXPECT_FALSE(search.hit_centring) << "the drawing takes it";
        const int row = detail_top + 1 + (c.hit - c.first);
        const std::string label = "Line " + std::to_string(c.hit) + " ";
        std::string shown;
        for (size_t i = 0; i < label.size(); i++)
            shown += char(read_char(row, 2 + int(i)));
        EXPECT_EQ(shown, label);
        // Only the top bit is tested, as the colour under the mark may vary. Columns 1 and 78 are
        // the outermost cells inside the frame, so the mark must span the full width of the box.
        for (int column : {1, 2, 40, 78})
            EXPECT_EQ(read_attr(row, column) & 0x80, 0x80) << "column " << column;
        for (int column : {0, 79})
            EXPECT_EQ(read_attr(row, column), reader.box_colour) << "the frame keeps its colour";
        // Hit 29 stands on the last row of the box, row 23. The row below it is the frame and not
        // text, so there is no neighbour to compare.
        if (row + 1 < 24) {
            EXPECT_EQ(read_attr(row + 1, 40) & 0x80, 0) << "one row only";
        }
    }
}

TEST_F(EntryDisplay, TheSelectionLineWritesItsNamesInOrder)
{
    // A keyword too long for its column is written over by the category
    // name; the menu names (15 characters at most) fit theirs, the 'S'
    // comes last, and nothing reaches column 79.
    const std::string keyword = "K" + std::string(39, 'k');
    const std::string category = "CATEGORY-" + std::string(6, 'c');
    const std::string type = "TYPE-" + std::string(10, 't');
    std::string source = "Book\n\\notice Test book\n\\keyword " + keyword + "\n\\category " + category +
                         "\n\\type " + type + "\n\\flag ANSI\n\\detail\nx\n\\end\n";
    // This book takes the place of the one SetUp started. It must be compiled before window_start
    // opens it, and checked before its entry is read.
    ASSERT_EQ(window_compile(dir, source), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(find_keyword("KKK"));
    draw_window(frame_double);
    std::string row;
    for (int column = 0; column < 80; column++)
        row += char(read_char(4, column));
    EXPECT_EQ(row.substr(2, 11), "Selection: ");
    EXPECT_EQ(row.substr(13, 32), keyword.substr(0, 32));
    EXPECT_EQ(row.substr(45, 16), category + " ");
    EXPECT_EQ(row.substr(61, 16), type + " ");
    EXPECT_EQ(row[77], 'S');
    // Columns 44 and 45 lie on either side of the seam: the last keyword cell kept and the first
    // cell the category name took over, in its own colour.
    const int colours[][2] = {{2, reader.box_colour},   {13, reader.text_colour}, {44, reader.text_colour},
                              {45, reader.note_colour}, {61, reader.note_colour}, {77, reader.note_colour}};
    for (const auto& c : colours)
        EXPECT_EQ(read_attr(4, c[0]), c[1]) << "column " << c[0];
    EXPECT_EQ(uint8_t(row[79]), frame_sets[0][0]) << "the frame stays";
}

TEST_F(EntryDisplay, TheStandardsWindow)
{
    // Ctrl-F opens the window and Enter closes it. The last screen is held to the same golden
    // screen as the plain ALPHA display, so the window must put back all it covered.
    popup_book_run("ALPHA", {bios_word_ctrl('f'), headless_enter});
    EXPECT_RECORDED_SCREEN("display_standards", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("display_all_lines", popup_book_screen(-1));
}

TEST_F(EntryDisplay, NoStandardsWindowWithoutFlags)
{
    popup_book_run("BARE", {bios_word_ctrl('f')});
    EXPECT_EQ(popup_book_screen(0), popup_book_screen(1));
}

TEST_F(EntryDisplay, TheDetailScreenSwitchedOffShowsTheApplication)
{
    popup_book_run("ALPHA", {bios_word_alt('d'), headless_page_down, bios_word_alt('d')});
    EXPECT_RECORDED_SCREEN("display_detail_off", popup_book_screen(1));
    EXPECT_EQ(popup_book_screen(1), popup_book_screen(2));  // PgDn does nothing
    EXPECT_EQ(reader.detail_screen, 1);
    // Switching the detail screen on again gives the very first screen, so the Page Down in
    // between did not move the hidden text either.
    EXPECT_EQ(popup_book_screen(0), popup_book_screen(3));
}

// ---- inline codes of detail lines ------------------------------------------------

struct marked_case {
    const char* what;
    std::string text;
    // The column the text is drawn from; the expected characters are read back from there too.
    int column;
    std::string shown;               // the characters from `column` on
    std::vector<uint8_t> attributes;  // one per character shown
};

TEST(MarkedLine, EveryInlineCode)
{
    headless_boot();
    reader_assemble();
    display_setup();
    const uint8_t c = 0x07, box = reader.box_colour, hi = reader.highlight_colour, note = reader.note_colour,
                  scr = reader.screen_colour, text = reader.text_colour;
    // A byte 0xFF followed by a count stands for that many blanks. The literal is split before "b"
    // because "\x03b" would be read as one hex escape. Where a line stops early, the last expected
    // cell has attribute 0x10, the background that was never written: from column 70, nine x's
    // fill 70 to 78 and column 79 is untouched; from column 75, only three of the 16 blanks fit.
    const marked_case cases[] = {
        {"the colour switches, E back to the line's colour", "a\\Bb\\Hc\\Nd\\Se\\Tf\\Eg", 2, "abcdefg",
         {c, box, hi, note, scr, text, c}},
        {"letters in either case", "\\hx\\ey", 2, "xy", {hi, c}},
        {"C takes the next byte as the colour", "\\C\x4Fxy\\Ez", 2, "xyz", {0x4F, 0x4F, c}},
        {"the characters of A, I, L and R and a doubled backslash", "\\A\\I\\L\\R\\\\", 2,
         "\x1A\x8D\x0A\x0D\\", {c, c, c, c, c}},
        {"a backslash with no code shows both", "\\Qz", 2, "\\Qz", {c, c, c}},
        {"a backslash at the line's end shows", "end\\", 2, "end\\", {c, c, c, c}},
        {"a run of blanks in the colour of the moment", "a\\H\xFF\x03" "b", 2, "a   b", {c, hi, hi, hi, hi}},
        {"C at the line's end writes nothing more", "ab\\C", 2, "ab ", {c, c, 0x10}},
        {"the line stops after column 78", std::string(20, 'x'), 70, "xxxxxxxxx ", {c, c, c, c, c, c, c, c, c, 0x10}},
        {"also inside a run of blanks", "x\xFF\x10", 75, "x    ", {c, c, c, c, 0x10}},
    };
    for (const marked_case& m : cases) {
        SCOPED_TRACE(m.what);
        // The row is cleared in 0x10, a colour the drawn text does not use, so a blank that was
        // written can be told from a cell left alone.
        clear_region(5, 0, 5, 79, 0x10);
        draw_marked_line(5, m.column, m.text.c_str(), c);
        // The loop below indexes both lists together, so a case with lists of unequal length must
        // stop here.
        ASSERT_EQ(m.shown.size(), m.attributes.size());
        for (size_t i = 0; i < m.shown.size(); i++) {
            // The cast matters for characters such as 0x8D, which are negative where char is
            // signed and would not equal the cell's value.
            EXPECT_EQ(read_char(5, m.column + int(i)), uint8_t(m.shown[i])) << "cell " << i;
            EXPECT_EQ(read_attr(5, m.column + int(i)), m.attributes[i]) << "cell " << i;
        }
    }
}

}  // namespace

// "File read": another data file picked from a list takes the place of the
// one in use, from the keyboard and from the Options menu; none to pick, a
// cancelled list and a file that does not load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

const char* const other_source =
    "Other\n"
    "\\notice Other book\n"
    "\\keyword AARDVARK\n\\category Animals\n\\type Noun\n\\detail\nFirst.\n\\end\n"
    "\\keyword ALPHA\n\\category Letters\n\\type Noun\n\\syntax ALPHA in the other book\n\\detail\nOther.\n\\end\n"
    "\\keyword Default record\n\\category Letters\n\\type Noun\n\\detail\nThe default.\n\\end\n";

class FileSelect : public ::testing::Test {
protected:
    // The books in a directory of their own, which is the current one, so
    // that only they are found.
    void start(bool with_other, const char* other = other_source)
    {
        if (with_other) {
            ASSERT_EQ(window_compile(dir, other, window_required_source, "other"), 0);
        }
        ASSERT_TRUE(popup_book_start(dir));
        ASSERT_EQ(dos_change_directory(dir.dos.c_str()), dos_ok);
        // Start-up fixes the reserve from the largest file found.
        data.memory_reserve = 0xC000;
    }
    fixture_directory dir;
};

// The first row of a recorded screen that holds `text`, or -1.
int row_holding(const std::string& screen, const std::string& text)
{
    size_t at = screen.find(text);
    if (at == std::string::npos)
        return -1;
    int row = 0;
    for (size_t i = 0; i < at; i++)
        row += screen[i] == '\n';
    return row;
}

TEST_F(FileSelect, UnderAnOpenMenuTheListAndItsMessageStandLower)
{
    start(true);
    popup_book_run("ALPHA", {bios_word_alt('f'), headless_escape});
    EXPECT_EQ(row_holding(popup_book_screen(1), " *.KVH "), 3);
    popup_book_run("ALPHA", {'o', 'f', headless_enter, headless_escape, headless_escape});
    EXPECT_EQ(row_holding(popup_book_screen(3), " *.KVH "), 10);
}

TEST_F(FileSelect, NoOtherFileFoundUnderAnOpenMenu)
{
    start(false);
    popup_book_run("ALPHA", {'o', 'f', headless_enter, headless_enter, headless_escape});
    // The box's top frame on row 11, its first line below it.
    EXPECT_EQ(row_holding(popup_book_screen(3), "No files found . . ."), 12);
    EXPECT_EQ(menu_bar.bars[bar_options].current, item_file_read - item_list_all) << "the menu stays";
}

TEST_F(FileSelect, NoOtherFileFound)
{
    start(false);
    popup_book_run("ALPHA", {headless_page_down, bios_word_alt('f'), headless_enter});
    EXPECT_RECORDED_SCREEN("file_none_found", popup_book_screen(2));
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_EQ(entry.detail_first, 13) << "read again where the window shows it";
    EXPECT_EQ(headless_overruns(), 0u);
}

// Row `row` of a recorded screen.
std::string screen_line(const std::string& screen, int row)
{
    size_t at = 0;
    for (int r = 0; r < row; r++)
        at = screen.find('\n', at) + 1;
    return screen.substr(at, screen.find('\n', at) - at);
}

// The window is not drawn anew after these, so the next scrolling key goes
// on from what it shows: line 14 comes to the top after line 13, not line
// 1, and the syntax line moves on from its shift.
TEST_F(FileSelect, TheEntryStillShownStaysScrolledWhereItWas)
{
    start(true);
    popup_book_text("\x0b" "ALPHA\r");
    popup_book_run(nullptr, {headless_page_down, bios_word_alt('f'), headless_escape, headless_down});
    EXPECT_NE(screen_line(popup_book_screen(-1), 10).find("Line 14 of the detail text."), std::string::npos)
        << "the list cancelled";
    popup_book_text("\x0b" "LONGSYN\r");
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_word_alt('f'), headless_escape,
                             bios_key_word(bios_scan_ctrl_right)});
    EXPECT_NE(screen_line(popup_book_screen(-1), 5).find(" GSYN(aaa"), std::string::npos) << "the list cancelled";

    std::remove(dir.host_name("other.kvh").c_str());
    popup_book_text("\x0b" "ALPHA\r");
    popup_book_run(nullptr, {headless_page_down, bios_word_alt('f'), headless_enter, headless_down});
    EXPECT_NE(screen_line(popup_book_screen(-1), 10).find("Line 14 of the detail text."), std::string::npos)
        << "no other file";
    popup_book_text("\x0b" "LONGSYN\r");
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_word_alt('f'), headless_enter,
                             bios_key_word(bios_scan_ctrl_right)});
    EXPECT_NE(screen_line(popup_book_screen(-1), 5).find(" GSYN(aaa"), std::string::npos) << "no other file";

    dir.write("broken.kvh", std::string(300, 'x'));
    popup_book_text("\x0b" "ALPHA\r");
    popup_book_run(nullptr, {headless_page_down, bios_word_alt('f'), headless_enter, headless_enter, headless_down});
    EXPECT_NE(screen_line(popup_book_screen(-1), 10).find("Line 14 of the detail text."), std::string::npos)
        << "a file that does not load";
    popup_book_text("\x0b" "LONGSYN\r");
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_word_alt('f'), headless_enter,
                             headless_enter, bios_key_word(bios_scan_ctrl_right)});
    EXPECT_NE(screen_line(popup_book_screen(-1), 5).find(" GSYN(aaa"), std::string::npos)
        << "a file that does not load";
    EXPECT_EQ(headless_overruns(), 0u);
}

TEST_F(FileSelect, SwitchingShowsTheSameKeywordInTheNewFile)
{
    start(true);
    popup_book_run("SHORTACT", {bios_key_word(bios_scan_ctrl_home), bios_word_alt('f'), headless_enter});
    // The list names the other file in full, titled " *.KVH ".
    EXPECT_NE(popup_book_screen(2).find(" *.KVH "), std::string::npos);
    EXPECT_NE(popup_book_screen(2).find("\\OTHER.KVH  "), std::string::npos);
    EXPECT_NE(std::string(reader.data_path).find("OTHER.KVH"), std::string::npos);
    EXPECT_STREQ(entry_keyword(entry.current_entry), "ALPHA");
    EXPECT_EQ(entry.previous_entry, entry.current_entry);
    EXPECT_NE(popup_book_screen(-1).find("ALPHA in the other book"), std::string::npos);
    EXPECT_EQ(std::string(bar_item_text(bar_options, 5)), "File read         OTHER    Alt-F");
}

TEST_F(FileSelect, AKeywordTheNewFileLacksShowsItsDefault)
{
    start(true);
    popup_book_run("BARE", {bios_word_alt('f'), headless_enter});
    EXPECT_STREQ(entry_keyword(entry.current_entry), "Default record");
}

TEST_F(FileSelect, CancellingLeavesTheDetailTextWhereItWas)
{
    start(true);
    popup_book_run("ALPHA", {headless_page_down, bios_word_alt('f'), headless_escape});
    EXPECT_EQ(entry.detail_first, 13);
    EXPECT_NE(std::string(reader.data_path).find("BOOK.KVH"), std::string::npos);
    EXPECT_EQ(popup_book_screen(1), popup_book_screen(-1));
}

TEST_F(FileSelect, FromTheOptionsMenuTheMenuOpensAgain)
{
    start(true);
    popup_book_run("ALPHA", {'o', 'f', headless_enter, headless_enter, headless_escape});
    EXPECT_NE(std::string(reader.data_path).find("OTHER.KVH"), std::string::npos);
    // The list stands below the menu's top rows; the menu comes back on
    // the new file.
    EXPECT_NE(popup_book_screen(3).find(" *.KVH "), std::string::npos);
    EXPECT_NE(popup_book_screen(4).find("File read         OTHER    Alt-F"), std::string::npos);
    EXPECT_EQ(menu_bar.current_bar, bar_options);
}

TEST_F(FileSelect, AFileThatDoesNotLoadLeavesTheOldOne)
{
    start(false);
    dir.write("broken.kvh", std::string(300, 'x'));
    popup_book_run("ALPHA", {bios_word_alt('f'), headless_enter, headless_enter});
    EXPECT_NE(popup_book_screen(2).find("Error loading file . . ."), std::string::npos);
    EXPECT_NE(std::string(reader.data_path).find("BOOK.KVH"), std::string::npos);
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_STREQ(entry_keyword(entry.current_entry), "ALPHA");
}

}  // namespace

// The entry display drawn on the headless bridge and compared with golden
// screens: the rows an entry fills, the short lines it gives up, the syntax
// line scrolled, the detail text paged and centred on a search hit, the
// standards window, and the detail screen switched off.
#include <gtest/gtest.h>

#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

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
    popup_book_run("LONGSYN", {key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_left});
    EXPECT_RECORDED_SCREEN("display_long_syntax", popup_book_screen(0));
    EXPECT_RECORDED_SCREEN("display_long_syntax_scrolled", popup_book_screen(-1));
    EXPECT_EQ(entry.syntax_shift, 2);
}

TEST_F(EntryDisplay, ALongSyntaxLineStopsAtItsEnd)
{
    // 101 characters: 24 steps show the last one in column 78.
    std::initializer_list<uint16_t> keys = {
        key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right,
        key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right,
        key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right,
        key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right,
        key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right, key_word_ctrl_right};
    popup_book_run("LONGSYN", keys);
    EXPECT_EQ(entry.syntax_shift, 24);
    EXPECT_RECORDED_SCREEN("display_long_syntax_end", popup_book_screen(-1));
}

TEST_F(EntryDisplay, DetailPagingToTheEndAndBack)
{
    popup_book_run("ALPHA", {headless_page_down, headless_page_down, headless_page_down, headless_up,
                             headless_home, headless_end, headless_page_up, headless_down});
    // 30 lines in a box of 14 rows: pages of 13, the last first line 16.
    EXPECT_RECORDED_SCREEN("display_detail_page_two", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("display_detail_end", popup_book_screen(3));
    EXPECT_RECORDED_SCREEN("display_detail_end_up", popup_book_screen(4));
    EXPECT_EQ(entry.detail_first, 4);
}

TEST_F(EntryDisplay, ASearchHitIsCentredAndMarked)
{
    // The search from the entry line (menus off) finds line 20 of ALPHA.
    reader.menus_on = false;
    popup_window.entry_line_mode = 1;
    popup_book_text("needle\r");
    popup_book_run("BARE", {});
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_RECORDED_SCREEN("display_search_hit", popup_book_screen(-1));
    // Line 20 sits in the middle of the 13-line page.
    EXPECT_EQ(entry.detail_first, 14);
}

TEST_F(EntryDisplay, TheStandardsWindow)
{
    popup_book_run("ALPHA", {key_word_ctrl_f, headless_enter});
    EXPECT_RECORDED_SCREEN("display_standards", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("display_all_lines", popup_book_screen(-1));
}

TEST_F(EntryDisplay, NoStandardsWindowWithoutFlags)
{
    popup_book_run("BARE", {key_word_ctrl_f});
    EXPECT_EQ(popup_book_screen(0), popup_book_screen(1));
}

TEST_F(EntryDisplay, TheDetailScreenSwitchedOffShowsTheApplication)
{
    popup_book_run("ALPHA", {key_word_alt_d, headless_page_down, key_word_alt_d});
    EXPECT_RECORDED_SCREEN("display_detail_off", popup_book_screen(1));
    EXPECT_EQ(popup_book_screen(1), popup_book_screen(2));  // PgDn does nothing
    EXPECT_EQ(reader.detail_screen, 1);
    EXPECT_EQ(popup_book_screen(0), popup_book_screen(3));
}

}  // namespace

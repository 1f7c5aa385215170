/*
 * Drives the pick list XFUNC with scripted keys on a headless screen and checks the item number it
 * answers, the picture it leaves and the memory it frees. A test fills a `pick`, arguments_of
 * turns it into eleven arguments, and run queues the keys and makes the call. Screen and keys
 * belong to the headless host, so a test that calls run again boots it first. The last test calls
 * the colour parser xfunc_colour directly.
 */
#include <gtest/gtest.h>

#include "host/headless/headless.h"
#include "maker/utility/utility.h"
#include "platform/platform.h"

namespace {

// The reader's default colours as the pick list's four specs: frame 1Bh,
// items 1Eh, inside 10h, bar 20h.
const char* const reader_colours = "BG+/B,GR+/B,B,G";

std::vector<std::string> numbered(int count, const char* stem = "Item ")
{
    std::vector<std::string> items;
    for (int i = 1; i <= count; i++)
        items.push_back(stem + std::to_string(i));
    return items;
}

struct pick {
    int top = 2, left = 10, bottom = 12, columns = 1, start = 1;
    std::string title = "Choose";
    std::vector<std::string> items;
    int count = -1;  // all of them
    std::string colours = reader_colours;
    bool colour_display = true;
};

// XFUNC knows its arguments by position. wrong_arguments_draw_nothing replaces the count as entry
// 9, so a change of order here has to be followed there.
maker_arguments arguments_of(const pick& p)
{
    maker_value list = maker_make_array(p.items.size());
    for (size_t i = 0; i < p.items.size(); i++)
        list.items[i] = maker_make_string(p.items[i]);
    return {maker_make_number(p.top),
            maker_make_number(p.left),
            maker_make_number(p.bottom),
            maker_make_number(0),
            maker_make_number(p.columns),
            maker_make_number(p.start),
            maker_make_string(p.title),
            maker_make_logical(p.colour_display),
            list,
            maker_make_number(p.count < 0 ? int32_t(p.items.size()) : p.count),
            maker_make_string(p.colours)};
}

class menu_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a booted host and a reset heap, which also undoes the
        // maker_heap_reset(0) that one test leaves behind.
        headless_boot();
        maker_heap_reset();
    }
    // Runs the pick list on the scripted keys and gives its answer.
    int32_t run(const pick& p, const std::vector<uint16_t>& keys)
    {
        // All keys go in before the call, because XFUNC reads them while it runs. Each script has
        // to end with Enter or Escape, or the list asks for more.
        for (uint16_t key : keys)
            headless_key(key);
        maker_arguments a = arguments_of(p);
        maker_value v = XFUNC(a);
        EXPECT_EQ(v.kind, maker_number);
        EXPECT_EQ(headless_overruns(), 0u) << "the list asked for more keys than the script had";
        EXPECT_EQ(maker_heap_block_count(), 0u) << "the item table is freed";
        return v.number;
    }
    void expect_screen(const char* name)
    {
        std::string message;
        EXPECT_TRUE(headless_match_golden(std::string(SCREENS_DIR) + "/" + name + ".txt", &message)) << message;
    }
};

// A key word holds the character in its low byte. The high byte is the same for every letter here,
// so letter('b') is 0x1E62 and a search can tell letters apart only by the low byte.
uint16_t letter(char c) { return uint16_t(0x1E00 | uint8_t(c)); }

TEST_F(menu_test, a_short_list_shrinks_the_box_and_wraps)
{
    pick p;
    p.items = numbered(5);
    EXPECT_EQ(run(p, {headless_up, headless_enter}), 5);
    expect_screen("shrunk_box_after_up");
    headless_boot();
    p.start = 5;
    EXPECT_EQ(run(p, {headless_down, headless_enter}), 1);
}

TEST_F(menu_test, a_long_list_scrolls_with_its_marks)
{
    pick p;
    p.top = 2;
    p.bottom = 11;  // eight inside rows
    p.items = numbered(20);
    EXPECT_EQ(run(p, {headless_enter}), 1);
    expect_screen("scrolling_first_page");
    headless_boot();
    // Eight times Down from item 1 ends on item 9, the first one below the eight rows, so the page
    // has to move by just one line.
    std::vector<uint16_t> keys(8, headless_down);
    keys.push_back(headless_enter);
    EXPECT_EQ(run(p, keys), 9);
    expect_screen("scrolling_one_line_down");
    headless_boot();
    EXPECT_EQ(run(p, {headless_end, headless_enter}), 20);
    expect_screen("scrolling_last_page");
    // No wrap when the list does not fit: Up on the first item stays.
    headless_boot();
    EXPECT_EQ(run(p, {headless_up, headless_enter}), 1);
    headless_boot();
    EXPECT_EQ(run(p, {headless_end, headless_down, headless_enter}), 20);
}

TEST_F(menu_test, a_box_past_the_right_edge_moves_left)
{
    pick p;
    p.left = 70;
    p.title = "Far right";
    p.items = {"Alpha", "Beta", "A longer item"};
    EXPECT_EQ(run(p, {headless_down, headless_enter}), 2);
    expect_screen("moved_left");
}

// A box without an inside row grows by one row while its bottom is above
// row 23; lower down it keeps its bottom and gets its inside row above.
TEST_F(menu_test, a_box_without_an_inside_row_gets_one)
{
    // Row 23 is the limit: the box 21-22 still grows down to 21-23, while 22-23 has its bottom
    // there already and moves its top up to 21.
    struct {
        int top, bottom;
        int drawn_top, drawn_bottom;
    } cases[] = {{0, 1, 0, 2}, {5, 6, 5, 7}, {21, 22, 21, 23}, {22, 23, 21, 23}, {23, 24, 22, 24}};
    for (const auto& c : cases) {
        headless_boot();
        pick p;
        p.top = c.top;
        p.bottom = c.bottom;
        p.items = numbered(3);
        EXPECT_EQ(run(p, {headless_down, headless_enter}), 2) << "box " << c.top << "-" << c.bottom;
        // The left frame, top to bottom; the one inside row shows the mark.
        for (int row = 0; row < 25; row++) {
            // A cell is two bytes, character then attribute: row 2, column 10 is at offset (2 * 80
            // + 10) * 2 = 340. The mark 0x18 is an up arrow, as the bar is on item 2 and item 1
            // lies above it.
            uint8_t cell = pc_read8({pc_colour_video_segment, uint16_t((row * 80 + p.left) * 2)});
            uint8_t expected = row == c.drawn_top ? 0xC9 : row == c.drawn_bottom ? 0xC8 : row == c.drawn_top + 1 ? 0x18 : 0x20;
            EXPECT_EQ(cell, expected) << "box " << c.top << "-" << c.bottom << ", row " << row;
        }
    }
}

// Items run down the columns, five to each, so Right adds 5: from 1 to 6 to 11, and Down gives 12.
TEST_F(menu_test, three_columns)
{
    pick p;
    p.top = 3;
    p.bottom = 9;  // five inside rows, fifteen items a page
    p.columns = 3;
    p.items = numbered(40, "Choice ");
    EXPECT_EQ(run(p, {headless_right, headless_right, headless_down, headless_enter}), 12);
    expect_screen("three_columns");
}

// The search ignores case, starts at the item after the bar and goes round the end. From item 1, b
// finds 2, then 4, then 2 again, while a passes over apple under the bar and finds Avocado.
// Without a match the bar stays.
TEST_F(menu_test, letter_search)
{
    pick p;
    p.items = {"apple", "Banana", "cherry", "blueberry", "Avocado"};
    struct {
        std::vector<uint16_t> keys;
        int32_t chosen;
    } cases[] = {
        {{letter('b'), headless_enter}, 2},
        {{letter('B'), letter('b'), headless_enter}, 4},
        {{letter('b'), letter('b'), letter('b'), headless_enter}, 2},  // wraps
        {{letter('z'), headless_enter}, 1},  // no item starts with it
        {{letter('a'), headless_enter}, 5},  // the items after the bar first
        {{headless_f1, headless_enter}, 1},
    };
    for (auto& c : cases) {
        headless_boot();
        EXPECT_EQ(run(p, c.keys), c.chosen);
    }
}

// After three times Down the bar is on the last of the four rows, so j needs one line of
// scrolling, while f jumps from item 1 far outside the page. The stem x keeps the other items out
// of both searches.
TEST_F(menu_test, letter_search_moves_the_page)
{
    pick p;
    p.bottom = 7;  // four inside rows
    p.items = numbered(12, "x");
    p.items[4] = "Just below";
    p.items[10] = "Far down";
    headless_boot();
    EXPECT_EQ(run(p, {headless_down, headless_down, headless_down, letter('j'), headless_enter}), 5);
    expect_screen("search_one_line_down");
    headless_boot();
    EXPECT_EQ(run(p, {letter('f'), headless_enter}), 11);
    expect_screen("search_far_down");
}

// Page keys, one column and three: the chosen item after each sequence.
TEST_F(menu_test, home_end_page_up_page_down)
{
    pick one;
    one.bottom = 7;  // four inside rows
    one.items = numbered(10);
    pick three = one;
    three.columns = 3;  // twelve a page: all of them
    three.items = numbered(30);
    // A page key moves the bar by a page less one item and stops at the ends: 1, 4, 7, 10 with
    // four a page, and 1, 12, 23 with twelve. Right adds the four rows of a column, so three times
    // Right gives 13.
    struct {
        const pick& p;
        std::vector<uint16_t> keys;
        int32_t chosen;
    } cases[] = {
        {one, {headless_page_down}, 4},
        {one, {headless_page_down, headless_page_down}, 7},
        {one, {headless_page_down, headless_page_down, headless_page_down, headless_page_down}, 10},
        {one, {headless_end, headless_page_up}, 7},
        {one, {headless_end, headless_page_up, headless_page_up, headless_page_up}, 1},
        {one, {headless_end, headless_home}, 1},
        {one, {headless_page_up, headless_home}, 1},
        {one, {headless_left, headless_right}, 1},  // no columns to move between
        {three, {headless_page_down}, 12},
        {three, {headless_page_down, headless_page_down}, 23},
        {three, {headless_end}, 30},
        {three, {headless_end, headless_page_up}, 19},
        {three, {headless_right, headless_right, headless_right}, 13},
        {three, {headless_right, headless_left}, 1},
        {three, {headless_end, headless_right}, 30},
        {three, {headless_end, headless_home}, 1},
    };
    for (auto& c : cases) {
        headless_boot();
        std::vector<uint16_t> keys = c.keys;
        keys.push_back(headless_enter);
        EXPECT_EQ(run(c.p, keys), c.chosen) << "case " << &c - cases;
    }
}

TEST_F(menu_test, three_columns_after_page_down)
{
    pick p;
    p.bottom = 7;
    p.columns = 3;
    p.items = numbered(30);
    EXPECT_EQ(run(p, {headless_page_down, headless_page_down, headless_enter}), 23);
    expect_screen("three_columns_page_down");
}

// Items count from 1, so 0 can't be mistaken for a choice, not even for item 3 under the bar.
TEST_F(menu_test, escape_answers_zero_after_moving)
{
    pick p;
    p.items = numbered(5);
    EXPECT_EQ(run(p, {headless_down, headless_down, headless_escape}), 0);
}

TEST_F(menu_test, the_start_item_and_the_count)
{
    pick p;
    p.items = numbered(8);
    p.start = 3;
    EXPECT_EQ(run(p, {headless_enter}), 3);
    headless_boot();
    p.start = 0;  // counts as 1
    EXPECT_EQ(run(p, {headless_enter}), 1);
    headless_boot();
    p.start = 1;
    p.count = 3;  // only the first three are shown
    // Wrapping up from item 1 gives 3 and not 8, so the count, not the array, ends the list.
    EXPECT_EQ(run(p, {headless_up, headless_enter}), 3);
    headless_boot();
    p.count = 50;  // more than the array holds
    EXPECT_EQ(run(p, {headless_end, headless_enter}), 8);
}

TEST_F(menu_test, wrong_arguments_draw_nothing)
{
    pick p;
    p.items = numbered(3);
    std::vector<maker_arguments> cases;
    maker_arguments good = arguments_of(p);
    // Each of the eleven arguments in turn gets a wrong type: a number becomes a string, anything
    // else the number 1. A list cut to ten arguments and a count of 0 follow, which makes 13
    // cases.
    for (size_t position = 0; position < 11; position++) {
        maker_arguments a = good;
        a[position] = a[position].kind == maker_number ? maker_make_string("1") : maker_make_number(1);
        cases.push_back(a);
    }
    maker_arguments short_list = good;
    short_list.pop_back();
    cases.push_back(short_list);
    maker_arguments none = good;
    none[9] = maker_make_number(0);
    cases.push_back(none);
    std::string before = headless_snapshot();
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(XFUNC(cases[i]).number, -1) << "case " << i;
    maker_heap_reset(0);
    EXPECT_EQ(XFUNC(good).number, -1) << "no memory for the item table";
    EXPECT_EQ(headless_snapshot(), before);
}

TEST_F(menu_test, a_monochrome_display_gets_the_monochrome_memory)
{
    pick p;
    p.items = numbered(2);
    p.colour_display = false;
    p.left = 0;
    p.top = 0;
    p.colours = "W/N,W+/N,N,W";
    EXPECT_EQ(run(p, {headless_enter}), 1);
    EXPECT_EQ(pc_read8({pc_mono_video_segment, 0}), 0xC9);
    EXPECT_EQ(pc_read8({pc_mono_video_segment, 1}), 0x07);
    EXPECT_EQ(pc_read8({pc_colour_video_segment, 0}), 0x20) << "colour memory is untouched";
}

TEST(xfunc_colour, reads_specs)
{
    // Without a slash the flag picks the half of the byte: W is 0x07, or 0x70 as a background. A +
    // adds 8 to the foreground, but after the background it sets bit 7: W/B+ is 0x07 + 0x10 + 0x80
    // = 0x97. A * sets bit 7 only in the part before the slash, and a second slash is ignored.
    struct {
        const char* spec;
        bool background;
        uint8_t expected;
    } cases[] = {
        {"W", false, 0x07},     {"W", true, 0x70},       {"GR+/B", false, 0x1E}, {"gr+/b", true, 0x1E},
        {"BG+/B", false, 0x1B}, {"N/W", false, 0x70},    {"I", false, 0x07},     {"BR", false, 0x05},
        {"B*", false, 0x81},    {"W/B+", false, 0x97},   {"W/B*", false, 0x17},  {"X", false, 0},
        {"", true, 0},          {"R", true, 0x40},       {"G+", true, 0xA0},     {" W+/ B", false, 0x00},
        {"RG", false, 0x04},    {"W/BG  /R", false, 0x37},
        // A blank where the letters belong is 0, like any other non-letter.
        {" W", false, 0x00},    {"W/ B", false, 0x07},    {" B+", true, 0x00},   {"W+ /B", false, 0x1F},
    };
    // In the check after the loop the slash is the tenth character, past the nine that are read,
    // so N stands alone and gives 0x00; with W read as the background it would be 0x70.
    for (const auto& c : cases)
        EXPECT_EQ(xfunc_colour(c.spec, strlen(c.spec), c.background), c.expected) << c.spec;
    // A spec is at most nine characters long.
    EXPECT_EQ(xfunc_colour("N        /W", 11, false), 0x00);
}

}  // namespace

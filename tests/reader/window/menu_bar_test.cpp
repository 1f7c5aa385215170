// The menu bar and its pull-downs on the headless bridge: each command menu
// as it opens and after a move, Left and Right to the neighbours, a
// data-file menu longer than its box, the Also menu, the Find... menu's
// live fields, the pick lists, and the menus' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

class Menus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(popup_book_start(dir)); }
    fixture_directory dir;
};

// A row of the recorded screen as text (rows 0-24, characters only).
std::string screen_row(const std::string& screen, int row)
{
    size_t at = 0;
    for (int r = 0; r < row && at != std::string::npos; r++)
        at = screen.find('\n', at) == std::string::npos ? std::string::npos : screen.find('\n', at) + 1;
    if (at == std::string::npos)
        return std::string();
    return screen.substr(at, screen.find('\n', at) - at);
}

// The screen column at which `text` stands in a recorded row (UTF-8, one
// character a cell), or -1.
int column_of(const std::string& row, const std::string& text)
{
    size_t at = row.find(text);
    if (at == std::string::npos)
        return -1;
    int column = 0;
    for (size_t i = 0; i < at; i++)
        column += (uint8_t(row[i]) & 0xC0) != 0x80;
    return column;
}

TEST_F(Menus, EachCommandMenuAsItOpensAndAfterAMove)
{
    // F opens Find... in its keyword field; Down from there goes past the
    // disabled Previous: to Detail text:, whose field opens at once.
    popup_book_run("ALPHA", {'f', headless_down, headless_escape});
    EXPECT_RECORDED_SCREEN("menu_find_opened", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("menu_find_moved", popup_book_screen(2));
    EXPECT_EQ(menu_bar.bars[bar_find].current, item_detail_text);

    popup_book_run("ALPHA", {headless_escape, headless_down, headless_escape});
    EXPECT_RECORDED_SCREEN("menu_exit_opened", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("menu_exit_moved", popup_book_screen(2));

    popup_book_run("ALPHA", {'o', headless_end, headless_escape});
    EXPECT_RECORDED_SCREEN("menu_options_opened", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("menu_options_moved", popup_book_screen(2));
    EXPECT_EQ(menu_bar.bars[bar_options].current, item_options_save - item_list_all);
    EXPECT_EQ(headless_overruns(), 0u);
}

TEST_F(Menus, LeftAndRightOpenTheNeighboursMenu)
{
    // Exit, then Right to Options and Help; Left back to Options. The
    // menus reopen where they were left.
    popup_book_run("ALPHA", {headless_escape, headless_right, headless_down, headless_right, headless_left,
                             headless_escape});
    EXPECT_EQ(menu_bar.current_bar, bar_options);
    EXPECT_EQ(menu_bar.bars[bar_options].current, 1);
    EXPECT_NE(screen_row(popup_book_screen(-2), 5).find("View KVREAD status"), std::string::npos);
}

TEST_F(Menus, LeftAndRightPassOverAnAlsoMenuWithoutReferences)
{
    // BARE has no see-also references: Right from Type wraps to Find....
    popup_book_run("BARE", {'t', headless_right, headless_escape});
    EXPECT_EQ(menu_bar.current_bar, bar_find);
    popup_book_run("BARE", {'f', headless_escape, headless_escape});
    popup_book_run("BARE", {headless_escape, headless_left, headless_left, headless_escape});
    EXPECT_EQ(menu_bar.current_bar, bar_type);
}

TEST_F(Menus, TheAlsoMenuAndItsChoice)
{
    popup_book_run("ALPHA", {bios_word_alt('a'), headless_down, headless_enter});
    EXPECT_RECORDED_SCREEN("menu_also", popup_book_screen(1));
    EXPECT_EQ(entry.current_entry, book_write);
}

TEST_F(Menus, TheHelpMenuLeadsToTheReadersOwnEntryAndAnEmptyMenuDoesNothing)
{
    popup_book_run("ALPHA", {headless_f1, headless_enter});
    EXPECT_EQ(entry.current_entry, book_keys);
    // The book has no Info items: Enter there is ignored.
    ASSERT_EQ(menu_bar.bars[bar_info].count, 0);
    popup_book_run("ALPHA", {'i', headless_enter, headless_down, headless_escape});
    EXPECT_EQ(menu_bar.current_bar, bar_info);
    EXPECT_EQ(headless_overruns(), 0u);
}

TEST_F(Menus, TheKeywordFieldFindsAnEntryOrSaysNotFound)
{
    popup_book_run("ALPHA", {bios_word_ctrl('k'), 'w', 'r', headless_enter});
    EXPECT_EQ(entry.current_entry, book_write);
    EXPECT_NE(std::string(bar_item_text(bar_find, item_keyword)).find("wr"), std::string::npos);

    popup_book_run(nullptr, {bios_word_ctrl('k'), 'z', 'z', headless_enter, headless_escape, headless_escape});
    EXPECT_EQ(entry.current_entry, book_write);
    // The box stands at (3, 50) over the menu while the field waits again.
    // Its corner at column 50, beside the menu's at 49.
    EXPECT_EQ(column_of(screen_row(popup_book_screen(4), 3), "\xE2\x95\x97\xE2\x95\x94"), 49);
    EXPECT_EQ(column_of(screen_row(popup_book_screen(4), 4), "* not found *"), 52);
    // The field is open again at (4, 11) with the text typed.
    EXPECT_EQ(column_of(screen_row(popup_book_screen(4), 4), "zz "), 11);
    EXPECT_EQ(headless_overruns(), 0u);
}

TEST_F(Menus, TheDetailTextFieldSearchesAndEnablesNextOccurrence)
{
    popup_book_run("BARE", {bios_word_ctrl('d'), 'n', 'e', 'e', 'd', 'l', 'e', headless_enter});
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_TRUE(command_item_enabled(item_next_text));
    EXPECT_STREQ(search_text(), "needle");
}

TEST_F(Menus, NextOccurrenceFromTheMenuFindsNothingMoreAndDisablesItself)
{
    popup_book_run("BARE", {bios_word_ctrl('d'), 'n', 'e', 'e', 'd', 'l', 'e', headless_enter});
    ASSERT_EQ(entry.current_entry, book_alpha);
    // The menu opens in the detail-text field again; Down to "Next text
    // occurence": nothing after ALPHA, so the item goes off and the field
    // above it opens once more.
    popup_book_run(nullptr, {'f', headless_down, headless_enter, headless_escape, headless_escape});
    EXPECT_FALSE(command_item_enabled(item_next_text));
    EXPECT_EQ(menu_bar.bars[bar_find].current, item_detail_text);
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_EQ(headless_overruns(), 0u);
}

TEST_F(Menus, PreviousComesBackFromTheMenu)
{
    popup_book_run("ALPHA", {bios_key_word(bios_scan_ctrl_end), 'f', headless_down, headless_enter});
    EXPECT_EQ(entry.current_entry, book_alpha);
    EXPECT_EQ(entry.previous_entry, book_write);
}

TEST_F(Menus, ExitMenuItemsLeaveTheirAction)
{
    // U is passed over while Unload is disabled (no shell to unload), S
    // selects Syntax write.
    popup_book_run("ALPHA", {headless_escape, 'u', 's', headless_enter}, false);
    EXPECT_EQ(typing.typing_active, true);
    EXPECT_FALSE(command_item_enabled(item_unload));
    EXPECT_EQ(menu_bar.bars[bar_exit].current, item_syntax_write - item_exit_only);
}

TEST_F(Menus, UnloadIsOfferedOnlyWhenResidentWithNothingLoadedAfter)
{
    static int unloads;
    unloads = 0;
    shell.unload = [] { unloads++; };
    shell.loaded_after = [] { return false; };
    reader.resident = true;
    popup_book_run("ALPHA", {headless_escape, 'u', headless_enter, headless_escape});
    EXPECT_EQ(unloads, 1);

    reader.resident = false;
    popup_book_run("ALPHA", {headless_escape, 'u', headless_enter, headless_escape});
    EXPECT_EQ(unloads, 1);
    EXPECT_FALSE(command_item_enabled(item_unload));

    reader.resident = true;
    shell.loaded_after = [] { return true; };
    popup_book_run("ALPHA", {headless_escape, 'u', headless_enter, headless_escape});
    EXPECT_EQ(unloads, 1);
}

TEST_F(Menus, ACategoryPickListAndItsChoice)
{
    // Numbers holds LONGSYN, SHORTACT and WRITE; ALPHA is in Strings.
    popup_book_run("LONGSYN", {bios_word_alt('c'), headless_enter, headless_down, headless_enter});
    EXPECT_RECORDED_SCREEN("menu_category_pick_list", popup_book_screen(2));
    EXPECT_EQ(entry.current_entry, book_shortact);
}

TEST_F(Menus, ListAllKeywordsOnTheLastEntry)
{
    popup_book_run("WRITE", {bios_word_alt('l'), headless_up, headless_enter});
    EXPECT_RECORDED_SCREEN("menu_list_all_last", popup_book_screen(1));
    EXPECT_EQ(entry.current_entry, book_shortact);

    // Picking the entry shown only takes the list away.
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_end), bios_word_function(3), headless_enter});
    EXPECT_EQ(entry.current_entry, book_write);
    EXPECT_EQ(popup_book_screen(1), popup_book_screen(-1));
}

TEST_F(Menus, TheChangeKeyDialogueFromTheMenu)
{
    // "Change pop-up key" is the tenth item of Options; the box opens at
    // row 14 over the menu.
    popup_book_run("ALPHA", {'o', 'c', headless_enter, headless_escape, headless_escape});
    EXPECT_RECORDED_SCREEN("menu_change_key", popup_book_screen(3));
}

// A book with more categories than a menu shows, and an entry in none.
std::string long_menu_source()
{
    std::string source = "Book\n\\notice Categories\n";
    for (int i = 0; i < 25; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "K%02d", i);
        source += std::string("\\keyword ") + name + "\n\\category Group " + name + "\n\\type T\n\\syntax " +
                  name + " x\n\\detail\nText.\n\\end\n";
    }
    return source;
}

TEST(MenusLong, ADataFileMenuLongerThanItsBoxScrolls)
{
    fixture_directory dir;
    ASSERT_EQ(window_compile(dir, long_menu_source()), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    // 26 categories (KVREAD among them): 20 rows, scrolled to the end.
    popup_book_run("K03", {'c', headless_end, headless_up, headless_escape});
    EXPECT_EQ(menu_bar.bars[bar_category].count, 26);
    EXPECT_RECORDED_SCREEN("menu_category_opened_long", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("menu_category_scrolled", popup_book_screen(3));
    EXPECT_EQ(menu_bar.bars[bar_category].current, 24);
    EXPECT_EQ(menu_bar.bars[bar_category].top, 6);
}

TEST(MenusLong, AMenuOfTwentyOrFewerWraps)
{
    fixture_directory dir;
    ASSERT_TRUE(popup_book_start(dir));
    // ALPHA's category, Strings, is the last of three.
    popup_book_run("ALPHA", {'c', headless_down, headless_escape});
    EXPECT_EQ(menu_bar.bars[bar_category].count, 3);
    EXPECT_EQ(menu_bar.bars[bar_category].current, 0);
}

TEST(MenusLong, AnEntryWithoutACategoryOpensItsMenuOnTheFirstItem)
{
    fixture_directory dir;
    ASSERT_TRUE(popup_book_start(dir));
    read_entry(book_alpha);
    // No item of the menu: the index record's byte is 0xFF.
    uint8_t* record = segment_pointer(uint16_t(data.index + book_alpha * format_index_record_bytes));
    record[format_index_category_at] = 0xFF;
    menu_bar.bars[bar_category].current = 7;
    prepare_menus(book_alpha);
    EXPECT_EQ(menu_bar.bars[bar_category].current, 0);
    EXPECT_EQ(menu_bar.bars[bar_category].top, 0);
}

TEST(MenusLong, AKeywordWiderThanTheScreenIsCutInItsPickList)
{
    fixture_directory dir;
    std::string name(100, 'W');
    ASSERT_EQ(window_compile(dir, "Book\n\\keyword " + name + "\n\\category Wide\n\\type T\n\\detail\nX.\n\\end\n"),
              0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    group_result wide = group_list(entry_category(find_keyword(name.c_str())), group_category);
    ASSERT_EQ(wide.count, 1);
    ASSERT_EQ(wide.longest, 100);
    headless_key(headless_enter);
    EXPECT_EQ(pick_list(6, 30, 24, 79, 0, wide.count, 1, ""), 0);
    // The selection stops at column 78; the row below keeps its colours.
    EXPECT_EQ(read_attr(7, 78), reader.highlight_colour);
    EXPECT_EQ(read_attr(8, 0), reader.box_colour);
    EXPECT_EQ(read_char(7, 79), frame_sets[frame_double][0]);
}

// The text at a cell of the screen, up to the next blank.
std::string word_at(int row, int column)
{
    std::string text;
    for (int c = column; c < 80 && read_char(row, c) != ' '; c++)
        text += char(read_char(row, c));
    return text;
}

struct pick_case {
    const char* what;
    int16_t initial;
    std::vector<uint16_t> keys;  // then Enter
    int16_t picked;
    const char* first_shown;
};

TEST(MenusLong, ThePickListsKeys)
{
    // 100 keywords (and Keys) in three columns of 23 rows: a page of 69.
    fixture_directory dir;
    std::string source = "Book\n";
    for (int i = 0; i < 100; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "K%03d", i);
        source += std::string("\\keyword ") + name + "\n\\category C\n\\type T\n\\detail\nX.\n\\end\n";
    }
    ASSERT_EQ(window_compile(dir, source), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    const pick_case cases[] = {
        {"Enter at once", 0, {}, 0, "K000"},
        {"the start centred on the initial item", 99, {}, 99, "K032"},
        {"Down three times", 0, {headless_down, headless_down, headless_down}, 3, "K000"},
        {"Up at the first item stays", 0, {headless_up}, 0, "K000"},
        {"Right moves a column", 0, {headless_right}, 23, "K000"},
        {"Right past the page moves the columns", 0, {headless_right, headless_right, headless_right}, 69, "K023"},
        {"Left comes back", 0, {headless_right, headless_right, headless_right, headless_left}, 46, "K023"},
        {"PgDn", 0, {headless_page_down}, 68, "K000"},
        {"PgDn twice puts the selection last on the page", 0, {headless_page_down, headless_page_down}, 100,
         "K032"},
        {"End and Home", 50, {headless_end, headless_home}, 0, "K000"},
        {"End", 0, {headless_end}, 100, "K032"},
        {"Down off the page scrolls one", 0, std::vector<uint16_t>(69, headless_down), 69, "K001"},
        {"a letter finds the next item it begins", 0, {'k'}, 1, "K000"},
        {"a letter past the page centres it", 0, {'k', headless_end, headless_home, 'K'}, 1, "K000"},
    };
    for (const pick_case& c : cases) {
        SCOPED_TRACE(c.what);
        group_result all = group_list(0, group_all);
        ASSERT_EQ(all.count, 101);
        for (uint16_t k : c.keys)
            headless_key(k);
        headless_key(headless_enter);
        EXPECT_EQ(pick_list(0, 0, 24, 79, c.initial, all.count, 3, " List All "), c.picked);
        EXPECT_EQ(word_at(1, 2), c.first_shown);
        restore_screen(1);
    }
}

TEST(MenusLong, AOneEntryListDoesNotWrapAndAShortOneDoes)
{
    fixture_directory dir;
    ASSERT_TRUE(popup_book_start(dir));
    group_result one = group_list(entry_category(book_keys), group_category);
    ASSERT_EQ(one.count, 1);
    headless_key(headless_down);
    headless_key(headless_enter);
    EXPECT_EQ(pick_list(6, 30, 24, 79, 0, one.count, 1, ""), 0);
    // The box of one row grows by one.
    EXPECT_EQ(read_char(8, 30), frame_sets[frame_double][4]);
    restore_screen(1);
    group_result strings = group_list(entry_category(book_alpha), group_category);
    ASSERT_EQ(strings.count, 2);
    headless_key(headless_up);
    headless_key(headless_enter);
    EXPECT_EQ(pick_list(6, 30, 24, 79, 0, strings.count, 1, ""), 1);
}

TEST(MenusLong, AMenuWhoseBoxCannotBePlacedStaysShut)
{
    fixture_directory dir;
    ASSERT_TRUE(popup_book_start(dir));
    bar_item& help = menu_bar.bars[bar_help];
    help.width = 90;
    speaker_clear_notes();
    EXPECT_EQ(pull_down(bar_help), key_esc);
    EXPECT_FALSE(speaker_notes().empty());
}

}  // namespace

namespace {

struct menu_key_case {
    const char* what;
    int16_t bar;
    int16_t current, top;  // as the menu opens
    std::vector<uint16_t> keys;  // then Esc
    int16_t current_after, top_after;
};

TEST(MenuKeys, TheKeysOfEachKindOfMenu)
{
    fixture_directory dir;
    ASSERT_EQ(window_compile(dir, long_menu_source()), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    // Not resident: Unload is off. The entries have no output section.
    reader.resident = false;
    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(0);
    show_option_state(-1);
    ASSERT_FALSE(command_item_enabled(item_unload));
    ASSERT_FALSE(command_item_enabled(item_detail_write));
    const int16_t exit_only = 0, leave_image = 1, syntax_write = 3;
    const int16_t list_all = 0, view_status = 1, menus_item = 8, screen_colour = 15, options_save = 17;
    // Categories: 26 items, 20 rows; Type: two (T and the reader's own).
    const menu_key_case cases[] = {
        {"scrolling: Down moves within the rows", bar_category, 0, 0, {headless_down}, 1, 0},
        {"scrolling: Up at the first item is held", bar_category, 0, 0, {headless_up}, 0, 0},
        {"scrolling: Down off the last row moves top", bar_category, 19, 0, {headless_down}, 20, 1},
        {"scrolling: Up off the first row moves top", bar_category, 6, 6, {headless_up}, 5, 5},
        {"scrolling: Down at the last item is held", bar_category, 25, 6, {headless_down}, 25, 6},
        {"scrolling: PgDn goes visible - 1 down", bar_category, 0, 0, {headless_page_down}, 19, 0},
        {"scrolling: PgDn twice", bar_category, 0, 0, {headless_page_down, headless_page_down}, 25, 6},
        {"scrolling: PgUp goes visible - 1 up", bar_category, 25, 6, {headless_page_up}, 6, 6},
        {"scrolling: PgUp to the first", bar_category, 10, 0, {headless_page_up}, 0, 0},
        {"scrolling: End and Home", bar_category, 3, 0, {headless_end}, 25, 6},
        {"scrolling: Home", bar_category, 25, 6, {headless_home}, 0, 0},
        {"scrolling: a letter, case aside", bar_category, 0, 0, {'k'}, 25, 6},
        {"scrolling: a letter from the selection on", bar_category, 25, 6, {'G'}, 0, 0},
        {"wrapping: Down past the end", bar_type, 1, 0, {headless_down}, 0, 0},
        {"wrapping: Up past the first", bar_type, 0, 0, {headless_up}, 1, 0},
        {"Exit: Down passes the separator", bar_exit, leave_image, 0, {headless_down}, syntax_write, 0},
        {"Exit: Up wraps past the disabled Unload and Detail write", bar_exit, exit_only, 0, {headless_up}, syntax_write, 0},
        {"Exit: Down wraps to the first", bar_exit, syntax_write, 0, {headless_down}, exit_only, 0},
        {"Exit: End takes the last enabled", bar_exit, exit_only, 0, {headless_end}, syntax_write, 0},
        {"Exit: PgDn", bar_exit, exit_only, 0, {headless_page_down}, syntax_write, 0},
        {"Exit: PgUp takes the first", bar_exit, syntax_write, 0, {headless_page_up}, exit_only, 0},
        {"Exit: a disabled item's letter is passed over", bar_exit, exit_only, 0, {'u'}, exit_only, 0},
        {"Exit: S", bar_exit, exit_only, 0, {'s'}, syntax_write, 0},
        {"Exit: a key no item begins with", bar_exit, leave_image, 0, {'q'}, leave_image, 0},
        {"Options: End", bar_options, list_all, 0, {headless_end}, options_save, 0},
        {"Options: the next item of a letter", bar_options, menus_item, 0, {'s'}, screen_colour, 0},
        {"Options: the letter of the selection itself comes last", bar_options, view_status, 0, {'v'},
         view_status, 0},
    };
    for (const menu_key_case& c : cases) {
        SCOPED_TRACE(c.what);
        menu_bar.bars[c.bar].current = c.current;
        menu_bar.bars[c.bar].top = c.top;
        for (uint16_t k : c.keys)
            headless_key(k);
        headless_key(headless_escape);
        EXPECT_EQ(pull_down(c.bar), key_esc);
        EXPECT_EQ(menu_bar.bars[c.bar].current, c.current_after);
        EXPECT_EQ(menu_bar.bars[c.bar].top, c.top_after);
    }
    EXPECT_EQ(headless_overruns(), 0u);
}

}  // namespace

namespace {

TEST(MenuKeys, TheCategoryMenuOpensWithItsCurrentItemAboutTheMiddle)
{
    fixture_directory dir;
    ASSERT_EQ(window_compile(dir, long_menu_source()), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    // Kxx is in category xx of 26 (the last is the reader's own).
    const struct {
        const char* keyword;
        int16_t current, top;
    } cases[] = {
        {"K03", 3, 0}, {"K12", 12, 2}, {"K15", 15, 5}, {"K20", 20, 6}, {"K24", 24, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        prepare_menus(find_keyword(c.keyword));
        EXPECT_EQ(menu_bar.bars[bar_category].current, c.current);
        EXPECT_EQ(menu_bar.bars[bar_category].top, c.top);
    }
}

}  // namespace

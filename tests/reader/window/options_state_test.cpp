// The options: how each colour cycles, the values the Options menu shows,
// the Options menu's switches, and the status screen with and without a
// menu open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

// The initialisers are positional: the kind, then the five colours before, then the same five
// after. Their order (text, box, note, screen, highlight) is not that of the colour numbers, where
// screen is 1 and box is 2.
struct colour_case {
    const char* what;
    colour_kind kind;
    uint8_t text, box, note, screen, highlight;  // before
    uint8_t text_after, box_after, note_after, screen_after, highlight_after;
};

// A colour byte holds the foreground in its low four bits and the background above them. A text,
// box or note step counts only the low digit, so 0x1F goes to 0x10 and does not carry into the
// background as 0x20.
TEST(CycleColour, EachColourAndItsWrap)
{
    // A screen step moves the background of text, box and note along with it, so 0x10 to 0x20
    // takes text from 0x1E to 0x2E. The highlight keeps its own background and counts as one plain
    // number from 0 to 128.
    const colour_case cases[] = {
        {"text: the next foreground", colour_text, 0x1E, 0x1B, 0x1A, 0x10, 0x2F, 0x1F, 0x1B, 0x1A, 0x10, 0x2F},
        {"text: foreground 15 wraps to 0", colour_text, 0x1F, 0x1B, 0x1A, 0x10, 0x2F, 0x10, 0x1B, 0x1A, 0x10, 0x2F},
        {"box", colour_box, 0x1E, 0x1B, 0x1A, 0x10, 0x2F, 0x1E, 0x1C, 0x1A, 0x10, 0x2F},
        {"note on black", colour_note, 0x0E, 0x0B, 0x0F, 0x00, 0x2F, 0x0E, 0x0B, 0x00, 0x00, 0x2F},
        {"screen: blue to green, the foregrounds kept", colour_screen, 0x1E, 0x1B, 0x1A, 0x10, 0x2F, 0x2E, 0x2B,
         0x2A, 0x20, 0x2F},
        {"screen: background 7 wraps to 0", colour_screen, 0x7E, 0x7B, 0x7A, 0x70, 0x2F, 0x0E, 0x0B, 0x0A, 0x00,
         0x2F},
        {"highlight: 127 to 128", colour_highlight, 0x1E, 0x1B, 0x1A, 0x10, 127, 0x1E, 0x1B, 0x1A, 0x10, 128},
        {"highlight: 128 wraps to 0", colour_highlight, 0x1E, 0x1B, 0x1A, 0x10, 128, 0x1E, 0x1B, 0x1A, 0x10, 0},
        {"highlight: past 128 also to 0", colour_highlight, 0x1E, 0x1B, 0x1A, 0x10, 200, 0x1E, 0x1B, 0x1A, 0x10, 0},
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The colours live in the global reader, so each case starts from a reset and then sets
        // all five.
        reader_reset();
        reader.text_colour = c.text;
        reader.box_colour = c.box;
        reader.note_colour = c.note;
        reader.screen_colour = c.screen;
        reader.highlight_colour = c.highlight;
        cycle_colour(c.kind);
        // All five are compared whatever the kind, so a step that also touched a neighbouring
        // colour would fail here.
        EXPECT_EQ(reader.text_colour, c.text_after);
        EXPECT_EQ(reader.box_colour, c.box_after);
        EXPECT_EQ(reader.note_colour, c.note_after);
        EXPECT_EQ(reader.screen_colour, c.screen_after);
        EXPECT_EQ(reader.highlight_colour, c.highlight_after);
    }
}

// Fixes the number behind each colour kind, since the cast takes a plain integer. Number 1, the
// screen, is expected to change four colours because text, box and note share its background.
TEST(CycleColour, ByNumberZeroTextOneScreenTwoBoxThreeHighlightFourNote)
{
    for (int which = 0; which < 5; which++) {
        SCOPED_TRACE(which);
        reader_reset();
        // A copy of the whole state, so that each check asks only whether a colour changed and
        // does not depend on the default values.
        reader_state before = reader;
        cycle_colour(colour_kind(which));
        EXPECT_EQ(reader.text_colour != before.text_colour, which == 0 || which == 1);
        EXPECT_EQ(reader.screen_colour != before.screen_colour, which == 1);
        EXPECT_EQ(reader.box_colour != before.box_colour, which == 1 || which == 2);
        EXPECT_EQ(reader.highlight_colour != before.highlight_colour, which == 3);
        EXPECT_EQ(reader.note_colour != before.note_colour, which == 1 || which == 4);
    }
}

// From 0 it takes 128 steps to reach 128 and one more to wrap, which makes 129.
TEST(CycleColour, TheHighlightRunsThroughOneHundredAndTwentyNineValues)
{
    reader_reset();
    reader.highlight_colour = 0;
    int steps = 0;
    // The test comes after the step because the start value is also the end value. The limit of
    // 1000 ends the loop if the colour never returns to 0.
    do {
        cycle_colour(colour_highlight);
        steps++;
    } while (reader.highlight_colour != 0 && steps < 1000);
    EXPECT_EQ(steps, 129);
}

// Each test gets a freshly started book. The directory is a member so that it lasts as long as the
// test, and a failed start in SetUp keeps the test body from running.
class Options : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(popup_book_start(dir)); }
    fixture_directory dir;
};

// Here k counts from the first item of the Options menu, unlike the item_ constants, which need
// item_list_all subtracted first. The std::string makes comparisons go by content.
std::string options_item(int16_t k) { return bar_item_text(bar_options, k); }

// The settings come first, then the full text expected for items 5 to 8. A detail_screen of 1
// shows as ON and 2 as OFF.
struct state_case {
    const char* what;
    const char* data_path;
    bool auto_lookup;
    int16_t detail_screen;
    bool menus_on;
    const char* file_read, *auto_item, *detail_item, *menus_item;
};

TEST_F(Options, TheValuesBesideTheOptionsItems)
{
    const state_case cases[] = {
        {"the defaults", "C:\\BOOKS\\BOOK.KVH", false, 1, true, "File read          BOOK    Alt-F",
         "Auto word look-up   OFF    Alt-O", "Detail screen        ON    Alt-D", "Menus                ON    Alt-M"},
        {"everything switched", "C:\\BOOKS\\PYTHON.KVH", true, 2, false, "File read        PYTHON    Alt-F",
         "Auto word look-up    ON    Alt-O", "Detail screen       OFF    Alt-D", "Menus               OFF    Alt-M"},
        {"no backslash, no point", "NOTES", false, 1, true, "File read         NOTES    Alt-F",
         "Auto word look-up   OFF    Alt-O", "Detail screen        ON    Alt-D", "Menus                ON    Alt-M"},
        {"the last point only", "C:\\A.B\\MY.OLD.KVH", false, 1, true, "File read        MY.OLD    Alt-F",
         "Auto word look-up   OFF    Alt-O", "Detail screen        ON    Alt-D", "Menus                ON    Alt-M"},
        {"a long host name keeps the item's own text", "C:\\A_VERY_LONG_NAME_INDEED.KVH", false, 1, true,
         "File read A_VERY_LONG_N    Alt-F", "Auto word look-up   OFF    Alt-O", "Detail screen        ON    Alt-D",
         "Menus                ON    Alt-M"},
    };
    // Every case sets all four settings, so nothing carries over from the case before.
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::snprintf(reader.data_path, sizeof reader.data_path, "%s", c.data_path);
        reader.auto_lookup = c.auto_lookup;
        reader.detail_screen = c.detail_screen;
        reader.menus_on = c.menus_on;
        // The argument -1 refreshes all the items at once.
        show_option_state(-1);
        EXPECT_EQ(options_item(5), c.file_read);
        EXPECT_EQ(options_item(6), c.auto_item);
        EXPECT_EQ(options_item(7), c.detail_item);
        EXPECT_EQ(options_item(8), c.menus_item);
        // The width stays at 32 even for the long name, so the key label at the end is neither
        // moved nor overwritten.
        EXPECT_EQ(options_item(5).size(), 32u);
    }
}

TEST_F(Options, TheRefreshOfEverythingSetsTheExitItemsAndTheFields)
{
    ASSERT_NE(check_data_file(), check_cannot_open);  // the entries are read from it
    read_entry(book_bare);  // no syntax line, no output section
    // The text goes straight into the fields' buffers, without typing, so the items below can only
    // show it through the refresh.
    std::strcpy(keyword_text(), "BAR");
    std::strcpy(search_text(), "needle");
    show_option_state(-1);
    EXPECT_FALSE(command_item_enabled(item_syntax_write));
    EXPECT_FALSE(command_item_enabled(item_detail_write));
    EXPECT_FALSE(command_item_enabled(item_unload)) << "no shell to unload";
    EXPECT_EQ(std::string(bar_item_text(bar_find, 0)), "Keyword: BAR                            Ctrl-K");
    EXPECT_EQ(std::string(bar_item_text(bar_find, 3)), "Detail text: needle                     Ctrl-D");

    read_entry(book_write);
    show_option_state(-1);
    EXPECT_TRUE(command_item_enabled(item_syntax_write));
    EXPECT_TRUE(command_item_enabled(item_detail_write));
    // WRITE has an output section, yet Detail write goes off: it needs both the section and the
    // detail screen switched on.
    reader.detail_screen = 2;
    show_option_state(-1);
    EXPECT_FALSE(command_item_enabled(item_detail_write));
}

// In the first run the second Enter falls on Menus again, because Down finds no other enabled
// item, and so switches the menus back on. The second run leaves out that Enter and ends with them
// off.
TEST_F(Options, MenusSwitchedOffFromTheMenuLeaveOnlyMenus)
{
    // Options, M (Menus): off; the menu reopens offering only "Menus".
    popup_book_run("ALPHA", {'o', 'm', headless_enter, headless_down, headless_enter, headless_escape});
    EXPECT_TRUE(reader.menus_on) << "switched on again";
    for (int16_t i = item_list_all; i <= item_options_save; i++) {
        // Expand standards is no separator, but it is left out here because its state depends on
        // the entry shown. It is checked on its own below.
        bool separator = i == item_options_separator_1 || i == item_options_separator_2 ||
                         i == item_options_separator_3 || i == item_expand_standards;
        if (!separator) {
            EXPECT_TRUE(command_item_enabled(i)) << i;
        }
    }
    EXPECT_TRUE(command_item_enabled(item_expand_standards)) << "ALPHA has standards";
    // The screen after switching off: Down stays on Menus.
    EXPECT_EQ(menu_bar.bars[bar_options].current, item_menus - item_list_all);

    popup_book_run("ALPHA", {'o', 'm', headless_enter, headless_escape});
    EXPECT_FALSE(reader.menus_on);
    // With the menus off the separators and Expand standards are held to the rule too: Menus alone
    // is enabled.
    for (int16_t i = item_list_all; i <= item_options_save; i++)
        EXPECT_EQ(command_item_enabled(i), i == item_menus) << i;
    // The Options bar stays enabled, as the way back to the Menus item.
    for (int16_t b = 0; b < int16_t(bar_count); b++)
        EXPECT_EQ(menu_bar.bars[b].enabled != 0, b == bar_options) << b;
}

TEST_F(Options, TheSwitchesFromTheMenu)
{
    // Auto word look-up keeps the menu; Detail screen redraws the window.
    popup_book_run("ALPHA", {'o', 'a', headless_enter, 'd', headless_enter, headless_escape});
    // The letter D reaches its item without O being pressed again, which shows that the menu
    // stayed open after the first switch.
    EXPECT_TRUE(reader.auto_lookup);
    EXPECT_EQ(reader.detail_screen, 2);
    // No refresh is called here, so the switches themselves must have updated the item texts.
    EXPECT_EQ(options_item(6), "Auto word look-up    ON    Alt-O");
    EXPECT_EQ(options_item(7), "Detail screen       OFF    Alt-D");
}

TEST_F(Options, TheOptionsMenuAfterColourCycling)
{
    // Screen color twice, then Text color: the window is redrawn in the new
    // colours and the menu opens again.
    popup_book_run("ALPHA", {'o', 's', headless_enter, headless_enter, 't', headless_enter, headless_escape});
    // Two screen steps take 0x10 to 0x30 and text from 0x1E to 0x3E; the text step then makes it
    // 0x3F. The box keeps its foreground and becomes 0x3B, and the highlight stays as it was.
    EXPECT_EQ(reader.screen_colour, 0x30);
    EXPECT_EQ(reader.text_colour, 0x3F);
    EXPECT_EQ(reader.box_colour, 0x3B);
    EXPECT_EQ(reader.highlight_colour, 0x2F);
    // A negative number counts back from the last recorded screen; this one shows the reopened
    // menu waiting for Escape.
    EXPECT_RECORDED_SCREEN("options_after_colour_cycling", popup_book_screen(-2));
}

TEST_F(Options, TheStatusScreenWithoutAndWithAMenu)
{
    // The size is in paragraphs of 16 bytes: 0x0ABC is 2748, and 2748 times 16 gives the 43968
    // looked for below.
    shell.resident_size = [] { return uint16_t(0x0ABC); };
    popup_book_run("ALPHA", {bios_word_alt('v'), headless_enter});
    EXPECT_RECORDED_SCREEN("options_status", popup_book_screen(1));
    EXPECT_NE(popup_book_screen(1).find("Memory usage        43968"), std::string::npos);

    popup_book_run("ALPHA", {'o', 'v', headless_enter, headless_enter, headless_escape});
    // One screen is recorded for each key awaited: 0 is the window, 1 the menu, 2 the menu moved
    // to View, 3 the status screen over it.
    EXPECT_RECORDED_SCREEN("options_status_over_menu", popup_book_screen(3));
}

TEST_F(Options, AltXOnTheStatusScreenClosesTheWindow)
{
    popup_book_run("ALPHA", {bios_word_alt('v'), bios_word_alt('x')}, false);
    EXPECT_EQ(headless_overruns(), 0u);
    // Two keys, two screens: the window waiting for Alt-V and the status screen waiting for Alt-X.
    // Had Alt-X closed only the status screen, the window would have waited for a third key.
    EXPECT_EQ(fixture_recorded_screens().size(), 2u);
}

}  // namespace

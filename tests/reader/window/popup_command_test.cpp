// The command loop key by key: each row of the command table as a key in
// and its effect out, the entry line's editing keys, and the closing
// actions with what they leave for the pop-up wrapper.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

class CommandLoop : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // compiled book and a started reader. Tests that need a second clean reader call
    // popup_book_start again on the same directory.
    void SetUp() override { ASSERT_TRUE(popup_book_start(dir)); }
    fixture_directory dir;
};

// One screen is recorded before each key read, so the number of screens is the number of reads, a
// closing Alt-X included.
int keys_read() { return int(fixture_recorded_screens().size()); }

// ---- rows of the command table ------------------------------------------------

struct command_row {
    const char* what;
    const char* keyword;  // the entry the window opens on
    // Written to reader.menus_on after the start and before the pop-up; with false the window
    // shows the entry line in place of the bar.
    bool menus_on;
    std::vector<uint16_t> keys;  // then Alt-X
    // Called after the window has closed. It looks at the globals the pop-up left behind and at
    // the recorded screens, so it needs no captures.
    std::function<void()> check;
};

// In these rows screen 0 is the display before the first key, and screen -1 the one before the
// closing Alt-X, which shows what the row's last key did. A row of n keys that are all read
// therefore gives n + 1 screens.
TEST_F(CommandLoop, EveryRowOfTheCommandTable)
{
    const command_row rows[] = {
        {"Ctrl-PgDn shows the next entry", "ALPHA", true, {bios_key_word(bios_scan_ctrl_page_down)},
         [] { EXPECT_EQ(entry.current_entry, book_bare); }},
        {"Ctrl-PgUp on entry 0 does nothing", "ALPHA", true, {bios_key_word(bios_scan_ctrl_page_up)},
         [] { EXPECT_EQ(entry.current_entry, book_alpha); }},
        {"Ctrl-PgUp shows the entry before", "BARE", true, {bios_key_word(bios_scan_ctrl_page_up)},
         [] { EXPECT_EQ(entry.current_entry, book_alpha); }},
        {"Ctrl-End shows the last entry", "ALPHA", true, {bios_key_word(bios_scan_ctrl_end)},
         [] { EXPECT_EQ(entry.current_entry, book_write); }},
        {"Ctrl-PgDn on the last entry does nothing", "WRITE", true, {bios_key_word(bios_scan_ctrl_page_down)},
         [] { EXPECT_EQ(entry.current_entry, book_write); }},
        {"Ctrl-Home shows entry 0", "WRITE", true, {bios_key_word(bios_scan_ctrl_home)},
         [] { EXPECT_EQ(entry.current_entry, book_alpha); }},
        {"Alt-P alternates between two entries", "ALPHA", true,
         {bios_key_word(bios_scan_ctrl_end), bios_word_alt('p'), bios_word_alt('p'), bios_word_alt('p')},
         [] {
             // Ctrl-End goes from ALPHA to WRITE and remembers ALPHA. The three Alt-P then show
             // ALPHA, WRITE and ALPHA, each time storing the entry just left, so WRITE ends up as
             // the previous one.
             EXPECT_EQ(entry.current_entry, book_alpha);
             EXPECT_EQ(entry.previous_entry, book_write);
         }},
        {"Alt-D switches the detail screen off", "ALPHA", true, {bios_word_alt('d')},
         [] { EXPECT_EQ(reader.detail_screen, 2); }},
        {"F8 twice switches it on again", "ALPHA", true, {0x4200, 0x4200},
         [] { EXPECT_EQ(reader.detail_screen, 1); }},
        {"Alt-O turns auto look-up on and says so", "ALPHA", true, {bios_word_alt('o')},
         [] {
             EXPECT_TRUE(reader.auto_lookup);
             EXPECT_NE(popup_book_screen(-1).find("Auto look-up is  ON"), std::string::npos);
         }},
        {"F7 twice turns it off again", "ALPHA", true, {0x4100, 0x4100},
         [] {
             EXPECT_FALSE(reader.auto_lookup);
             // Screen -1 comes after the second F7, so it must carry the OFF box and no trace of
             // the ON box from the first.
             EXPECT_NE(popup_book_screen(-1).find("Auto look-up is OFF"), std::string::npos);
             EXPECT_EQ(popup_book_screen(-1).find("Auto look-up is  ON"), std::string::npos)
                 << "the first box goes after the next key";
         }},
        {"Alt-M turns the menu bar off", "ALPHA", true, {bios_word_alt('m')},
         [] {
             EXPECT_FALSE(reader.menus_on);
             EXPECT_NE(popup_book_screen(-1).find("Enter a keyword: "), std::string::npos);
         }},
        {"F2 turns it on again", "ALPHA", false, {bios_word_function(2)},
         [] { EXPECT_TRUE(reader.menus_on); }},
        {"Ctrl-D with menus off asks for detail text", "ALPHA", false, {bios_word_ctrl('d')},
         [] {
             // Mode 1 takes detail text and mode 0 a keyword; the prompt on the line changes with
             // it.
             EXPECT_EQ(popup_window.entry_line_mode, 1);
             EXPECT_NE(popup_book_screen(-1).find("Enter detail text: "), std::string::npos);
         }},
        {"Ctrl-K with menus off asks for a keyword again", "ALPHA", false, {bios_word_ctrl('d'), bios_word_ctrl('k')},
         [] { EXPECT_EQ(popup_window.entry_line_mode, 0); }},
        {"Ctrl-D with menus on opens Find... on Detail text:", "ALPHA", true, {bios_word_ctrl('d')},
         [] {
             // With the bar on, the same key goes through the Find... menu and leaves the entry
             // line's mode at 0.
             EXPECT_EQ(menu_bar.current_bar, bar_find);
             EXPECT_EQ(popup_window.entry_line_mode, 0);
         }},
        {"Esc opens the Exit menu", "ALPHA", true, {headless_escape},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_exit); }},
        {"F1 opens the Help menu", "ALPHA", true, {headless_f1},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_help); }},
        {"F4 opens the Category menu", "ALPHA", true, {0x3E00},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_category); }},
        {"Alt-T opens the Type menu", "ALPHA", true, {0x1400},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_type); }},
        {"F6 opens the Also menu of an entry with references", "ALPHA", true, {0x4000},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_also); }},
        {"Alt-A on an entry without references does nothing", "BARE", true, {0x1E00},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_find); }},
        {"F1 with the menu bar off opens the Help menu, the cursor hidden", "ALPHA", false, {headless_f1},
         [] {
             EXPECT_EQ(menu_bar.current_bar, bar_help);
             // Screen 1 is the one after F1. The cursor stood on the entry line in screen 0, and a
             // position on row 26 is how the recording shows it hidden.
             EXPECT_NE(popup_book_screen(1).find("Keys"), std::string::npos);
             EXPECT_NE(popup_book_screen(1).find("cursor 26,"), std::string::npos) << "hidden";
             EXPECT_NE(popup_book_screen(0).find("cursor 1,19 "), std::string::npos) << "on the entry line";
         }},
        {"F6 with the menu bar off on an entry without references does nothing", "BARE", false, {0x4000},
         [] {
             EXPECT_EQ(menu_bar.current_bar, bar_find);
             EXPECT_EQ(menu_bar.bars[bar_also].enabled, 0);
             // Comparing whole screens also catches a menu frame or a cursor move that the state
             // variables would not show.
             EXPECT_EQ(popup_book_screen(1), popup_book_screen(0));
         }},
        // Options, Menus (the bar goes off and its items are disabled), Esc,
        // then F4: the key enables the bar items again for its menu.
        {"F4 after the menu bar was switched off from the Options menu", "ALPHA", true,
         {'o', headless_down, headless_down, headless_down, headless_down, headless_down, headless_down,
          headless_down, headless_enter, headless_escape, 0x3E00},
         [] {
             EXPECT_FALSE(reader.menus_on);
             EXPECT_EQ(menu_bar.current_bar, bar_category);
             EXPECT_NE(popup_book_screen(-1).find("Numbers"), std::string::npos);
             // Walks the bar items by number, so it depends on bar_find to bar_type being
             // consecutive.
             for (int16_t bar = bar_find; bar <= bar_type; bar++)
                 EXPECT_NE(menu_bar.bars[bar].enabled, 0) << "bar item " << bar;
         }},
        {"Ins with the menu bar off gives the block cursor of insert mode", "ALPHA", false,
         {'a', 'b', headless_left, headless_insert, 'x'},
         [] {
             EXPECT_NE(popup_book_screen(4).find("lines 01-07"), std::string::npos);
             EXPECT_NE(popup_book_screen(0).find("lines 06-07"), std::string::npos);
             EXPECT_STREQ(keyword_text(), "axb");
         }},
        {"Ins and Del with the menu bar on do nothing", "ALPHA", true, {headless_insert, headless_delete},
         [] {
             // Screen 2 follows both keys, so one comparison with screen 0 covers Ins and Del
             // together.
             EXPECT_EQ(popup_book_screen(2), popup_book_screen(0));
             EXPECT_STREQ(keyword_text(), "");
         }},
        {"A letter opens the bar item it begins", "ALPHA", true, {'c'},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_category); }},
        {"A letter of a disabled item does nothing", "BARE", true, {'a'},
         [] { EXPECT_EQ(menu_bar.current_bar, bar_find); }},
        {"Alt-N without a search text finds nothing", "ALPHA", true, {bios_word_alt('n')},
         [] { EXPECT_EQ(entry.current_entry, book_alpha); }},
        {"Alt-N finds the next entry holding the search text", "ALPHA", false,
         {bios_word_ctrl('d'), 't', 'e', 'x', 't', headless_enter, bios_word_alt('n')},
         [] { EXPECT_EQ(entry.current_entry, book_bare); }},
        {"Ctrl-T cycles the text colour and redraws", "ALPHA", true, {0x1414},
         [] {
             EXPECT_EQ(reader.text_colour, 0x1F);
             EXPECT_NE(popup_book_screen(-1), popup_book_screen(0));
         }},
        {"Ctrl-B cycles the box colour", "ALPHA", true, {0x3002}, [] { EXPECT_EQ(reader.box_colour, 0x1C); }},
        {"Ctrl-N cycles the note colour", "ALPHA", true, {0x310E}, [] { EXPECT_EQ(reader.note_colour, 0x1B); }},
        {"Ctrl-S cycles the screen colour under the others", "ALPHA", true, {0x1F13},
         [] {
             // In a text attribute the high hex digit is the background and the low one the
             // foreground. The new screen background 2 is carried into the text colour, whose
             // foreground E stays: 0x2E.
             EXPECT_EQ(reader.screen_colour, 0x20);
             EXPECT_EQ(reader.text_colour, 0x2E);
         }},
        {"Enter with the menu bar on opens the selected menu", "ALPHA", true, {bios_word_alt('h'), headless_escape,
                                                                                 headless_enter},
         [] {
             // Alt-H opens Help and Esc closes it with the selection still there, so Enter has to
             // bring the same menu back.
             EXPECT_EQ(menu_bar.current_bar, bar_help);
             EXPECT_NE(popup_book_screen(-1).find("Keys"), std::string::npos);
         }},
        {"Right moves the bar's selection without opening its menu", "ALPHA", true, {headless_right},
         [] {
             // The selection starts on Find... and Exit is its right neighbour. "Exit only" is an
             // item of the Exit menu, so its absence shows that the menu stayed closed.
             EXPECT_EQ(menu_bar.current_bar, bar_exit);
             EXPECT_EQ(popup_book_screen(-1).find("Exit only"), std::string::npos);
         }},
        {"Alt-L and Enter on the current entry only take the list away", "ALPHA", true,
         {bios_word_alt('l'), headless_enter},
         [] {
             EXPECT_EQ(entry.current_entry, book_alpha);
             // Equal screens show that the list was removed completely and the entry beneath it
             // restored.
             EXPECT_EQ(popup_book_screen(-1), popup_book_screen(0));
         }},
        {"F3 and another entry picked shows it", "ALPHA", true, {bios_word_function(3), headless_down, headless_enter},
         [] { EXPECT_EQ(entry.current_entry, book_bare); }},
        {"Alt-V shows the status screen until a key", "ALPHA", true, {bios_word_alt('v'), 'x'},
         [] {
             EXPECT_NE(popup_book_screen(1).find("View Status"), std::string::npos);
             // The x is used up by leaving the status screen; it is not taken as a command or as a
             // letter of the bar.
             EXPECT_EQ(popup_book_screen(-1), popup_book_screen(0));
         }},
        {"Alt-B repaints the detail text without the hit's mark", "BARE", false,
         {bios_word_ctrl('d'), 'n', 'e', 'e', 'd', 'l', 'e', headless_enter, bios_word_alt('b')},
         [] {
             EXPECT_EQ(entry.detail_first, 14);
             EXPECT_NE(popup_book_screen(-1), popup_book_screen(-2));
             EXPECT_FALSE(search.hit_centring);
         }},
    };
    for (const command_row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new start for each row keeps colours, switches and the previous entry of one row from
        // reaching the next.
        ASSERT_TRUE(popup_book_start(dir));
        reader.menus_on = row.menus_on;
        // The row's keys are queued one by one because popup_book_run takes an initializer_list,
        // which cannot be made from a vector at run time. Its own list stays empty, and it adds
        // the Alt-X behind the queued keys.
        for (uint16_t k : row.keys)
            popup_book_type(k);
        popup_book_run(row.keyword, {});
        row.check();
        EXPECT_EQ(headless_overruns(), 0u);
    }
}

TEST_F(CommandLoop, ClosingKeysEndTheWindowAtOnce)
{
    for (uint16_t key : {bios_word_alt('x'), bios_word_alt('q'), bios_word_function(10)}) {
        ASSERT_TRUE(popup_book_start(dir));
        // No Alt-X is added here: the key under test has to end the window by itself, and a single
        // recorded screen shows that nothing more was read.
        popup_book_run("ALPHA", {key}, false);
        EXPECT_EQ(keys_read(), 1);
        EXPECT_EQ(headless_overruns(), 0u);
        EXPECT_EQ(reader.command_keyword, nullptr);
        EXPECT_EQ(data.data_handle, no_handle) << "the data file is closed with the window";
    }
}

TEST_F(CommandLoop, EscWithTheSelectionMovedOntoFindClosesTheWindowOnlyInThatPopUp)
{
    // Help's menu, Left to Options, Left to Exit, Left onto Find...: no menu
    // opens there, and Esc then closes the window.
    popup_book_run("ALPHA", {bios_word_alt('h'), headless_left, headless_left, headless_left, headless_escape},
                   false);
    // Alt-H, three Left and Esc make five reads, so the window closed on the Esc itself.
    EXPECT_EQ(keys_read(), 5);
    EXPECT_EQ(menu_bar.current_bar, bar_find);
    // The next pop-up opens with no menu: F8 twice draws the detail box
    // with its marks, and Esc opens the Exit menu again.
    popup_book_run("ALPHA", {0x4200, 0x4200, headless_escape, headless_escape});
    // Four keys and the added Alt-X. The count starts again with each run, and reaching five means
    // that neither Esc closed the window this time.
    EXPECT_EQ(keys_read(), 5);
    EXPECT_NE(popup_book_screen(2).find("↓"), std::string::npos) << "the detail marks are drawn";
    EXPECT_NE(popup_book_screen(3).find("Exit only"), std::string::npos);
}

TEST_F(CommandLoop, TheMenuBarSwitchedOffFromTheOptionsMenuGivesWayToTheEntryLine)
{
    // Options, down to "Menus", Enter: the bar goes off under the menu; Esc
    // leaves the menu, and the window shows what it shows with the menu bar
    // off (no titles of the bar left on row 1).
    popup_book_run("ALPHA", {'o', headless_down, headless_down, headless_down, headless_down, headless_down,
                             headless_down, headless_down, headless_enter, headless_escape});
    EXPECT_FALSE(reader.menus_on);
    // Kept as a copy, since the next run replaces the recorded screens.
    const std::string after = popup_book_screen(-1);

    ASSERT_TRUE(popup_book_start(dir));
    reader.menus_on = false;
    popup_book_run("ALPHA", {});
    // The reference is a fresh reader started with the bar off and no key typed, so screen 0 shows
    // the plain entry line display.
    EXPECT_EQ(after, popup_book_screen(0));
}

TEST_F(CommandLoop, SyntaxWriteAndDetailWriteCloseTheWindowAndPrepareTheTyping)
{
    popup_book_run("ALPHA", {bios_word_alt('w')}, false);
    EXPECT_EQ(keys_read(), 1);
    EXPECT_TRUE(typing.typing_active);
    // The text to type is the entry's syntax line as written in the book source.
    EXPECT_STREQ(typing.typing_next, "ALPHA(x$)");
    EXPECT_EQ(reader.pending_action, action_none);

    ASSERT_TRUE(popup_book_start(dir));
    popup_book_run("WRITE", {bios_word_ctrl('w')}, false);
    EXPECT_EQ(keys_read(), 1);
    EXPECT_TRUE(typing.typing_active);
    EXPECT_STREQ(typing.typing_next, "a\r");
    EXPECT_EQ(typing.typing_stop_line, 3);

    // With the detail screen off Detail write types nothing.
    ASSERT_TRUE(popup_book_start(dir));
    // The value 2 is the switched-off state. The key still closes the window after one read, but
    // no typing is prepared.
    reader.detail_screen = 2;
    popup_book_run("WRITE", {bios_word_ctrl('w')}, false);
    EXPECT_EQ(keys_read(), 1);
    EXPECT_FALSE(typing.typing_active);
}

TEST_F(CommandLoop, AltUUnloadsOnlyAResidentReader)
{
    // Static, so that the lambda below can count without a capture. It is set to 0 apart from its
    // definition because a static keeps its value if the test is repeated in one process.
    static int unloads;
    unloads = 0;
    for (bool resident : {true, false}) {
        ASSERT_TRUE(popup_book_start(dir));
        // Set again after each start, together with the resident flag, so that both hold for the
        // pop-up that follows.
        shell.unload = [] { unloads++; };
        reader.resident = resident;
        popup_book_run("ALPHA", {0x1600});
    }
    // Two pop-ups get the same key, and the one with resident set accounts for the single call.
    EXPECT_EQ(unloads, 1);
}

TEST_F(CommandLoop, AltSSavesTheOptionsAndAnExitInTheStatusScreenCloses)
{
    // Points the options file into the test's own directory before Alt-S writes it. The reader
    // gets the DOS name; the check below opens the same file by its host name.
    std::snprintf(reader.config_path, sizeof reader.config_path, "%s", dir.dos_name("CONFIG.KVH").c_str());
    popup_book_run("ALPHA", {0x1F00, headless_enter});  // Alt-S, then the box's key
    std::ifstream saved(dir.host_name("config.kvh"), std::ios::binary);
    EXPECT_TRUE(saved.good());

    ASSERT_TRUE(popup_book_start(dir));
    popup_book_run("ALPHA", {bios_word_alt('v'), bios_word_alt('x')}, false);
    // The first read takes Alt-V and the second, inside the status screen, Alt-X. A third read
    // would mean that Alt-X had merely returned to the entry.
    EXPECT_EQ(keys_read(), 2) << "Alt-X in the status screen closes the window";
    EXPECT_EQ(headless_overruns(), 0u);
}

TEST_F(CommandLoop, TheStatusScreenFromAltV)
{
    popup_book_run("ALPHA", {bios_word_alt('v'), headless_enter});
    EXPECT_RECORDED_SCREEN("popup_status", popup_book_screen(1));
    // The last screen is compared with the recording of the plain ALPHA display, the one the
    // change key test also uses, so the status screen must leave nothing behind.
    EXPECT_RECORDED_SCREEN("display_all_lines", popup_book_screen(-1));
}

TEST_F(CommandLoop, LeaveImageKeepsTheEntryBoxOnTheApplicationScreen)
{
    // Alt-I, then the kept image's own keys: Down moves it one row.
    popup_book_run("SHORTACT", {bios_word_alt('i'), headless_down, headless_enter}, false);
    EXPECT_EQ(headless_overruns(), 0u);
    EXPECT_FALSE(reader.leave_image);
    EXPECT_RECORDED_SCREEN("popup_leave_image", popup_book_screen(1));
    EXPECT_RECORDED_SCREEN("popup_leave_image_down", popup_book_screen(2));
}

TEST_F(CommandLoop, LeaveImageFromTheExitMenuKeepsTheSyntaxLineAsScrolled)
{
    // Three columns scrolled, then Exit, Leave image: the window is drawn
    // again and the syntax line written from its offset before it stays.
    popup_book_run("LONGSYN", {bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_ctrl_right), headless_escape,
                               headless_down, headless_enter, headless_enter},
                   false);
    EXPECT_EQ(headless_overruns(), 0u);
    EXPECT_FALSE(reader.leave_image) << "the wrapper took it";
    EXPECT_EQ(reader.pending_action, action_none);
    // Screen -1 is the kept image, waiting for the last Enter. Three columns of scrolling drop
    // "LON" from "LONGSYN(aaaa", which leaves "GSYN(aaaa" at the start of the line.
    const std::string kept = popup_book_screen(-1);
    EXPECT_NE(kept.find("GSYN(aaaa"), std::string::npos);
    EXPECT_EQ(kept.find("LONGSYN(aaaa"), std::string::npos);
    EXPECT_EQ(kept.find("Find..."), std::string::npos) << "only the entry box stays";
    EXPECT_EQ(kept.find("Exit only"), std::string::npos);
}

TEST_F(CommandLoop, TheChangeKeyDialogueFromAltK)
{
    // Screen 1 shows the dialogue before it has read a key; the next key, F5, is the new choice
    // and Enter accepts it.
    popup_book_run("ALPHA", {bios_word_alt('k'), 0x3F00, headless_enter});
    EXPECT_RECORDED_SCREEN("popup_change_key", popup_book_screen(1));
    // The shift binds tighter than the bitwise or: 0x3F00 >> 8 is 0x3F, and with 0x100 added the
    // stored key is 0x13F.
    EXPECT_EQ(reader.popup_key, 0x3F00 >> 8 | 0x100);  // F5
    EXPECT_RECORDED_SCREEN("display_all_lines", popup_book_screen(-1));
}

// ---- the entry line ---------------------------------------------------------------

TEST_F(CommandLoop, TheEntryLineInBothModes)
{
    // The entry line is on the screen while the menu bar is off, so the tests of this section
    // switch the bar off before they type.
    reader.menus_on = false;
    popup_book_text("sh");
    popup_book_run("ALPHA", {});
    EXPECT_RECORDED_SCREEN("popup_entry_line_keyword", popup_book_screen(-1));

    ASSERT_TRUE(popup_book_start(dir));
    reader.menus_on = false;
    // Queued ahead of the text, so that the line is already in detail mode when the letters
    // arrive.
    popup_book_type(bios_word_ctrl('d'));
    popup_book_text("the ne");
    popup_book_run("ALPHA", {});
    EXPECT_RECORDED_SCREEN("popup_entry_line_detail", popup_book_screen(-1));
}

TEST_F(CommandLoop, AKeywordTypedAndAccepted)
{
    reader.menus_on = false;
    popup_book_text("  longs  \r");
    popup_book_run("ALPHA", {});
    // The leading blanks and the lower case do not matter to the look-up, and "longs" is enough to
    // reach LONGSYN. The leading blanks do stay in the buffer.
    EXPECT_EQ(entry.current_entry, book_longsyn);
    EXPECT_STREQ(keyword_text(), "  longs") << "trailing blanks are cut off the buffer";
}

TEST_F(CommandLoop, AKeywordNotFound)
{
    reader.menus_on = false;
    popup_book_text("zz\r");
    popup_book_run("ALPHA", {'q'});
    EXPECT_EQ(entry.current_entry, book_alpha);
    // Screens 0 to 2 precede z, z and Enter, so screen 3 is the box waiting for a key and screen 4
    // the display after the q.
    EXPECT_RECORDED_SCREEN("popup_not_found", popup_book_screen(3));
    // The next key removes the box; the fresh line takes the q.
    EXPECT_EQ(popup_book_screen(4).find("* not found *"), std::string::npos);
    EXPECT_STREQ(keyword_text(), "q");
}

TEST_F(CommandLoop, EnterOnABlankLineDoesNothing)
{
    reader.menus_on = false;
    popup_book_text("   \r");
    popup_book_run("BARE", {});
    EXPECT_EQ(entry.current_entry, book_bare);
    // Looks through all the screens of the run, since a box that came and went would be missing
    // from the last one.
    for (const std::string& screen : fixture_recorded_screens())
        EXPECT_EQ(screen.find("not found"), std::string::npos);
}

TEST_F(CommandLoop, BackspaceWithCtrlHeldCyclesTheHighlightInstead)
{
    reader.menus_on = false;
    popup_book_text("bx");
    // The key word is the same as in the second half of the test; the Ctrl modifier alone turns it
    // from deleting a character into the highlight command.
    popup_book_type(headless_backspace, host_mod_ctrl);
    popup_book_run("ALPHA", {});
    EXPECT_STREQ(keyword_text(), "bx");
    EXPECT_EQ(reader.highlight_colour, 0x30);

    ASSERT_TRUE(popup_book_start(dir));
    reader.menus_on = false;
    popup_book_text("bx");
    popup_book_type(headless_backspace);
    popup_book_run("ALPHA", {});
    EXPECT_STREQ(keyword_text(), "b");
}

struct editing_case {
    const char* what;
    const char* start;
    std::vector<KeyCode> keys;
    const char* text;
    // The expected position after the last key, counted from 0; it equals the text's length when
    // the cursor stands behind the last character.
    int cursor;
};

TEST(EntryLineEditing, EveryEditingKey)
{
    headless_boot();  // Ins sets the cursor's shape
    const KeyCode left = key_left, right = key_right, ins = key_ins, del = key_del, bs = key_backspace;
    // The cursor starts behind the text, and the text is fresh until a key edits it or moves the
    // cursor: x typed on a fresh "OLD" gives "x", but after Left the cursor is at 2 and x
    // overwrites the D, giving "OLx". In insert mode "ABC" with two Left has the cursor at 1, so x
    // gives "AxBC" with the cursor at 2.
    const editing_case cases[] = {
        {"a printable key replaces a fresh text", "OLD", {'x'}, "x", 1},
        {"a cursor move first keeps it", "OLD", {left, 'x'}, "OLx", 3},
        {"overwrite at the end appends", "AB", {left, left, right, right, 'c'}, "ABc", 3},
        {"overwrite inside replaces", "ABC", {left, left, 'x'}, "AxC", 2},
        {"insert inside moves the rest right", "ABC", {ins, left, left, 'x'}, "AxBC", 2},
        {"Ins leaves the text fresh", "ABC", {ins, 'x'}, "x", 1},
        {"Backspace at the end", "ABC", {bs}, "AB", 2},
        {"Backspace inside", "ABC", {left, bs}, "AC", 1},
        {"Backspace at the start does nothing", "AB", {left, left, bs}, "AB", 0},
        {"Del under the cursor", "ABC", {left, left, del}, "AC", 1},
        {"Del at the end does nothing", "ABC", {del}, "ABC", 3},
        {"Left stops at 0", "A", {left, left, left}, "A", 0},
        {"Right stops at the end", "A", {right, right}, "A", 1},
        {"127 is printable", "", {127}, "\x7F", 1},
        {"128 is not", "A", {128}, "A", 1},
        {"a control key leaves it fresh", "OLD", {1, 'x'}, "x", 1},
    };
    for (const editing_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The editor works directly in the caller's buffer, so each case gets its own, filled with
        // zeros and larger than the longest line.
        char buffer[entry_line_max + 2] = {};
        std::strcpy(buffer, c.start);
        line_editor editor;
        line_editor_start(&editor, buffer);
        for (KeyCode k : c.keys)
            line_editor_key(&editor, k, false);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(editor.cursor, c.cursor);
        // The editor keeps the length apart from the terminating zero, and the two have to agree
        // after insertions, deletions and refused keys alike.
        EXPECT_EQ(editor.length, int(std::strlen(buffer)));
    }
}

TEST(EntryLineEditing, TwentyFourCharactersAtMost)
{
    headless_boot();
    char buffer[entry_line_max + 2] = {};
    line_editor editor;
    line_editor_start(&editor, buffer);
    // The letters run from a to z and begin again at a; the first 24 are taken, ending with x, and
    // the other six are refused.
    for (int i = 0; i < 30; i++)
        line_editor_key(&editor, KeyCode('a' + i % 26), false);
    EXPECT_STREQ(buffer, "abcdefghijklmnopqrstuvwx");

    // Insert mode keeps the first 24 characters.
    line_editor_key(&editor, key_ins, false);
    // Takes the cursor from behind the 24th character back to 0, so the insertion has the whole
    // line to move.
    for (int i = 0; i < 24; i++)
        line_editor_key(&editor, key_left, false);
    // A full line still accepts a character in insert mode: everything moves one place right, the
    // x at the end drops out and the length stays 24.
    line_editor_key(&editor, '*', false);
    EXPECT_STREQ(buffer, "*abcdefghijklmnopqrstuvw");
    EXPECT_EQ(editor.length, 24);
}

}  // namespace

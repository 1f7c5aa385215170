// The terminal bridge against the golden screens: the demo draws, in a tmux
// pane of 80 x 25, a scene that a headless test draws from the same code;
// keys go in with send-keys, and after each the pane must hold the golden
// file's characters, attributes and cursor, cell by cell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/terminal.h"
#include "platform/cp437.h"
#include "tests/e2e/pane.h"

namespace {

// Gives an empty string when the file cannot be opened; pane_read_golden refuses an empty text, so
// a missing golden file shows as a failed read and not as a blank screen.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// ---- reading a pane back, without tmux ------------------------------------

// What capture-pane -e gives for a screen the bridge drew with `colours`,
// written with the bridge's own sequences.
std::string captured_as_drawn(const pane_screen& screen, terminal_colours colours)
{
    std::string text;
    // A drawn cell's attribute is not -1, so the first cell gets its colours. The value is not
    // reset per row: a style that goes on is not repeated at a line's start, as in a real capture.
    int last = -1;
    for (int row = 0; row < pane_screen::rows; row++) {
        for (int column = 0; column < pane_screen::columns; column++) {
            int attribute = screen.attributes[row][column];
            if (attribute != last)
                text += terminal_attribute_sgr(uint8_t(attribute), colours);
            last = attribute;
            char utf8[4];
            text.append(utf8, unicode_to_utf8(screen.characters[row][column], utf8));
        }
        text += '\n';
    }
    return text;
}

TEST(PaneReading, ColoursComeBackAsTheAttributesTheyWereDrawnFrom)
{
    pane_screen golden;
    std::string error;
    ASSERT_TRUE(pane_read_golden(read_file(RESIDENT_SCREENS "/change_key_dialogue.txt"), &golden, &error)) << error;
    // A look in which different attributes share one colour pair cannot be read back, which is why
    // the loop leaves it out.
    EXPECT_FALSE(pane_colours_exact(terminal_colours_mono)) << "monochrome draws many attributes alike";
    for (terminal_colours colours : {terminal_colours_16, terminal_colours_256, terminal_colours_direct}) {
        SCOPED_TRACE("look " + std::to_string(int(colours)));
        ASSERT_TRUE(pane_colours_exact(colours));
        pane_screen pane;
        // The cursor text is column, row and shown, so 44,4,1 is the golden screen's own cursor at
        // row 4, column 44.
        ASSERT_TRUE(pane_read_capture(captured_as_drawn(golden, colours), "44,4,1\n", colours, &pane, &error))
            << error;
        EXPECT_EQ(pane_difference(golden, pane), "");
    }
}

TEST(PaneReading, TmuxsOwnSequencesAndStateCarriedAcrossLines)
{
    // tmux splits colours into sequences of their own and sends none at a
    // line's start when the style goes on; a reset and a bold come between.
    std::string line = std::string(78, 'x');
    // The first two rows are 2 + 78 = 80 cells and the third is a single one. The second row has
    // no colour sequence, so its cells must take over black on blue from the first.
    std::string captured = "\x1b[38;5;16m\x1b[48;5;19mab" + line + "\n" + "cd" + line + "\n" +
                           "\x1b[0m\x1b[1m\x1b[38;2;255;255;85m\x1b[48;2;170;0;0me\n";
    pane_screen pane;
    std::string error;
    ASSERT_TRUE(pane_read_capture(captured, "3,2,0\n", terminal_colours_256, &pane, &error)) << error;
    EXPECT_EQ(pane.characters[1][0], uint32_t('c'));
    // The high half is the background and the low half the foreground: colour 19 is blue, 1, and
    // colour 16 is black, 0.
    EXPECT_EQ(pane.attributes[0][0], 0x10);
    EXPECT_EQ(pane.attributes[1][79], 0x10) << "the style goes on into the next line";
    EXPECT_EQ(pane.attributes[2][0], -1) << "bold on direct colours is no attribute of the 256-colour look";
    EXPECT_EQ(pane.characters[2][1], 0u) << "no cell";
    EXPECT_EQ(pane.cursor_row, 2);
    EXPECT_EQ(pane.cursor_column, 3);
    EXPECT_FALSE(pane.cursor_shown);

    // The same red and yellow without the bold, read in the direct look, are an attribute: red
    // background 4, yellow foreground E.
    ASSERT_TRUE(pane_read_capture("\x1b[38;2;255;255;85m\x1b[48;2;170;0;0me", "0,0,1", terminal_colours_direct, &pane,
                                  &error))
        << error;
    EXPECT_EQ(pane.attributes[0][0], 0x4E);
    // Terminal colours number red 1 and blue 4, attributes the other way round, so 41 becomes
    // background 4. Codes 90 to 97 and 100 to 107 are the bright ones: 93 gives foreground E, and
    // 107 gives background F.
    ASSERT_TRUE(pane_read_capture("\x1b[93m\x1b[41me\x1b[30;107mf", "0,0,1", terminal_colours_16, &pane, &error));
    EXPECT_EQ(pane.attributes[0][0], 0x4E);
    EXPECT_EQ(pane.attributes[0][1], 0xF0) << "a bright background is bit 7";
}

TEST(PaneReading, ADifferenceIsShownRowByRow)
{
    pane_screen golden;
    std::string error;
    ASSERT_TRUE(pane_read_golden(read_file(RESIDENT_SCREENS "/change_key_dialogue.txt"), &golden, &error)) << error;
    EXPECT_TRUE(golden.cursor_shown);
    pane_screen pane = golden;
    pane.characters[4][45] = 'X';
    // Columns 30 and 32 differ and 31 does not; the report spans first to last and shows the equal
    // cell between them too.
    pane.attributes[6][30] = 0x4F;
    pane.attributes[6][32] = 0x4F;
    pane.cursor_column = 45;
    EXPECT_EQ(pane_difference(golden, pane),
              "row 4, characters:\n"
              "  golden |efghijkl nopqrstu wxyzabcd \u2551 Pop-up key is  Alt-F1           \u2551 pqrstuvw yzabcdef|\n"
              "  pane   |efghijkl nopqrstu wxyzabcd \u2551 Pop-up key is  AXt-F1           \u2551 pqrstuvw yzabcdef|\n"
              "                                                       ^\n"
              "row 6, attributes of columns 30 to 32:\n"
              "  golden 1E 1E 1E\n"
              "  pane   4F 1E 4F\n"
              "cursor: golden row 4, column 44, shown; pane row 4, column 45, shown\n");

    pane = golden;
    pane.cursor_shown = false;
    // Row 26 is past the last row, 24; the report gives the number as it is and adds no line for
    // the cells, which are equal.
    pane.cursor_row = 26;
    EXPECT_EQ(pane_difference(golden, pane), "cursor: golden row 4, column 44, shown; pane row 26, column 44, hidden\n");
}

TEST(PaneReading, AGoldenFileThatIsNotAScreenIsRefused)
{
    std::string dialogue = read_file(RESIDENT_SCREENS "/change_key_dialogue.txt");
    std::string short_line = dialogue;
    short_line.erase(3, 1);
    std::string bad_hex = dialogue;
    // The + 1 steps over the line end, so the first digit of an attribute row turns into G.
    bad_hex[dialogue.find("\n0707") + 1] = 'G';
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a character line one short", short_line},
        {"a non-hex attribute", bad_hex},
        {"no cursor line", dialogue.substr(0, dialogue.rfind("cursor"))},
    };
    for (const auto& c : cases) {
        pane_screen screen;
        std::string error;
        EXPECT_FALSE(pane_read_golden(c.text, &screen, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// ---- the demo in tmux ---------------------------------------------------------

struct scene_step {
    const char* keys;    // sent with send-keys first; "" for none
    const char* golden;  // the screen that must follow
};

struct golden_scene {
    const char* name;
    std::vector<scene_step> steps;
    std::vector<const char*> closing_keys;  // end the scene and the demo
    const char* popup_key;                  // the pop-up key the demo reports at its end
};

#define SCREEN(name) SCREEN_SCREENS "/" name ".txt"
#define RESIDENT(name) RESIDENT_SCREENS "/" name ".txt"

const golden_scene scenes[] = {
    {"change_key",
     {
         {"", RESIDENT("change_key_dialogue")},
         {"C-c", RESIDENT("change_key_invalid")},
         {"Enter", RESIDENT("change_key_invalid")},  // Enter is then the candidate, invalid too
         {"F5", RESIDENT("change_key_f5")},
     },
     {"Enter", "x"},
     "F5"},
    {"message_box_one_line", {{"", SCREEN("message_box_one_line")}}, {"x"}, "Alt-F1"},
    {"message_box_three_lines", {{"", SCREEN("message_box_three_lines")}}, {"x"}, "Alt-F1"},
    {"leave_image",
     {
         {"", RESIDENT("leave_image_start")},
         {"Home", RESIDENT("leave_image_top")},
         {"Up", RESIDENT("leave_image_top")},  // at the top already
         {"End", RESIDENT("leave_image_bottom")},
         {"Down", RESIDENT("leave_image_bottom")},
         {"Up", RESIDENT("leave_image_up_one")},
         {"PPage", RESIDENT("leave_image_top")},
         {"Down", RESIDENT("leave_image_down_one")},
         {"a", RESIDENT("leave_image_down_one")},  // a key that moves nothing
     },
     {"Enter", "x"},
     "Alt-F1"},
};

class GoldenScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
    }

    // Starts the demo on `scene` in a tmux window named for it, with the
    // environment that chooses the bridge's look.
    void start(const std::string& scene, const std::string& look)
    {
        std::string command = "env -u NO_COLOR -u LC_ALL -u COLORTERM LANG=C.UTF-8 ESCDELAY=50 " + look + " '" +
                              SCREEN_DEMO + "' --scene " + scene + "; echo demo exited \\$?; sleep 60";
        ASSERT_TRUE(tmux.start(scene, command));
    }

    void keys(const std::string& scene, const std::string& names) { tmux.keys(scene, names); }

    // Waits until the pane holds the golden screen; else the last
    // difference.
    ::testing::AssertionResult shows(const std::string& scene, const std::string& path, terminal_colours colours)
    {
        std::string difference = pane_wait_for_golden(tmux, scene, path, colours);
        if (difference.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the pane differs from " << path
                                             << " (rows and columns count from 0):\n"
                                             << difference;
    }

    bool pane_says(const std::string& scene, const std::string& text) { return tmux.wait_for(scene, text); }

    tmux_session tmux{"golden"};
};

TEST_F(GoldenScreens, ScenesLookAndAnswerKeysInTmuxAsOnTheHeadlessBridge)
{
    for (const golden_scene& scene : scenes)
        start(scene.name, "TERM=tmux-256color");
    for (const golden_scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        bool same = true;
        for (const scene_step& step : scene.steps) {
            if (*step.keys)
                keys(scene.name, step.keys);
            ::testing::AssertionResult result = shows(scene.name, step.golden, terminal_colours_256);
            EXPECT_TRUE(result) << "after the key \"" << step.keys << "\"";
            if (!result) {
                same = false;
                break;  // the later screens follow from this one
            }
        }
        if (!same)
            continue;
        for (const char* key : scene.closing_keys)
            keys(scene.name, key);
        std::string ending = std::string("scene ") + scene.name + " ended; pop-up key " + scene.popup_key;
        EXPECT_TRUE(pane_says(scene.name, ending)) << tmux.screen(scene.name);
    }
}

// Each look whose colours read back exactly draws the same attributes.
TEST_F(GoldenScreens, TheOtherColourLooksDrawTheSameAttributes)
{
    struct {
        const char* look;
        terminal_colours colours;
    } looks[] = {
        {"TERM=screen", terminal_colours_16},
        {"TERM=tmux-256color COLORTERM=truecolor", terminal_colours_direct},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.look);
        const char* scene = "message_box_three_lines";
        tmux.run(std::string("kill-session -t ") + scene);
        start(scene, l.look);
        EXPECT_TRUE(shows(scene, SCREEN("message_box_three_lines"), l.colours));
    }
}

}  // namespace

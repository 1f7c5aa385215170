// The reader's window on the terminal bridge against the headless golden
// screens: the window demo opens the window in a tmux pane of 80 x 25 over
// the same compiled book as the window's tests; keys go in with send-keys
// (Alt letters, F-keys and Ctrl-arrows among them), and after each the pane
// must hold the golden file's characters, attributes and cursor, cell by
// cell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pane.h"
#include "tests/reader/window/popup_book.h"

namespace {

struct window_step {
    const char* keys;    // for send-keys; "" for none
    const char* golden;  // the screen that must follow, in the window's screens ("" none)
};

struct window_scene {
    const char* name;
    const char* arguments;  // for the demo, before the file
    std::vector<window_step> steps;
    const char* closing_keys;
};

const window_scene scenes[] = {
    {"entry",
     "--keyword ALPHA",
     {
         {"", "display_all_lines"},
         {"M-k", "popup_change_key"},
         {"Escape", "display_all_lines"},
         {"C-f", "display_standards"},
         {"Enter", "display_all_lines"},
         {"NPage", "display_detail_page_two"},
     },
     "M-x"},
    {"syntax",
     "--keyword LONGSYN",
     {
         {"", "display_long_syntax"},
         {"C-Right C-Right C-Right C-Left", "display_long_syntax_scrolled"},
     },
     "F10"},
    {"entry_line", "--menus-off --keyword ALPHA", {{"s h", "popup_entry_line_keyword"}}, "M-q"},
    {"menu", "--keyword ALPHA", {{"Escape", "menu_exit_opened"}, {"Down", "menu_exit_moved"}}, "F10"},
    {"pick_list", "--keyword LONGSYN", {{"M-c", ""}, {"Enter", "menu_category_pick_list"}}, "F10"},
    {"list_all", "--keyword WRITE", {{"F3", "menu_list_all_last"}}, "F10"},
    {"status", "--keyword ALPHA", {{"M-v", "popup_status"}, {"Enter", "display_all_lines"}}, "M-x"},
    {"leave_image",
     "--keyword SHORTACT",
     {
         {"", "display_short_action"},
         {"M-i", "popup_leave_image"},
         {"Down", "popup_leave_image_down"},
     },
     "Enter"},
};

class WindowInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        ASSERT_EQ(popup_book_compile(dir), 0);
    }

    void start(const window_scene& scene)
    {
        std::string command = std::string("env -u NO_COLOR -u LC_ALL -u COLORTERM LANG=C.UTF-8 ESCDELAY=50 "
                                          "TERM=tmux-256color '") +
                              WINDOW_DEMO + "' " + scene.arguments + " '" + dir.host_name("book.kvh") +
                              "'; echo demo exited \\$?; sleep 60";
        ASSERT_TRUE(tmux.start(scene.name, command));
    }

    ::testing::AssertionResult shows(const std::string& scene, const std::string& name)
    {
        std::string difference = pane_wait_for_golden(tmux, scene, std::string(WINDOW_SCREENS) + "/" + name + ".txt",
                                                      terminal_colours_256);
        if (difference.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the pane differs from " << name << ":\n" << difference;
    }

    bool pane_says(const std::string& scene, const std::string& text) { return tmux.wait_for(scene, text); }

    fixture_directory dir;
    tmux_session tmux{"window"};
};

TEST_F(WindowInTmux, TheWindowLooksAndAnswersKeysAsOnTheHeadlessBridge)
{
    for (const window_scene& scene : scenes)
        start(scene);
    for (const window_scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        bool same = true;
        for (const window_step& step : scene.steps) {
            if (*step.keys)
                tmux.keys(scene.name, step.keys);
            if (!*step.golden)
                continue;  // a key on the way, its screen not kept
            ::testing::AssertionResult result = shows(scene.name, step.golden);
            EXPECT_TRUE(result) << "after the keys \"" << step.keys << "\"";
            if (!result) {
                same = false;
                break;
            }
        }
        if (!same)
            continue;
        tmux.keys(scene.name, scene.closing_keys);
        EXPECT_TRUE(pane_says(scene.name, "demo exited 0")) << tmux.screen(scene.name);
    }
}

}  // namespace

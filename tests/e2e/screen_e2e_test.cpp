// The terminal bridge's screen mode, end to end: the demo program runs in a
// tmux pane of 80 x 25; keys go in with send-keys and the screen comes back
// with capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/pane.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each one gets a tmux server of its own,
// and the member's destructor kills that server when the test ends. The helpers below fix the
// target to the session named demo and leave the work to tmux_session.
class ScreenDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
    }

    // Starts the demo with extra environment and arguments.
    void start(const std::string& environment = "LANG=C.UTF-8", const std::string& arguments = "")
    {
        // A shell runs the demo and reports how it ended, then waits, so
        // that the pane keeps what the demo wrote last.
        std::string command = "env -u NO_COLOR -u LC_ALL TERM=tmux-256color ESCDELAY=50 " + environment + " '" +
                              SCREEN_DEMO + "' " + arguments + "; echo demo exited \\$?; sleep 60";
        // tmux_session::start wraps the command in double quotes for an outer shell, which is why
        // the dollar sign above is escaped: without the backslash that shell would fill in its own
        // status instead of the demo's.
        ASSERT_TRUE(tmux.start("demo", command));
        // Holds the test until the title is drawn, so that no key goes out before the demo has its
        // screen up.
        ASSERT_TRUE(wait_for("Kelvo HELP screen demo")) << screen();
    }

    std::string screen() { return tmux.screen("demo"); }
    bool wait_for(const std::string& text) { return tmux.wait_for("demo", text); }
    bool wait_for_gone(const std::string& text) { return tmux.wait_for_gone("demo", text); }
    void keys(const std::string& names) { tmux.keys("demo", names); }

    tmux_session tmux{"e2e"};
};

// A word has the scan code in its high byte and the character in its low byte. Where there is a
// character, the code is that byte: Ctrl-B, 3002, gives 2. Where the low byte is zero, the code is
// 256 plus the scan code: F1, 3B00, gives 256 + 59 = 315. Flags are 02 for Shift, 04 for Ctrl and
// 08 for Alt.
TEST_F(ScreenDemo, TerminalKeysArriveAsBiosKeyWordsWithTheirShiftFlags)
{
    start();
    struct {
        const char* tmux_key;
        const char* shown;  // what the demo's "Last key:" line then holds
    } cases[] = {
        {"F1", "F1                 code 315  word 3B00 flags 00"},
        {"F5", "F5                 code 319  word 3F00 flags 00"},
        {"S-F2", "Shift-F2           code 341  word 5500 flags 02"},
        {"C-F3", "Ctrl-F3            code 352  word 6000 flags 04"},
        {"M-F1", "Alt-F1             code 360  word 6800 flags 08"},
        {"M-F10", "Alt-F10            code 369  word 7100 flags 08"},
        {"M-x", "Alt-X              code 301  word 2D00 flags 08"},
        {"M-5", "Alt-5              code 380  word 7C00 flags 08"},
        {"C-Left", "Ctrl-Left arrow    code 371  word 7300 flags 04"},
        {"C-Right", "Ctrl-Right arrow   code 372  word 7400 flags 04"},
        {"C-Home", "Ctrl-Home          code 375  word 7700 flags 04"},
        {"C-End", "Ctrl-End           code 373  word 7500 flags 04"},
        {"C-PPage", "Ctrl-PgUp          code 388  word 8400 flags 04"},
        {"C-NPage", "Ctrl-PgDn          code 374  word 7600 flags 04"},
        {"C-b", "Ctrl-B             code 2    word 3002 flags 04"},
        {"C-c", "(no name)          code 3    word 2E03 flags 04"},
        {"C-s", "(no name)          code 19   word 1F13 flags 04"},
        {"C-q", "(no name)          code 17   word 1011 flags 04"},
        {"C-z", "Ctrl-Z             code 26   word 2C1A flags 04"},
        {"BSpace", "(no name)          code 8    word 0E08 flags 00"},
        {"C-h", "(no name)          code 8    word 2308 flags 04"},
        {"IC", "(no name)          code 338  word 5200 flags 00"},
        {"DC", "(no name)          code 339  word 5300 flags 00"},
        {"Home", "(no name)          code 327  word 4700 flags 00"},
        {"NPage", "(no name)          code 337  word 5100 flags 00"},
        {"Escape", "(no name)          code 27   word 011B flags 00"},
        {"Enter", "(no name)          code 13   word 1C0D flags 00"},
    };
    for (const auto& c : cases) {
        keys(c.tmux_key);
        // The previous key's line stays up until the demo redraws, so neighbouring rows need
        // different texts; with equal ones the wait would pass on the old line. Backspace and
        // Ctrl-H share code 8 but differ in word and flags.
        EXPECT_TRUE(wait_for(std::string("Last key: ") + c.shown)) << c.tmux_key << "\n" << screen();
    }
}

TEST_F(ScreenDemo, TheChangeKeyDialogueLooksAndAnswersAsOnThePC)
{
    start();
    keys("M-k");
    ASSERT_TRUE(wait_for("Pop-up key is  Alt-F1")) << screen();
    // One capture serves both checks below, so they judge the same moment of the screen.
    std::string dialogue = screen();
    EXPECT_NE(dialogue.find("\u2554\u2550\u2550"), std::string::npos) << "a double frame in box characters";
    EXPECT_NE(dialogue.find("Esc to cancel   Enter to assign"), std::string::npos);
    keys("Tab");
    // Tab cannot be the pop-up key: the dialogue says so and withdraws the offer to assign it.
    ASSERT_TRUE(wait_for("Pop-up key is  INVALID")) << screen();
    EXPECT_EQ(screen().find("Enter to assign"), std::string::npos);
    keys("F6");
    // The blank after F6 matters: a remnant of the longer INVALID right behind the name would not
    // match.
    ASSERT_TRUE(wait_for("Pop-up key is  F6 ")) << screen();
    keys("Enter");
    EXPECT_TRUE(wait_for("Pop-up key: F6")) << screen();
    EXPECT_EQ(screen().find("Press new pop-up key"), std::string::npos) << "the dialogue is gone";
}

TEST_F(ScreenDemo, AMessageBoxWaitsForAKey)
{
    start();
    keys("M-m");
    ASSERT_TRUE(wait_for("A message box")) << screen();
    EXPECT_TRUE(wait_for("Press any key to continue"));
    keys("x");
    // The box must be gone before the next key is sent, or the box could take that one as well.
    EXPECT_TRUE(wait_for_gone("A message box")) << screen();
    keys("y");
    EXPECT_TRUE(wait_for("Last key: (no name)          code 121")) << "the box took the x";
}

TEST_F(ScreenDemo, NoColorGivesAMonochromeDisplay)
{
    // The command first unsets NO_COLOR and then applies these assignments, so the value given
    // here is the one the demo sees.
    start("LANG=C.UTF-8 NO_COLOR=1");
    EXPECT_TRUE(wait_for("Display: monochrome (mode 7)")) << screen();
    // The -e option keeps the escape sequences in the capture; the plain text from screen() could
    // not show a colour. The sequence looked for sets a blue background.
    std::string coloured = tmux.run("capture-pane -p -e -t demo");
    EXPECT_EQ(coloured.find("\x1b[44m"), std::string::npos) << "no colours, only normal, bright, underline, reverse";
}

TEST_F(ScreenDemo, WithoutUtf8FramesAreAsciiLookAlikes)
{
    // LC_ALL is unset in the command because it would override LANG.
    start("LANG=C");
    std::string text = screen();
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // frame's corner in the top left cell.
    EXPECT_EQ(text.rfind("+=", 0), 0u) << text;
    EXPECT_EQ(text.find("\u2550"), std::string::npos);
}

TEST_F(ScreenDemo, CtrlCCanMeanCancel)
{
    start("LANG=C.UTF-8", "--cancel");
    keys("C-c");
    EXPECT_TRUE(wait_for("Cancelled.")) << screen();
    // This is the word that Escape gives in the key table above; without --cancel, Ctrl-C gives
    // 2E03.
    EXPECT_TRUE(wait_for("word 011B")) << "Ctrl-C came as Esc";
}

TEST_F(ScreenDemo, ASmallTerminalGetsAMessageAndAResizeRedraws)
{
    start();
    tmux.run("resize-window -t demo -x 60 -y 20");
    EXPECT_TRUE(wait_for("The terminal is 60 x 20; the PC screen needs 80 x 24.")) << screen();
    tmux.run("resize-window -t demo -x 80 -y 25");
    EXPECT_TRUE(wait_for("Kelvo HELP screen demo")) << screen();
    keys("F7");
    EXPECT_TRUE(wait_for("Last key: F7")) << "keys still arrive";
}

TEST_F(ScreenDemo, TheErrorToneRingsTheBell)
{
    start();
    tmux.run("set-option -t demo monitor-bell on");
    tmux.run("new-window -d -t demo");  // the bell flag shows on windows not in front
    // With window 1 in front, the bare target demo would mean that window, so the key below names
    // demo:0 instead of going through keys(). The numbers hold because the server reads no
    // configuration file and tmux counts windows from 0.
    tmux.run("select-window -t demo:1");
    tmux.run("send-keys -t demo:0 M-t");
    bool rang = false;
    // A hundred looks with 50 ms between them give the bell about five seconds to arrive.
    for (int i = 0; i < 100 && !rang; i++) {
        rang = tmux.run("display-message -p -t demo:0 '#{window_bell_flag}'") == "1\n";
        if (!rang)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(rang);
}

TEST_F(ScreenDemo, EndingPutsTheTerminalBack)
{
    start();
    keys("F10");
    ASSERT_TRUE(wait_for("screen demo ended")) << screen();
    EXPECT_TRUE(wait_for("demo exited 0"));
    // Zero means that the pane is back on its normal screen, not the alternate one that
    // full-screen programs draw on.
    EXPECT_EQ(tmux.run("display-message -p -t demo '#{alternate_on}'"), "0\n");
}

// In the pane the demo has no job control above it, so a stop signal does
// not stop it; the terminal is given back and taken again at once.
TEST_F(ScreenDemo, AStopSignalLeavesTheDemoDrawingAndAnswering)
{
    start();
    // The pane's process is the shell. It still has the echo and the sleep to run, so the demo is
    // its child and is found by the parent's number.
    std::string shell = tmux.run("display-message -p -t demo '#{pane_pid}'");
    std::string demo = shell_output("ps -o pid= --ppid " + shell);
    ASSERT_FALSE(demo.empty());
    shell_output("kill -TSTP " + demo);
    shell_output("kill -CONT " + demo);
    keys("F8");
    EXPECT_TRUE(wait_for("Last key: F8")) << screen();
    EXPECT_NE(screen().find("Kelvo HELP screen demo"), std::string::npos) << "redrawn";
    EXPECT_EQ(tmux.run("display-message -p -t demo '#{alternate_on}'"), "1\n");
    // A state of S is a sleep that a signal can interrupt; a busy loop would mostly show R, a
    // stopped process T. If the demo had died, the output would be empty and the check would fail.
    EXPECT_EQ(shell_output("ps -o stat= -p " + demo).substr(0, 1), "S") << "waiting for keys, not spinning";
}

TEST_F(ScreenDemo, ASignalPutsTheTerminalBackToo)
{
    start();
    std::string shell = tmux.run("display-message -p -t demo '#{pane_pid}'");
    std::string demo = shell_output("ps -o pid= --ppid " + shell);
    ASSERT_FALSE(demo.empty());
    shell_output("kill -TERM " + demo);
    // A shell reports death by a signal as 128 plus its number, and SIGTERM is 15.
    EXPECT_TRUE(wait_for("demo exited 143")) << screen();
    EXPECT_EQ(tmux.run("display-message -p -t demo '#{alternate_on}'"), "0\n");
    // The shell's echo shows the terminal echoes and translates again.
    keys("'echo typed' Enter");
    // The shell is in its sleep and reads nothing yet, so the text can come only from the
    // terminal's echo.
    EXPECT_TRUE(wait_for("typed")) << screen();
}

}  // namespace

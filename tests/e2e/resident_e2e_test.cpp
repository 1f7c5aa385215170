// The resident reader over a real shell, end to end: the resident demo runs
// in a tmux pane and keeps a shell in its pseudo-terminal; keys go in with
// send-keys and the screen comes back with capture-pane.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/pane.h"

namespace {

class Resident : public ::testing::Test {
protected:
    std::string base, socket, directory;
    bool started = false;
    int runs = 0;

    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        base = "kelvo-resident-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        char made[] = "/tmp/kelvo-resident-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        directory = made;
        // A shell without start-up files, so that every run looks the same.
        std::ofstream shell(directory + "/shell");
        shell << "#!/bin/sh\nPS1='sh$ ' exec bash --norc --noprofile \"$@\"\n";
        shell.close();
        chmod((directory + "/shell").c_str(), 0755);
    }
    void TearDown() override
    {
        if (started)
            shell_output(tmux() + " kill-server");
        if (!directory.empty())
            shell_output("rm -rf '" + directory + "'");
    }

    std::string tmux() const { return "tmux -L '" + socket + "' -f /dev/null"; }

    // The pane's shell runs the demo, then says how it ended and shows
    // whether the terminal is back in its normal modes.
    void start(const std::string& arguments = "", int width = 100, int height = 30)
    {
        // A server of its own for every run, so that none meets the last
        // one's end.
        if (started)
            shell_output(tmux() + " kill-server");
        socket = base + "-" + std::to_string(++runs);
        // No core file from the fault case.
        std::string command = "ulimit -c 0; env -u KVREAD_SOCKET TERM=tmux-256color ESCDELAY=50 LANG=C.UTF-8 SHELL='" + directory +
                              "/shell' '" + RESIDENT_DEMO + "' " + arguments +
                              "; echo demo exited \\$?; stty -a | grep -o ' icanon ' ; sleep 60";
        shell_output(tmux() + " -u new-session -d -s r -x " + std::to_string(width) + " -y " +
                     std::to_string(height) + " \"" + command + "\"");
        started = true;
    }

    std::string screen() { return shell_output(tmux() + " capture-pane -p -t r"); }
    void keys(const std::string& k) { shell_output(tmux() + " send-keys -t r " + k); }
    // Text typed as it is (single quotes in it survive the shell).
    void type(const std::string& text)
    {
        std::string quoted;
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        keys("-l '" + quoted + "'");
    }
    void line(const std::string& text)
    {
        type(text);
        keys("Enter");
    }

    bool wait_for(const std::string& text, int tries = 100)
    {
        for (int i = 0; i < tries; i++) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_gone(const std::string& text)
    {
        for (int i = 0; i < 100; i++) {
            if (screen().find(text) == std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void ready()
    {
        ASSERT_TRUE(wait_for("sh$")) << screen();
    }
    pid_t demo_pid()
    {
        // The demo is the child of this pane's shell (other tests run
        // demos of their own at the same time).
        std::string pane = shell_output(tmux() + " display -p -t r '#{pane_pid}'");
        int shell = std::atoi(pane.c_str());
        if (shell <= 0)
            return 0;
        std::string pid = shell_output("pgrep -P " + std::to_string(shell) + " -f resident_demo");
        return pid_t(std::atoi(pid.c_str()));
    }
};

TEST_F(Resident, HotKeyOpensOnTheWordUnderTheCursorAndTheScreenComesBack)
{
    start();
    ready();
    line("echo alpha beta");
    type("ls printf");
    ASSERT_TRUE(wait_for("$ ls printf"));
    std::string before = screen();
    keys("M-F1");
    ASSERT_TRUE(wait_for("Word: PRINTF")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for_gone("Word: PRINTF"));
    EXPECT_EQ(screen(), before);
}

TEST_F(Resident, SyntaxWriteTypesIntoTheShellsCommandLine)
{
    start();
    ready();
    type("echo printf");
    ASSERT_TRUE(wait_for("sh$ echo printf")) << screen();
    keys("M-F1");
    ASSERT_TRUE(wait_for("Word: PRINTF")) << screen();
    keys("M-w");
    ASSERT_TRUE(wait_for("$ echo printftyped(PRINTF)")) << screen();
    keys("Enter");
    EXPECT_TRUE(wait_for("printftyped(PRINTF)\n")) << screen();
}

TEST_F(Resident, UnicodeOutputTypedAndPastedTextReachTheShellUnchanged)
{
    start();
    ready();
    line("echo 'héllo 日本語 😀 ok'");
    ASSERT_TRUE(wait_for("\nhéllo 日本語 😀 ok")) << screen();
    shell_output(tmux() + " set-buffer -b p \"echo 'pasted ✓ line'\"");
    shell_output(tmux() + " paste-buffer -p -b p -t r");
    keys("Enter");
    EXPECT_TRUE(wait_for("\npasted ✓ line")) << screen();
}

TEST_F(Resident, AWideCharacterHalfUnderTheWindowShowsABlank)
{
    start();
    ready();
    // The window covers columns 10-69 of rows 3-9; a wide character starts
    // at column 9 of a row there.
    line("clear; printf '\\n\\n\\n\\n\\n123456789日x\\n'");
    ASSERT_TRUE(wait_for("123456789日x")) << screen();
    keys("M-F1");
    ASSERT_TRUE(wait_for("Word:")) << screen();
    std::string shown = screen();
    EXPECT_NE(shown.find("123456789 ║"), std::string::npos) << shown;
    keys("Escape");
    EXPECT_TRUE(wait_for("123456789日x")) << screen();
}

TEST_F(Resident, ACursorPastColumn80OnAWideTerminal)
{
    start("", 130, 30);
    ready();
    type("echo " + std::string(90, 'x') + " strlen");
    ASSERT_TRUE(wait_for("x strlen")) << screen();
    keys("M-F1");
    EXPECT_TRUE(wait_for("Word: STRLEN")) << screen();
    keys("Escape");
}

TEST_F(Resident, ResizeIsPassedOnAndASmallTerminalRefusesThePopUp)
{
    start("", 100, 30);
    ready();
    // A user types only after the terminal has changed; so does the test.
    shell_output(tmux() + " resize-window -t r -x 90 -y 24");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line("stty size");
    ASSERT_TRUE(wait_for("\n24 90")) << screen();
    // 24 rows are enough: the window's last row is left out.
    keys("M-F1");
    ASSERT_TRUE(wait_for("Word:")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for_gone("Word:"));
    // Fewer than 80 columns are not.
    shell_output(tmux() + " resize-window -t r -x 70 -y 24");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line("stty size");
    ASSERT_TRUE(wait_for("\n24 70")) << screen();
    keys("M-F1");
    line("echo after");
    ASSERT_TRUE(wait_for("\nafter")) << screen();
    EXPECT_EQ(screen().find("Word:"), std::string::npos) << screen();
}

TEST_F(Resident, UnloadFromInsideTheSessionAndTheShellGoesOn)
{
    start();
    ready();
    line("'" + std::string(RESIDENT_DEMO) + "'; echo second=$?");
    ASSERT_TRUE(wait_for("ALREADY LOADED.  Activate with Alt-F1.")) << screen();
    EXPECT_TRUE(wait_for("second=1"));
    line("'" + std::string(RESIDENT_DEMO) + "' -u; echo unload=$?");
    ASSERT_TRUE(wait_for("Kelvo HELP unloaded.")) << screen();
    EXPECT_TRUE(wait_for("unload=0"));
    keys("M-F1");
    line("echo still here");
    EXPECT_TRUE(wait_for("\nstill here")) << screen();
    EXPECT_EQ(screen().find("Word:"), std::string::npos);
    line("exit");
    EXPECT_TRUE(wait_for("demo exited 0")) << screen();
    EXPECT_TRUE(wait_for(" icanon")) << screen();
}

TEST_F(Resident, KvlookupInsideTheSessionPopsUpOnTheWord)
{
    start();
    ready();
    line("'" + std::string(KVLOOKUP) + "' fprintf_with_a_very_long_name_indeed; echo lookup=$?");
    ASSERT_TRUE(wait_for("Word: fprintf_with_a_very_lon")) << screen();
    EXPECT_EQ(screen().find("fprintf_with_a_very_long"), screen().find("fprintf_with_a_very_long_name"));
    keys("Escape");
    EXPECT_TRUE(wait_for("lookup=0")) << screen();
}

TEST_F(Resident, LaunchCourseLeavesWhenTheCommandEnds)
{
    start("-p echo -p launched-ok -p \\> -p '" + directory + "/out'");
    EXPECT_TRUE(wait_for("Kelvo HELP unloaded.")) << screen();
    EXPECT_TRUE(wait_for("demo exited 0")) << screen();
    EXPECT_EQ(shell_output("cat '" + directory + "/out'"), "launched-ok\n");

    start("-p " + std::string(124, 'e'));
    EXPECT_TRUE(wait_for("124 characters long; 123 at most")) << screen();
}

TEST_F(Resident, SignalsLeaveTheTerminalAsItWas)
{
    struct {
        const char* name;
        int signal;
    } cases[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"a fault", SIGSEGV},
                 {"the shell killed", 0}};
    for (const auto& c : cases) {
        start();
        ready();
        pid_t pid = demo_pid();
        ASSERT_GT(pid, 0);
        if (c.signal) {
            kill(pid, c.signal);
        } else {
            std::string shell = shell_output("pgrep -P " + std::to_string(pid));
            kill(pid_t(std::atoi(shell.c_str())), SIGKILL);
        }
        EXPECT_TRUE(wait_for("demo exited")) << c.name << "\n" << screen();
        EXPECT_TRUE(wait_for(" icanon")) << c.name << "\n" << screen();
        EXPECT_EQ(shell_output("pgrep -P " + std::to_string(pid)), "") << c.name;
    }
    // The user's terminal hangs up: nothing of the session is left.
    start();
    ready();
    pid_t hung = demo_pid();
    ASSERT_GT(hung, 0);
    std::string shell_pid = shell_output("pgrep -P " + std::to_string(hung));
    shell_output(tmux() + " kill-server");
    started = false;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        gone = kill(hung, 0) != 0 && kill(pid_t(std::atoi(shell_pid.c_str())), 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the reader or its shell outlived the terminal";

    // Stopped and continued, it takes the terminal again.
    start();
    ready();
    pid_t pid = demo_pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line("echo back again");
    EXPECT_TRUE(wait_for("\nback again")) << screen();
}

TEST(Kvlookup, OutsideASessionItRunsTheReaderOnce)
{
    char made[] = "/tmp/kelvo-kvlookup-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    std::string directory = made;
    std::ofstream fake(directory + "/kvread");
    fake << "#!/bin/sh\necho \"$@\"\n";
    fake.close();
    chmod((directory + "/kvread").c_str(), 0755);
    // kvlookup runs the kvread beside it: a copy of it beside the stand-in.
    std::string lookup = directory + "/kvlookup";
    shell_output("cp '" + std::string(KVLOOKUP) + "' '" + lookup + "'");
    std::string out = shell_output("env -u KVREAD_SOCKET PATH=/usr/bin:/bin '" + lookup + "' abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(out, "-r --keyword abcdefghijklmnopqrstuvwx\n");
    // A socket nobody answers counts as no session.
    out = shell_output("KVREAD_SOCKET=/nonexistent/resident PATH=/usr/bin:/bin '" + lookup + "' word");
    EXPECT_EQ(out, "-r --keyword word\n");
    shell_output("rm -rf '" + directory + "'");
}

}  // namespace

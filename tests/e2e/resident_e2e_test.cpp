// The resident reader over a real shell, end to end: kvread runs in a tmux
// pane over the bundled reference and keeps a shell in its pseudo-terminal;
// keys go in with send-keys and the screen comes back with capture-pane.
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
#include "tests/e2e/resident_session.h"

namespace {

TEST_F(Resident, TheInstalledMessageStaysAboveTheShellsFirstPrompt)
{
    start();
    ready();
    std::string shown = screen();
    EXPECT_EQ(shown.find("Kelvo HELP 1.03  (c) 2026 Kelvo Software\nActivate with Alt-F1.\nsh$"), 0u) << shown;
}

TEST_F(Resident, HotKeyOpensOnTheWordUnderTheCursorAndTheScreenComesBack)
{
    start();
    ready();
    auto_lookup_on();
    line("echo alpha beta");
    type("ls source");
    ASSERT_TRUE(wait_for("$ ls source"));
    std::string before = screen();
    keys("M-F1");
    ASSERT_TRUE(wait_for("Selection: Source layout")) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone());
    EXPECT_EQ(screen(), before);
}

TEST_F(Resident, SyntaxWriteTypesIntoTheShellsCommandLine)
{
    start();
    ready();
    auto_lookup_on();
    type("echo tag");
    ASSERT_TRUE(wait_for("sh$ echo tag")) << screen();
    keys("M-F1");
    ASSERT_TRUE(wait_for("Selection: Tag rules")) << screen();
    keys("M-w");
    // The syntax line of "Tag rules" is \tagword value.
    ASSERT_TRUE(wait_for("$ echo tag\\tagword value")) << screen();
    keys("Enter");
    EXPECT_TRUE(wait_for("\ntagtagword value\n")) << screen();
}

// A copy run once inside the session is a program of its own: it opens its
// window and writes the syntax line to its standard output.
TEST_F(Resident, KvreadRunOnceInsideTheSessionFillsAVariable)
{
    start();
    ready();
    line("x=$('" + std::string(KVREAD) + "' -r -ktag); echo \"rc=$? x=[$x]\"");
    ASSERT_TRUE(wait_for("Selection: Tag rules")) << screen();
    keys("M-w");
    EXPECT_TRUE(wait_for("rc=0 x=[\\tagword value]")) << screen();
    // The resident copy is still there, and its hot key still opens it.
    keys("M-F1");
    EXPECT_TRUE(window_up()) << screen();
    keys("M-x");
    EXPECT_TRUE(window_gone()) << screen();
}

// After an auto look-up pop-up, a word drawn in several colours, bold,
// reverse and underlined comes back on the terminal exactly as it was.
TEST_F(Resident, TheCursorWordComesBackInItsOwnColours)
{
    start();
    ready();
    auto_lookup_on();
    line("clear; printf 'x \\033[1;31mso\\033[0;7mur\\033[4;38;5;208mce\\033[0m'; read r");
    ASSERT_TRUE(wait_for("x source")) << screen();
    std::string capture = tmux() + " capture-pane -e -p -t r";
    std::string before = shell_output(capture);
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shell_output(capture), before);
    keys("Enter");
}

// A shell that asked for bracketed paste gets Detail write's lines as one
// paste: it shows them and runs nothing until the user presses Enter.
TEST_F(Resident, DetailWriteIsAPasteThatWaitsForEnter)
{
    start();
    ready();
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("C-k");
    type("Detail write");
    keys("Enter");
    ASSERT_TRUE(wait_for("Selection: Detail write")) << screen();
    keys("C-w");
    ASSERT_TRUE(wait_for("sh$ Kelvo HELP typed this line.")) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(screen().find("command not found"), std::string::npos) << screen();
    keys("Enter");
    EXPECT_TRUE(wait_for("Kelvo: command not found")) << screen();
}

// Keys that the terminal sends as an Esc and a character reach the programs
// as they were typed: bash's Alt-. and vim's Esc then a command.
TEST_F(Resident, AltDotInBashAndEscColonInVimWork)
{
    start();
    ready();
    line("echo one two lastarg");
    ASSERT_TRUE(wait_for("\none two lastarg")) << screen();
    type("echo ");
    keys("M-.");
    ASSERT_TRUE(wait_for("sh$ echo lastarg")) << screen();
    keys("C-u");
    if (shell_output("command -v vim").empty())
        GTEST_SKIP() << "vim is not installed";
    std::string file = directory + "/edited.txt";
    line("clear; vim -u NONE -N '" + file + "'");
    ASSERT_TRUE(wait_for("edited.txt")) << screen();
    // Each key its own write, at full speed, as a terminal sends them.
    keys("i line1 Escape A ' typed' Escape : w q Enter");
    ASSERT_TRUE(wait_for("sh$")) << screen();
    std::ifstream saved(file);
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "line1 typed\n");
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
    // The window covers columns 0-79; a wide character starts at column 79
    // of a row there.
    line("clear; printf '\\n\\n\\n\\n\\n%79s日x\\n' ''");
    ASSERT_TRUE(wait_for("日x")) << screen();
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    std::string shown = screen();
    EXPECT_NE(shown.find("║ x\n"), std::string::npos) << shown;
    keys("M-x");
    EXPECT_TRUE(window_gone()) << screen();
    EXPECT_TRUE(wait_for("日x")) << screen();
}

TEST_F(Resident, ACursorPastColumn80OnAWideTerminal)
{
    start("", 130, 30);
    ready();
    auto_lookup_on();
    type("echo " + std::string(90, 'x') + " source");
    ASSERT_TRUE(wait_for("x source")) << screen();
    keys("M-F1");
    EXPECT_TRUE(wait_for("Selection: Source layout")) << screen();
    keys("M-x");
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
    ASSERT_TRUE(window_up()) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone());
    // Fewer than 80 columns are not.
    shell_output(tmux() + " resize-window -t r -x 70 -y 24");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line("stty size");
    ASSERT_TRUE(wait_for("\n24 70")) << screen();
    keys("M-F1");
    line("echo after");
    ASSERT_TRUE(wait_for("\nafter")) << screen();
    EXPECT_EQ(screen().find("Find...   Exit"), std::string::npos) << screen();
}

TEST_F(Resident, UnloadFromInsideTheSessionAndTheShellGoesOn)
{
    start();
    ready();
    line("'" + std::string(KVREAD) + "'; echo second=$?");
    ASSERT_TRUE(wait_for("ALREADY LOADED.  Activate with Alt-F1.")) << screen();
    EXPECT_TRUE(wait_for("second=1"));
    line("'" + std::string(KVREAD) + "' -u; echo unload=$?");
    ASSERT_TRUE(wait_for("Kelvo HELP unloaded.")) << screen();
    EXPECT_TRUE(wait_for("unload=0"));
    keys("M-F1");
    line("echo still here");
    EXPECT_TRUE(wait_for("\nstill here")) << screen();
    EXPECT_EQ(screen().find("Find...   Exit"), std::string::npos);
    line("exit");
    EXPECT_TRUE(wait_for("reader exited 0")) << screen();
    EXPECT_TRUE(wait_for(" icanon")) << screen();
}

// The README's recipe: auto look-up is off until Alt-O switches it on in
// the window, and Alt-S keeps it for the next start (in a home where the
// configuration directory is not there yet).
TEST_F(Resident, AutoLookUpSwitchedOnWithAltOAndKeptWithAltS)
{
    start();
    ready();
    type("ls source");
    ASSERT_TRUE(wait_for("$ ls source")) << screen();
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    EXPECT_EQ(screen().find("Selection: Source layout"), std::string::npos) << "off at first: " << screen();
    keys("M-o");
    ASSERT_TRUE(wait_for("Auto look-up is  ON")) << screen();
    keys("M-s");
    ASSERT_TRUE(wait_for("Options saved.")) << screen();
    keys("Enter");
    keys("M-x");
    ASSERT_TRUE(window_gone()) << screen();
    keys("C-u");
    line("exit");
    ASSERT_TRUE(wait_for("reader exited 0")) << screen();

    start();
    ready();
    type("ls source");
    ASSERT_TRUE(wait_for("$ ls source")) << screen();
    keys("M-F1");
    EXPECT_TRUE(wait_for("Selection: Source layout")) << screen();
    keys("M-x");
    EXPECT_TRUE(window_gone()) << screen();
}

// The messages are lines of their own among the shell's: none covers the
// line the user typed above it, and the next prompt covers none of them.
TEST_F(Resident, MessagesAreLinesOfTheirOwn)
{
    start();
    ready();
    line("echo keep this line");
    ASSERT_TRUE(wait_for("\nkeep this line\n")) << screen();
    line("'" + std::string(KVREAD) + "' -u; echo unload=$?");
    ASSERT_TRUE(wait_for("unload=0")) << screen();
    EXPECT_NE(screen().find("keep this line\nsh$ '" + std::string(KVREAD) +
                            "' -u; echo unload=$?\nKelvo HELP unloaded.\nunload=0\nsh$"),
              std::string::npos)
        << screen();

    // In the launch course: after a command that leaves the cursor in the
    // middle of its line, and after a refused launch.
    const struct {
        std::string arguments, shown;
    } launches[] = {
        {"--program 'printf no-newline'", "Activate with Alt-F1.\nno-newline\nKelvo HELP unloaded.\nreader exited 0"},
        {"-p" + std::string(124, 'e'),
         "Activate with Alt-F1.\nkvread: the command is 124 characters long; 123 at most can be run\n"
         "Kelvo HELP unloaded.\nreader exited 0"},
    };
    for (const auto& l : launches) {
        start(l.arguments);
        EXPECT_TRUE(wait_for("reader exited 0")) << screen();
        EXPECT_NE(screen().find(l.shown), std::string::npos) << screen();
    }
}

TEST_F(Resident, KvlookupInsideTheSessionPopsUpOnTheWord)
{
    start();
    ready();
    // Auto look-up is off: a handed keyword is looked up all the same.
    line("'" + std::string(KVLOOKUP) + "' tag; echo lookup=$?");
    ASSERT_TRUE(wait_for("Selection: Tag rules")) << screen();
    keys("M-x");
    EXPECT_TRUE(wait_for("lookup=0")) << screen();
}

TEST_F(Resident, KvlookupOutsideASessionRunsTheReaderOnce)
{
    socket = base + "-" + std::to_string(++runs);
    std::string command = "cd '" + directory + "'; " + environment() + " '" + KVLOOKUP +
                          "' source; echo lookup exited \\$?; sleep 60";
    shell_output(tmux() + " -u new-session -d -s r -x 100 -y 30 \"" + command + "\"");
    started = true;
    ASSERT_TRUE(wait_for("Selection: Source layout")) << screen();
    keys("M-x");
    EXPECT_TRUE(wait_for("lookup exited 0")) << screen();
}

TEST_F(Resident, LaunchCourseLeavesWhenTheCommandEnds)
{
    start("-pecho -plaunched-ok -p\\> '-p" + directory + "/out'");
    EXPECT_TRUE(wait_for("Kelvo HELP unloaded.")) << screen();
    EXPECT_TRUE(wait_for("reader exited 0")) << screen();
    EXPECT_EQ(shell_output("cat '" + directory + "/out'"), "launched-ok\n");
    // --program takes the command as one argument; what the command wrote
    // stays on the terminal, under the installed message and above the
    // unloaded one.
    start("--program 'echo one-word > out2; echo on-the-screen'");
    EXPECT_TRUE(wait_for("reader exited 0")) << screen();
    EXPECT_EQ(shell_output("cat '" + directory + "/out2'"), "one-word\n");
    EXPECT_NE(screen().find("Activate with Alt-F1.\non-the-screen\nKelvo HELP unloaded.\nreader exited 0"),
              std::string::npos)
        << screen();

    start("-p" + std::string(124, 'e'));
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
        pid_t pid = reader_pid();
        ASSERT_GT(pid, 0);
        if (c.signal) {
            kill(pid, c.signal);
        } else {
            std::string shell = shell_output("pgrep -P " + std::to_string(pid));
            kill(pid_t(std::atoi(shell.c_str())), SIGKILL);
        }
        EXPECT_TRUE(wait_for("reader exited")) << c.name << "\n" << screen();
        EXPECT_TRUE(wait_for(" icanon")) << c.name << "\n" << screen();
        EXPECT_EQ(shell_output("pgrep -P " + std::to_string(pid)), "") << c.name;
    }
    // The user's terminal hangs up: nothing of the session is left.
    start();
    ready();
    pid_t hung = reader_pid();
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
    pid_t pid = reader_pid();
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

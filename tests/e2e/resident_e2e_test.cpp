// The resident reader over a real shell, end to end: kvread runs in a tmux
// pane over the bundled reference and keeps a shell in its pseudo-terminal;
// keys go in with send-keys and the screen comes back with capture-pane.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pane.h"
#include "tests/e2e/resident_session.h"

namespace {

// A sanitizer keeps the fault signals for its own report, which the reader
// leaves in place: the fault cases below are the plain build's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST_F(Resident, TheInstalledMessageStaysAboveTheShellsFirstPrompt)
{
    start();
    ready();
    std::string shown = screen();
    EXPECT_EQ(shown.find("Kelvo HELP 1.03  (c) 2026 Kelvo Software\nActivate with Alt-F1.\nsh$"), 0u) << shown;
}

// The start-up lines written before the application takes the terminal
// stand once in the terminal's history, in both courses, however far the
// application's output scrolls them.
TEST_F(Resident, TheStartUpLinesStandOnceInTheScrollback)
{
    const struct {
        std::string arguments, last;
    } courses[] = {{"", "sh$"}, {"--program 'seq 1 70'", "reader exited 0"}};
    for (const auto& c : courses) {
        SCOPED_TRACE(c.arguments);
        start(c.arguments);
        ASSERT_TRUE(wait_for(c.last)) << screen();
        if (c.arguments.empty()) {
            line("seq 1 70");
            ASSERT_TRUE(wait_for("\n70\nsh$")) << screen();
        }
        std::string all = tmux.run("capture-pane -p -S - -t r");
        for (const char* text : {"Kelvo HELP 1.03  (c) 2026 Kelvo Software", "Activate with Alt-F1."}) {
            size_t first = all.find(text);
            EXPECT_NE(first, std::string::npos) << text << "\n" << all;
            EXPECT_EQ(all.find(text, first + 1), std::string::npos) << text << "\n" << all;
        }
    }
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
    std::string capture = tmux.tmux() + " capture-pane -e -p -t r";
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
    detail_write_waits_for_enter();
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
    tmux.run("set-buffer -b p \"echo 'pasted ✓ line'\"");
    tmux.run("paste-buffer -p -b p -t r");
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
    // The menu bar can show before the rest of the frame is drawn.
    EXPECT_TRUE(wait_for("║ x\n")) << screen();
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
    tmux.run("resize-window -t r -x 90 -y 24");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line("stty size");
    ASSERT_TRUE(wait_for("\n24 90")) << screen();
    // 24 rows are enough: the window's last row is left out.
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone());
    // Fewer than 80 columns are not.
    tmux.run("resize-window -t r -x 70 -y 24");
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

// kvlookup at the prompt ends before the window opens, so that Detail write
// reaches the shell back at its prompt, bracketed paste on: the line stands
// there unrun until Enter, instead of being run the moment it is typed.
TEST_F(Resident, DetailWriteAfterKvlookupWaitsForEnter)
{
    start();
    ready();
    line("'" + std::string(KVLOOKUP) + "' 'Detail write'");
    ASSERT_TRUE(wait_for("Selection: Detail write")) << screen();
    detail_write_waits_for_enter();
}

// A program that never asks for bracketed paste again still gets the
// window: the wait for it is short.
TEST_F(Resident, KvlookupPopsUpForAShellWithoutBracketedPaste)
{
    start();
    ready();
    line("bind 'set enable-bracketed-paste off'");
    line("'" + std::string(KVLOOKUP) + "' tag; echo lookup=$?");
    ASSERT_TRUE(wait_for("Selection: Tag rules")) << screen();
    keys("M-x");
    EXPECT_TRUE(wait_for("lookup=0")) << screen();
}

TEST_F(Resident, KvlookupOutsideASessionRunsTheReaderOnce)
{
    tmux.restart();
    std::string command = "cd '" + directory + "'; " + environment() + " '" + KVLOOKUP +
                          "' source; echo lookup exited \\$?; sleep 60";
    ASSERT_TRUE(tmux.start("r", command, 100, 30));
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
        if (sanitized && c.signal == SIGSEGV)
            continue;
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
    tmux.kill_server();
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        gone = kill(hung, 0) != 0 && kill(pid_t(std::atoi(shell_pid.c_str())), 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the reader or its shell outlived the terminal";
    EXPECT_EQ(shell_output("cd '" + directory + "' && ls -d kvread-* 2>/dev/null"), "")
        << "the socket's directory outlived the terminal";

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

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The socket directories kvread made in the test's directory.
std::string socket_directories(const std::string& directory)
{
    return shell_output("cd '" + directory + "' && ls -d kvread-* 2>/dev/null");
}

TEST_F(Resident, EverySignalThatEndsTheReaderPutsTheTerminalBackExactly)
{
    struct {
        const char* name;
        int signal;
    } cases[] = {
        {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"USR1", SIGUSR1},
        {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
        {"XCPU", SIGXCPU}, {"IO", SIGIO}, {"PWR", SIGPWR}, {"STKFLT", SIGSTKFLT}, {"a fault", SIGSEGV},
    };
    for (const auto& c : cases) {
        if (sanitized && c.signal == SIGSEGV)
            continue;
        start();
        ready();
        pid_t pid = reader_pid();
        ASSERT_GT(pid, 0) << c.name;
        EXPECT_NE(socket_directories(directory), "") << c.name;
        kill(pid, c.signal);
        EXPECT_TRUE(wait_for("reader exited")) << c.name << "\n" << screen();
        EXPECT_TRUE(wait_for(" icanon")) << c.name << "\n" << screen();
        EXPECT_EQ(file_text(directory + "/stty.after"), file_text(directory + "/stty.before")) << c.name;
        EXPECT_EQ(socket_directories(directory), "") << c.name << ": the socket's directory is left behind";
    }
    // A write past the file-size limit, and one to a pipe nobody reads (a
    // print command that has gone), are errors of that write: the reader
    // goes on.
    for (int number : {SIGXFSZ, SIGPIPE}) {
        start();
        ready();
        pid_t pid = reader_pid();
        ASSERT_GT(pid, 0);
        kill(pid, number);
        line("echo still-here");
        EXPECT_TRUE(wait_for("\nstill-here")) << number << "\n" << screen();
        EXPECT_EQ(reader_pid(), pid) << number;
    }
}

TEST_F(Resident, ExitWithABackgroundJobEndsTheReaderAtOnce)
{
    start();
    ready();
    line("sleep 600 & echo $! > job.pid");
    ASSERT_TRUE(wait_for("sh$ ", 40)) << screen();
    for (int i = 0; i < 40 && file_text(directory + "/job.pid").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t job = pid_t(std::atoi(file_text(directory + "/job.pid").c_str()));
    ASSERT_GT(job, 0);
    line("exit");
    // Within a second, though the job still holds the pseudo-terminal.
    EXPECT_TRUE(wait_for("reader exited 0", 20)) << screen();
    EXPECT_TRUE(wait_for(" icanon")) << screen();
    EXPECT_EQ(file_text(directory + "/stty.after"), file_text(directory + "/stty.before"));
    EXPECT_EQ(socket_directories(directory), "");
    kill(job, SIGKILL);
}

// A CSI of more parameters than libvterm has room for made it fault, and
// the shell and its jobs got a hang-up.
TEST_F(Resident, AnOverlongSequenceLeavesTheReaderAndTheJobsRunning)
{
    start();
    ready();
    line("sleep 600 & echo $! > job.pid");
    ASSERT_TRUE(wait_for("sh$ ", 40)) << screen();
    for (int i = 0; i < 40 && file_text(directory + "/job.pid").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t job = pid_t(std::atoi(file_text(directory + "/job.pid").c_str()));
    ASSERT_GT(job, 0);
    pid_t reader = reader_pid();
    line("printf '\\033[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mbold\\033[0m\\n'; printf 'x\\033[3b\\n'; "
         "printf '\\033[b\\n'; echo after-the-sequences");
    EXPECT_TRUE(wait_for("\nafter-the-sequences")) << screen();
    EXPECT_NE(screen().find("\nbold"), std::string::npos) << screen();
    EXPECT_NE(screen().find("\nxxxx"), std::string::npos) << "REP repeats the x: " << screen();
    EXPECT_EQ(reader_pid(), reader);
    EXPECT_EQ(kill(job, 0), 0) << "the background job got a hang-up";
    keys("M-F1");
    EXPECT_TRUE(window_up()) << screen();
    keys("M-x");
    EXPECT_TRUE(window_gone()) << screen();
    kill(job, SIGKILL);
}

// Peers that connect and never send anything: each waits for its request
// beside the terminal and the shell, and none holds up the echo of a key.
TEST_F(Resident, SilentPeersOnTheSocketDoNotHoldUpTheShell)
{
    start();
    ready();
    std::string made = socket_directories(directory);
    ASSERT_NE(made, "");
    made.erase(made.find_last_not_of('\n') + 1);
    std::string path = directory + "/" + made + "/resident";
    std::vector<int> peers;
    for (int i = 0; i < 100; i++) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        peers.push_back(fd);
    }
    type("echo past-the-peers");
    // Eight silent peers at 200 ms each stalled every turn of the loop.
    EXPECT_TRUE(wait_for("echo past-the-peers", 20)) << screen();
    keys("Enter");
    EXPECT_TRUE(wait_for("\npast-the-peers", 20)) << screen();
    // And a request still gets its answer.
    line("'" + std::string(KVLOOKUP) + "' tag");
    EXPECT_TRUE(window_up()) << screen();
    keys("M-x");
    EXPECT_TRUE(window_gone()) << screen();
    for (int fd : peers)
        close(fd);
}

// A directory left by a reader killed outright is removed by the next one;
// the reader can still make its own when the temporary directory is gone.
TEST_F(Resident, TheNextReaderRemovesWhatAKilledOneLeft)
{
    start();
    ready();
    pid_t pid = reader_pid();
    ASSERT_GT(pid, 0);
    std::string left = socket_directories(directory);
    kill(pid, SIGKILL);
    ASSERT_TRUE(wait_for("reader exited")) << screen();
    ASSERT_EQ(socket_directories(directory), left) << "SIGKILL leaves it behind";
    left.erase(left.find_last_not_of('\n') + 1);
    // Old enough not to be a reader that is starting just now.
    shell_output("touch -h -d '2000-01-01' '" + directory + "/" + left + "/resident' '" + directory + "/" + left + "'");
    start();
    ready();
    std::string now = socket_directories(directory);
    EXPECT_EQ(now.find(left), std::string::npos) << now;
    EXPECT_NE(now, "");
}

// A fault inside libvterm, made to happen on a text the shell prints: the
// copy of the screen is started again, and the shell, its job and the
// reader go on.
TEST_F(Resident, AFaultInLibvtermCostsTheScreenCopyNotTheSession)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizer reports the fault itself";
    // The demo over the same shell, in place of kvread.
    tmux.restart();
    std::string command = "cd '" + directory + "'; " + environment() + " '" + RESIDENT_DEMO +
                          "' -F FAULT-HERE; echo demo exited \\$?; sleep 60";
    ASSERT_TRUE(tmux.start("r", command, 100, 30));
    ready();
    line("sleep 600 & echo $! > job.pid");
    ASSERT_TRUE(wait_for("sh$ ", 40)) << screen();
    for (int i = 0; i < 40 && file_text(directory + "/job.pid").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t job = pid_t(std::atoi(file_text(directory + "/job.pid").c_str()));
    ASSERT_GT(job, 0);
    line("echo FAULT-HERE");
    line("echo after-the-fault");
    EXPECT_TRUE(wait_for("after-the-fault")) << screen();
    EXPECT_EQ(screen().find("demo exited"), std::string::npos) << screen();
    EXPECT_EQ(kill(job, 0), 0) << "the shell's job got a hang-up";
    keys("M-F1");
    EXPECT_TRUE(wait_for("Alt-W types it")) << screen();
    keys("Escape");
    EXPECT_TRUE(wait_for_gone("Alt-W types it")) << screen();
    kill(job, SIGKILL);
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

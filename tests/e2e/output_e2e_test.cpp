// The application's output under a resident kvread, end to end: its bytes
// reach the terminal as it wrote them, the terminal keeps its scrollback and
// titles, and the screen after a pop-up is the screen before it, down to
// the terminal's modes, compared with the same run without the reader.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "tests/e2e/resident_session.h"

namespace {

// Everything kvread writes to a terminal of the test's own while it runs
// `command` once (-p), until it ends.
std::string received_under_reader(const std::string& home, const std::string& command)
{
    winsize size = {};
    size.ws_row = 30;
    size.ws_col = 100;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("KVREAD_SOCKET");
        execl(KVREAD, KVREAD, "--program", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[65536];
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, size_t(n));
    }
    close(master);
    waitpid(pid, nullptr, 0);
    return seen;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(Output, TheApplicationsBytesReachTheTerminalAsWritten)
{
    char made[] = "/tmp/kelvo-output-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    std::string directory = made;
    struct {
        const char* name;
        std::string first, second;  // written in two goes, a pause between
    } const cases[] = {
        {"a window title", "\x1b]2;a title\x07", ""},
        {"a clipboard copy", "\x1b]52;c;aGVsbG8=\x1b\\", ""},
        {"a hyperlink", "\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\", ""},
        {"a device control string", "\x1bP+q544e\x1b\\", ""},
        {"invalid UTF-8", "a\xff\xfe\xc3(b\xed\xa0\x80", ""},
        {"a C1 control written as UTF-8", "x\xc2\x9b" "1mx", ""},
        {"a title split across reads", "\x1b]2;spl", "it\x07"},
        {"a colour split across reads", "\x1b[38;5;1", "96mred\x1b[0m"},
        {"a character split across reads", "\xe6\x97", "\xa5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(directory + "/first", c.first);
        write_file(directory + "/second", c.second);
        std::string command = "cat '" + directory + "/first'; sleep 0.2; cat '" + directory + "/second'";
        std::string seen = received_under_reader(directory, command);
        // One run of bytes: nothing of the bridge's comes in between.
        EXPECT_NE(seen.find(c.first + c.second), std::string::npos) << seen;
        // The terminal stays on its normal screen.
        EXPECT_EQ(seen.find("\x1b[?1049h"), std::string::npos);
        EXPECT_EQ(seen.find("\x1b[?47h"), std::string::npos);
    }
    shell_output("rm -rf '" + directory + "'");
}

// A query's answer comes from the user's terminal (here the test, which
// gives none), never from the bridge's own emulation.
TEST(Output, TheApplicationsQueriesAreLeftToTheTerminal)
{
    char made[] = "/tmp/kelvo-output-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    std::string directory = made;
    write_file(directory + "/ask.sh", "stty -icanon -echo min 0 time 5; printf '\\033[6n\\033[c\\033[5n'\n"
                                      "got=$(dd bs=64 count=1 2>/dev/null | od -An -c | tr -d ' ')\n"
                                      "echo \"answer[$got]\"\n");
    std::string seen = received_under_reader(directory, "sh '" + directory + "/ask.sh'");
    EXPECT_NE(seen.find("answer[]"), std::string::npos) << seen;
    shell_output("rm -rf '" + directory + "'");
}

// A terminal that takes no more output (its output stopped, a window that
// hangs) blocks the reader's writes; a signal that ends it still does.
TEST(Output, ASignalEndsTheReaderWhileItsTerminalTakesNoOutput)
{
    char made[] = "/tmp/kelvo-output-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    std::string directory = made;
    winsize size = {};
    size.ws_row = 30;
    size.ws_col = 100;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("HOME", directory.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        unsetenv("KVREAD_SOCKET");
        execl(KVREAD, KVREAD, "--program", "yes 'a line that goes on and on'", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The stream fills the terminal's buffer, which nobody reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the reader outlived SIGTERM by two seconds";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    close(master);
    shell_output("rm -rf '" + directory + "'");
}

class ResidentOutput : public Resident {
protected:
    // A plain shell beside the reader's, for the same commands without it.
    void start_both()
    {
        start();
        ready();
        start_plain(directory + "/shell");
        ASSERT_TRUE(wait_in("p", "sh$"));
    }
    void line_in(const std::string& target, const std::string& text)
    {
        tmux.run("send-keys -t " + target + " -l '" + text + "'");
        tmux.run("send-keys -t " + target + " Enter");
    }
    int history(const std::string& target)
    {
        return std::atoi(tmux.run("display -p -t " + target + " '#{history_size}'").c_str());
    }
    // What the pane shows: characters and their colours and attributes. The
    // character set a cell was written in is left out (a line-drawing
    // character put back comes as its Unicode form).
    std::string shown(const std::string& target)
    {
        std::string text = cells(target), out;
        for (char c : text)
            if (c != '\x0e' && c != '\x0f')
                out += c;
        // Trailing blanks are the terminal's business.
        std::string trimmed;
        size_t start = 0;
        while (start <= out.size()) {
            size_t end = out.find('\n', start);
            std::string row = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
            row.erase(row.find_last_not_of(' ') + 1);
            trimmed += row + "\n";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return trimmed;
    }
};

TEST_F(ResidentOutput, ScrollbackAndTitlesAreTheTerminalsOwn)
{
    start_both();
    // Both from the top of a cleared screen (the reader's pane holds its
    // start-up lines above the prompt).
    for (const char* target : {"r", "p"})
        line_in(target, "printf \"\\033[H\\033[2J\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int reader_before = history("r"), plain_before = history("p");
    line_in("r", "seq 1 200; printf \"\\033]2;kelvo title\\007\"");
    line_in("p", "seq 1 200; printf \"\\033]2;kelvo title\\007\"");
    ASSERT_TRUE(wait_in("r", "\n200\n"));
    ASSERT_TRUE(wait_in("p", "\n200\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(history("r") - reader_before, history("p") - plain_before);
    EXPECT_GE(history("r") - reader_before, 170);
    EXPECT_EQ(tmux.run("display -p -t r '#{pane_title}'"), "kelvo title\n");
    EXPECT_EQ(tmux.run("display -p -t r '#{alternate_on}'"), "0\n");
}

// The application sets a scroll region, origin mode, the line-drawing set
// in G0 and G1, insert mode and reverse video, and leaves its cursor waiting
// to wrap in the last column. After a pop-up it prints a combining mark, a
// character that wraps, goes home, line-feeds at the region's bottom,
// shifts out and in and prints: all of it must land as without the reader.
TEST_F(ResidentOutput, APopUpPutsBackTheScreenAndTheTerminalsModes)
{
    for (bool look_up : {false, true}) {
        SCOPED_TRACE(look_up ? "auto look-up on" : "auto look-up off");
        start();
        ready();
        if (look_up)
            auto_lookup_on();
        std::string script = directory + "/app.sh";
        write_file(script,
                   "printf '\\033[H\\033[2J'\n"
                   "i=1; while [ $i -le 28 ]; do printf 'row %s of the application screen\\r\\n' $i; i=$((i+1)); done\n"
                   "printf 'last row'\n"
                   "printf '\\033)0\\033(0\\033[5;20r\\033[?6h\\033[4h\\033[7m\\033[3;100HZ'\n"
                   "cat \"$1\" >/dev/null\n"
                   "printf '\\314\\201W\\033[Hq\\033[16;1H\\n\\016qx\\017q e\\314\\201'\n"
                   "printf 'done' >\"$1.done\"; sleep 60\n");
        shell_output("rm -f '" + directory + "'/go-*; mkfifo '" + directory + "/go-r' '" + directory + "/go-p'");
        line("sh '" + script + "' '" + directory + "/go-r'");
        start_plain("sh " + script + " " + directory + "/go-p");
        ASSERT_TRUE(wait_for("last row")) << screen();
        ASSERT_TRUE(wait_in("p", "last row"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        keys("M-F1");
        ASSERT_TRUE(wait_for("Find...   Exit")) << screen();
        keys("M-x");
        ASSERT_TRUE(window_gone()) << screen();
        for (const char* which : {"r", "p"})
            shell_output("timeout 5 sh -c \"echo > '" + directory + "/go-" + which + "'\"");
        for (const char* which : {"r", "p"}) {
            for (int i = 0; i < 100 && shell_output("cat '" + directory + "/go-" + which + ".done' 2>/dev/null") != "done";
                 i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(shown("r"), shown("p"));
        EXPECT_EQ(flags("r"), flags("p"));
        tmux.run("kill-session -t p");
    }
}

TEST_F(ResidentOutput, AWideCharacterCutByTheWindowsEdgeComesBackWhole)
{
    start();
    ready();
    // The window covers columns 0-79: a wide character at 79-80, another at
    // 78-79 on the next row.
    line("clear; printf '\\n\\n\\n\\n\\n%79s日x\\n%78s本y\\n' '' ''");
    ASSERT_TRUE(wait_for("本y")) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string before = shown("r");
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone()) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shown("r"), before);
}

TEST_F(ResidentOutput, LeaveImageKeepsTheWindowsRowsUntilTheApplicationWritesThere)
{
    start();
    ready();
    // The clear is done before the pop-up, or it would erase the image.
    line("clear; echo screen-cleared");
    ASSERT_TRUE(wait_for("screen-cleared")) << screen();
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("M-i");
    ASSERT_TRUE(window_gone()) << screen();
    // The kept image holds the entry box, not the menu bar; Down moves it
    // and the row it uncovers comes back, Enter leaves it there.
    ASSERT_TRUE(wait_for("Selection:")) << screen();
    keys("Down");
    keys("Enter");
    // The image's frame was on row 3, and is on row 4; row 3 is the
    // application's again. A loaded machine draws it late: wait for it.
    std::string kept;
    size_t at = std::string::npos;
    for (int i = 0; i < 100; i++) {
        kept = screen();
        at = kept.find("Selection:");
        if (at != std::string::npos && std::count(kept.begin(), kept.begin() + long(at), '\n') == 5)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(at, std::string::npos) << kept;
    EXPECT_EQ(std::count(kept.begin(), kept.begin() + long(at), '\n'), 5) << kept;
    line("echo after the image");
    ASSERT_TRUE(wait_for("after the image")) << screen();
    EXPECT_NE(screen().find("Selection:"), std::string::npos) << screen();
    // The application's erase takes it away, as any cell it writes.
    line("clear");
    EXPECT_TRUE(wait_for_gone("Selection:")) << screen();
    line("echo cleared");
    EXPECT_TRUE(wait_for("cleared")) << screen();
}

TEST_F(ResidentOutput, AResizeWithTheWindowUpRedrawsItOrShowsANotice)
{
    start();
    ready();
    line("seq 1 40");
    ASSERT_TRUE(wait_for("\n40\n")) << screen();
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    tmux.run("resize-window -t r -x 120 -y 35");
    EXPECT_TRUE(window_up()) << screen();
    // Too small: a notice, and the key waits for the window to be seen.
    tmux.run("resize-window -t r -x 70 -y 20");
    ASSERT_TRUE(wait_for("Make the terminal at least 80 x 24")) << screen();
    keys("M-x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(screen().find("Make the terminal at least 80 x 24"), std::string::npos) << screen();
    tmux.run("resize-window -t r -x 100 -y 30");
    // The window came back, then took the waiting key and closed.
    EXPECT_TRUE(window_gone()) << screen();
    line("stty size");
    EXPECT_TRUE(wait_for("\n30 100")) << screen();
    EXPECT_EQ(screen().find("Make the terminal"), std::string::npos) << screen();
}

TEST_F(ResidentOutput, APopUpWhileOutputStreamsAndTheOutputGoesOnAfter)
{
    start();
    ready();
    line("i=0; while [ $i -lt 400000 ]; do echo streamed line $i; i=$((i+1)); done; echo stream-end");
    ASSERT_TRUE(wait_for("streamed line")) << screen();
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    // While the window is up the application's output waits.
    std::string up = screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(screen(), up);
    keys("M-x");
    ASSERT_TRUE(window_gone()) << screen();
    keys("C-c");
    line("echo after the stream");
    EXPECT_TRUE(wait_for("\nafter the stream", 200)) << screen();
}

// The hot key comes while the application is in the middle of a string too
// long to hold back: the window waits for the string's end. Drawn at once,
// it would end the string in the terminal, and the string's rest would show
// as text after the close.
TEST_F(ResidentOutput, TheWindowWaitsForTheEndOfALongString)
{
    start();
    ready();
    line("a() { head -c $1 /dev/zero | tr '\\0' A; }; printf '\\033]52;c;'; a 6000; sleep 0.5; a 3000; "
         "printf '\\007'; echo string-ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone()) << screen();
    ASSERT_TRUE(wait_for("\nstring-ended")) << screen();
    EXPECT_EQ(screen().find("AAAAAAAA"), std::string::npos) << screen();
}

TEST_F(ResidentOutput, AfterAResizeTheCloseRedrawsTheScreen)
{
    start();
    ready();
    line("printf 'first line\\nsecond line\\n'");
    ASSERT_TRUE(wait_for("second line")) << screen();
    // Wider only: a taller tmux pane brings rows back from its history,
    // which no shadow can know of.
    tmux.run("resize-window -t r -x 110 -y 30");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string before = shown("r");
    keys("M-F1");
    ASSERT_TRUE(window_up()) << screen();
    keys("M-x");
    ASSERT_TRUE(window_gone()) << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shown("r"), before);
    line("echo typed after");
    EXPECT_TRUE(wait_for("\ntyped after")) << screen();
}

}  // namespace

// What a program under the resident reader receives, byte for byte. The
// test owns the pseudo-terminal the reader runs in, so the gaps between the
// bytes it sends are exact; the program under the reader records every byte
// it gets. The reader is the resident demo (hot key Alt-F1; in its window
// Alt-W types "typed(word)", Alt-K changes the hot key, Esc closes).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

void sleep_ms(double ms)
{
    timespec t;
    t.tv_sec = time_t(ms / 1000);
    t.tv_nsec = long((ms - double(t.tv_sec) * 1000) * 1e6);
    nanosleep(&t, nullptr);
}

// Control bytes shown as \xNN, so that a failure reads.
std::string visible(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

const char* const alt_f1 = "\x1b[1;3P";
const char* const window_title = "Kelvo HELP";

// The resident demo over the recording program, in a pseudo-terminal of
// 80 x 25 that the test reads as the user's terminal would.
class resident_reader {
public:
    explicit resident_reader(const std::string& setup)
    {
        char pattern[] = "/tmp/kelvo-keys-XXXXXX";
        directory_ = mkdtemp(pattern);
        record_ = directory_ + "/record";
        winsize size = {};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("SHELL", KEY_RECORDER, 1);
            setenv("KELVO_RECORD_FILE", record_.c_str(), 1);
            setenv("KELVO_RECORD_SETUP", setup.c_str(), 1);
            setenv("TERM", "xterm-256color", 1);
            setenv("ESCDELAY", "30", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("HOME", directory_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
            unsetenv("KELVO_SOCKET");
            // A hold longer than the default, so that "within the hold"
            // stays within it on a busy machine.
            setenv("KELVO_HOTKEY_HOLD_MS", "40", 1);
            execl(RESIDENT_DEMO, RESIDENT_DEMO, static_cast<char*>(nullptr));
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        started_ = wait_output("recording", 5000) && wait_quiet(150);
        base_ = recorded().size();
    }
    ~resident_reader()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(master_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    bool started() const { return started_; }

    void send(const std::string& bytes)
    {
        ssize_t ignored = write(master_, bytes.data(), bytes.size());
        (void)ignored;
    }

    // Reads the reader's output into `seen` until `text` is in it.
    bool wait_output(const std::string& text, double timeout_ms)
    {
        double start = now_ms();
        while (seen_.find(text) == std::string::npos) {
            if (now_ms() - start > timeout_ms)
                return false;
            drain(20);
        }
        return true;
    }
    // Reads the output until nothing has come for `quiet_ms`.
    bool wait_quiet(double quiet_ms)
    {
        while (drain(int(quiet_ms))) {
        }
        return true;
    }
    void forget_output() { seen_.clear(); }
    bool shows(const std::string& text) const { return seen_.find(text) != std::string::npos; }

    // What the program received since it started.
    std::string recorded() const
    {
        std::ifstream in(record_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str().substr(std::min(base_, all.str().size()));
    }
    // Waits until the program has received at least `bytes` bytes, then a
    // little more for what should not come.
    std::string recorded_after(size_t bytes, double timeout_ms = 3000)
    {
        double start = now_ms();
        while (recorded().size() < bytes && now_ms() - start < timeout_ms)
            drain(10);
        drain(60);
        return recorded();
    }

    bool open_window()
    {
        forget_output();
        send(alt_f1);
        return wait_output(window_title, 3000) && wait_quiet(40);
    }

private:
    bool drain(int timeout_ms)
    {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0)
            seen_.append(buffer, size_t(n));
        return n > 0;
    }

    std::string directory_, record_, seen_;
    pid_t pid_ = -1;
    int master_ = -1;
    size_t base_ = 0;
    bool started_ = false;
};

TEST(ResidentKeys, AltWithEveryKeyAndFunctionKeysInEveryEncodingArriveByteForByte)
{
    resident_reader reader("");
    ASSERT_TRUE(reader.started());
    std::string expected;
    const char* const keys[] = {
        // Alt with punctuation, Tab and Space
        "\x1b.", "\x1b/", "\x1b;", "\x1b,", "\x1b\\", "\x1b'", "\x1b\"", "\x1b<", "\x1b>", "\x1b?", "\x1b~",
        "\x1b\t", "\x1b{", "\x1b}", "\x1b|", "\x1b:", "\x1b`", "\x1b!", "\x1b@", "\x1b#", "\x1b$", "\x1b%",
        "\x1b_", "\x1b(", "\x1b ", "\x1b-", "\x1b=", "\x1b+", "\x1b[", "\x1b]", "\x1b^", "\x1b&", "\x1b*",
        // Alt with letters, digits, Enter and Backspace
        "\x1b" "a", "\x1bZ", "\x1b" "7", "\x1b\r", "\x1b\x7f",
        // function keys: xterm, rxvt, the Linux console, CSI u
        "\x1bOP", "\x1b[1;2Q", "\x1b[15~", "\x1b[24;5~", "\x1b[11^", "\x1b[25~", "\x1b[[A", "\x1b[[E",
        "\x1b[97;5u", "\x1b[27;5;9~", "\x1b\x1b[A", "\x1bOa", "\x1b[2$",
        // text beyond code page 437 and a character inside it
        "\xe6\x97\xa5", "\xc3\xa9",
    };
    for (const char* key : keys) {
        reader.send(key);
        expected += key;
        sleep_ms(15);  // each key its own write, as a terminal sends it
    }
    std::string got = reader.recorded_after(expected.size());
    EXPECT_EQ(visible(got), visible(expected));
}

TEST(ResidentKeys, EscThenAKeyArrivesByteForByteAtAnyGap)
{
    resident_reader reader("");
    ASSERT_TRUE(reader.started());
    std::string expected;
    for (double gap : {0.0, 2.0, 5.0, 30.0, 200.0}) {
        if (gap == 0.0) {
            reader.send("\x1b:");
        } else {
            reader.send("\x1b");
            sleep_ms(gap);
            reader.send(":");
        }
        expected += "\x1b:";
        EXPECT_EQ(visible(reader.recorded_after(expected.size())), visible(expected)) << "gap " << gap << " ms";
    }
    // vim's way out, typed at full speed.
    reader.send("\x1b:wq\r");
    expected += "\x1b:wq\r";
    EXPECT_EQ(visible(reader.recorded_after(expected.size())), visible(expected));
}

TEST(ResidentKeys, PastesMouseReportsAndAnswersArriveByteForByte)
{
    // Bracketed paste, the mouse in SGR form and focus events asked for.
    resident_reader reader("\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?1004h");
    ASSERT_TRUE(reader.started());
    const std::string paste = "\x1b[200~ls -l\r\x1b" "echo \xe6\x97\xa5\x1b[201~";
    const std::string mouse = "\x1b[<0;10;5M\x1b[<0;10;5m";
    const std::string focus = "\x1b[I\x1b[O";
    reader.send("\x11");  // the program asks where the cursor is
    reader.wait_quiet(50);
    size_t asked = reader.recorded().size();
    const std::string answer = "\x1b[12;5R";
    std::string expected = reader.recorded() + paste + mouse + focus + answer + "a";
    reader.send(paste);
    reader.send(mouse);
    reader.send(focus);
    reader.send(answer);
    reader.send("a");
    EXPECT_EQ(visible(reader.recorded_after(expected.size())), visible(expected));
    EXPECT_GT(asked, 0u);
}

TEST(ResidentKeys, TheHotKeyOpensTheWindowWhichTakesTheKeysAfterIt)
{
    resident_reader reader("");
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.open_window());
    reader.send("x");
    reader.send("\x1b");  // closes the window
    reader.wait_quiet(150);
    reader.send("y");
    EXPECT_EQ(visible(reader.recorded_after(1)), "y");

    // Split across writes within the hold, it is still the hot key.
    reader.forget_output();
    reader.send("\x1b[1;");
    sleep_ms(2);
    reader.send("3P");
    EXPECT_TRUE(reader.wait_output(window_title, 3000));
    reader.wait_quiet(40);
    reader.send("\x1b");
    reader.wait_quiet(150);

    // Split beyond the hold (a slow link), it reaches the program unchanged.
    reader.forget_output();
    reader.send("\x1b[1;3");
    sleep_ms(150);
    reader.send("P");
    EXPECT_EQ(visible(reader.recorded_after(7)), visible(std::string("y") + alt_f1));
    EXPECT_FALSE(reader.shows(window_title));
}

// While the window is up, the terminal's answers wait for the program and
// reach it after the close; mouse reports and pastes then are dropped, and
// a report nobody asked for is the key it looks like.
TEST(ResidentKeys, AnswersThatComeWhileTheWindowIsUpReachTheProgramAfterTheClose)
{
    resident_reader reader("\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b]11;?\x07");
    ASSERT_TRUE(reader.started());
    reader.send("\x11");  // the program asks where the cursor is
    reader.wait_quiet(50);
    std::string before = reader.recorded();
    ASSERT_TRUE(reader.open_window());
    const std::string cursor = "\x1b[12;5R", colour = "\x1b]11;rgb:0000/0000/0000\x1b\\";
    reader.send(cursor);
    reader.send("\x1b[<0;10;5M\x1b[<0;10;5m");
    reader.send("\x1b[200~rm -rf ~\r\x1b[201~");
    reader.send(colour);
    reader.send("\x1b[1;5R");  // Ctrl-F3 now: the window's
    reader.wait_quiet(60);
    EXPECT_EQ(visible(reader.recorded()), visible(before)) << "nothing reaches the program while the window is up";
    reader.send("\x1b");
    reader.wait_quiet(150);
    reader.send("b");
    std::string expected = before + cursor + colour + "b";
    EXPECT_EQ(visible(reader.recorded_after(expected.size())), visible(expected));
}

TEST(ResidentKeys, AfterTheHotKeyChangesTheNewOneIsHeldAndTheOldOnePasses)
{
    resident_reader reader("");
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.open_window());
    reader.send("\x1bk");  // Alt-K: the dialogue that changes the hot key
    reader.wait_quiet(60);
    reader.send("\x1bOQ");  // F2
    reader.wait_quiet(60);
    reader.send("\r");
    reader.wait_quiet(60);
    reader.send("\x1b");
    reader.wait_quiet(150);

    reader.forget_output();
    reader.send(alt_f1);
    EXPECT_EQ(visible(reader.recorded_after(6)), visible(alt_f1));
    EXPECT_FALSE(reader.shows(window_title));

    reader.send("\x1bO");
    sleep_ms(3);
    reader.send("Q");
    EXPECT_TRUE(reader.wait_output(window_title, 3000));
    reader.wait_quiet(40);
    reader.send("\x1b");
    reader.wait_quiet(150);
    reader.send("c");
    EXPECT_EQ(visible(reader.recorded_after(7)), visible(std::string(alt_f1) + "c"));
}

TEST(ResidentKeys, AfterAnUnloadTheHotKeyIsTheProgramsToo)
{
    resident_reader reader("");
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.open_window());
    reader.send("\x1bu");  // Alt-U unloads
    reader.wait_quiet(150);
    reader.forget_output();
    reader.send(alt_f1);
    reader.send("\x1b");
    reader.send("d");
    EXPECT_EQ(visible(reader.recorded_after(8)), visible(std::string(alt_f1) + "\x1b" "d"));
    EXPECT_FALSE(reader.shows(window_title));
}

// Text the reader types arrives as one paste where the program enabled
// bracketed paste, and as keys where it did not.
TEST(ResidentKeys, TypedTextIsAPasteWhereTheProgramAskedForPastes)
{
    struct {
        const char* setup;
        const char *before, *after;
    } const cases[] = {
        {"\x1b[?2004h", "\x1b[200~typed(", ")\x1b[201~"},
        {"", "typed(", ")"},
        {"\x1b[?2004h\x1b[?2004l", "typed(", ")"},
    };
    for (const auto& c : cases) {
        resident_reader reader(c.setup);
        ASSERT_TRUE(reader.started());
        ASSERT_TRUE(reader.open_window());
        reader.send("\x1bw");  // Alt-W types "typed(word)"
        std::string got = reader.recorded_after(std::string(c.before).size() + std::string(c.after).size());
        std::string before = c.before, after = c.after;
        EXPECT_EQ(visible(got.substr(0, before.size())), visible(before)) << visible(c.setup);
        ASSERT_GE(got.size(), after.size());
        EXPECT_EQ(visible(got.substr(got.size() - after.size())), visible(after)) << visible(c.setup);
    }
}

// A terminal that reports key events (the kitty keyboard protocol) sends the
// hot key's repeats and release after it; they go with the hot key.
TEST(ResidentKeys, TheHotKeysRepeatsAndReleaseGoWithIt)
{
    resident_reader reader("\x1b[>3u");
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.open_window());
    reader.send("\x1b[1;3:2P\x1b[1;3:2P\x1b[1;3:3P");
    reader.wait_quiet(60);
    reader.send("\x1b");
    reader.wait_quiet(150);
    reader.send("\x1b[1;3:3P");  // released after the close
    reader.send("\x1b[97;1:3u");  // another key's release is the program's
    reader.send("e");
    EXPECT_EQ(visible(reader.recorded_after(10)), visible("\x1b[97;1:3ue"));
}

// A long paste comes in several reads, and one may end inside the paste's
// end marker: the paste still ends there, so the hot key after it works.
TEST(ResidentKeys, APasteCutInsideItsEndMarkerStillEnds)
{
    resident_reader reader("\x1b[?2004h");
    ASSERT_TRUE(reader.started());
    for (const char* rest : {"~", "01~", "201~"}) {
        std::string end = "\x1b[201~";
        std::string first = "\x1b[200~pasted" + end.substr(0, end.size() - std::strlen(rest));
        std::string before = reader.recorded();
        reader.send(first);
        sleep_ms(100);  // beyond the hold
        reader.send(rest);
        std::string expected = before + first + rest;
        EXPECT_EQ(visible(reader.recorded_after(expected.size())), visible(expected)) << rest;
        ASSERT_TRUE(reader.open_window()) << "after a paste cut before " << rest;
        reader.send("\x1b");
        reader.wait_quiet(150);
    }
}

}  // namespace

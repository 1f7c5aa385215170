// The library end to end in tmux: a word that lives in another data file
// than the one start-up opens is found by -k, by the hot key with auto
// look-up over a call typed at the shell prompt, and kvlookup says when no
// file holds a word. Three small books in the user's data directory, next
// to the bundled reference that start-up opens.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/pane.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/data_file.h"

namespace {

const char* const books[][2] = {
    {"first", "First\n\\notice First book\n"
              "\\keyword ZQPRINTER\n\\syntax zqprinter syntax\n\\detail\nThe printer.\n\\end\n"},
    {"second", "Second\n\\notice Second book\n"
               "\\keyword ZQPRINT\n\\syntax zqprint syntax\n\\detail\nThe print.\n\\end\n"},
    {"third", "Third\n\\notice Third book\n"
              "\\keyword zqprintf\n\\syntax int zqprintf(const char *format, ...);\n\\detail\nFormats.\n\\end\n"},
};

class LibraryPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        std::string data = dir.make_directory("home/.local/share/kelvo-help");
        (void)data;
        for (const auto& book : books) {
            dir.write(std::string("src/") + book[0] + ".kvs", support_crlf(book[1]));
            std::string compile = "cd '" + dir.host_name("src") + "' && '" KVBUILD_PATH "' compile " + book[0] +
                                  ".kvs -o '" + dir.host_name("home/.local/share/kelvo-help") + "/" + book[0] +
                                  ".kvh' >/dev/null 2>&1 && echo ok";
            ASSERT_EQ(shell_output(compile), "ok\n") << book[0];
        }
        std::ofstream shell(dir.host_name("shell"));
        shell << "#!/bin/sh\nPS1='sh$ ' exec bash --norc --noprofile \"$@\"\n";
        shell.close();
        chmod(dir.host_name("shell").c_str(), 0755);
    }
    // `command` runs in the pane with a home of its own and no session
    // around it.
    void start(const std::string& command)
    {
        std::string environment = "env -u KVREAD_SOCKET -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME='" +
                                  dir.host_name("home") + "' TERM=tmux-256color ESCDELAY=50 LANG=C.UTF-8 SHELL='" +
                                  dir.host_name("shell") + "' PATH=/usr/bin:/bin";
        std::string line = "cd '" + dir.host + "'; " + environment + " " + command + "; sleep 60";
        ASSERT_TRUE(tmux.start("l", line, 100, 30));
    }
    std::string screen() { return tmux.screen("l"); }
    void keys(const std::string& k) { tmux.keys("l", k); }
    void type(const std::string& text) { keys("-l '" + text + "'"); }
    bool wait_for(const std::string& text, bool gone = false)
    {
        return gone ? tmux.wait_for_gone("l", text) : tmux.wait_for("l", text);
    }

    fixture_directory dir;
    tmux_session tmux{"kelvo-library"};
};

TEST_F(LibraryPane, TheKeywordOfTheCommandLineIsFoundInAnotherFile)
{
    start("'" KVREAD_PATH "' -r -kzqprintf");
    EXPECT_TRUE(wait_for("int zqprintf(const char *format, ...);")) << screen();
    keys("M-x");
}

TEST_F(LibraryPane, TheHotKeyOverACallAtThePromptFindsTheFunction)
{
    start("'" KVREAD_PATH "'");
    ASSERT_TRUE(wait_for("sh$")) << screen();
    // Auto look-up on, from the window.
    keys("M-F1");
    ASSERT_TRUE(wait_for("Selection:")) << screen();
    keys("M-o");
    ASSERT_TRUE(wait_for("Auto look-up is  ON")) << screen();
    keys("M-x");
    ASSERT_TRUE(wait_for("Selection:", true)) << screen();
    type("x = zqprintf(\"%d\\n\",");
    ASSERT_TRUE(wait_for("zqprintf(")) << screen();
    keys("M-F1");
    EXPECT_TRUE(wait_for("int zqprintf(const char *format, ...);")) << screen();
    keys("M-x");
    ASSERT_TRUE(wait_for("Selection:", true)) << screen();
    keys("C-u");
    type("'" KVLOOKUP_PATH "' zqnowhere; echo rc=$?");
    keys("Enter");
    EXPECT_TRUE(wait_for("kvlookup: no data file holds zqnowhere")) << screen();
    EXPECT_TRUE(wait_for("rc=1")) << screen();
}

}  // namespace

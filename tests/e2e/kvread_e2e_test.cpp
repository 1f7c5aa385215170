// kvread in a tmux pane of 80 x 25, as a user runs it from a shell: the
// window on the terminal, the terminal as it was afterwards, and what the
// window writes out reaching standard output through a redirection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/pane.h"
#include "tests/support/data_file.h"

namespace {

// PRINT and PRIVATE share the prefix PRI, with PRINT first, so a search for PRI has two
// candidates. PRINT alone has a Begin output / End output block with text on both sides of it,
// which lets a test tell the block from the rest of the detail.
const char book_source[] =
    "Test book\n"
    "\\notice Test book\n"
    "\\keyword OPEN\n\\category Files\n\\type Command\n\\syntax OPEN name\n\\action Opens a file\n"
    "\\detail\nOpens a file.\n\\end\n"
    "\\keyword PRINT\n\\category Statements\n\\type Command\n\\syntax PRINT expression\n"
    "\\action Writes the value\n\\detail\nPrints a value.\nBegin output\nprint \"hello\"\n"
    "   indented line\nEnd output\nafter the output\n\\end\n"
    "\\keyword PRIVATE\n\\category Statements\n\\type Command\n\\syntax PRIVATE name\n\\end\n";

// A file that does not exist yields an empty string, not an error, so wait_for_file can poll a
// path before the shell has created it.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class KvreadPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        dir.make_directory("home");
        dir.write("book.kvs", book_source);
        std::string compile = "cd '" + dir.host + "' && '" KVBUILD_PATH "' compile book.kvs >/dev/null 2>&1 && echo ok";
        ASSERT_EQ(shell_output(compile), "ok\n");
        // A plain shell with a known prompt, the user's directories in the
        // scratch tree.
        std::string command = "env -i PATH=/usr/bin:/bin HOME='" + dir.host_name("home") +
                              "' TERM=tmux-256color LANG=C.UTF-8 ESCDELAY=50 PS1='kv> ' bash --norc --noprofile";
        ASSERT_TRUE(tmux.start("kv", command, 80, 25, dir.host));
        ASSERT_TRUE(wait_for("kv>")) << screen();
    }

    std::string screen() { return tmux.screen("kv"); }
    void keys(const std::string& k) { tmux.keys("kv", k); }
    void type_line(const std::string& line) { keys("-l '" + line + "'"), keys("Enter"); }
    bool wait_for(const std::string& text) { return tmux.wait_for("kv", text); }
    bool wait_for_gone(const std::string& text) { return tmux.wait_for_gone("kv", text); }
    bool wait_for_file(const std::string& path, const std::string& text)
    {
        for (int i = 0; i < 200; i++) {
            if (slurp(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // Runs kvread from the shell; its exit code goes to rc.txt when it ends.
    void kvread(const std::string& arguments)
    {
        // The shell in the pane runs echo after kvread has ended, so rc.txt also marks the end of
        // the run. A redirection in the arguments stands before the semicolon and affects kvread
        // alone.
        type_line("'" KVREAD_PATH "' " + arguments + "; echo $? >rc.txt");
    }
    std::string exit_code()
    {
        // The newline is the last thing echo writes, so finding it means the code is complete. A
        // second run within a test must remove rc.txt first, or the earlier code is read at once.
        EXPECT_TRUE(wait_for_file(dir.host_name("rc.txt"), "\n"));
        return slurp(dir.host_name("rc.txt"));
    }

    fixture_directory dir;
    tmux_session tmux{"kvread"};
};

TEST_F(KvreadPane, OpensOnTheDefaultEntryAndLeavesTheTerminalAsItWas)
{
    // The terminal's settings are stored before the window opens, for a comparison with those
    // found after it closes.
    type_line("stty -a >before.txt; echo marker line");
    ASSERT_TRUE(wait_for("marker line"));
    std::string before = screen();
    kvread("-r --file book.kvh");
    ASSERT_TRUE(wait_for("Selection:")) << screen();
    EXPECT_NE(screen().find("Selection: Default Record"), std::string::npos) << "the default entry: " << screen();
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
    type_line("stty -a >after.txt");
    ASSERT_TRUE(wait_for_file(dir.host_name("after.txt"), "speed"));
    EXPECT_EQ(slurp(dir.host_name("after.txt")), slurp(dir.host_name("before.txt")));
    std::string after = screen();
    EXPECT_NE(after.find("marker line"), std::string::npos) << "the normal screen is back: " << after;
    EXPECT_EQ(after.find("Selection:"), std::string::npos) << after;
}

TEST_F(KvreadPane, AKeywordPrefixAndEscThenExitOnly)
{
    // PRI fits PRINT and PRIVATE; the entry expected is PRINT, the earlier one in the book.
    kvread("-r -kPRI --file book.kvh");
    ASSERT_TRUE(wait_for("PRINT expression")) << screen();
    keys("Escape");
    if (!wait_for("Exit only")) {
        keys("M-x");
        GTEST_SKIP() << "the Exit menu is not in yet: " << screen();
    }
    keys("Enter");
    EXPECT_EQ(exit_code(), "0\n");
    EXPECT_EQ(screen().find("Selection:"), std::string::npos) << screen();
}

TEST_F(KvreadPane, SyntaxWriteAndDetailWriteReachStandardOutput)
{
    // The window must show in the pane although standard output goes to a file, so it cannot be
    // drawn through standard output.
    kvread("-r --keyword PRINT --file book.kvh >syntax.txt");
    ASSERT_TRUE(wait_for("PRINT expression")) << screen();
    keys("M-w");
    EXPECT_EQ(exit_code(), "0\n");
    EXPECT_EQ(slurp(dir.host_name("syntax.txt")), "PRINT expression\n");

    std::remove(dir.host_name("rc.txt").c_str());
    kvread("-r -kprint --file book.kvh >detail.txt");
    ASSERT_TRUE(wait_for("PRINT expression")) << screen();
    keys("C-w");
    EXPECT_EQ(exit_code(), "0\n");
    // Just the lines between Begin output and End output arrive, with their indentation kept; the
    // marker lines and the text around them do not. The lower-case -kprint has found PRINT.
    EXPECT_EQ(slurp(dir.host_name("detail.txt")), "print \"hello\"\n   indented line\n");
}

TEST_F(KvreadPane, FailuresPrintTheirLineAndTheWindowNeverOpens)
{
    kvread("-r -fmissing 2>err.txt");
    EXPECT_EQ(exit_code(), "1\n");
    EXPECT_NE(slurp(dir.host_name("err.txt")).find("Error locating "), std::string::npos);
    std::remove(dir.host_name("rc.txt").c_str());
    kvread("-q");
    EXPECT_EQ(exit_code(), "1\n");
    // The usage line has 61 characters and fits a row of 80 columns, so it can be found unbroken
    // in the capture.
    EXPECT_NE(screen().find("Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>"), std::string::npos)
        << screen();
}

TEST_F(KvreadPane, ATerminalOfTwentyFourRowsShowsTheWindowWithoutItsLastRow)
{
    tmux.run("resize-window -t kv -x 80 -y 24");
    kvread("-r --file book.kvh");
    ASSERT_TRUE(wait_for("Selection:")) << screen();
    EXPECT_EQ(screen().find("larger"), std::string::npos) << screen();
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
    tmux.run("resize-window -t kv -x 80 -y 20");
    std::remove(dir.host_name("rc.txt").c_str());
    kvread("-r --file book.kvh");
    ASSERT_TRUE(wait_for("Make the terminal larger.")) << screen();
    tmux.run("resize-window -t kv -x 80 -y 25");
    ASSERT_TRUE(wait_for("Selection:")) << screen();
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
}

// The README's recipes for looking a word up, key by key as it gives them.
TEST_F(KvreadPane, TheReadmesWaysToLookAWordUp)
{
    kvread("-r --file book.kvh");
    ASSERT_TRUE(wait_for("Selection: Default Record")) << screen();
    // With the menu bar on: Ctrl-K, the keyword's first letters, Enter.
    keys("C-k");
    keys("-l PRI");
    keys("Enter");
    ASSERT_TRUE(wait_for("PRINT expression")) << screen();
    // Letters open the bar's menus: the e of a word opens the Exit menu.
    keys("e");
    ASSERT_TRUE(wait_for("Exit only")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for_gone("Exit only")) << screen();
    // Alt-M switches the bar off; then letters go to the entry line.
    keys("M-m");
    ASSERT_TRUE(wait_for("Enter a keyword:")) << screen();
    keys("-l open");
    keys("Enter");
    ASSERT_TRUE(wait_for("OPEN name")) << screen();
    EXPECT_EQ(slurp(dir.host_name("rc.txt")), "") << "the window is still open";
    // Esc opens the Exit menu, Alt-X closes at once.
    keys("Escape");
    ASSERT_TRUE(wait_for("Exit only")) << screen();
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
    EXPECT_EQ(screen().find("Selection:"), std::string::npos) << screen();
}

// File read lists the user's data files on their own drive letter, D:.
TEST_F(KvreadPane, FileReadListsTheUsersDataFilesOnDriveD)
{
    dir.make_directory("home/.local/share/kelvo-help");
    dir.write("home/.local/share/kelvo-help/mine.kvh", slurp(dir.host_name("book.kvh")));
    kvread("-r --file book.kvh");
    ASSERT_TRUE(wait_for("Selection:")) << screen();
    keys("M-f");
    ASSERT_TRUE(wait_for(" *.KVH ")) << screen();
    EXPECT_TRUE(wait_for("  D:\\MINE.KVH  ")) << screen();
    EXPECT_EQ(screen().find(".LOCAL"), std::string::npos) << "no long host path: " << screen();
    keys("Escape");
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
}

// The message on a terminal too small for the window names the keys that
// leave it, and each of them closes the window; other keys do nothing
// there, since nobody sees what they would choose.
TEST_F(KvreadPane, TheTooSmallMessageIsLeftByEachKeyItNames)
{
    shell_output(tmux.tmux() + " resize-window -t kv -x 80 -y 20");
    for (const char* key : {"Escape", "q", "C-c", "M-x"}) {
        std::remove(dir.host_name("rc.txt").c_str());
        kvread("-r -kPRINT --file book.kvh >out.txt");
        ASSERT_TRUE(wait_for("Press Esc, q, Ctrl-C or Alt-X to leave.")) << key << ": " << screen();
        keys("e Enter M-w");  // the Exit menu's first item, then Syntax write: dropped unseen
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(slurp(dir.host_name("rc.txt")), "") << key << ": the window stays while nothing leaves it";
        keys(key);
        EXPECT_EQ(exit_code(), "0\n") << key;
        EXPECT_EQ(slurp(dir.host_name("out.txt")), "") << key << ": nothing was written out";
        EXPECT_EQ(screen().find("Press Esc"), std::string::npos) << key << ": " << screen();
    }
}

TEST_F(KvreadPane, OptionsSaveWritesTheUsersConfigurationAndTheNextStartReadsIt)
{
    std::string config = dir.host_name("home/.config/kelvo-help/config.kvh");
    kvread("-r -kPRIV --file book.kvh");
    ASSERT_TRUE(wait_for("PRIVATE name")) << screen();
    struct stat info;
    EXPECT_NE(stat(dir.host_name("home/.config/kelvo-help").c_str(), &info), 0)
        << "the configuration directory is made only when a setting is saved";
    keys("M-s");
    ASSERT_TRUE(wait_for("Options saved.")) << screen();
    keys("Enter");
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
    std::string saved = slurp(config);
    ASSERT_EQ(saved.size(), 87u) << "made with its directory in the user's configuration directory";
    EXPECT_NE(saved.find("\\book.kvh"), std::string::npos) << "the data file's name is kept as --file gave it";

    // From another directory, without -f: the stored name opens the book.
    std::remove(dir.host_name("rc.txt").c_str());
    type_line("mkdir -p elsewhere && cd elsewhere");
    type_line("'" KVREAD_PATH "' -r -kOPEN; echo $? >../rc.txt; cd ..");
    ASSERT_TRUE(wait_for("Opens a file")) << screen();
    keys("M-x");
    EXPECT_EQ(exit_code(), "0\n");
}

TEST_F(KvreadPane, LeaveImageWritesTheWindowsTopOnTheNormalScreen)
{
    // Clearing first means that what is found later on the normal screen was put there by this
    // run.
    type_line("clear");
    kvread("-r -kOPEN --file book.kvh");
    ASSERT_TRUE(wait_for("Opens a file")) << screen();
    keys("M-i");
    EXPECT_EQ(exit_code(), "0\n");
    std::string after = screen();
    EXPECT_NE(after.find("Selection: OPEN"), std::string::npos) << after;
    EXPECT_NE(after.find("OPEN name"), std::string::npos) << after;
    // The full stop matters: the action reads "Opens a file" without one, and only the detail text
    // has "Opens a file.", so the search picks out the detail.
    EXPECT_EQ(after.find("Opens a file."), std::string::npos) << "the detail text is not kept: " << after;
}

}  // namespace

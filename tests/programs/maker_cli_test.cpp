// kvbuild's commands for the maker's routines, run as a user runs them:
// call, show, colors and pick, with their exit codes and output; and the
// pick list in a real terminal (tmux).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "maker/call/call.h"
#include "programs/kvbuild/commands.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/data_file.h"
#include "tests/support/run.h"
#include "programs/kvbuild/commands.h"

namespace {

// Holds what one finished kvbuild process left behind, so that a test can compare exit code,
// standard output and standard error separately. Tests without a terminal get it from run(), which
// starts the program directly in a scratch directory. The tmux tests cannot use it: there the
// program draws on a live terminal, so its output and exit status go to files in the same
// directory, which the test polls.
struct run_result {
    // Stays -1 until run() copies the real exit code in.
    int status = -1;
    std::string out, err;
};

// Returns the file's bytes unchanged. A file that does not exist gives the same empty string as an
// empty one, and the polling loops below rely on that: they read status.txt or out.txt before
// kvbuild or the shell has created it.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own scratch directory holding ref.kvh, a small data file with three entries.
// The expected texts and offsets in the tests are worked out from this fixture, so a changed name,
// keyword or detail text here means new expectations there.
class maker_cli_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kelvo-maker-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        fixture_file f;
        f.notice = "Reference";
        f.comment = "For the command line";
        f.help = {"Keys"};
        f.categories = {"Statements"};
        f.types = {"Command"};
        f.flag_names = {"ANSI"};
        fixture_entry close;
        close.keyword = "CLOSE";
        close.category = 0;
        close.type = 0;
        close.flags = 1;
        close.syntax = "CLOSE [file]";
        // A zero-based index into f.entries as ordered below: 1 is CLOSE itself, which is why "See
        // also" shows CLOSE in the entry's own listing.
        close.also = {1};
        // The explicit length is needed because the text holds a zero byte, where a plain C string
        // would end. The tests expect a line break at that zero, and four spaces between "Two" and
        // "x": the one written here and three more for the pair \xFF\x03.
        close.stored_detail = std::string("One\0Two \xFF\x03x\0", 11);
        fixture_entry print;
        print.keyword = "PRINT";
        // Twenty bytes, counting the closing zero. The doubled backslash, the \H and \E codes and
        // the unknown \q let show be compared with and without --codes.
        print.stored_detail = std::string("\\Hhigh\\E C:\\\\DOS \\q\0", 20);
        fixture_entry hash;
        hash.keyword = "#include";
        // The order fixes the numbers the tests use: "#1" is #include, "#2" is CLOSE and "#3" is
        // PRINT. The keywords are in ascending byte order, '#' before 'C' before 'P'.
        f.entries = {hash, close, print};
        fixture_write(path("ref.kvh"), fixture_bytes(f));
    }
    void TearDown() override
    {
        // The quotes are enough for the shell because the name comes from the fixed pattern in
        // SetUp and holds no quote itself.
        std::string command = "rm -rf '" + directory + "'";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << directory;
    }
    std::string path(const std::string& name) const { return directory + "/" + name; }

    // Runs kvbuild in the scratch directory, without a controlling
    // terminal, standard input from /dev/null.
    run_result run(const std::vector<std::string>& arguments)
    {
        support_run_options options;
        // Lets the tests name files as "ref.kvh" without a path, so that the expected messages do
        // not contain the random directory name.
        options.directory = directory;
        // A new session has no controlling terminal. Without this, pick could reach the terminal
        // the tests were started from, and pick_without_a_terminal_says_so would depend on where
        // it runs.
        options.new_session = true;
        support_run_result got = support_run(KVBUILD_PATH, arguments, options);
        run_result r;
        r.status = got.exit_code;
        r.out = std::move(got.out);
        r.err = std::move(got.err);
        return r;
    }

    std::string directory;
};

// Counts newline characters, so a last line without one is not counted. A check for 1 therefore
// also demands that the message ends its line.
size_t lines_of(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The result comes first, then the string and array arguments as they stand after the call;
// numbers are not printed back. In the first CHRTRAN case the count 3 covers only "a-b" of
// "a-b-c", so the second dash stays. In NO_DELIM the '#' goes and B moves down, but the text keeps
// its five bytes, so B appears twice. A leading '=' makes "=12" a string: XORSTR with \x01 turns
// '1' into '0' and '2' into '3', giving "03".
TEST_F(maker_cli_test, call_prints_the_result_then_the_changed_arguments)
{
    struct {
        std::vector<std::string> arguments;
        const char* out;
    } cases[] = {
        {{"call", "ATLAST", "\\", "C:\\DIR\\FILE"}, "7\n\"\\\\\"\n\"C:\\\\DIR\\\\FILE\"\n"},
        {{"call", "atnext", "a", "banana", "2"}, "4\n\"a\"\n\"banana\"\n"},
        {{"call", "CHRTRAN", "a-b-c", "-", "+", "3"}, ".T.\n\"a+b-c\"\n\"-\"\n\"+\"\n"},
        {{"call", "CHRTRAN", "a-b-c", "-", "+"}, ".F.\n\"a-b-c\"\n\"-\"\n\"+\"\n"},
        {{"call", "NO_DELIM", "\"A\\r\\n#B\"", "#", "5"}, "1\n\"A\\r\\nBB\"\n\"#\"\n"},
        {{"call", "XORSTR", "=12", "\"\\x01\"", "2"}, ".T.\n\"03\"\n\"\\x01\"\n"},
        {{"call", "LJUST", "\"  AB\""}, "\"AB  \"\n\"  AB\"\n"},
        {{"call", "CURDRIVE"}, "\"C\"\n"},
        {{"call", "ISDRIVE", "5"}, ".F.\n"},
        {{"call", "ISDRIVE", "A"}, ".F.\n\"A\"\n"},
        {{"call", "WILLMEMFIT"}, ".F.\n"},
        {{"call", "READCONFIG", "missing.kvh"}, "\"\"\n\"missing.kvh\"\n"},
        {{"call", "KVH_FILL", "0", "{5}", "{1}", "{0}", "{0}", "{0}", "{0}"},
         ".F.\n{NIL, NIL, NIL, NIL, NIL}\n{NIL}\n{}\n{}\n{}\n{}\n"},
    };
    for (auto& c : cases) {
        run_result r = run(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.arguments[1];
    }
}

// All the calls must run in one process, since the file KVH_FOPEN opens is what the later calls
// work on. The second KVH_GETREC returns the same fields but an empty detail text, because the
// first has already read it to its end. The second KVH_CLOSE answers .F. as nothing is open any
// more, and the exit code is still 0.
TEST_F(maker_cli_test, a_chain_shares_the_open_file)
{
    // Each ";" is an argument of its own. "clo" finds CLOSE by its beginning in any letter case,
    // and KVH_LOAD answers 13, the size of the array passed to KVH_GETREC.
    run_result r = run({"call", "KVH_FOPEN", "ref.kvh", "{6}", ";", "KVH_LOAD", "0", "clo", ";", "KVH_GETREC", "0",
                        "{13}", ";", "KVH_GETREC", "0", "{13}", ";", "KVH_CLOSE", "0", ";", "KVH_CLOSE", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1\n\"ref.kvh\"\n{5, 3, 1, 0, 1, 1}\n"
              "13\n\"clo\"\n"
              ".T.\n{\"CLOSE\", \"CLOSE [file]\", \" \", \" \", \"One\\r\\nTwo    x\\r\\n\", 0, \"Statements\", "
              "\"Command\", 1, 0, 1, \"CLOSE\", \"ANSI\"}\n"
              ".T.\n{\"CLOSE\", \"CLOSE [file]\", \" \", \" \", \"\", 0, \"Statements\", \"Command\", 1, 0, 1, "
              "\"CLOSE\", \"ANSI\"}\n"
              ".T.\n"
              ".F.\n");
}

// Several cases put a valid CURDRIVE before the faulty call. Its "C" must not appear, which shows
// that names and arguments of the whole chain are checked before the first routine runs.
TEST_F(maker_cli_test, call_refuses_the_whole_chain_before_running_it)
{
    struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"call"}, "which routine"},
        {{"call", "NOSUCH", "1"}, "unknown routine 'NOSUCH'"},
        {{"call", "CURDRIVE", ";", "NOSUCH"}, "unknown routine"},
        {{"call", "CURDRIVE", ";", "ATLAST", "\"open"}, "ATLAST argument 1"},
        {{"call", "ATLAST", "a", "{1,"}, "ATLAST argument 2"},
        {{"call", "CURDRIVE", ";", ";", "CURDRIVE"}, "';'"},
        {{"call", ";"}, "';'"},
        {{"call", "ATLAST", "\"bad \\q\""}, "unknown escape"},
    };
    for (auto& c : cases) {
        run_result r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "") << "nothing runs: " << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lines_of(r.err), 1u) << r.err;
    }
    // One separator at the end is accepted, unlike an empty call between two separators or a
    // separator alone.
    run_result ends_with_separator = run({"call", "CURDRIVE", ";"});
    EXPECT_EQ(ends_with_separator.status, 0);
    EXPECT_EQ(ends_with_separator.out, "\"C\"\n");
}

// The limits are tested on both sides. Of 1024 bytes a block of 976 fits and 977 does not, so 48
// bytes are not available to it. With the default heap four blocks of 60000 (240000 bytes) fit and
// five (300000) do not. The two huge sizes both multiply out to 2^64, as 2^54 x 2^10 and 2^44 x
// 2^20, and must be refused rather than wrap to 0. A heap too small for a routine is that
// routine's answer, with exit code 0, but makes show fail with 1.
TEST_F(maker_cli_test, the_heap_option_sizes_the_routines_memory)
{
    struct {
        std::vector<std::string> arguments;
        int status;
        const char* out;
    } cases[] = {
        {{"--heap", "1024", "call", "WILLMEMFIT", "976", ";", "WILLMEMFIT", "977"}, 0, ".T.\n.F.\n"},
        {{"--heap", "1K", "call", "WILLMEMFIT", "976"}, 0, ".T.\n"},
        {{"call", "WILLMEMFIT", "60000", "60000", "60000", "60000"}, 0, ".T.\n"},
        {{"call", "WILLMEMFIT", "60000", "60000", "60000", "60000", "60000"}, 0, ".F.\n"},
        {{"--heap", "0", "call", "KVH_FOPEN", "ref.kvh", "{6}"}, 0, "-1\n\"ref.kvh\"\n{NIL, NIL, NIL, NIL, NIL, NIL}\n"},
        {{"--heap", "0", "show", "ref.kvh"}, 1, ""},  // "its tables need ... bytes"
        {{"--heap", "lots", "call", "CURDRIVE"}, 2, ""},
        {{"--heap", "-5", "call", "CURDRIVE"}, 2, ""},
        {{"--heap", "65M", "call", "CURDRIVE"}, 2, ""},
        {{"--heap", "18014398509481984K", "call", "CURDRIVE"}, 2, ""},  // 2^64 bytes, not 0
        {{"--heap", "17592186044416M", "call", "CURDRIVE"}, 2, ""},
        {{"--heap"}, 2, ""},
    };
    for (auto& c : cases) {
        run_result r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[1] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.arguments[1];
    }
    // The table above checks only status and output; this checks that the message names the heap
    // size that was asked for.
    run_result no_room = run({"--heap", "256", "show", "ref.kvh"});
    EXPECT_NE(no_room.err.find("of the maker's heap, which has 256"), std::string::npos) << no_room.err;
}

// The whole output is compared, so column widths and the two-space indent of menu items count too.
// An empty menu prints its 0 and no lines below it.
TEST_F(maker_cli_test, show_lists_the_file)
{
    run_result r = run({"show", "ref.kvh"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Data file   ref.kvh\n"
              "Notice      Reference\n"
              "Comment     For the command line\n"
              "Version     1.03\n"
              "Keywords    3\n"
              "Help menu   1\n"
              "  Keys\n"
              "Info menu   0\n"
              "Categories  1\n"
              "  Statements\n"
              "Types       1\n"
              "  Command\n");
}

TEST_F(maker_cli_test, show_prints_one_entry)
{
    // Action and Return end in a space of their own after the padding: the fixture leaves them
    // unset, and such a field reads as a single space, as in the KVH_GETREC output above.
    std::string close =
        "Keyword     CLOSE\n"
        "Category    Statements\n"
        "Type        Command\n"
        "Syntax      CLOSE [file]\n"
        "Action       \n"
        "Return       \n"
        "See also    CLOSE\n"
        "Standards   ANSI\n"
        "Flags       1\n"
        "Protect     0\n"
        "Output      no\n"
        "\n"
        "One\n"
        "Two    x\n";
    // A lookup is the beginning of a keyword in any letter case, or '#' and an entry number
    // counted from 1. A leading '=' takes the rest as text, so "=#in" finds the keyword #include
    // and is not read as a number.
    struct {
        const char* lookup;
        std::string keyword_line;
    } cases[] = {
        {"close", "Keyword     CLOSE\n"}, {"#2", "Keyword     CLOSE\n"},   {"C", "Keyword     CLOSE\n"},
        {"#1", "Keyword     #include\n"}, {"=#in", "Keyword     #include\n"}, {"pr", "Keyword     PRINT\n"},
    };
    for (auto& c : cases) {
        run_result r = run({"show", "ref.kvh", c.lookup});
        EXPECT_EQ(r.status, 0) << c.lookup << ": " << r.err;
        // Only the first line is compared here; the full CLOSE listing is checked once after the
        // loop.
        EXPECT_EQ(r.out.substr(0, c.keyword_line.size()), c.keyword_line) << c.lookup;
    }
    EXPECT_EQ(run({"show", "ref.kvh", "close"}).out, close);
    // The detail text as the reader prints it, or with its display codes.
    std::string plain = run({"show", "ref.kvh", "print"}).out;
    std::string codes = run({"show", "--codes", "ref.kvh", "print"}).out;
    // The last blank line separates the header fields from the detail text, which has no blank
    // line of its own in this entry. Without --codes the \H and \E vanish, the doubled backslash
    // becomes one, and the unknown \q leaves its letter.
    EXPECT_EQ(plain.substr(plain.rfind("\n\n")), "\n\nhigh C:\\DOS q\n");
    EXPECT_EQ(codes.substr(codes.rfind("\n\n")), "\n\n\\Hhigh\\E C:\\\\DOS \\q\n");
}

TEST_F(maker_cli_test, show_and_colors_fail_with_one_line)
{
    // These are 22 bytes, the least a configuration file may have. Cutting it to 21 below gives a
    // file that is too short by one byte.
    std::vector<uint8_t> config = {11, 0, 0xFC, 1, 0x68, 1, 0, 0, 1, 0, 0x1B, 0, 0x1E, 0, 0x2F, 0, 0x10, 0, 0x1A, 0, 1, 0};
    fixture_write(path("config.kvh"), config);
    config.resize(21);
    fixture_write(path("short.kvh"), config);
    // A file that cannot be opened and one whose content is wrong have different exit codes. A
    // lookup that finds nothing counts as content: with three entries, #0 and #4 lie just outside
    // the valid numbers 1 to 3.
    struct {
        std::vector<std::string> arguments;
        int status;
        const char* out;
    } cases[] = {
        {{"colors", "config.kvh"}, 0, "BG+/B,GR+/B,G+/B,W+/G,N/B\n"},
        {{"colors", "short.kvh"}, kvbuild_content_error, ""},
        {{"colors", "none.kvh"}, kvbuild_input_error, ""},
        {{"colors", "ref.kvh"}, kvbuild_content_error, ""},
        {{"show", "config.kvh"}, kvbuild_content_error, ""},
        {{"show", "none.kvh"}, kvbuild_input_error, ""},
        {{"show", "ref.kvh", "ZZZ"}, kvbuild_content_error, ""},
        {{"show", "ref.kvh", "#0"}, kvbuild_content_error, ""},
        {{"show", "ref.kvh", "#4"}, kvbuild_content_error, ""},
        {{"show", "ref.kvh", "#65537"}, kvbuild_content_error, ""},  // not entry 1, as a 16-bit number would be
    };
    for (auto& c : cases) {
        run_result r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0] << " " << c.arguments.back();
        EXPECT_EQ(r.out, c.out) << c.arguments[0] << " " << c.arguments.back();
        // A successful run is not held to any number of lines on standard error.
        if (c.status != 0) {
            EXPECT_EQ(lines_of(r.err), 1u) << r.err;
        }
        if (c.status == kvbuild_input_error) {
            EXPECT_NE(r.err.find("none.kvh: No such file or directory"), std::string::npos) << r.err;
        }
    }
}

// A refused data file says which check failed and where, alike for show
// and call. The fixture's keyword block runs from offset 288 to 309.
TEST_F(maker_cli_test, refused_data_files_say_which_check_and_where)
{
    std::vector<uint8_t> good;
    {
        std::ifstream in(path("ref.kvh"), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(good.size(), 309u);
    // Changes one header word and keeps the header sum right for it.
    auto with_word = [&](size_t at, uint16_t value) {
        std::vector<uint8_t> bytes = good;
        uint16_t before = format_get_word(bytes.data() + at);
        format_put_word(bytes.data() + at, value);
        uint16_t sum = format_get_word(bytes.data() + format_header_sum_at);
        format_put_word(bytes.data() + format_header_sum_at, uint16_t(sum + value - before));
        return bytes;
    };
    std::vector<uint8_t> bad_sum = good;
    // Only the stored sum changes, not the words it covers. The expected message therefore gives
    // the altered value as stored and the value from good as what the words add up to.
    bad_sum[format_header_sum_at] ^= 0x01;
    std::string grown = std::to_string(good.size());
    // Each file breaks one boundary or value. A length of 300 ends inside the keyword block (288
    // to 309), and 320 inside the index (309 to 342). A keyword text size of 5000 moves the
    // block's end to 288 + 5000 = 5,288. The block's 21 bytes are the 18 letters of the three
    // keywords and one more byte for each.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string why;
    } cases[] = {
        {"empty.kvh", {}, "not a data file: the header ends past the end of the file (offset 256 of 0)"},
        {"header.kvh", std::vector<uint8_t>(good.begin(), good.begin() + 100),
         "not a data file: the header ends past the end of the file (offset 256 of 100)"},
        {"keywords.kvh", std::vector<uint8_t>(good.begin(), good.begin() + 300),
         "not a data file: the keyword block ends past the end of the file (offset 309 of 300)"},
        {"index.kvh", std::vector<uint8_t>(good.begin(), good.begin() + 320),
         "not a data file: the index ends past the end of the file (offset 342 of 320)"},
        {"large.kvh", with_word(format_keyword_text_size_at, 5000),
         "not a data file: the keyword block ends past the end of the file (offset 5,288 of " + grown + ")"},
        {"menus.kvh", with_word(format_menu_count_at, 5), "not a data file: the menu count is not 4 (offset 154 holds 5)"},
        {"sum.kvh", bad_sum, "not a data file: the header sum is wrong (offset 162 holds " +
                                 std::to_string(format_get_word(bad_sum.data() + format_header_sum_at)) +
                                 ", the header's words add up to " +
                                 std::to_string(format_get_word(good.data() + format_header_sum_at)) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_write(path(c.name), c.bytes);
        run_result shown = run({"show", c.name});
        EXPECT_EQ(shown.status, kvbuild_content_error);
        EXPECT_EQ(shown.err, "kvbuild show: " + std::string(c.name) + ": " + c.why + "\n");
        // The same file makes show fail but leaves call at 0, because KVH_FOPEN did run and gave
        // its answer. Both messages are built from the same c.why, so the reason must be worded
        // alike and only the prefix differs.
        run_result called = run({"call", "KVH_FOPEN", c.name, "{6}"});
        EXPECT_EQ(called.status, 0);
        EXPECT_EQ(called.err, "kvbuild call: KVH_FOPEN: argument 1 (FILE): " + std::string(c.name) + ": " + c.why + "\n");
    }
}

TEST_F(maker_cli_test, usage_errors_and_help)
{
    // These are mistakes in the command line itself, with exit code 2. "#x" belongs here because
    // it is no number at all, while "#4" in the test above is a well-formed number without an
    // entry. Two items are given to --start 3, so it points past the end.
    const std::vector<std::string> usage[] = {
        {"show"},
        {"show", "ref.kvh", "a", "b"},
        {"show", "ref.kvh", "#x"},
        {"colors"},
        {"colors", "a", "b"},
        {"pick"},
        {"pick", "--columns", "4", "a"},
        {"pick", "--start", "3", "a", "b"},
        {"pick", "--bogus", "a"},
        {"pick", "--title"},
    };
    for (const auto& arguments : usage) {
        run_result r = run(arguments);
        EXPECT_EQ(r.status, 2) << arguments[0] << " " << arguments.back();
        EXPECT_EQ(lines_of(r.err), 1u) << r.err;
    }
    for (const char* command : {"call", "show", "colors", "pick"}) {
        run_result r = run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // 14 is the length of "usage: kvbuild", so the help must begin with exactly that text.
        EXPECT_EQ(r.out.compare(0, 14, "usage: kvbuild"), 0) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << command;
    }
    run_result top = run({"--help"});
    for (const char* command : {"call", "show", "colors", "pick", "--heap"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
}

TEST_F(maker_cli_test, pick_without_a_terminal_says_so)
{
    // An exit code of its own: a script must not take it for Esc.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"pick", "One", "Two"},
                                              std::vector<std::string>{"call", "XFUNC", "0", "0", "10", "0", "1", "1",
                                                                       "T", ".T.", "{a,b}", "2", "W/B,W/B,B,R"}}) {
        run_result r = run(arguments);
        // XFUNC through call gives this code too, although other calls that fail still end with 0.
        EXPECT_EQ(r.status, kvbuild_no_terminal) << arguments[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("no terminal"), std::string::npos) << r.err;
    }
}

// ---- in a real terminal -------------------------------------------------------

class pick_in_tmux : public maker_cli_test {
protected:
    // The base class must run first, as the scratch directory is needed by start(). A skip here
    // leaves out the test body, but TearDown still runs and removes the directory.
    void SetUp() override
    {
        maker_cli_test::SetUp();
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
    }
    void TearDown() override
    {
        // The server goes before the directory, so that no kvbuild or shell in the window is still
        // writing files there while it is being removed.
        server.kill_server();
        maker_cli_test::TearDown();
    }
    // The one session's window takes what has no target.
    void tmux(const std::string& arguments) { server.run(arguments); }
    // Starts kvbuild with `arguments` (shell words) in an 80 x 25 window,
    // its standard output and exit status going to files.
    void start(const std::string& arguments, const std::string& environment = "LANG=C.UTF-8", int columns = 80,
               int rows = 25)
    {
        // The backslash carries $? through one more round of shell expansion, so that it is
        // replaced only after kvbuild has ended. status.txt is written last: once it is there,
        // out.txt is complete.
        std::string command = "cd '" + directory + "' && " + environment + " '" + KVBUILD_PATH + "' " + arguments +
                              " > out.txt; echo \\$? > status.txt";
        start_command(command, columns, rows);
    }
    // Ends an earlier session first, so a test can start several programs one after another. A
    // failed ASSERT_TRUE leaves only this helper and not the calling test, which then notices at
    // its next wait for the screen.
    void start_command(const std::string& command, int columns = 80, int rows = 25)
    {
        server.kill_server();
        ASSERT_TRUE(server.start("pick", command, columns, rows));
    }
    // Splits the captured screen so that index 0 is the top row; blank rows between others keep
    // their place.
    std::vector<std::string> screen_lines()
    {
        std::vector<std::string> lines;
        std::istringstream in(screen());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string screen() { return server.screen("pick"); }
    // Waits (up to ten seconds) for the screen to show `text`.
    bool wait_for_screen(const std::string& text) { return server.wait_for("pick", text, 10000); }
    // Waits for kvbuild to end; its exit status, or -1.
    int wait_for_end()
    {
        // 200 rounds of 50 ms make ten seconds, the same limit as wait_for_screen.
        for (int i = 0; i < 200; i++) {
            std::string status = read_all(path("status.txt"));
            // The newline shows that the number is complete. Without this check a partly written
            // "130" could be read as 1, which is the code for Esc.
            if (!status.empty() && status.back() == '\n')
                return std::stoi(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    tmux_session server{"maker"};
};

TEST_F(pick_in_tmux, the_chosen_number_goes_to_standard_output)
{
    start("pick --title Fruit Apple Banana Cherry");
    ASSERT_TRUE(wait_for_screen("Fruit")) << screen();
    std::string shown = screen();
    // The box is ten columns wide inside: the longest item, Cherry, has six letters and two spaces
    // on each side. The title's five letters leave five columns of frame, two to the left and
    // three to the right.
    EXPECT_NE(shown.find("╔══Fruit═══╗"), std::string::npos) << shown;
    EXPECT_NE(shown.find("║  Cherry  ║"), std::string::npos) << shown;
    EXPECT_NE(shown.find("╚══════════╝"), std::string::npos) << shown;
    tmux("send-keys Down Enter");
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_EQ(read_all(path("out.txt")), "2\n");
}

TEST_F(pick_in_tmux, escape_and_ctrl_c)
{
    // Esc is an answer, so it prints 0 and ends with 1. Ctrl-C prints nothing and ends with 130,
    // that is 128 plus signal number 2. The letter c moves to Cherry, the third item, which Enter
    // then chooses.
    struct {
        const char* keys;
        int status;
        const char* out;
    } cases[] = {{"Escape", 1, "0\n"}, {"C-c", 130, ""}, {"c Enter", 0, "3\n"}};
    for (auto& c : cases) {
        // Left in place, the status of the previous round would satisfy wait_for_end at once.
        std::remove(path("status.txt").c_str());
        start("pick --columns 2 Apple Banana Cherry");
        ASSERT_TRUE(wait_for_screen("Cherry")) << screen();
        tmux(std::string("send-keys ") + c.keys);
        EXPECT_EQ(wait_for_end(), c.status) << c.keys;
        EXPECT_EQ(read_all(path("out.txt")), c.out) << c.keys;
    }
}

TEST_F(pick_in_tmux, a_monochrome_terminal_and_plain_ascii)
{
    // LC_ALL is set as well because it overrides LANG: a UTF-8 value inherited from the
    // surroundings would otherwise bring the line-drawing characters back.
    start("pick --title Mono One Two", "NO_COLOR=1 LANG=C LC_ALL=C");
    ASSERT_TRUE(wait_for_screen("Mono")) << screen();
    std::string shown = screen();
    EXPECT_EQ(shown.find("╔"), std::string::npos) << "ASCII look-alikes without UTF-8: " << shown;
    tmux("send-keys End Enter");
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_EQ(read_all(path("out.txt")), "2\n");
}

TEST_F(pick_in_tmux, call_runs_xfunc_on_the_terminal_and_prints_after_it)
{
    // The backslash keeps the shell from ending the command at ";", and the quotes keep it from
    // expanding the braces. Standard output goes to a file, so the list must reach the terminal by
    // another way; the file holds only the results, in chain order.
    start("call CURDRIVE \\; XFUNC 3 5 20 0 1 2 Title .T. '{a,b,c}' 3 'W/B,W/B,B,R'");
    ASSERT_TRUE(wait_for_screen("Title")) << screen();
    tmux("send-keys Down Enter");
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_EQ(read_all(path("out.txt")), "\"C\"\n3\n\"Title\"\n{\"a\", \"b\", \"c\"}\n\"W/B,W/B,B,R\"\n");
}

// The list and the help come from the routine table itself: every routine
// there is listed and explained.
TEST_F(maker_cli_test, call_lists_and_explains_every_routine)
{
    run_result list = run({"call", "--list"});
    ASSERT_EQ(list.status, 0);
    size_t count = 0;
    const maker_routine_entry* routines = maker_routines(&count);
    // With an empty table the loop would check nothing and the test would still pass.
    ASSERT_GT(count, 0u);
    for (size_t i = 0; i < count; i++) {
        const maker_routine_entry& routine = routines[i];
        SCOPED_TRACE(routine.name);
        char line[160];
        // The name is padded to 11 characters as in the list. A line too long for the buffer is
        // cut, and its beginning is still searched for.
        std::snprintf(line, sizeof line, "%-11s %s\n", routine.name, routine.summary);
        EXPECT_NE(list.out.find(line), std::string::npos) << list.out;
        // Any letter case names the routine, as a call does.
        std::string lower = routine.name;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        run_result help = run({"call", lower, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        // The two extra characters are the colon and space after the name, which must be in the
        // table's spelling although the request was in lower case.
        EXPECT_EQ(help.out.compare(0, std::strlen(routine.name) + 2, std::string(routine.name) + ": "), 0) << help.out;
        for (size_t p = 0; p < routine.parameter_count; p++)
            EXPECT_NE(help.out.find(std::string("  ") + std::to_string(p + 1) + " " + routine.parameters[p].name),
                      std::string::npos)
                << help.out;
        EXPECT_NE(help.out.find("\nReturns "), std::string::npos);
        EXPECT_NE(help.out.find("\nChanges in place: "), std::string::npos);
        size_t example = help.out.find("Example:\n  kvbuild call ");
        ASSERT_NE(example, std::string::npos) << help.out;
        // The search begins at the example, so the routine's name in the heading cannot satisfy
        // it.
        EXPECT_NE(help.out.find(std::string(" ") + routine.name, example), std::string::npos)
            << "the example calls the routine";
    }
    EXPECT_EQ(run({"call", "NOSUCH", "--help"}).status, kvbuild_usage_error);
}

// A refused call says which argument and why on standard error; what it
// prints is still what the routine answered.
TEST_F(maker_cli_test, refused_calls_say_which_argument_and_why)
{
    struct refusal {
        std::vector<std::string> arguments;
        const char* out;
        const char* err;
    };
    // Expected output and messages are given in full, and an empty err means that a call that
    // worked stays silent. XORSTR with a space flips bit 0x20, so "Hello" becomes "hELLO". The '='
    // in "=--help" makes it a file name, not an option. The last literal is split before the A
    // because a hex escape takes every hex digit that follows, and A is one.
    const refusal cases[] = {
        {{"XORSTR", "Hello", "32"}, ".F.\n\"Hello\"\n", "kvbuild call: XORSTR: takes 3 arguments (TEXT, KEY, COUNT), not 2\n"},
        {{"XORSTR", "Hello", " ", "x"}, ".F.\n\"Hello\"\n\" \"\n\"x\"\n",
         "kvbuild call: XORSTR: argument 3 (COUNT) is a string, not a number\n"},
        {{"XORSTR", "Hello", " ", "5"}, ".T.\n\"hELLO\"\n\" \"\n", ""},
        {{"KVH_LOAD", "0", "PRINT"}, "-1\n\"PRINT\"\n",
         "kvbuild call: KVH_LOAD: no data file is open: call KVH_FOPEN first, in the same chain\n"},
        {{"KVH_FOPEN", "none.kvh", "{6}"}, "-1\n\"none.kvh\"\n{NIL, NIL, NIL, NIL, NIL, NIL}\n",
         "kvbuild call: KVH_FOPEN: argument 1 (FILE): none.kvh: cannot be opened (no such file)\n"},
        {{"KVH_FOPEN", "=--help", "{6}"}, "-1\n\"--help\"\n{NIL, NIL, NIL, NIL, NIL, NIL}\n",
         "kvbuild call: KVH_FOPEN: argument 1 (FILE): --help: cannot be opened (no such file)\n"},
        {{"KVH_FOPEN", "ref.kvh", "{6}", ";", "KVH_LOAD", "0", "ZZZ", ";", "KVH_LOAD", "0", "9"},
         "1\n\"ref.kvh\"\n{5, 3, 1, 0, 1, 1}\n-1\n\"ZZZ\"\n-1\n",
         "kvbuild call: KVH_LOAD: argument 2 (LOOKUP): no keyword begins with ZZZ\n"
         "kvbuild call: KVH_LOAD: argument 2 (LOOKUP): no entry number 9\n"},
        {{"KVH_FOPEN", "ref.kvh", "{6}", ";", "KVH_FOPEN", "ref.kvh", "{6}"},
         "1\n\"ref.kvh\"\n{5, 3, 1, 0, 1, 1}\n-1\n\"ref.kvh\"\n{NIL, NIL, NIL, NIL, NIL, NIL}\n",
         "kvbuild call: KVH_FOPEN: a data file is open already: KVH_CLOSE it first\n"},
        {{"WILLMEMFIT"}, ".F.\n", "kvbuild call: WILLMEMFIT: no block sizes given\n"},
        {{"KVM", "A.KVS", "A.KVH", "R.KVR", "A.WRK", "k", "0", "0", "short"}, "2\n\"A.KVS\"\n\"A.KVH\"\n\"R.KVR\"\n\"A.WRK\"\n\"k\"\n\"short\"\n",
         "kvbuild call: KVM: argument 8 (BUFFER) holds 5 bytes; KVM needs more than 2000\n"},
        {{"READCONFIG", "none.kvh"}, "\"\"\n\"none.kvh\"\n",
         "kvbuild call: READCONFIG: argument 1 (FILE): none.kvh cannot be opened, is shorter than 22 bytes or its "
         "check sum is wrong\n"},
        {{"ATLAST", "\"\\\\\"", "C:\\DIR\\FILE"}, "7\n\"\\\\\"\n\"C:\\\\DIR\\\\FILE\"\n", ""},
        {{"LJUST", "\"\xE2\x80\x9C" "A\xE2\x80\x9D\""}, "\"\\\"A\\\"\"\n\"\\\"A\\\"\"\n", ""},
    };
    for (const refusal& c : cases) {
        // WILLMEMFIT stands alone in its case, so the second argument is added to the trace only
        // if there is one.
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        std::vector<std::string> arguments = {"call"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        run_result r = run(arguments);
        EXPECT_EQ(r.status, 0) << "the calls ran";
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Code points in a line of the pane, so that columns can be counted.
size_t columns_of(const std::string& line)
{
    size_t count = 0;
    for (char c : line)
        count += (uint8_t(c) & 0xC0) != 0x80;
    return count;
}

TEST_F(pick_in_tmux, the_box_fits_the_items_and_the_screen)
{
    // Eleven items in two columns take six rows, not the whole screen; an
    // item longer than its column holds is cut, and the box keeps inside
    // columns 0 to 79.
    start("pick --columns 2 --title Things a b c d e f g h i j " + std::string(100, 'x'));
    ASSERT_TRUE(wait_for_screen("Things")) << screen();
    std::vector<std::string> lines = screen_lines();
    ASSERT_GE(lines.size(), 8u);
    // A frame corner takes three bytes in UTF-8, hence the length 3.
    EXPECT_EQ(lines[0].compare(0, 3, "╔"), 0) << lines[0];
    EXPECT_EQ(columns_of(lines[0]), 80u) << lines[0];
    // Row 0 is the top frame, rows 1 to 6 hold the items, and row 7 closes the box.
    EXPECT_EQ(lines[7].compare(0, 3, "╚"), 0) << screen();
    EXPECT_EQ(lines[8].find_first_not_of(' '), std::string::npos) << "nothing below the box: " << screen();
    // Items run down the columns: a to f fill the first, and g, h, i, j and the long item take
    // rows 1 to 5 of the second. Inside the frame 78 columns are left, 39 for each list column,
    // and a space on either side leaves 37 letters.
    EXPECT_NE(lines[5].find(" " + std::string(37, 'x') + " ║"), std::string::npos) << lines[5];
    tmux("send-keys Escape");
    EXPECT_EQ(wait_for_end(), 1);

    std::remove(path("status.txt").c_str());
    start("pick " + std::string(100, 'y') + " Short");
    ASSERT_TRUE(wait_for_screen("Short")) << screen();
    lines = screen_lines();
    // One column uses the whole width: two frame characters, two spaces on each side and 74
    // letters make 80.
    EXPECT_EQ(lines[1], "║  " + std::string(74, 'y') + "  ║");
    tmux("send-keys End Enter");
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_EQ(read_all(path("out.txt")), "2\n");
}

TEST_F(pick_in_tmux, nothing_is_chosen_while_the_list_cannot_be_shown)
{
    // A window of 30 by 4 is too small for the list, so kvbuild asks for a larger one instead.
    start("pick One Two Three", "LANG=C.UTF-8", 30, 4);
    ASSERT_TRUE(wait_for_screen("larger")) << screen();
    tmux("send-keys Down Enter Enter");
    // That nothing happens cannot be waited for, so this allows time for a wrong exit to reach
    // status.txt.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_all(path("status.txt")), "") << "Enter chose an item nobody saw";
    tmux("resize-window -x 80 -y 25");
    ASSERT_TRUE(wait_for_screen("Three")) << screen();
    // The answer 2 also shows that the Down sent to the small window was dropped; had it counted,
    // this one would lead to item 3.
    tmux("send-keys Down Enter");
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_EQ(read_all(path("out.txt")), "2\n");
}

TEST_F(pick_in_tmux, ctrl_z_suspends_and_fg_redraws)
{
    // Suspending needs a shell with job control, which an interactive bash has. The two options
    // keep the user's startup files from changing its behaviour.
    start_command("bash --norc --noprofile -i");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux("send-keys \"cd '" + directory + "' && LANG=C.UTF-8 '" + KVBUILD_PATH + "' pick One Two > out.txt\" Enter");
    ASSERT_TRUE(wait_for_screen("One")) << screen();
    tmux("send-keys C-z");
    ASSERT_TRUE(wait_for_screen("Stopped")) << screen();
    tmux("send-keys fg Enter");
    // The framed text can only come from a redrawn list, as the typed command line holds no frame
    // characters.
    ASSERT_TRUE(wait_for_screen("║  Two  ║")) << screen();
    tmux("send-keys Down Enter");
    // This shell writes no status.txt, so the number itself in out.txt marks the end.
    for (int i = 0; i < 200 && read_all(path("out.txt")).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_all(path("out.txt")), "2\n");
}

TEST_F(pick_in_tmux, a_signal_that_ends_it_puts_the_terminal_back)
{
    for (int number : {SIGUSR1, SIGALRM, SIGTERM}) {
        SCOPED_TRACE(number);
        std::remove(path("status.txt").c_str());
        // A number left from the previous round would make the test signal the wrong process.
        std::remove(path("pid.txt").c_str());
        // The shell stays, to look at the terminal afterwards.
        start_command("cd '" + directory + "' && (LANG=C.UTF-8 '" + KVBUILD_PATH +
                      "' pick One Two & echo \\$! > pid.txt; wait); stty -a > stty.txt; echo done > status.txt; "
                      "sleep 30");
        ASSERT_TRUE(wait_for_screen("║  Two")) << screen();
        pid_t pid = pid_t(std::atoi(read_all(path("pid.txt")).c_str()));
        // An empty pid.txt gives 0, and kill with 0 would signal the test's own process group.
        ASSERT_GT(pid, 0);
        kill(pid, number);
        for (int i = 0; i < 200 && read_all(path("status.txt")).empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string modes = read_all(path("stty.txt"));
        // stty writes a mode that is off with a leading minus, so the space before the name
        // accepts only a mode that is on. The space after echo also keeps echoe and echok from
        // matching.
        EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
        EXPECT_EQ(screen().find("║  Two"), std::string::npos) << "the alternate screen is left: " << screen();
    }
}

}  // namespace

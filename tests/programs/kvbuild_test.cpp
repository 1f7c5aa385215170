// kvbuild on the command line: the real program in a scratch directory,
// its exit codes, messages, file names, text conversions and terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "maker/compiler/compiler.h"
#include "programs/kvbuild/commands.h"
#include "tests/compiler/compiler_fixture.h"
#include "tests/support/data_file.h"
#include "tests/support/run.h"

namespace {

// What one run of kvbuild gave back, filled by run(), run_on_terminal() and run_with(). The exit
// code starts at -1, which no finished process can report, so a launcher that returns early
// because a pipe or terminal could not be made fails the caller's comparison of the exit code.
struct run_result {
    int exit_code = -1;
    std::string out, err;
};

// Copies the stream buffer as raw bytes, so NULs, CRs and 0x1A arrive unchanged. A file that
// cannot be opened reads as an empty string, the same as an empty file; a test that cares about
// the difference asks exists().
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own directory under /tmp that starts with one file, required.kvr. Tests
// compare the full listing from files() with what they expect, so anything added to SetUp shows up
// in those lists.
class KvbuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages show code page 437 text in UTF-8 on a UTF-8 locale.
        setenv("LC_ALL", "C.UTF-8", 1);
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kelvo-kvbuild-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // A small required-entries file, so that tests do not depend on the
        // bundled one.
        write("req.kvs", "Required\n\\keyword Help keys\n\\category KVREAD\n\\type T\n\\pleh\n\\end\n");
        // The required entries are made by kvbuild's own scramble command. If that command breaks,
        // the tests of this fixture stop here, before their bodies run.
        ASSERT_EQ(run({"scramble", "req.kvs", "-o", "required.kvr"}).exit_code, 0);
        // The plain source goes away again so that the starting listing holds required.kvr alone.
        std::remove(path("req.kvs").c_str());
    }
    void TearDown() override
    {
        // The overload with an error code does not throw on a file system error, so a failed
        // cleanup does not turn into a test failure.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    std::string path(const std::string& name) const { return directory + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string read(const std::string& name) const { return slurp(path(name)); }
    bool exists(const std::string& name) const
    {
        struct stat info;
        // lstat looks at the name itself: a dangling symbolic link counts as existing, and a FIFO
        // can be asked about without opening it, which could block.
        return lstat(path(name).c_str(), &info) == 0;
    }
    // Lists names of every kind in the scratch directory, including dot files and subdirectories,
    // but does not descend into them. Only names are compared, so a test that cares about contents
    // must also read the file.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(directory))
            names.push_back(item.path().filename().string());
        // A directory iterator promises no order. The sort is by byte value, so names with a
        // leading dot come first and capitals come before small letters; expected lists must be
        // written in that order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs kvbuild (or `program`) in the scratch directory, standard input
    // empty, outputs captured.
    run_result run(std::vector<std::string> arguments, const std::string& program = KVBUILD_PATH) const
    {
        support_run_options options;
        options.directory = directory;
        support_run_result got = support_run(program, arguments, options);
        run_result r;
        r.exit_code = got.exit_code;
        r.out = std::move(got.out);
        r.err = std::move(got.err);
        return r;
    }

    // Runs kvbuild on a terminal (a pseudo-terminal in raw mode) with
    // `typed` waiting in its input; returns what the terminal showed.
    run_result run_on_terminal(std::vector<std::string> arguments, const std::string& typed) const
    {
        // If no pseudo-terminal can be had, the result keeps its exit code of -1 and the caller's
        // check fails.
        int master = -1, slave = -1;
        run_result r;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return r;
        // Raw mode keeps the line discipline out of the way: typed bytes such as Esc are readable
        // at once without a line end, nothing is echoed into the output, and a newline from the
        // program is not turned into CR LF.
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        // The keys are queued before the child exists, so they are waiting when the program first
        // looks and no timing is involved. The text has to be short enough for the terminal's
        // input queue, since nobody is reading yet.
        if (!typed.empty() && ::write(master, typed.data(), typed.size()) != ssize_t(typed.size()))
            return r;
        pid_t child = fork();
        if (child == 0) {
            close(master);
            // A process can take a controlling terminal only as leader of a session that has none,
            // so setsid has to come before TIOCSCTTY.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            // All three standard streams are the terminal, so the caller finds messages and
            // progress mixed together in out, and err stays empty.
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (chdir(directory.c_str()) != 0)
                _exit(127);
            // execv wants a null-terminated array of writable char pointers. They point into
            // strings owned by this frame, which stay alive until the process image is replaced.
            std::vector<char*> argv;
            std::string program = KVBUILD_PATH;
            argv.push_back(&program[0]);
            for (std::string& a : arguments)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers or
            // flushing the buffers inherited from the test process, which would otherwise print
            // the parent's pending output twice.
            _exit(127);
        }
        // The parent must drop its own copy of the slave side. While one copy is open the terminal
        // does not hang up, and the read loop below would wait forever after the child has ended.
        close(slave);
        char buffer[4096];
        for (;;) {
            // Reading goes on until the child's side is closed, which Linux reports on the master
            // as an error (EIO) and not as end of file, hence the test for zero or less. It also
            // has to happen before waitpid: a child whose output fills the terminal's buffer would
            // block and not exit.
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            r.out.append(buffer, size_t(got));
        }
        close(master);
        int status = 0;
        waitpid(child, &status, 0);
        // Death by a signal is folded into the exit code as a shell does it: SIGTERM, 15, gives
        // 143. A test can thus tell a program that handled the signal from one that was killed by
        // it.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    std::string directory;
};

const std::string fixtures = KELVO_SOURCE_DIR "/tests/programs/";

// The standard good source: CR LF line ends and plain ASCII, so there is nothing to convert. It
// has no default record, so compiling it with required.kvr gives exactly one warning, which
// several tests count on.
const std::string two_entries =
    "My book\r\n\\notice Book\r\n\\keyword Alpha\r\n\\category C\r\n\\type T\r\n\\syntax ALPHA\r\n\\end\r\n"
    "\\keyword Beta\r\n\\category C\r\n\\type T\r\n\\end\r\n";

TEST_F(KvbuildTest, CompilesAndReportsOnStandardError)
{
    write("book.kvs", two_entries);
    run_result r = run({"compile", "book.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole of standard error is compared, so a new message or a changed order fails here. The
    // summary counts the author's two entries apart from the one that came from required.kvr.
    EXPECT_EQ(r.err, "book.kvs: warning: no default record, defaults now 0.\n"
                     "book.kvh: 2 entries (and 1 of the reader's help), 1 warning\n");
    EXPECT_EQ(r.out, "") << "no progress when standard output is not a terminal";
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_EQ(f.problems, std::vector<std::string>());
    // The data file lists keywords in sorted order, with the required entry merged among the
    // author's.
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"Alpha", "Beta", "Help keys"}));
    EXPECT_EQ(f.header.scramble_key, kvbuild_default_key);
    // The listing also proves that no temporary file is left beside the data file.
    EXPECT_EQ(files(), (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

TEST_F(KvbuildTest, NamesKeepTheUsersSpelling)
{
    struct name_case {
        std::string source;
        std::vector<std::string> arguments;
        std::string data, log;
    };
    // Without -o the source's extension is replaced, and an all-capital name gets a capital
    // extension. The log takes the data file's name with its last character changed to l, or L
    // after a capital: Data.KVH gives Data.KVL, and plain, which has no extension, gives plail.
    const name_case cases[] = {
        {"book.kvs", {}, "book.kvh", "book.kvl"},
        {"BOOK.KVS", {}, "BOOK.KVH", "BOOK.KVL"},
        {"Notes.txt", {}, "Notes.kvh", "Notes.kvl"},
        {"book.kvs", {"-o", "Python.kvh"}, "Python.kvh", "Python.kvl"},
        {"book.kvs", {"-o", "out/Data.KVH"}, "out/Data.KVH", "out/Data.KVL"},
        {"book.kvs", {"-o", "plain"}, "plain", "plail"},
    };
    // compile does not create missing directories; an output path whose directory is absent is an
    // error.
    std::filesystem::create_directory(path("out"));
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.data);
        write(c.source, two_entries);
        std::vector<std::string> arguments = {"compile", c.source, "--required", "required.kvr"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        run_result r = run(arguments);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(exists(c.data));
        EXPECT_TRUE(exists(c.log));
        // The newline in front pins the name to the start of a line, so a message with something
        // extra before the name would not match. It works because the warning about the missing
        // default record is printed on the line above.
        EXPECT_NE(r.err.find("\n" + c.data + ": 2 entries"), std::string::npos) << r.err;
        // Several cases share the source name book.kvs, and a data file or log left from an
        // earlier case would satisfy the exists() checks of a later one.
        std::remove(path(c.data).c_str());
        std::remove(path(c.log).c_str());
        std::remove(path(c.source).c_str());
    }
}

TEST_F(KvbuildTest, RefusedCommandLinesExitWith2AndCreateNothing)
{
    struct refusal {
        std::vector<std::string> arguments;
        const char* says;
    };
    // notes.kvl holds a good source under a log's name. Compiling it to notes.kvh would put the
    // log at notes.kvl, on top of the source, which is one of the cases below.
    write("book.kvs", two_entries);
    write("notes.kvl", two_entries);
    std::filesystem::create_directory(path("sub"));
    // The values sit just past the limits: a key is one byte, so 256 and 0x100 are the first too
    // large, and a buffer of 16384 is one short of the smallest accepted, 16385. BOOK.KVS is
    // refused for the source book.kvs although a case-sensitive file system would keep them apart,
    // so names are compared without regard to case.
    const refusal cases[] = {
        {{"compile"}, "no SOURCE"},
        {{"compile", "book.kvs", "other.kvs"}, "one SOURCE"},
        {{"compile", "book.kvs", "--frobnicate"}, "unknown option"},
        {{"compile", "book.kvs", "--key", "256"}, "--key"},
        {{"compile", "book.kvs", "--key", "ab"}, "--key"},
        {{"compile", "book.kvs", "--key", "0x100"}, "--key"},
        {{"compile", "book.kvs", "--buffer", "16384"}, "--buffer"},
        {{"compile", "book.kvs", "--buffer", "lots"}, "--buffer"},
        {{"compile", "book.kvs", "--encoding", "latin1"}, "--encoding"},
        {{"compile", "book.kvs", "-o", "book.kvl"}, "may not end in l"},
        {{"compile", "book.kvs", "-o", "BOOK.KVL"}, "may not end in l"},
        {{"compile", "book.kvs", "-o", "book.kvs"}, "is the source itself"},
        {{"compile", "book.kvs", "-o", "BOOK.KVS"}, "is the source itself"},
        {{"compile", "notes.kvl", "-o", "notes.kvh"}, "notes.kvl is the source itself"},
        {{"compile", "book.kvs", "-o", "."}, "names a directory"},
        {{"compile", "book.kvs", "-o", "sub"}, "names a directory"},
        {{"compile", "book.kvs", "-o", "required.kvr", "--required", "required.kvr"}, "required-entries file"},
        {{"frobnicate"}, "unknown command"},
        {{"--frobnicate", "compile"}, "unknown option"},
        {{"scramble", "book.kvs"}, "usage"},
    };
    // Taken after the inputs exist and before the first run. Each refused run is held against the
    // same listing, so a log created before the refusal would be noticed.
    std::vector<std::string> before = files();
    for (const refusal& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown);
        run_result r = run(c.arguments);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(files(), before);
    }
}

TEST_F(KvbuildTest, ExitCodeIsTheCompilersStatus)
{
    write("book.kvs", two_entries);
    run_result missing = run({"compile", "book.kvs", "--required", "none.kvr"});
    // The required entries are opened after the log, so the failure is reported under the log's
    // name and book.kvl exists, while no data file has been made.
    EXPECT_EQ(missing.exit_code, 6);
    EXPECT_EQ(missing.err, "book.kvl: ERROR: Can't open file none.kvr: No such file or directory (the required "
                           "entries; see --required)\n");
    EXPECT_FALSE(exists("book.kvh"));

    write("flags.kvs", "x\r\n\\keyword A\r\n\\flag a,b,c,d,e,f,g,h,i\r\n\\end\r\n");
    run_result flags = run({"compile", "flags.kvs", "--required", "required.kvr"});
    EXPECT_EQ(flags.exit_code, 14);
    EXPECT_EQ(flags.err, "flags.kvs:2: warning: recordrec can't find \\category for A\n"
                         "flags.kvs:2: warning: recordrec can't find \\type for A\n"
                         "flags.kvs:3: error: the flag name i is the ninth; a data file holds 8\n"
                         "flags.kvl: ERROR: Too many flags.\n");
}

TEST_F(KvbuildTest, KeysByNumberOrCharacter)
{
    struct key_case {
        const char* text;
        uint8_t key;
    };
    // A number is tried before a character: "7" is the key 7 and not the code of the digit, 55.
    // "65", "0x41" and "A" all come to the same key, and 0 and 0xFF are the ends of the range.
    const key_case cases[] = {{"0", 0}, {"65", 65}, {"0x41", 0x41}, {"0XfF", 0xFF}, {"A", 'A'}, {"#", '#'}, {"7", 7}};
    write("book.kvs", two_entries);
    for (const key_case& c : cases) {
        run_result r = run({"compile", "book.kvs", "--required", "required.kvr", "--key", c.text});
        ASSERT_EQ(r.exit_code, 0) << c.text << r.err;
        decoded_file f = decode_data_file(read("book.kvh"));
        EXPECT_EQ(f.header.scramble_key, c.key) << c.text;
        // decode_data_file is given only the bytes of the file, so it has to take the key from the
        // header; a body scrambled with another key than the header states would show up as
        // problems.
        EXPECT_TRUE(f.problems.empty()) << c.text;
    }
}

TEST_F(KvbuildTest, TextIsConvertedToCodePage437)
{
    const std::string utf8 =
        "Titel\n\\notice Über\n\\keyword Größe\n\\category C\n\\type T\n\\detail\n┌─┐ α≤β ½\n\\end\n";
    struct text_case {
        const char* name;
        std::string source;
        std::vector<std::string> options;
        int exit_code;
        std::string keyword;  // of the one entry, as stored
        const char* says;     // on standard error when refused
    };
    // With no option the bytes decide: text that is valid UTF-8 is converted, and text that is
    // not, such as 0x94 0xE1 on its own, is taken as code page 437. --encoding overrides this both
    // ways: cp437 keeps 0xC3 0xB6 as two characters though it is valid UTF-8 for ö, and utf-8
    // turns a stray 0x94 into an error. A literal is split before a letter like e because a hex
    // escape would swallow it as another digit.
    const text_case cases[] = {
        {"UTF-8 with LF line ends", utf8, {}, 0, "Gr\x94\xE1" "e", ""},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8, {}, 0, "Gr\x94\xE1" "e", ""},
        {"UTF-8 forced", utf8, {"--encoding", "utf-8"}, 0, "Gr\x94\xE1" "e", ""},
        {"code page 437 as it stands", "x\n\\keyword Gr\x94\xE1" "e\n\\end\n", {}, 0, "Gr\x94\xE1" "e", ""},
        {"bytes as they are when asked", "x\n\\keyword Gr\xC3\xB6\n\\end\n", {"--encoding", "cp437"}, 0, "Gr\xC3\xB6", ""},
        {"not UTF-8 but forced", "x\n\\keyword Gr\x94\n\\end\n", {"--encoding", "utf-8"}, 15, "",
         "book.kvs:2: error: not valid UTF-8"},
        {"a character code page 437 lacks", "x\n\\keyword A\n\\syntax \xE2\x98\x83snow\n\\end\n", {}, 15, "",
         "book.kvs:3: error: U+2603 (\xE2\x98\x83) has no code page 437 form and no plain look-alike"},
        {"a no-break space in a name", "x\n\\keyword A\xC2\xA0" "B\n\\end\n", {}, 1, "",
         // The log's code page 437 byte is shown as the character it is.
         "book.kvl: ERROR: the name A\xC2\xA0" "B holds the byte 0xFF, which separates names in the data file."},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source name is the same in all cases, so the outputs of the case before must go, or
        // the checks below would be looking at old files.
        std::remove(path("book.kvh").c_str());
        std::remove(path("book.kvl").c_str());
        write("book.kvs", c.source);
        std::vector<std::string> arguments = {"compile", "book.kvs", "--required", "required.kvr", "--key", "0"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        run_result r = run(arguments);
        ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_FALSE(exists("book.kvh"));
            EXPECT_TRUE(exists("book.kvl")) << "the log says why";
            continue;
        }
        decoded_file f = decode_data_file(read("book.kvh"));
        EXPECT_TRUE(f.problems.empty());
        // The one entry sorts before Help keys in each accepted case, G before H, so it is the
        // first keyword.
        EXPECT_EQ(f.keywords[0], c.keyword);
    }
    write("book.kvs", utf8);
    ASSERT_EQ(run({"compile", "book.kvs", "--required", "required.kvr"}).exit_code, 0);
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_STREQ(f.header.notice, "\x9A" "ber");
    // Line drawing, Greek and the fraction each become one byte. ß in the keyword and β here both
    // end up as 0xE1, because code page 437 has a single character for the two; converting back
    // would not tell them apart.
    EXPECT_EQ(f.find("Gr\x94\xE1" "e")->detail, (std::vector<std::string>{"\xDA\xC4\xBF \xE0\xF3\xE1 \xAB"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}))
        << "the converted copy is gone";
}

TEST_F(KvbuildTest, LineEnds)
{
    const std::string lf = "x\n\\keyword A\n\\category C\n\\type T\n\\detail\none\ntwo\n\\end\n";
    std::string crlf_text;
    // Each LF becomes CR LF and other bytes are copied, so the two sources differ in their line
    // ends and nothing else.
    for (char c : lf)
        crlf_text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write("lf.kvs", lf);
    write("crlf.kvs", crlf_text);
    ASSERT_EQ(run({"compile", "lf.kvs", "--required", "required.kvr"}).exit_code, 0);
    ASSERT_EQ(run({"compile", "crlf.kvs", "--required", "required.kvr"}).exit_code, 0);
    // Equal byte for byte although the sources have different names, so neither the line ends nor
    // the source's name may find its way into a data file.
    EXPECT_EQ(read("lf.kvh"), read("crlf.kvh"));
    // Every bare LF is a line end, whatever else the file holds.
    write("mixed.kvs", "x\r\n\\keyword A\r\n\\end\n\\keyword B\n\\end\r\n");
    ASSERT_EQ(run({"compile", "mixed.kvs", "--required", "required.kvr"}).exit_code, 0);
    EXPECT_EQ(decode_data_file(read("mixed.kvh")).keywords, (std::vector<std::string>{"A", "B", "Help keys"}));
}

// The edge reads a source in blocks of 256 KiB and counts its line ends
// sixteen bytes at a time: a CR LF, a bare LF or a lone CR where a block
// ends is counted as it is anywhere else.
TEST_F(KvbuildTest, LineEndsWhereTheEdgesBlocksMeet)
{
    // Must match the size of the blocks in which the source is read. If that size changes, this
    // test goes on passing but no longer touches a block's edge.
    constexpr size_t block = 256 * 1024;
    struct boundary_case {
        const char* name;
        // Offsets count from 0, so block - 1 is the last byte of the first block and block is the
        // first byte of the second. CR LF placed at block - 1 is therefore split, with the LF
        // opening the next block.
        size_t at;           // where the bytes go
        const char* bytes;
        const char* finding; // what stderr holds about line ends, "" for nothing
    } cases[] = {
        {"CR LF across the blocks", block - 1, "\r\n", ""},
        {"bare LF first in a block", block, "\n", "1 line ends in a bare LF where "},
        {"bare LF last in a block", block - 1, "\n", "1 line ends in a bare LF where "},
        {"lone CR last in a block", block - 1, "\rb", "a CR without an LF after it (line "},
    };
    for (const boundary_case& c : cases) {
        // Entries of about 4 KB up to the place, the bytes in the last one's
        // detail text.
        std::string text = "x\r\n";
        // Whole entries are added while there is room for another. A body, its \end and the next
        // header take about 4030 bytes, less than the 4200 kept in reserve, so the text cannot run
        // past the place, and no entry gets near the size at which it would be truncated.
        for (int entry = 0;; entry++) {
            text += "\\keyword K" + std::to_string(entry) + "\r\n\\category C\r\n\\type T\r\n\\detail\r\n";
            if (text.size() + 4200 >= c.at)
                break;
            for (int i = 0; i < 64; i++)
                text += std::string(60, 'a') + "\r\n";
            text += "\\end\r\n";
        }
        // Full lines of 64 bytes are added while more than 66 bytes are missing, which leaves
        // between 3 and 66. The subtraction in the next statement thus cannot go below zero, and
        // the bytes under test follow an ordinary letter, not the CR LF of the line before.
        while (text.size() + 64 + 2 < c.at)
            text += std::string(62, 'a') + "\r\n";
        text += std::string(c.at - text.size(), 'a');
        // The line that holds the bytes under test: one more than the line ends in front of it. It
        // has to be counted before those bytes are added, since they may hold an LF themselves.
        unsigned long line = 1 + std::count(text.begin(), text.end(), '\n');
        text += c.bytes + std::string("more\r\n\\end\r\n");
        // And a next block long enough to be counted sixteen bytes at a time.
        text += "\\keyword Z\r\n\\category C\r\n\\type T\r\n\\detail\r\n";
        for (int i = 0; i < 64; i++)
            text += std::string(60, 'z') + "\r\n";
        text += "\\end\r\n";
        write("book.kvs", text);
        run_result r = run({"compile", "book.kvs", "--required", "required.kvr"});
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        // An empty finding means that a CR LF split between two blocks must not be reported,
        // neither as a bare LF nor as a lone CR.
        if (*c.finding == 0) {
            EXPECT_EQ(r.err.find("line end"), std::string::npos) << c.name << r.err;
            EXPECT_EQ(r.err.find("a CR without"), std::string::npos) << c.name << r.err;
        } else {
            EXPECT_NE(r.err.find("book.kvs:" + std::to_string(line) + ": warning: " + c.finding), std::string::npos)
                << c.name << r.err;
        }
    }
}

// With the smallest buffer, an entry of the largest size fits, a longer one
// is cut with a warning, and what follows is still compiled.
TEST_F(KvbuildTest, SmallestBufferHoldsTheLargestEntry)
{
    // Builds an entry that measures exactly size bytes from the CR LF before \keyword up to, but
    // not including, the CR LF before \end. It starts with a line end and finishes without one, so
    // that entries can be strung together after the title.
    auto sized = [](const std::string& keyword, size_t size) {
        std::string text = "\r\n\\keyword " + keyword + "\r\n\\category C\r\n\\type T\r\n\\detail";
        // Lines of up to 60 characters with their CR LF are added until the size is reached. With
        // a single byte missing the subtraction would wrap and a full line be added; the resize
        // below cuts the text back to size.
        while (text.size() < size)
            text += "\r\n" + std::string(std::min<size_t>(60, size - text.size() - 2), 'x');
        text.resize(size, 'x');
        return text + "\r\n\\end";
    };
    write("book.kvs", "x" + sized("Full", 16384) + sized("Long", 20000) + sized("After", 300) + "\r\n");
    run_result r = run({"compile", "book.kvs", "--required", "required.kvr", "--buffer", "16385"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "book.kvs:271: warning: Long size truncated to 16384 bytes\n"
                     "book.kvs: warning: no default record, defaults now 0.\n"
                     "book.kvh: 3 entries (and 1 of the reader's help), 2 warnings\n");
    // The log words the warning in its own way, with a capital and CR LF and without file name or
    // line.
    EXPECT_NE(read("book.kvl").find("Warning: Long size truncated to 16384 bytes\r\n"), std::string::npos);
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_EQ(f.problems, std::vector<std::string>());
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"After", "Full", "Help keys", "Long"}));
}

TEST_F(KvbuildTest, RequiredEntriesAreFoundInTheDataDirectoryBesideTheProgram)
{
    std::filesystem::create_directory(path("bin"));
    // The program is copied so that the search starts from a place the test controls. With no
    // --required given, it looks in ../share/kelvo-help relative to the program's own directory,
    // not to the working directory.
    std::filesystem::copy_file(KVBUILD_PATH, path("bin/kvbuild"));
    std::filesystem::permissions(path("bin/kvbuild"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(path("share/kelvo-help"));
    std::filesystem::rename(path("required.kvr"), path("share/kelvo-help/required.kvr"));
    write("book.kvs", two_entries);
    run_result r = run({"compile", "book.kvs"}, path("bin/kvbuild"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(decode_data_file(read("book.kvh")).find("Help keys"), nullptr);

    // With the file gone the same command must fail with the status for required entries that
    // cannot be opened, and the message must say where the file was expected.
    std::remove(path("share/kelvo-help/required.kvr").c_str());
    r = run({"compile", "book.kvs"}, path("bin/kvbuild"));
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_NE(r.err.find("required.kvr beside kvbuild"), std::string::npos) << r.err;
}

TEST_F(KvbuildTest, ScrambleWritesWhatCompileReads)
{
    write("mine.kvs", "Mine\n\\keyword Über\n\\category KVREAD\n\\type T\n\\pleh\n\\end\n");
    ASSERT_EQ(run({"scramble", "mine.kvs", "-o", "mine.kvr"}).exit_code, 0);
    std::string scrambled = read("mine.kvr");
    // Applying the scrambling to the scrambled bytes gives the text back, so the one function
    // serves both directions. The text that comes out shows what scramble does besides: UTF-8
    // became code page 437 and LF became CR LF.
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&scrambled[0]), scrambled.size());
    EXPECT_EQ(scrambled, "Mine\r\n\\keyword \x9A" "ber\r\n\\category KVREAD\r\n\\type T\r\n\\pleh\r\n\\end\r\n");
    write("book.kvs", two_entries);
    ASSERT_EQ(run({"compile", "book.kvs", "--required", "mine.kvr"}).exit_code, 0);
    decoded_file f = decode_data_file(read("book.kvh"));
    // Über stands in the data file's help list in place of Help keys, so the entries come from the
    // file named by --required and from no built-in set.
    EXPECT_EQ(f.help, (std::vector<std::string>{"\x9A" "ber"}));

    run_result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Room for four characters, 0x and two digits, and the closing NUL. The expected text is made
    // from the constant, so the help must follow if the key changes.
    char key[8];
    std::snprintf(key, sizeof key, "0x%02X", unsigned(compiler_required_key));
    EXPECT_NE(help.out.find(key), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("compile"), std::string::npos);
    EXPECT_NE(help.out.find("scramble"), std::string::npos);
}

TEST_F(KvbuildTest, OnATerminalProgressShowsAndEscStops)
{
    std::string source = "x\r\n";
    for (int i = 0; i < 50; i++)
        source += "\\keyword K" + std::to_string(i) + "\r\n\\category C\r\n\\type T\r\n\\end\r\n";
    write("book.kvs", source);
    std::vector<std::string> arguments = {"compile", "book.kvs", "--required", "required.kvr"};

    run_result shown = run_on_terminal(arguments, "");
    EXPECT_EQ(shown.exit_code, 0) << shown.out;
    EXPECT_NE(shown.out.find("\rPass 1: 50"), std::string::npos) << shown.out;
    // 51 records are written for 50 entries because the one from required.kvr is added. The
    // progress line ends with a carriage return and the sequence that erases to the end of the
    // line, so the messages that follow start on an empty line.
    EXPECT_NE(shown.out.find("\rWriting: 51/51\r\033[K"), std::string::npos) << "the field's line is cleared";

    // An arrow key sends three bytes of which the first is the Esc byte itself. The program has to
    // look at what follows before it takes an Esc for a request to stop.
    run_result arrows = run_on_terminal(arguments, "\x1b[A\x1b[B");
    EXPECT_EQ(arrows.exit_code, 0) << "arrow keys do not stop a compilation";

    write("book.kvh", "older");
    // An ordinary key in front of Esc must neither stop the compilation nor hide the Esc behind
    // it.
    run_result escape = run_on_terminal(arguments, "a\x1b");
    EXPECT_EQ(escape.exit_code, 10);
    EXPECT_NE(escape.out.find("book.kvl: Escape pressed, compile terminated."), std::string::npos) << escape.out;
    // A stopped compilation must not touch the data file that was there before.
    EXPECT_EQ(read("book.kvh"), "older");
}

// The bundled sources, as the build compiles them (with the build's
// required-entries file): every region of the data file is as the format
// says, and the reader can load it.
TEST_F(KvbuildTest, BundledSourcesCompileIntoSoundDataFiles)
{
    std::string sources = KELVO_SOURCE_DIR "/help/";
    std::string required = std::string(KVBUILD_DIRECTORY) + "/../share/kelvo-help/required.kvr";
    // The bundled sources and the build's required-entries file may not exist in a given tree; the
    // test is then skipped and does not fail.
    if (!std::filesystem::exists(required) || !std::filesystem::exists(sources + "reader.kvs"))
        GTEST_SKIP() << "the reader's help is not written yet";
    // Counts the lines that begin with \keyword without using the compiler, so that the number of
    // entries in the data file is checked against an independent figure. It also reports whether
    // the source brings a default record, in any mixture of capitals.
    auto count = [](const std::string& file, bool* has_default) {
        std::string text = slurp(file);
        std::string lower = text;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        *has_default = lower.find("\n\\keyword default record") != std::string::npos;
        size_t keywords = 0;
        for (size_t at = text.find("\n\\keyword"); at != std::string::npos; at = text.find("\n\\keyword", at + 1))
            keywords++;
        return keywords;
    };
    bool reader_default = false;
    size_t reader_entries = count(sources + "reader.kvs", &reader_default);
    for (const char* name : {"authors.kvs", "reader.kvs"}) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(sources + name))
            continue;
        bool has_default = false;
        size_t keywords = count(sources + name, &has_default);
        run_result r = run({"compile", sources + name, "-o", "bundled.kvh", "--required", required});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        decoded_file f = decode_data_file(read("bundled.kvh"));
        EXPECT_EQ(f.problems, std::vector<std::string>());
        // The data file holds the source's entries and those of the reader's help, but one default
        // record: if both have one, a single copy is kept. With 10 keywords in reader.kvs, one of
        // them the default record, compiling reader.kvs itself gives 10 + 10 - 1 = 19.
        EXPECT_EQ(f.entries.size(), keywords + reader_entries - (has_default && reader_default ? 1 : 0));
        EXPECT_LE(format_requirement_wide(&f.header), format_table_ceiling) << "the reader loads it";
        EXPECT_FALSE(f.help.empty());
        std::string log = read("bundled.kvl");
        // Log and standard error are searched separately because they spell the word differently,
        // and the checks made before the compiler proper report on standard error.
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        EXPECT_EQ(r.err.find(": warning: "), std::string::npos) << "the author's checks find nothing either: " << r.err;
    }
}

// Clean sources give the data files and logs that the compiler wrote
// before it reported findings with lines: the golden files were written by
// that compiler from the same sources and the same required entries.
TEST_F(KvbuildTest, CleanSourcesGiveTheDataFilesAndLogsOfBefore)
{
    for (const char* name : {"clean_crlf.kvs", "clean_lf.kvs", "clean_utf8.kvs", "clean.kvm", "kvm_warnings.kvs"}) {
        SCOPED_TRACE(name);
        std::string source = name;
        // The dot becomes an underscore, so clean.kvm gives clean_kvm. Keeping the extension in
        // the name stops two sources that differ in it from sharing one set of golden files.
        std::string stem = source.substr(0, source.rfind('.')) + "_" + source.substr(source.rfind('.') + 1);
        write(name, slurp(fixtures + "golden/" + name));
        run_result r = run({"compile", name, "-o", stem + ".kvh", "--required", "required.kvr"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The comparison is byte for byte, so an intended change to the format or to the log's
        // wording needs new golden files.
        EXPECT_EQ(read(stem + ".kvh"), slurp(fixtures + "golden/" + stem + ".kvh"));
        EXPECT_EQ(read(stem + ".kvl"), slurp(fixtures + "golden/" + stem + ".kvl"));
    }
}

// Each mistake an author makes is a small source under mistakes/ with the
// diagnostics it must give beside it (NAME.err, exactly).
TEST_F(KvbuildTest, AuthorMistakesGiveTheirDiagnostics)
{
    // A second required-entries file, with a Default Record besides Help keys. Both names belong
    // to the keyword lists checked at the end of this test.
    write("req.kvs", "Required\n\\keyword Help keys\n\\category KVREAD\n\\type T\n\\pleh\n\\end\n"
                     "\\keyword Default Record\n\\category KVREAD\n\\type T\n\\end\n");
    ASSERT_EQ(run({"scramble", "req.kvs", "-o", "withdefault.kvr"}).exit_code, 0);
    struct mistake {
        const char* source;
        int exit_code;
        const char* data;  // the data file it gives, or "" for none
    };
    // An author's mistake is a finding and not a failure: each source here compiles with exit code
    // 0 except the one with a character that cannot be converted, which gives no data file.
    const mistake cases[] = {
        {"one_entry.kvs", 0, "one_entry.kvh"},
        {"empty.kvs", 0, "empty.kvh"},
        {"mixed_line_ends.kvs", 0, "mixed_line_ends.kvh"},
        {"missing_end.kvs", 0, "missing_end.kvh"},
        {"filesystem", 0, "filesystem.kvh"},
        {"typography.kvs", 0, "typography.kvh"},
        {"no_lookalike.kvs", kvbuild_text_error, ""},
        {"misspelt_tags.kvs", 0, "misspelt_tags.kvh"},
        {"duplicate_keywords.kvs", 0, "duplicate_keywords.kvh"},
        {"tabs.kvs", 0, "tabs.kvh"},
        {"cp1252.kvs", 0, "cp1252.kvh"},
        {"value_limits.kvs", 0, "value_limits.kvh"},
        {"nul_keyword.kvs", 0, "nul_keyword.kvh"},
        {"first_line_tag.kvs", 0, "first_line_tag.kvh"},
        {"lone_cr.kvs", 0, "lone_cr.kvh"},
        {"marks.kvs", 0, "marks.kvh"},
    };
    for (const mistake& c : cases) {
        SCOPED_TRACE(c.source);
        std::string name = c.source;
        // Only a .kvs ending is cut off, so filesystem, which has none, keeps its whole name and
        // its diagnostics are in filesystem.err.
        std::string stem = name.substr(0, name.rfind(".kvs") == std::string::npos ? name.size() : name.rfind(".kvs"));
        write(name, slurp(fixtures + "mistakes/" + name));
        run_result r = run({"compile", name, "--required", "withdefault.kvr"});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, slurp(fixtures + "mistakes/" + stem + ".err"));
        if (*c.data)
            EXPECT_TRUE(exists(c.data));
        else
            EXPECT_FALSE(exists(stem + ".kvh"));

        // With CR LF line ends the source reaches the compiler as it
        // stands, and the checks are made as it is first read: the same
        // findings.
        std::string source = slurp(fixtures + "mistakes/" + name);
        // The second run is made only where it can be compared. A source that already holds a CR
        // would get it doubled, CR CR LF. The byte 0xE2 starts the UTF-8 form of typographic
        // characters such as U+2019, and a source with those has to be converted whatever its line
        // ends are.
        if (c.exit_code == 0 && source.find('\r') == std::string::npos &&
            source.find("\xE2") == std::string::npos) {
            std::string crlf;
            for (char ch : source)
                crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            write(name, crlf);
            run_result again = run({"compile", name, "--required", "withdefault.kvr"});
            EXPECT_EQ(again.err, r.err) << "with CR LF line ends";
        }
    }

    // What the mistakes did to the data files: nothing of the author's is
    // lost or read wrongly where the edge can help it.
    EXPECT_EQ(decode_data_file(read("mixed_line_ends.kvh")).keywords,
              (std::vector<std::string>{"Alpha", "Beta", "Default Record", "Help keys"}));
    EXPECT_EQ(decode_data_file(read("filesystem.kvh")).keywords,
              (std::vector<std::string>{"Alpha", "Default Record", "Help keys"}));
    decoded_file typography = decode_data_file(read("typography.kvh"));
    // find() gives a null pointer for a keyword that is not there, so this must stop the test
    // before the pointer is followed.
    ASSERT_NE(typography.find("Quote"), nullptr);
    EXPECT_EQ(typography.find("Quote")->syntax, "\"QUOTE\" - it's");
    // A look-alike can be longer than the character it stands for, as with the three dots and the
    // letters EUR, so text may grow in conversion.
    EXPECT_EQ(typography.find("Quote")->detail, (std::vector<std::string>{"See also... the-hyphen -- and EUR5"}));
}

TEST_F(KvbuildTest, CharactersWithoutFormAreListedInOneRun)
{
    // 25 lines with a snowman: 20 named, the rest counted.
    std::string source = "x\n\\keyword A\n\\detail\n";
    for (int i = 0; i < 25; i++)
        source += "line \xE2\x98\x83\n";
    source += "\\end\n";
    write("book.kvs", source);
    write("book.kvl", "Compile successful.\r\n1 entries.\r\n\x1A");
    write("book.kvh", "older");
    run_result r = run({"compile", "book.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, kvbuild_text_error);
    std::string expected;
    for (int line = 4; line < 24; line++)
        expected += "book.kvs:" + std::to_string(line) +
                    ": error: U+2603 (\xE2\x98\x83) has no code page 437 form and no plain look-alike\n";
    expected += "book.kvs: error: 5 more lines hold characters that code page 437 lacks\n";
    EXPECT_EQ(r.err, expected);
    // The old log no longer says the compilation succeeded; the old data
    // file stays as it was.
    std::string log = read("book.kvl");
    EXPECT_EQ(log.find("successful"), std::string::npos) << log;
    // The log is written in code page 437, which has no snowman, so a question mark stands in for
    // the character there while standard error shows it.
    EXPECT_EQ(log.substr(0, log.find('\r')),
              "ERROR: book.kvs:4: error: U+2603 (?) has no code page 437 form and no plain look-alike");
    // Even a log that records a refusal is closed with CR LF and the 0x1A byte, like the log of a
    // successful compile written above.
    EXPECT_EQ(log.substr(log.size() - 3), "\r\n\x1A");
    EXPECT_EQ(read("book.kvh"), "older");

    // A character that steers the terminal is named, not written out.
    write("steer.kvs", "x\n\\keyword A\n\\syntax \xC2\x9B" "31m \xE2\x80\xAE" "x\n\\end\n");
    r = run({"compile", "steer.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, kvbuild_text_error);
    // Both characters are given by number alone, without the form in parentheses that the snowman
    // got, and they share one message because they are on the same line.
    EXPECT_EQ(r.err, "steer.kvs:3: error: U+009B, U+202E have no code page 437 form and no plain look-alike\n");

    // A plain source under a scrambled source's name gives no entry and
    // says why.
    write("plain.kvm", two_entries);
    r = run({"compile", "plain.kvm", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("plain.kvm: warning: no entry found: a name ending in .kvm is read scrambled"),
              std::string::npos)
        << r.err;

    // --strict-text makes look-alikes errors too.
    write("quotes.kvs", "x\n\\keyword A\n\\syntax \xE2\x80\x9C" "A\xE2\x80\x9D\n\\end\n");
    r = run({"compile", "quotes.kvs", "--required", "required.kvr", "--strict-text"});
    EXPECT_EQ(r.exit_code, kvbuild_text_error);
    EXPECT_EQ(r.err, "quotes.kvs:3: error: U+201C (\xE2\x80\x9C), U+201D (\xE2\x80\x9D) have no code page 437 form "
                     "(--strict-text refuses plain look-alikes)\n");
    // The same source without the option compiles: the quotation marks have look-alikes, so only
    // --strict-text stands in the way.
    EXPECT_EQ(run({"compile", "quotes.kvs", "--required", "required.kvr"}).exit_code, 0);
}

// A refused command line leaves the log alone, whatever it says.
TEST_F(KvbuildTest, RefusedCommandLineLeavesTheLog)
{
    write("book.kvs", two_entries);
    write("book.kvl", "Compile successful.\r\n1 entries.\r\n\x1A");
    // Two refusals of different kinds: a value that is bad by itself, and an output name that is
    // bad only in relation to the source.
    EXPECT_EQ(run({"compile", "book.kvs", "--key", "300"}).exit_code, kvbuild_usage_error);
    EXPECT_EQ(run({"compile", "book.kvs", "-o", "book.kvs"}).exit_code, kvbuild_usage_error);
    EXPECT_EQ(read("book.kvl"), "Compile successful.\r\n1 entries.\r\n\x1A");
}

TEST_F(KvbuildTest, FilesThatCannotBeOpenedAreNamedWithTheReason)
{
    write("book.kvs", two_entries);
    struct input_case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string says;
    };
    // The log is opened before the data file, so a missing output directory is reported for the
    // log and with the log's status. Messages give the directory as the user typed it.
    const input_case cases[] = {
        {{"compile", "missing.kvs"}, kvbuild_input_error, "kvbuild compile: missing.kvs: No such file or directory\n"},
        {{"compile", "book.kvs", "-o", "nowhere/book.kvh", "--required", "required.kvr"}, compiler_open_log,
         "kvbuild compile: nowhere/book.kvl: cannot create the log: nowhere/: No such file or directory\n"},
        {{"scramble", "missing.kvs", "-o", "x.kvr"}, kvbuild_input_error,
         "kvbuild scramble: missing.kvs: No such file or directory\n"},
    };
    // Even the case that gets as far as opening the log must leave the listing as it was.
    std::vector<std::string> before = files();
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        run_result r = run(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(files(), before);
    }
}

// Entries past the size limits: the compiler's own warning and the edge's
// error for one that stops the compilation, both at the entry's line.
TEST_F(KvbuildTest, EntriesPastTheSizeLimitsAreNamedByLine)
{
    // The number of lines sets the size. The source is written with LF, but sizes are counted
    // after conversion, so each line of 60 characters weighs 62 bytes with its CR LF.
    auto sized = [](const std::string& keyword, size_t lines) {
        std::string text = "\\keyword " + keyword + "\n\\category C\n\\type T\n\\detail\n";
        for (size_t i = 0; i < lines; i++)
            text += std::string(60, 'x') + "\n";
        return text + "\\end\n";
    };
    write("long.kvs", "x\n" + sized("Short", 2) + sized("Long", 300));
    run_result r = run({"compile", "long.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("long.kvs:9: warning: Long size truncated to 16384 bytes\n"), std::string::npos) << r.err;

    write("huge.kvs", "x\n" + sized("Short", 2) + sized("Huge", 600));
    r = run({"compile", "huge.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, compiler_entry_too_long);
    EXPECT_NE(r.err.find("huge.kvs:9: error: the entry Huge is 37246 bytes up to its \\end at line 613; 32768 or "
                         "more stop the compilation\n"),
              std::string::npos)
        << r.err;
}

TEST_F(KvbuildTest, QuietAndWarningsAsErrors)
{
    write("book.kvs", two_entries);
    run_result quiet = run({"compile", "book.kvs", "--required", "required.kvr", "--quiet"});
    EXPECT_EQ(quiet.exit_code, 0);
    // --quiet also drops the warning about the missing default record and the closing summary.
    EXPECT_EQ(quiet.err, "");
    // The marker text lets the check below tell a newly written data file from one that was left
    // alone: --warnings-as-errors changes the exit code, not what is written.
    write("book.kvh", "older");
    run_result strict = run({"compile", "book.kvs", "--required", "required.kvr", "--warnings-as-errors"});
    EXPECT_EQ(strict.exit_code, kvbuild_warnings_error);
    EXPECT_NE(strict.err.find("book.kvh: the warnings count as errors (--warnings-as-errors)\n"), std::string::npos);
    EXPECT_NE(read("book.kvh"), "older") << "the data file is written as usual";
    // The option must not turn a compile without warnings into a failure, and two_entries could
    // not show that because it gives one.
    write("clean.kvs", slurp(fixtures + "golden/clean_crlf.kvs"));
    EXPECT_EQ(run({"compile", "clean.kvs", "--required", "required.kvr", "--warnings-as-errors"}).exit_code, 0);
}

// A reference of some fifty entries as an author writes it from real-world
// text: typographic quotes and dashes, a part with CR LF line ends, a tab.
// It compiles in one run, and each warning names its line.
TEST_F(KvbuildTest, RealWorldSourceCompilesInOneRun)
{
    std::string source = "Commands of this machine\r\n\\notice Commands\r\n";
    for (int i = 0; i < 50; i++) {
        std::string end = i < 20 ? "\r\n" : "\n";
        source += "\\keyword cmd" + std::to_string(i) + end + "\\category Commands" + end + "\\type Program" + end +
                  "\\action Prints \xE2\x80\x9C" "files\xE2\x80\x9D \xE2\x80\x93 or not" + end + "\\detail" + end +
                  "It\xE2\x80\x99s the command\xE2\x80\x90line tool\xE2\x80\xA6" + end +
                  (i == 33 ? std::string("\tindented") + end : std::string()) + "\\end" + end;
    }
    write("man.kvs", source);
    run_result r = run({"compile", "man.kvs", "--required", "required.kvr"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "man.kvs:6: warning: 300 characters that code page 437 lacks became plain look-alikes (\xE2\x80\x9C to \", "
              "\xE2\x80\x9D to \", \xE2\x80\x93 to -, \xE2\x80\x99 to ', \xE2\x80\x90 to -, \xE2\x80\xA6 to ...) on "
              "lines 6, 8, 13, 15, 20, 22, 27, 29, 34, 36 and 90 more\n"
              "man.kvs:143: warning: 211 lines end in a bare LF where 142 end in CR LF (lines 143, 144, 145, 146, 147, "
              "148, 149, 150, 151, 152 and 201 more); each LF is read as a line end\n"
              "man.kvs:240: warning: tabs in the detail text on line 240: the reader shows a tab as one character (a "
              "circle), not as blanks\n"
              "man.kvs: warning: no default record, defaults now 0.\n"
              "man.kvh: 50 entries (and 1 of the reader's help), 4 warnings\n");
    decoded_file f = decode_data_file(read("man.kvh"));
    EXPECT_EQ(f.problems, std::vector<std::string>());
    ASSERT_NE(f.find("cmd49"), nullptr);
    EXPECT_EQ(f.find("cmd49")->action, "Prints \"files\" - or not");
}

// One table of exit codes for all commands, each code once, in the help.
TEST_F(KvbuildTest, HelpListsEveryExitCodeOnceAndVersionAnswers)
{
    run_result help = run({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    std::vector<int> seen;
    for (const kvbuild_exit_code& row : kvbuild_exit_codes) {
        // seen holds the codes of the rows before this one, so a count other than zero means that
        // a code is in the table twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), row.code), 0) << row.code;
        seen.push_back(row.code);
        char line[128];
        // The newlines on both sides make the search match a complete line of the help, with the
        // code right-aligned in three columns.
        std::snprintf(line, sizeof line, "\n  %3d  %s\n", row.code, row.meaning);
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
        // The 81 includes the newline at either end, so the visible line has at most 79
        // characters.
        EXPECT_LE(std::strlen(line), 81u) << "fits a terminal line";
    }
    // These codes must be in the table itself; the loop above would not notice a row that is
    // missing.
    for (int code : {kvbuild_usage_error, kvbuild_input_error, kvbuild_text_error, kvbuild_warnings_error,
                     kvbuild_content_error, kvbuild_cancelled})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 1) << code;
    run_result version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Compares the first 21 characters, up to and including the blank after the closing
    // parenthesis, so the version that follows may change freely.
    EXPECT_EQ(version.out.compare(0, 21, "kvbuild (Kelvo HELP) "), 0) << version.out;
}

// ---- hostile input and faults -------------------------------------------------

// Runs kvbuild as the fault cases need: standard input from a pipe holding
// `input`, standard output and error to named files (such as /dev/full),
// a signal sent after a delay, TMPDIR inside the scratch directory, and an
// alarm that ends a run that blocks instead of letting the test hang.
struct fault_run {
    // Several tests fill this struct by position, as in {arguments, false, "", "", "", 0, 0, 10},
    // where the 10 is the timeout. New fields belong at the end, or those lists change their
    // meaning.
    std::vector<std::string> arguments;
    bool pipe_input = false;
    std::string input;
    std::string out_path, err_path;  // empty: captured
    // Zero sends no signal. The delay counts from the moment the child has been started and its
    // input, if there is a pipe, has been written.
    int signal = 0;
    int signal_after_ms = 0;
    int timeout_seconds = 30;
};

class KvbuildFaultTest : public KvbuildTest {
protected:
    void SetUp() override
    {
        // The base class makes the scratch directory, so it has to come first. The tmp directory
        // added here then appears in the listings of files().
        KvbuildTest::SetUp();
        std::filesystem::create_directory(path("tmp"));
    }

    // Does its own fork and exec because the child needs a prepared environment, chosen
    // descriptors and an alarm. The outputs go through files and not pipes, so the parent can feed
    // input, sleep or wait without having to drain anything meanwhile.
    run_result run_with(const fault_run& how) const
    {
        std::string out_path = how.out_path.empty() ? path(".out") : how.out_path;
        std::string err_path = how.err_path.empty() ? path(".err") : how.err_path;
        int feed[2] = {-1, -1};
        if (how.pipe_input && pipe(feed) != 0)
            return run_result();
        std::string temporary = path("tmp");
        pid_t child = fork();
        if (child == 0) {
            if (chdir(directory.c_str()) != 0)
                _exit(127);
            setenv("TMPDIR", temporary.c_str(), 1);
            int in = how.pipe_input ? feed[0] : open("/dev/null", O_RDONLY);
            // The child has to close its copy of the writing end. Otherwise it would itself count
            // as a writer and would not see the end of its input.
            if (how.pipe_input)
                close(feed[1]);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // A pending alarm survives execv. If the program blocks, SIGALRM ends it by default
            // and the result is 128 + 14 = 142, which does not match the code a test expects.
            alarm(unsigned(how.timeout_seconds));
            std::vector<std::string> arguments = how.arguments;
            std::string program = KVBUILD_PATH;
            std::vector<char*> argv = {&program[0]};
            for (std::string& a : arguments)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (how.pipe_input) {
            close(feed[0]);
            // With the parent's reading end closed, writing to a child that has stopped reading
            // fails with EPIPE. SIGPIPE must be ignored for that, or it would kill the test
            // program. The setting stays in force for the rest of the process and is inherited by
            // children that run_with starts later.
            signal(SIGPIPE, SIG_IGN);
            size_t put = 0;
            while (put < how.input.size()) {
                // A pipe takes only as much as it has room for, so a write may be partial and the
                // loop goes on from where it stopped. Closing the descriptor afterwards is what
                // gives the child its end of input.
                ssize_t n = ::write(feed[1], how.input.data() + put, how.input.size() - put);
                if (n <= 0)
                    break;
                put += size_t(n);
            }
            close(feed[1]);
        }
        if (how.signal) {
            std::this_thread::sleep_for(std::chrono::milliseconds(how.signal_after_ms));
            // The child may have finished by now. That does no harm: until waitpid below its
            // process number cannot be given to another process.
            kill(child, how.signal);
        }
        int status = 0;
        waitpid(child, &status, 0);
        run_result r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Only captured output is read back. Reading a path such as /dev/full here would give
        // endless bytes.
        if (how.out_path.empty())
            r.out = slurp(out_path);
        if (how.err_path.empty())
            r.err = slurp(err_path);
        // Removed before returning, so that the capture files do not appear in the listings the
        // tests compare.
        std::remove(path(".out").c_str());
        std::remove(path(".err").c_str());
        return r;
    }

    // Files left in the private temporary directory.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(path("tmp")))
            names.push_back(item.path().filename().string());
        return names;
    }

    // The data file a regular source of `text` compiles to.
    std::string reference(const std::string& text)
    {
        // The stream tests hold their data file against this one byte for byte, which works
        // because a data file does not depend on the name of its source. The check is an EXPECT
        // since gtest's ASSERT macros cannot be used in a function that returns a value.
        write("reference.kvs", text);
        EXPECT_EQ(run({"compile", "reference.kvs", "--required", "required.kvr"}).exit_code, 0);
        std::string data = read("reference.kvh");
        // The three files are removed again so that a test's later listing shows only its own.
        std::remove(path("reference.kvs").c_str());
        std::remove(path("reference.kvh").c_str());
        std::remove(path("reference.kvl").c_str());
        return data;
    }
};

// What a finished compile of book.kvs leaves in the fault fixture. It is compared with the sorted
// result of files(), so it has to stay in sorted order.
const std::vector<std::string> book_files = {"book.kvh", "book.kvl", "book.kvs", "required.kvr", "tmp"};

// Sources that can be read only once, or not at all, or without end.
TEST_F(KvbuildFaultTest, StreamsAsSources)
{
    std::string good = reference(two_entries);
    // The output is named outright because these sources have names like /dev/stdin, from which no
    // data file in the scratch directory would follow.
    const std::vector<std::string> compile = {"compile", "--required", "required.kvr", "-o", "book.kvh"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = compile;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };

    // A pipe: read once into a private copy, compiled as the file would be.
    write("book.kvh", "older");
    fault_run piped;
    piped.arguments = with({"/dev/stdin"});
    piped.pipe_input = true;
    piped.input = two_entries;
    run_result r = run_with(piped);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("book.kvh"), good);
    // The copy of the stream is made in TMPDIR, which run_with points at tmp, so a copy left
    // behind would be seen here.
    EXPECT_EQ(temporaries(), std::vector<std::string>());

    // A named FIFO, written by another process: the same, and no second
    // open that would wait for a writer that has gone.
    ASSERT_EQ(mkfifo(path("fifo.kvs").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs
    // its own thread, started before the program runs and joined after it.
    std::thread writer([&] {
        std::ofstream out(path("fifo.kvs"), std::ios::binary);
        out << two_entries;
    });
    write("book.kvh", "older");
    r = run_with({with({"fifo.kvs"})});
    writer.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("book.kvh"), good);

    // A FIFO nobody opens for writing: a stop signal ends the wait.
    write("book.kvh", "older");
    fault_run waiting;
    waiting.arguments = with({"fifo.kvs"});
    waiting.signal = SIGTERM;
    waiting.signal_after_ms = 300;
    r = run_with(waiting);
    // The program must catch the signal and finish with its own status for a stopped compile. Had
    // the signal killed it, the result would be 143.
    EXPECT_EQ(r.exit_code, compiler_escape) << r.err;
    EXPECT_EQ(read("book.kvh"), "older");
    std::remove(path("fifo.kvs").c_str());

    // A stream without end is not copied without bound.
    r = run_with({with({"/dev/zero"})});
    EXPECT_EQ(r.exit_code, kvbuild_usage_error);
    EXPECT_NE(r.err.find("/dev/zero: more than"), std::string::npos) << r.err;
    EXPECT_EQ(read("book.kvh"), "older");
    EXPECT_EQ(temporaries(), std::vector<std::string>());
    // The log is still there after the refusal of the endless stream, while no temporary is left
    // beside the data file.
    EXPECT_EQ(files(), (std::vector<std::string>{"book.kvh", "book.kvl", "required.kvr", "tmp"}));
}

// Long phases end promptly on a stop signal; a source larger than the
// maker can address is refused at once.
TEST_F(KvbuildFaultTest, StopSignalsEndEveryPhase)
{
    write("book.kvh", "older");
    int fd = open(path("huge.kvs").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate allocates no data blocks, so the file takes next to no disk space.
    // The cast comes before the shift because 20 << 30 does not fit an int.
    ASSERT_EQ(ftruncate(fd, off_t(20) << 30), 0) << "a sparse file of 20 GB";
    close(fd);
    auto started = std::chrono::steady_clock::now();
    run_result r = run({"compile", "huge.kvs", "--required", "required.kvr", "-o", "book.kvh"});
    EXPECT_EQ(r.exit_code, kvbuild_usage_error);
    EXPECT_NE(r.err.find("at most 2147483647"), std::string::npos) << r.err;
    // Five seconds are far too few to read 20 GB, so the refusal has to come from the file's size.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // 1.5 GB of zero bytes to pre-scan and compile, with and without a
    // conversion to make, stopped after a moment.
    fd = open(path("huge.kvs").c_str(), O_WRONLY | O_TRUNC);
    // 1536 << 20 is 1610612736 bytes, below the limit of 2147483647, so this file is accepted and
    // there is a long phase to interrupt.
    ASSERT_EQ(ftruncate(fd, off_t(1536) << 20), 0);
    close(fd);
    for (std::vector<std::string> more : {std::vector<std::string>{}, std::vector<std::string>{"--encoding", "utf-8"},
                                          std::vector<std::string>{"--encoding", "cp437"}}) {
        for (int stop : {SIGTERM, SIGHUP}) {
            fault_run stopped;
            stopped.arguments = {"compile", "huge.kvs", "--required", "required.kvr", "-o", "book.kvh"};
            stopped.arguments.insert(stopped.arguments.end(), more.begin(), more.end());
            stopped.signal = stop;
            stopped.signal_after_ms = 200;
            started = std::chrono::steady_clock::now();
            r = run_with(stopped);
            SCOPED_TRACE(more.empty() ? "auto" : more[1]);
            EXPECT_EQ(r.exit_code, compiler_escape) << r.err;
            // The limit covers the 200 ms before the signal as well, so the program has to look
            // for a stop often enough within each phase.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            EXPECT_EQ(read("book.kvh"), "older");
            EXPECT_EQ(temporaries(), std::vector<std::string>()) << "no converted copy is left";
        }
    }
    std::remove(path("huge.kvs").c_str());
}

// Names that are not regular files are refused like directories, before
// anything is touched; so is scramble's output naming its input.
TEST_F(KvbuildFaultTest, TargetsThatAreNotRegularFiles)
{
    write("book.kvs", two_entries);
    ASSERT_EQ(mkfifo(path("pipe.kvh").c_str(), 0600), 0);
    // This FIFO sits where the log for other.kvh would go, so the test also covers a good data
    // file name whose derived log name is not a regular file.
    ASSERT_EQ(mkfifo(path("other.kvl").c_str(), 0600), 0);
    // Making a device node needs privileges. Where it is not allowed, the row is left out and a
    // line is printed, so the shortened run can be seen. On Linux the numbers 1, 3 are the null
    // device.
    bool device = mknod(path("device.kvh").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct row {
        const char* output;
        const char* says;
    };
    std::vector<row> rows = {{"pipe.kvh", "pipe.kvh is not a regular file"},
                             {"other.kvh", "other.kvl is not a regular file"}};
    if (device)
        rows.push_back({"device.kvh", "device.kvh is not a regular file"});
    else
        std::printf("(no device node row: mknod is not allowed here)\n");
    for (const row& c : rows) {
        SCOPED_TRACE(c.output);
        // The short alarm of 10 seconds matters here: a program that opened the FIFO would block
        // and be ended with 142 instead of giving the usage error.
        run_result r = run_with({{"compile", "book.kvs", "--required", "required.kvr", "-o", c.output}, false, "",
                                 "", "", 0, 0, 10});
        EXPECT_EQ(r.exit_code, kvbuild_usage_error);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(exists("book.kvl"));
        EXPECT_FALSE(exists("other.kvh"));
    }
    struct stat info;
    ASSERT_EQ(lstat(path("pipe.kvh").c_str(), &info), 0);
    // Renaming a finished data file over the name would have replaced the FIFO with a regular
    // file.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    if (device) {
        ASSERT_EQ(lstat(path("device.kvh").c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the node is not replaced";
    }

    // KVM called directly: a log that is a FIFO cannot be created, and does
    // not block.
    run_result r = run_with({{"call", "KVM", "book.kvs", "other.kvh", "required.kvr", "w.wrk", "k", "0", "0",
                              std::string(3000, ' ')},
                             false, "", "", "", 0, 0, 10});
    // The exit code is that of the call command, which did its work; the status of KVM itself is
    // the first line of the output.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, 2), "5\n") << "cannot create the log";

    write("plain.kvs", two_entries);
    // ./plain.kvs is the same file under another spelling, so comparing the two names as text
    // would not be enough to protect the source.
    for (const char* output : {"plain.kvs", "./plain.kvs", "pipe.kvh"}) {
        r = run_with({{"scramble", "plain.kvs", "-o", output}, false, "", "", "", 0, 0, 10});
        EXPECT_EQ(r.exit_code, kvbuild_usage_error) << output;
        EXPECT_EQ(read("plain.kvs"), two_entries);
    }
}

// Temporaries: none outlives the run, a replaced file keeps its mode, and
// one left by a process that has gone is cleaned up by the next compile of
// the same target, while one a running process holds stays.
TEST_F(KvbuildFaultTest, TemporariesArePrivateAndCleanedUp)
{
    // The letters outside ASCII force a conversion, so a converted copy is made and the check that
    // tmp is empty at the end means something.
    write("book.kvs", "x\n\\keyword Gr\xC3\xB6\xC3\x9F" "e\n\\category C\n\\type T\n\\end\n");  // converted
    write("book.kvh", "older");
    chmod(path("book.kvh").c_str(), 0600);
    // Three leftovers with different fates: this one belongs to the target and nobody holds it, so
    // it goes; the next is locked, so it stays; the third belongs to other.kvh and is none of this
    // compile's business.
    write(".book.kvh.0123456789ab.tmp", "left by a killed compile");
    write(".book.kvh.00000000000f.tmp", "held by a compile still running");
    int held = open(path(".book.kvh.00000000000f.tmp").c_str(), O_RDONLY);
    // A lock held on a temporary is the sign that its owner is running. It belongs to this open
    // descriptor, so the descriptor must stay open until the compile has returned.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    write(".other.kvh.0123456789ab.tmp", "another target's");
    run_result r = run({"compile", "book.kvs", "--required", "required.kvr"});
    close(held);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat info;
    ASSERT_EQ(stat(path("book.kvh").c_str(), &info), 0);
    // The target was set to 0600 beforehand, so a new file put in its place has to take over the
    // old one's permissions and not those a freshly created file gets.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the mode of the file it replaced";
    EXPECT_EQ(files(), (std::vector<std::string>{".book.kvh.00000000000f.tmp", ".other.kvh.0123456789ab.tmp",
                                                 "book.kvh", "book.kvl", "book.kvs", "required.kvr", "tmp"}));
    EXPECT_EQ(temporaries(), std::vector<std::string>());
}

// The rest of the table: each case's exit code, what is left on disk and
// what reaches the terminal.
TEST_F(KvbuildFaultTest, FaultTable)
{
    // A notice line ending in a lone LF inside a CR LF source ends there,
    // where the readers end it, so the file is readable.
    write("book.kvs", "My book\r\n\\notice Alpha\nBeta\r\n\\keyword A\r\n\\category C\r\n\\type T\r\n\\end\r\n");
    ASSERT_EQ(run({"compile", "book.kvs", "--required", "required.kvr"}).exit_code, 0);
    run_result r = run({"show", "book.kvh"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Notice      Alpha\n"), std::string::npos) << r.out;

    // Control characters from the command line and from the source reach
    // standard error as visible escapes.
    r = run({"compile", "a\x1b]0;owned\x07\x1b[2J.kvs"});
    EXPECT_EQ(r.exit_code, kvbuild_input_error) << "a source that is not there";
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a\\x1B]0;owned\\x07\\x1B[2J.kvs"), std::string::npos) << r.err;
    // The category holds a no-break space, which becomes the separator byte 0xFF and makes the
    // compiler refuse the name. That brings the control characters in the name into an error
    // message.
    write("book.kvs", "x\n\\keyword A\n\\category Z\xC2\xA0\x1b]0;owned\x07\x1b[2J\n\\type T\n\\end\n");
    r = run({"compile", "book.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, compiler_no_memory);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // The name is shown as far as its first 15 bytes in code page 437, which is why the J of the
    // last sequence is gone. The no-break space is printed as a character while Esc and BEL appear
    // as escapes.
    EXPECT_NE(r.err.find("Z\xC2\xA0\\x1B]0;owned\\x07\\x1B[2 holds"), std::string::npos) << r.err;

    // KVM itself refuses a data file name that is its own log name.
    write("AU.KVL", "someone's log");
    r = run({"call", "KVM", "book.kvs", "AU.KVL", "required.kvr", "w.wrk", "k", "0", "0", std::string(3000, ' ')});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, 2), "2\n");
    EXPECT_EQ(read("AU.KVL"), "someone's log");

    // Literals nested past the limit, or numbers a 16-bit word cannot hold.
    std::string deep = std::string(20000, '{') + std::string(20000, '}');
    for (const std::string& literal : {deep, std::string("65537"), std::string("-32769")}) {
        r = run({"call", "KVH_LOAD", "0", literal});
        EXPECT_EQ(r.exit_code, kvbuild_usage_error) << r.err;
        EXPECT_EQ(r.out, "");
        // The nested literal is 40000 characters long, so a message under 300 characters can quote
        // it only in part.
        EXPECT_LT(r.err.size(), 300u) << "the literal is not echoed whole";
    }

    // A data file that is a FIFO is refused at once.
    ASSERT_EQ(mkfifo(path("pipe.kvh").c_str(), 0600), 0);
    r = run_with({{"show", "pipe.kvh"}, false, "", "", "", 0, 0, 10});
    EXPECT_EQ(r.exit_code, kvbuild_content_error);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;

    // The program's own output that cannot be written is an error.
    uint8_t config[22] = {11, 0};
    // Eleven 16-bit words, 22 bytes. The second is a checksum and starts as 0 until the loop has
    // added up the others.
    const uint16_t words[11] = {11, 0, 0x3B00, 1, 0, 0x1B, 0x1E, 0x2F, 0x10, 0x4F, 1};
    uint16_t sum = 0;
    for (int n = 0; n < 11; n++) {
        format_put_word(config + 2 * n, words[n]);
        // Words 2 to 10 are added modulo 65536, leaving out the first word and the checksum
        // itself. Here the sum is 0x3BC9, which then goes in at byte 2.
        sum = uint16_t(sum + (n >= 2 ? words[n] : 0));
    }
    format_put_word(config + 2, sum);
    write("config.kvh", std::string(reinterpret_cast<char*>(config), sizeof config));
    write("book.kvs", two_entries);
    // Shows that the configuration file is accepted while output can be written, so its failure
    // below comes from /dev/full alone.
    ASSERT_EQ(run({"colors", "config.kvh"}).exit_code, 0);
    struct {
        std::vector<std::string> arguments;
        // Writes to /dev/full fail as on a full disk. show needs the book.kvh made by the first
        // compile of this test, so that one has to stay ahead of this table.
        bool error_output;  // standard error to /dev/full, not standard output
    } full[] = {{{"show", "book.kvh"}, false},
                {{"call", "CURDRIVE"}, false},
                {{"colors", "config.kvh"}, false},
                {{"--help"}, false},
                {{"compile", "book.kvs", "--required", "required.kvr", "-o", "full.kvh"}, true}};
    for (const auto& c : full) {
        SCOPED_TRACE(c.arguments[0]);
        fault_run how;
        how.arguments = c.arguments;
        (c.error_output ? how.err_path : how.out_path) = "/dev/full";
        r = run_with(how);
        EXPECT_EQ(r.exit_code, kvbuild_output_failed);
        // Where standard error is the full device there is nowhere to print the reason, and the
        // exit code alone tells of the failure.
        if (!c.error_output) {
            EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
        }
    }
}

// SIGKILL at random moments while a large source compiles (converted, so
// that a converted copy exists too): the data file is always the old one or
// the new one, and no temporary is left, here or in the temporary
// directory, except a readable name in the instant between linking the new
// data file and renaming it over the old one, which the next compile of the
// target removes. KELVO_KILL_ITERATIONS runs more (the CI runs a few).
TEST_F(KvbuildFaultTest, KillLoopLeavesNoTemporary)
{
    int iterations = 4;
    // A value that is not a number or is below 1 counts as 1, so the loop runs at least once.
    if (const char* more = std::getenv("KELVO_KILL_ITERATIONS"))
        iterations = std::max(1, std::atoi(more));
    std::string source = "Big book\n\\notice Big\n";
    for (int i = 0; i < 4000; i++)
        source += "\\keyword Entry " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n\\category C\n\\type T\n\\detail\n" +
                  std::string(400, 'x') + "\n\\end\n";
    write("book.kvs", source);
    fault_run compile;
    compile.arguments = {"compile", "book.kvs", "--required", "required.kvr"};
    auto started = std::chrono::steady_clock::now();
    // The undisturbed run does two things: its duration sets the range of the delays, and its data
    // file is what a compile that got through must produce.
    ASSERT_EQ(run_with(compile).exit_code, 0);
    int full_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                          .count());
    std::string fresh = read("book.kvh");
    write("book.kvh", "older");
    // The fixed seed gives the same series of random numbers each time. The moments still differ
    // between machines, because they are scaled by the measured duration.
    std::mt19937 random(12345);
    int left = 0, in_the_instant = 0, old_kept = 0, new_put = 0;
    for (int i = 0; i < iterations; i++) {
        fault_run killed = compile;
        killed.signal = SIGKILL;
        // With a full run of 180 ms the delays lie between 0 and 199 ms. The extra 20 ms let some
        // kills fall at the very end, around the rename, or after the program has finished.
        killed.signal_after_ms = int(random() % unsigned(full_ms + 20));
        run_result r = run_with(killed);
        std::string data = read("book.kvh");
        // Neither the old nor the new content would mean a data file that was written in place or
        // put there half finished.
        EXPECT_TRUE(data == "older" || data == fresh) << "iteration " << i << ": a data file of " << data.size()
                                                      << " bytes";
        (data == "older" ? old_kept : new_put)++;
        left += int(temporaries().size());
        for (const std::string& name : files()) {
            if (std::find(book_files.begin(), book_files.end(), name) != book_files.end())
                continue;
            // Beside the target, the one stray name tolerated is a temporary that belongs to
            // book.kvh. Another name is a failure and also counts as left.
            bool named_for_the_rename = support_temporary_of(name, "book.kvh");
            EXPECT_TRUE(named_for_the_rename) << name;
            (named_for_the_rename ? in_the_instant : left)++;
        }
        // After a run that finished, the old content goes back, so that the next iteration can
        // again tell old from new.
        if (r.exit_code == 0)
            write("book.kvh", "older");
    }
    // A compile that is not disturbed must bring the directory back to the normal five names,
    // whatever the kills left behind.
    ASSERT_EQ(run_with(compile).exit_code, 0);
    EXPECT_EQ(files(), book_files) << "the next compile removes what a kill left";
    std::printf("kill loop: %d runs, %d kept the old data file, %d put the new one, %d temporaries left, "
                "%d named ones between link and rename (removed by the next compile)\n",
                iterations, old_kept, new_put, left, in_the_instant);
    EXPECT_EQ(left, 0);
}

}  // namespace

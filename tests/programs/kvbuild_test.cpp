// kvbuild on the command line: the real program in a scratch directory,
// its exit codes, messages, file names, text conversions and terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "maker/compiler/compiler.h"
#include "programs/kvbuild/commands.h"
#include "tests/compiler/compiler_fixture.h"

namespace {

struct run_result {
    int exit_code = -1;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class KvbuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelvo-kvbuild-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // A small required-entries file, so that tests do not depend on the
        // bundled one.
        write("req.kvs", "Required\n\\keyword Help keys\n\\category KVREAD\n\\type T\n\\pleh\n\\end\n");
        ASSERT_EQ(run({"scramble", "req.kvs", "-o", "required.kvr"}).exit_code, 0);
        std::remove(path("req.kvs").c_str());
    }
    void TearDown() override
    {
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
        return lstat(path(name).c_str(), &info) == 0;
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(directory))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs kvbuild (or `program`) in the scratch directory, standard input
    // empty, outputs captured.
    run_result run(std::vector<std::string> arguments, const std::string& program = KVBUILD_PATH) const
    {
        std::string out_path = path(".out"), err_path = path(".err");
        pid_t child = fork();
        if (child == 0) {
            if (chdir(directory.c_str()) != 0)
                _exit(127);
            int in = open("/dev/null", O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (std::string& a : arguments)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        run_result r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out_path);
        r.err = slurp(err_path);
        std::remove(out_path.c_str());
        std::remove(err_path.c_str());
        return r;
    }

    // Runs kvbuild on a terminal (a pseudo-terminal in raw mode) with
    // `typed` waiting in its input; returns what the terminal showed.
    run_result run_on_terminal(std::vector<std::string> arguments, const std::string& typed) const
    {
        int master = -1, slave = -1;
        run_result r;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return r;
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        if (!typed.empty() && ::write(master, typed.data(), typed.size()) != ssize_t(typed.size()))
            return r;
        pid_t child = fork();
        if (child == 0) {
            close(master);
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (chdir(directory.c_str()) != 0)
                _exit(127);
            std::vector<char*> argv;
            std::string program = KVBUILD_PATH;
            argv.push_back(&program[0]);
            for (std::string& a : arguments)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(slave);
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            r.out.append(buffer, size_t(got));
        }
        close(master);
        int status = 0;
        waitpid(child, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    std::string directory;
};

const std::string two_entries =
    "My book\r\n\\notice Book\r\n\\keyword Alpha\r\n\\category C\r\n\\type T\r\n\\syntax ALPHA\r\n\\end\r\n"
    "\\keyword Beta\r\n\\category C\r\n\\type T\r\n\\end\r\n";

TEST_F(KvbuildTest, CompilesAndReportsOnStandardError)
{
    write("book.kvs", two_entries);
    run_result r = run({"compile", "book.kvs", "--required", "required.kvr"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "book.kvl: Compile successful. 3 entries. 1 warning.\n");
    EXPECT_EQ(r.out, "") << "no progress when standard output is not a terminal";
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_EQ(f.problems, std::vector<std::string>());
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"Alpha", "Beta", "Help keys"}));
    EXPECT_EQ(f.header.scramble_key, kvbuild_default_key);
    EXPECT_EQ(files(), (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

TEST_F(KvbuildTest, NamesKeepTheUsersSpelling)
{
    struct name_case {
        std::string source;
        std::vector<std::string> arguments;
        std::string data, log;
    };
    const name_case cases[] = {
        {"book.kvs", {}, "book.kvh", "book.kvl"},
        {"BOOK.KVS", {}, "BOOK.KVH", "BOOK.KVL"},
        {"Notes.txt", {}, "Notes.kvh", "Notes.kvl"},
        {"book.kvs", {"-o", "Python.kvh"}, "Python.kvh", "Python.kvl"},
        {"book.kvs", {"-o", "out/Data.KVH"}, "out/Data.KVH", "out/Data.KVL"},
        {"book.kvs", {"-o", "plain"}, "plain", "plail"},
    };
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
        EXPECT_EQ(r.err.substr(0, c.log.size() + 1), c.log + ":");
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
    write("book.kvs", two_entries);
    write("notes.kvl", two_entries);
    std::filesystem::create_directory(path("sub"));
    const refusal cases[] = {
        {{"compile"}, "no SOURCE"},
        {{"compile", "book.kvs", "other.kvs"}, "one SOURCE"},
        {{"compile", "book.kvs", "--frobnicate"}, "unknown option"},
        {{"compile", "missing.kvs"}, "missing.kvs"},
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
    EXPECT_EQ(missing.exit_code, 6);
    EXPECT_EQ(missing.err, "book.kvl: ERROR: Can't open file none.kvr (the required entries; see --required)\n");
    EXPECT_FALSE(exists("book.kvh"));

    write("flags.kvs", "x\r\n\\keyword A\r\n\\flag a,b,c,d,e,f,g,h,i\r\n\\end\r\n");
    run_result flags = run({"compile", "flags.kvs", "--required", "required.kvr"});
    EXPECT_EQ(flags.exit_code, 14);
    EXPECT_EQ(flags.err, "flags.kvl: ERROR: Too many flags.\n");
}

TEST_F(KvbuildTest, KeysByNumberOrCharacter)
{
    struct key_case {
        const char* text;
        uint8_t key;
    };
    const key_case cases[] = {{"0", 0}, {"65", 65}, {"0x41", 0x41}, {"0XfF", 0xFF}, {"A", 'A'}, {"#", '#'}, {"7", 7}};
    write("book.kvs", two_entries);
    for (const key_case& c : cases) {
        run_result r = run({"compile", "book.kvs", "--required", "required.kvr", "--key", c.text});
        ASSERT_EQ(r.exit_code, 0) << c.text << r.err;
        decoded_file f = decode_data_file(read("book.kvh"));
        EXPECT_EQ(f.header.scramble_key, c.key) << c.text;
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
    const text_case cases[] = {
        {"UTF-8 with LF line ends", utf8, {}, 0, "Gr\x94\xE1" "e", ""},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8, {}, 0, "Gr\x94\xE1" "e", ""},
        {"UTF-8 forced", utf8, {"--encoding", "utf-8"}, 0, "Gr\x94\xE1" "e", ""},
        {"code page 437 as it stands", "x\n\\keyword Gr\x94\xE1" "e\n\\end\n", {}, 0, "Gr\x94\xE1" "e", ""},
        {"bytes as they are when asked", "x\n\\keyword Gr\xC3\xB6\n\\end\n", {"--encoding", "cp437"}, 0, "Gr\xC3\xB6", ""},
        {"not UTF-8 but forced", "x\n\\keyword Gr\x94\n\\end\n", {"--encoding", "utf-8"}, 2, "", "book.kvs:2: not valid UTF-8"},
        {"a character code page 437 lacks", "x\n\\keyword A\n\\syntax \xE2\x80\x9Cquoted\xE2\x80\x9D\n\\end\n", {}, 2, "",
         "book.kvs:3: U+201C (\xE2\x80\x9C) has no code page 437 form"},
        {"a no-break space in a name", "x\n\\keyword A\xC2\xA0" "B\n\\end\n", {}, 1, "",
         // The log's code page 437 byte is shown as the character it is.
         "book.kvl: ERROR: the name A\xC2\xA0" "B holds the byte 0xFF, which separates names in the data file."},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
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
            EXPECT_EQ(exists("book.kvl"), c.exit_code != 2) << "refused before compiling: no log";
            continue;
        }
        decoded_file f = decode_data_file(read("book.kvh"));
        EXPECT_TRUE(f.problems.empty());
        EXPECT_EQ(f.keywords[0], c.keyword);
    }
    write("book.kvs", utf8);
    ASSERT_EQ(run({"compile", "book.kvs", "--required", "required.kvr"}).exit_code, 0);
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_STREQ(f.header.notice, "\x9A" "ber");
    EXPECT_EQ(f.find("Gr\x94\xE1" "e")->detail, (std::vector<std::string>{"\xDA\xC4\xBF \xE0\xF3\xE1 \xAB"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}))
        << "the converted copy is gone";
}

TEST_F(KvbuildTest, LineEnds)
{
    const std::string lf = "x\n\\keyword A\n\\category C\n\\type T\n\\detail\none\ntwo\n\\end\n";
    std::string crlf_text;
    for (char c : lf)
        crlf_text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write("lf.kvs", lf);
    write("crlf.kvs", crlf_text);
    ASSERT_EQ(run({"compile", "lf.kvs", "--required", "required.kvr"}).exit_code, 0);
    ASSERT_EQ(run({"compile", "crlf.kvs", "--required", "required.kvr"}).exit_code, 0);
    EXPECT_EQ(read("lf.kvh"), read("crlf.kvh"));
    // One CR anywhere: the file is read as it stands, and LF alone starts
    // no tag.
    write("mixed.kvs", "x\r\n\\keyword A\r\n\\end\n\\keyword B\n\\end\r\n");
    ASSERT_EQ(run({"compile", "mixed.kvs", "--required", "required.kvr"}).exit_code, 0);
    EXPECT_EQ(decode_data_file(read("mixed.kvh")).keywords, (std::vector<std::string>{"A", "Help keys"}));
}

// With the smallest buffer, an entry of the largest size fits, a longer one
// is cut with a warning, and what follows is still compiled.
TEST_F(KvbuildTest, SmallestBufferHoldsTheLargestEntry)
{
    auto sized = [](const std::string& keyword, size_t size) {
        std::string text = "\r\n\\keyword " + keyword + "\r\n\\category C\r\n\\type T\r\n\\detail";
        while (text.size() < size)
            text += "\r\n" + std::string(std::min<size_t>(60, size - text.size() - 2), 'x');
        text.resize(size, 'x');
        return text + "\r\n\\end";
    };
    write("book.kvs", "x" + sized("Full", 16384) + sized("Long", 20000) + sized("After", 300) + "\r\n");
    run_result r = run({"compile", "book.kvs", "--required", "required.kvr", "--buffer", "16385"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "book.kvl: Compile successful. 4 entries. 2 warnings.\n");
    EXPECT_NE(read("book.kvl").find("Warning: Long size truncated to 16384 bytes\r\n"), std::string::npos);
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_EQ(f.problems, std::vector<std::string>());
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"After", "Full", "Help keys", "Long"}));
}

TEST_F(KvbuildTest, RequiredEntriesAreFoundBesideTheProgram)
{
    std::filesystem::create_directory(path("bin"));
    std::filesystem::copy_file(KVBUILD_PATH, path("bin/kvbuild"));
    std::filesystem::permissions(path("bin/kvbuild"), std::filesystem::perms::owner_all);
    std::filesystem::rename(path("required.kvr"), path("bin/required.kvr"));
    write("book.kvs", two_entries);
    run_result r = run({"compile", "book.kvs"}, path("bin/kvbuild"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(decode_data_file(read("book.kvh")).find("Help keys"), nullptr);

    std::remove(path("bin/required.kvr").c_str());
    r = run({"compile", "book.kvs"}, path("bin/kvbuild"));
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_NE(r.err.find("required.kvr beside kvbuild"), std::string::npos) << r.err;
}

TEST_F(KvbuildTest, ScrambleWritesWhatCompileReads)
{
    write("mine.kvs", "Mine\n\\keyword Über\n\\category KVREAD\n\\type T\n\\pleh\n\\end\n");
    ASSERT_EQ(run({"scramble", "mine.kvs", "-o", "mine.kvr"}).exit_code, 0);
    std::string scrambled = read("mine.kvr");
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&scrambled[0]), scrambled.size());
    EXPECT_EQ(scrambled, "Mine\r\n\\keyword \x9A" "ber\r\n\\category KVREAD\r\n\\type T\r\n\\pleh\r\n\\end\r\n");
    write("book.kvs", two_entries);
    ASSERT_EQ(run({"compile", "book.kvs", "--required", "mine.kvr"}).exit_code, 0);
    decoded_file f = decode_data_file(read("book.kvh"));
    EXPECT_EQ(f.help, (std::vector<std::string>{"\x9A" "ber"}));

    run_result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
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
    EXPECT_NE(shown.out.find("\rWriting: 51/51\r\033[K"), std::string::npos) << "the field's line is cleared";

    run_result arrows = run_on_terminal(arguments, "\x1b[A\x1b[B");
    EXPECT_EQ(arrows.exit_code, 0) << "arrow keys do not stop a compilation";

    write("book.kvh", "older");
    run_result escape = run_on_terminal(arguments, "a\x1b");
    EXPECT_EQ(escape.exit_code, 10);
    EXPECT_NE(escape.out.find("book.kvl: Escape pressed, compile terminated."), std::string::npos) << escape.out;
    EXPECT_EQ(read("book.kvh"), "older");
}

// The bundled sources, as the build compiles them (with the build's
// required-entries file): every region of the data file is as the format
// says, and the reader can load it.
TEST_F(KvbuildTest, BundledSourcesCompileIntoSoundDataFiles)
{
    std::string sources = KELVO_SOURCE_DIR "/help/";
    std::string required = std::string(KVBUILD_DIRECTORY) + "/required.kvr";
    if (!std::filesystem::exists(required) || !std::filesystem::exists(sources + "reader.kvs"))
        GTEST_SKIP() << "the reader's help is not written yet";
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
        EXPECT_EQ(f.entries.size(), keywords + reader_entries - (has_default && reader_default ? 1 : 0));
        EXPECT_LE(format_requirement_wide(&f.header), format_table_ceiling) << "the reader loads it";
        EXPECT_FALSE(f.help.empty());
        std::string log = read("bundled.kvl");
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    }
}

}  // namespace

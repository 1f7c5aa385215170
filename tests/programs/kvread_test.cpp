// kvread as a program without a terminal: its host options, the console
// messages on the standard streams with their exit codes, and how it finds
// its files. Without a controlling terminal the window cannot open, which
// shows that start-up itself got that far.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/data_file.h"
#include "tests/support/run.h"

namespace {

struct run_result {
    int exit_code = -1;
    std::string out, err;
};

std::string slurp_fd(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

// Runs a program in `cwd` with HOME at `home`, no XDG variables, and no
// controlling terminal (a session of its own).
run_result run(const std::string& program, const std::vector<std::string>& arguments, const std::string& cwd,
               const std::string& home)
{
    support_run_options options;
    options.directory = cwd;
    options.new_session = true;
    options.set_environment = {{"HOME", home}, {"LANG", "C.UTF-8"}};
    options.unset_environment = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "LC_ALL"};
    support_run_result got = support_run(program, arguments, options);
    run_result r;
    r.exit_code = got.exit_code;
    r.out = std::move(got.out);
    r.err = std::move(got.err);
    return r;
}

fixture_file book()
{
    fixture_file f;
    for (const char* k : {"OPEN", "PRINT", "PRIVATE"}) {
        fixture_entry e;
        e.keyword = k;
        e.detail = {"text"};
        f.entries.push_back(e);
    }
    f.help = {"Keys"};
    f.categories = {"Statements"};
    f.types = {"Command"};
    return f;
}

const char banner_start[] = "Kelvo HELP";
const char no_terminal[] = "kvread: no terminal to draw the window on";

class Kvread : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.make_directory("home");
        dir.make_directory("work");
        dir.write("work/book.kvh", build_data_file(book()));
    }
    run_result kvread(const std::vector<std::string>& arguments, const std::string& program = KVREAD_PATH)
    {
        return run(program, arguments, dir.host_name("work"), dir.host_name("home"));
    }
    fixture_directory dir;
};

TEST_F(Kvread, HelpAndVersion)
{
    run_result help = kvread({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* text : {"Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>", "--keyword WORD",
                             "--file PATH", "Alt-X", "Esc", "/dev/tty", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "NO_COLOR", "KELVO_PRINTER", "ESCDELAY", "KELVO_HOTKEY_HOLD_MS", "largest memory requirement", "Exit codes",
                             "share/kelvo-help"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    EXPECT_EQ(help.err, "");
    run_result version = kvread({"-r", "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.compare(0, 7, "kvread "), 0) << version.out;
}

TEST_F(Kvread, FailuresGoToStandardErrorWithExitCodeOne)
{
    std::string usage = "Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>\n";
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string err;  // what standard error begins with, or holds (after '*')
    } cases[] = {
        {{"-x"}, 1, usage},
        {{"-r", "book"}, 1, usage},
        {{"-u", "-x"}, 0, ""},
        {{"-x", "-u"}, 1, usage},
        {{"-r", "-fmissing"}, 1, "*\nError locating "},
        {{"-fmissing"}, 1, "*\nError locating "},  // the resident course's lines
        {{"-r", "-fbook.kvh"}, 1, "*Error locating "},  // looks for book.kvh.KVH
        {{"-r", "--file", "missing.kvh"}, 1, "*Error locating "},
        {{"--bogus"}, 1, "kvread: unknown option --bogus"},
        {{"--keyword"}, 1, "kvread: --keyword needs a value"},
        {{"--program"}, 1, "kvread: --program needs a value"},
        {{"-p", "make"}, 1, usage},  // a value goes straight after its letter
        {{"-r", "-fbook"}, 1, no_terminal},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        run_result r = kvread(c.arguments);
        EXPECT_EQ(r.exit_code, c.code) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << shown;
        } else if (c.err[0] == '*') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << shown << r.err;
        } else {
            EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << shown << r.err;
        }
        if (c.err.find("Error locating") != std::string::npos) {
            EXPECT_EQ(r.err.compare(0, sizeof banner_start - 1, banner_start), 0) << "the banner comes first: " << r.err;
        }
    }
    // -fbook.kvh looks for the name with ".KVH" added again.
    run_result r = kvread({"-r", "-fbook.kvh"});
    EXPECT_NE(r.err.find("BOOK.KVH.KVH"), std::string::npos) << r.err;
    // A missing --file is named as the path given, in its DOS form, not
    // joined to the directory kvread started in.
    r = kvread({"-r", "--file", "missing.kvh"});
    size_t line = r.err.find("Error locating ");
    ASSERT_NE(line, std::string::npos) << r.err;
    std::string name = r.err.substr(line + 15, r.err.find('\n', line) - line - 15);
    EXPECT_EQ(name.find(":\\"), 1u) << name;
    EXPECT_EQ(name.find(':', 2), std::string::npos) << name;
    std::string tail = name.substr(name.size() - 12);
    for (char& c : tail)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(tail, "\\MISSING.KVH") << name;
}

// Whatever the command line holds reaches the terminal as visible text: an
// escape sequence in an option or a file name cannot act on it.
TEST_F(Kvread, ControlCharactersInMessagesAreVisibleEscapes)
{
    const std::string title = "\x1b]0;owned\x07";
    const struct {
        std::vector<std::string> arguments;
        std::string shown;  // what standard error holds
    } cases[] = {
        {{"--bogus" + title}, "unknown option --bogus\\x1B]0;owned\\x07"},
        {{"-r", "--file", "/" + std::string(300, 'd') + title}, "\\x1B]0;owned\\x07: the path has no DOS name"},
        {{"-r", "--file", "in" + title + ".kvh"}, "Error locating "},
    };
    for (const auto& c : cases) {
        run_result r = kvread(c.arguments);
        EXPECT_EQ(r.exit_code, 1) << c.shown;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "an escape reached the terminal: " << r.err;
        EXPECT_EQ(r.err.find('\x07'), std::string::npos) << "a bell reached the terminal: " << r.err;
    }
}

TEST_F(Kvread, FileTakesHostPathsOfAnyCaseAndLength)
{
    std::string deep = "work/" + std::string(40, 'd') + "/" + std::string(30, 'e');
    dir.make_directory(deep);
    dir.write(deep + "/My Book.KVH", build_data_file(book()));
    // Located and loaded: start-up got as far as the window.
    for (const std::string& path :
         {dir.host_name(deep + "/My Book.KVH"), dir.host_name(deep + "/My Book"), std::string("book.kvh")}) {
        run_result r = kvread({"-r", "--file", path, "--keyword", "PRI"});
        EXPECT_EQ(r.exit_code, 1) << path;
        EXPECT_EQ(r.err.compare(0, sizeof no_terminal - 1, no_terminal), 0) << path << ": " << r.err;
    }
    run_result r = kvread({"-r", "--file=" + dir.host_name("work/book.kvh")});
    EXPECT_EQ(r.err.compare(0, sizeof no_terminal - 1, no_terminal), 0) << r.err;
}

// A file that is there is the data file as it stands, whatever its name;
// only a path that is not there gets ".kvh".
TEST_F(Kvread, FileTakesAnExistingPathAsItIs)
{
    dir.write("work/novel", build_data_file(book()));         // a data file without an extension
    dir.write("work/novel.kvh", "not a data file");            // and beside it a name -f would make
    dir.write("work/notes.kvs", "Notes\n\\keyword A\n\\end\n"); // a source, not a data file
    dir.write("work/poems.kvh", build_data_file(book()));
    const struct {
        const char* path;
        const char* err;  // what standard error begins with, or holds (after '*')
    } cases[] = {
        {"novel", no_terminal},
        {"book.kvh", no_terminal},
        {"BOOK.KVH", no_terminal},  // found without regard to case, as every DOS name
        {"poems", no_terminal},     // not there: poems.kvh
        {"notes.kvs", "*Error loading "},
        {"novel.kvh", "*Error loading "},
        {"notes", "*Error locating "},
    };
    for (const auto& c : cases) {
        run_result r = kvread({"-r", "--file", c.path});
        EXPECT_EQ(r.exit_code, 1) << c.path;
        if (c.err[0] == '*')
            EXPECT_NE(r.err.find(c.err + 1), std::string::npos) << c.path << ": " << r.err;
        else
            EXPECT_EQ(r.err.compare(0, std::strlen(c.err), c.err), 0) << c.path << ": " << r.err;
    }
    // The message names the file by its own name, ".KVH" not added.
    run_result r = kvread({"-r", "--file", "notes.kvs"});
    size_t line = r.err.find("Error loading ");
    ASSERT_NE(line, std::string::npos) << r.err;
    std::string name = r.err.substr(line + 14, r.err.find('\n', line) - line - 14);
    EXPECT_EQ(name.find(":\\"), 1u) << name;
    EXPECT_EQ(name.substr(name.size() - 10), "\\notes.kvs") << name;
}

TEST_F(Kvread, TheDataDirectoryIsFoundFromTheExecutableThroughItsLinks)
{
    // The bundled files lie in share/kelvo-help beside the real bin/.
    std::string bundled = std::string(KVREAD_DIRECTORY) + "/../share/kelvo-help/authors.kvh";
    if (!std::filesystem::exists(bundled))
        GTEST_SKIP() << "the bundled reference is not built";
    dir.make_directory("empty");
    dir.make_directory("elsewhere/bin");
    std::filesystem::create_symlink(KVREAD_PATH, dir.host_name("elsewhere/bin/kvread"));
    run_result linked = run(dir.host_name("elsewhere/bin/kvread"), {"-r"}, dir.host_name("empty"), dir.host_name("home"));
    EXPECT_EQ(linked.err.compare(0, sizeof no_terminal - 1, no_terminal), 0)
        << "the bundled reference was found and loaded: " << linked.err;

    // A copy with no data directory beside it finds only what the other
    // searches find: here nothing.
    std::filesystem::copy_file(KVREAD_PATH, dir.host_name("elsewhere/kvread"));
    std::filesystem::permissions(dir.host_name("elsewhere/kvread"), std::filesystem::perms::owner_all);
    run_result alone = run(dir.host_name("elsewhere/kvread"), {"-r"}, dir.host_name("empty"), dir.host_name("home"));
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_NE(alone.err.find("Error loading"), std::string::npos) << alone.err;

    // The user's data directory is on the reader's search path.
    dir.write("home/.local/share/kelvo-help/mine.kvh", build_data_file(book()));
    run_result mine = run(dir.host_name("elsewhere/kvread"), {"-r", "-fMINE"}, dir.host_name("empty"),
                          dir.host_name("home"));
    EXPECT_EQ(mine.err.compare(0, sizeof no_terminal - 1, no_terminal), 0) << mine.err;
}

// Which configuration file is read shows in the data file it names: each
// names a file that is there but does not load. The program's directory
// comes first, then the current directory, then the user's configuration
// directory (the first of the reader's search path).
TEST_F(Kvread, AConfigurationFileInTheCurrentDirectoryComesBeforeTheUsers)
{
    dir.write("work/BROKEN1.KVH", "not a data file");
    dir.write("work/BROKEN2.KVH", "not a data file");
    dir.write("home/.config/kelvo-help/config.kvh", support_config_naming("BROKEN2.KVH"));
    run_result r = kvread({"-r"});
    EXPECT_NE(r.err.find("Error loading BROKEN2.KVH"), std::string::npos) << r.err;
    dir.write("work/CONFIG.KVH", support_config_naming("BROKEN1.KVH"));
    r = kvread({"-r"});
    EXPECT_NE(r.err.find("Error loading BROKEN1.KVH"), std::string::npos) << r.err;
}

TEST_F(Kvread, UserDirectoriesTooLongForDosGetTheirOwnDriveLetters)
{
    std::string home = "home/" + std::string(30, 'h') + "/" + std::string(30, 'i');
    dir.make_directory(home);
    dir.write(home + "/.local/share/kelvo-help/mine.kvh", build_data_file(book()));
    dir.write(home + "/.config/kelvo-help/other.kvh", build_data_file(book()));
    const struct {
        const char* value;
        bool found;
    } cases[] = {
        {"-fZ:\\MINE", true},   // the user data directory
        {"-fY:\\OTHER", true},  // the configuration directory
        {"-fMINE", true},        // by the search path
        {"-fZ:\\OTHER", false},
    };
    for (const auto& c : cases) {
        run_result r = run(KVREAD_PATH, {"-r", c.value}, dir.host_name("work"), dir.host_name(home));
        EXPECT_EQ(r.exit_code, 1) << c.value;
        EXPECT_EQ(r.err.compare(0, sizeof no_terminal - 1, no_terminal) == 0, c.found) << c.value << ": " << r.err;
    }
}

// D: is the user data directory, E: the configuration directory and F: the
// program's own data directory, whatever their length; C: is still the
// whole host file system. A current directory too long for DOS gets a
// letter past them.
TEST_F(Kvread, TheReadersDirectoriesHaveTheirOwnDriveLetters)
{
    dir.write("home/.local/share/kelvo-help/mine.kvh", build_data_file(book()));
    dir.write("home/.config/kelvo-help/other.kvh", build_data_file(book()));
    std::string deep = "work/" + std::string(40, 'd') + "/" + std::string(30, 'e');
    dir.make_directory(deep);
    dir.write(deep + "/deep.kvh", build_data_file(book()));
    std::string bundled = std::string(KVREAD_DIRECTORY) + "/../share/kelvo-help/authors.kvh";
    std::string mine_on_c = "-f" + std::string(dir.host_name("home/.local/share/kelvo-help/mine"));
    for (char& c : mine_on_c)
        c = c == '/' ? '\\' : c;
    mine_on_c.insert(2, "C:");
    const struct {
        std::string value, cwd;
        bool found;
    } cases[] = {
        {"-fD:\\MINE", "work", true},
        {"-fE:\\OTHER", "work", true},
        {"-fF:\\AUTHORS", "work", std::filesystem::exists(bundled)},
        {"-fD:\\OTHER", "work", false},
        {mine_on_c, "work", true},
        {"-fMINE", "home/.local/share/kelvo-help", true},
        {"-fDEEP", deep, true},
        {"-fMINE", deep, true},
    };
    for (const auto& c : cases) {
        run_result r = run(KVREAD_PATH, {"-r", c.value}, dir.host_name(c.cwd), dir.host_name("home"));
        EXPECT_EQ(r.exit_code, 1) << c.value;
        EXPECT_EQ(r.err.compare(0, sizeof no_terminal - 1, no_terminal) == 0, c.found)
            << c.value << " from " << c.cwd << ": " << r.err;
    }
}

TEST(ManualPages, RenderWithoutWarningsFromTheBuildTree)
{
    if (system("command -v man >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "man is not installed";
    for (const char* page : {"man1/kvread.1", "man1/kvbuild.1", "man5/kvs.5"}) {
        std::string path = std::string(KVREAD_DIRECTORY) + "/../share/man/" + page;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        std::string command = "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + path + "' 2>&1 >/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string warnings = slurp_fd(fileno(pipe));
        EXPECT_EQ(pclose(pipe), 0) << page;
        EXPECT_EQ(warnings, "") << page;
    }
}

// The version each program prints, after its name, is the one the manual
// pages' headers carry.
TEST(Version, BothProgramsAndTheManualPagesAgree)
{
    std::string kvbuild = std::string(KVREAD_DIRECTORY) + "/kvbuild";
    if (!std::filesystem::exists(kvbuild))
        GTEST_SKIP() << "kvbuild is not built";
    const struct {
        std::string program, name;
    } programs[] = {{KVREAD_PATH, "kvread"}, {kvbuild, "kvbuild"}};
    std::vector<std::string> versions;
    for (const auto& p : programs) {
        support_run_options options;
        support_run_result got = support_run(p.program, {"--version"}, options);
        EXPECT_EQ(got.exit_code, 0) << p.name;
        std::string prefix = p.name + " (Kelvo HELP) ";
        ASSERT_EQ(got.out.compare(0, prefix.size(), prefix), 0) << got.out;
        versions.push_back(got.out.substr(prefix.size()));
    }
    EXPECT_EQ(versions[0], "1.03\n");
    EXPECT_EQ(versions[1], versions[0]);
    for (const char* page : {"man1/kvread.1", "man1/kvbuild.1", "man5/kvs.5"}) {
        std::ifstream in(std::string(KVREAD_DIRECTORY) + "/../share/man/" + page);
        std::string header;
        std::getline(in, header);
        EXPECT_NE(header.find("\"Kelvo HELP " + versions[0].substr(0, versions[0].size() - 1) + "\""),
                  std::string::npos)
            << page << ": " << header;
    }
}

// Every exit status kvbuild's own table lists is named in its manual page.
TEST(ManualPages, KvbuildsPageNamesEveryExitStatusTheProgramLists)
{
    std::string kvbuild = std::string(KVREAD_DIRECTORY) + "/kvbuild";
    std::string page = std::string(KVREAD_DIRECTORY) + "/../share/man/man1/kvbuild.1";
    if (system("command -v man >/dev/null 2>&1") != 0 || !std::filesystem::exists(kvbuild))
        GTEST_SKIP() << "man or kvbuild is not there";
    FILE* pipe = popen(("'" + kvbuild + "' --help 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string help = slurp_fd(fileno(pipe));
    pclose(pipe);
    pipe = popen(("LC_ALL=C.UTF-8 MANWIDTH=400 man -l '" + page + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text = slurp_fd(fileno(pipe));
    pclose(pipe);
    size_t table = help.find("Exit status");
    ASSERT_NE(table, std::string::npos) << help;
    std::istringstream lines(help.substr(table));
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        int status = -1;
        if (!(words >> status))
            continue;
        listed++;
        bool named = false;
        for (size_t at = text.find(std::to_string(status)); at != std::string::npos && !named;
             at = text.find(std::to_string(status), at + 1)) {
            size_t end = at + std::to_string(status).size();
            named = (at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1]))) &&
                    (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end])));
        }
        EXPECT_TRUE(named) << "exit status " << status << " (" << line << ") is not in kvbuild(1)";
    }
    EXPECT_GT(listed, 10) << help;
}

// The shared libraries a program asks the loader for.
std::vector<std::string> needed_libraries(const char* program)
{
    std::vector<std::string> needed;
    std::string command = std::string("readelf -d '") + program + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return needed;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        size_t open = text.find("(NEEDED)");
        size_t from = text.find('[');
        size_t to = text.find(']');
        if (open != std::string::npos && from != std::string::npos && to > from)
            needed.push_back(text.substr(from + 1, to - from - 1));
    }
    pclose(pipe);
    return needed;
}

// libvterm and the C++ runtime are linked in (loading them at every start
// would cost more than the start-up); the C library stays shared.
TEST(Linking, TheProgramsCarryLibvtermAndTheCxxRuntime)
{
    for (const char* program : {KVREAD_PATH, KVBUILD_PATH}) {
        SCOPED_TRACE(program);
        std::vector<std::string> needed = needed_libraries(program);
        if (needed.empty())
            GTEST_SKIP() << "readelf is not here";
        bool libc = false;
        for (const std::string& library : needed) {
            libc |= library.rfind("libc.so", 0) == 0;
            for (const char* linked_in : {"libvterm", "libstdc++", "libgcc_s"})
                EXPECT_NE(library.rfind(linked_in, 0) == 0, KELVO_SHARED_RUNTIME == 0) << library;
        }
        EXPECT_TRUE(libc);
    }
}

}  // namespace

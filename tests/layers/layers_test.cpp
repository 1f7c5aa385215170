// Every #include in the system's own folders runs down the layers that
// layers.txt beside this file allows, and every folder that holds a library
// has its own line there and its row in docs/ARCHITECTURE.md, so that the
// architecture stays true without anyone having to remember it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// SOURCE_ROOT is a macro the build has to define as a string. Tests that check the real tree join
// their paths to it with a slash, while the fixture passes a temporary tree instead.
const std::string root = SOURCE_ROOT;

using layer_table = std::map<std::string, std::vector<std::string>>;

// Splits each line at its first colon: `host/pty: host/terminal platform` gives the key host/pty
// with two allowed folders. A file that cannot be opened gives an empty table rather than an
// error, so a caller that needs rules has to check for that.
layer_table read_table(const std::string& tree = root)
{
    layer_table table;
    std::ifstream in(tree + "/tests/layers/layers.txt");
    std::string line;
    while (std::getline(in, line)) {
        // A comment counts only when its # stands in the first column.
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream rest(line.substr(colon + 1));
        std::vector<std::string> allowed;
        std::string folder;
        while (rest >> folder)
            allowed.push_back(folder);
        // Assignment means that a later line for the same folder replaces the earlier one instead
        // of adding to it; the fixture's cases rely on this. The key is not trimmed, so a space
        // before the colon would become part of the name.
        table[line.substr(0, colon)] = allowed;
    }
    return table;
}

// The nearest listed folder at or above `folder`.
std::string rule_for(const std::map<std::string, std::vector<std::string>>& table, std::string folder)
{
    // Cuts one path component per round: with only host/pty listed, host/pty/guard/x becomes
    // host/pty/guard and then host/pty, which is returned. The nearest line wins alone, and its
    // parents' lists are not merged in. An empty result means that no folder on the way up is
    // listed.
    for (;;) {
        if (table.count(folder))
            return folder;
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos)
            return "";
        folder.resize(slash);
    }
}

// True only for something strictly below the folder, so callers that also accept the folder itself
// compare for equality separately. The check for a slash keeps host/ptyx/a.h from counting as
// inside host/pty.
bool inside(const std::string& path, const std::string& folder)
{
    return path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() && path[folder.size()] == '/';
}

// The folders holding a library: those whose CMakeLists.txt adds one, tests
// and benchmarks apart.
std::vector<std::string> library_folders(const std::string& tree)
{
    std::vector<std::string> folders;
    for (auto item = fs::recursive_directory_iterator(tree); item != fs::recursive_directory_iterator(); ++item) {
        std::string relative = fs::relative(item->path(), tree).generic_string();
        // The names are compared with the path relative to the tree, so only top-level folders are
        // left out: build-debug is skipped, but host/build is searched. The recursion has to be
        // switched off here, before the loop's increment would descend into the folder.
        if (item->is_directory() && (relative == "tests" || relative == "bench" || relative.rfind("build", 0) == 0 ||
                                     relative[0] == '.')) {
            item.disable_recursion_pending();
            continue;
        }
        // The top-level CMakeLists.txt is passed over, since its folder relative to the tree would
        // be an empty name.
        if (item->path().filename() != "CMakeLists.txt" || relative == "CMakeLists.txt")
            continue;
        std::ifstream in(item->path());
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("add_library(") != std::string::npos)
            folders.push_back(fs::path(relative).parent_path().generic_string());
    }
    // Directory iteration has no fixed order; sorting keeps the list of faults stable, and the
    // tests compare it element by element.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The folders the architecture page's table of folders names: every
// `name/` in the first cell of its rows.
std::set<std::string> page_folders(const std::string& tree)
{
    std::set<std::string> folders;
    std::ifstream in(tree + "/docs/ARCHITECTURE.md");
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        // Any other second-level heading ends the table, so rows of later tables are not taken for
        // folders. A ### heading does not match and leaves the state alone.
        if (line.rfind("## ", 0) == 0)
            in_table = line == "## Folders";
        // Requiring a backtick right after the bar drops the header row and the dashes under it.
        if (!in_table || line.rfind("| `", 0) != 0)
            continue;
        // Takes the text between the first two bars, so that names quoted in the description cell
        // do not count as listed.
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        // Each round handles one pair of backticks. Moving `open` to the closing one makes the
        // next search start after it, so a cell with `host/terminal/`, `host/pty/` gives two names
        // and not the comma between them.
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
            size_t close = cell.find('`', open + 1);
            if (close == std::string::npos)
                break;
            std::string name = cell.substr(open + 1, close - open - 1);
            // The page writes a slash at the end, but library_folders gives names without one, and
            // the two are compared as plain strings.
            if (!name.empty() && name.back() == '/')
                name.pop_back();
            folders.insert(name);
            open = close;
        }
    }
    return folders;
}

// What is wrong with the tree's architecture page and layers table, one
// line each: a library folder missing from the page's table or without a
// line of its own (a parent's line does not count), a line for a folder
// that is not there, a host folder allowed into another host folder (only
// the pseudo-terminal bridge sits on the terminal's).
std::vector<std::string> architecture_faults(const std::string& tree)
{
    // The order is part of the result: library folders come first, sorted, each with its missing
    // row before its missing line, then the table's lines in the map's order.
    std::vector<std::string> faults;
    layer_table table = read_table(tree);
    std::set<std::string> page = page_folders(tree);
    for (const std::string& folder : library_folders(tree)) {
        if (!page.count(folder))
            faults.push_back(folder + " holds a library and has no row in docs/ARCHITECTURE.md");
        if (!table.count(folder))
            faults.push_back(folder + " holds a library and has no line of its own in layers.txt");
    }
    for (const auto& [folder, allowed] : table) {
        if (!fs::is_directory(tree + "/" + folder))
            faults.push_back("layers.txt has a line for " + folder + ", which is not there");
        // Only lines for folders below host/ are held to the rule that follows; a line for host
        // itself is not.
        if (folder.rfind("host/", 0) != 0)
            continue;
        // The search starts at 5, just past `host/`, so host/pty/guard gives host/pty, while
        // host/pty has no further slash and is kept whole. Everything below one such folder is
        // thus treated as a single subsystem.
        std::string subsystem = folder.substr(0, folder.find('/', 5));
        for (const std::string& below : allowed) {
            // The prefix is tested without a slash so that a bare `host` is caught too, as it
            // would open every host folder at once. Folders outside host, the subsystem itself and
            // whatever lies below it pass.
            if (below.rfind("host", 0) != 0 || below == subsystem || inside(below, subsystem))
                continue;
            // The pseudo-terminal bridge draws with the terminal's glyphs and
            // keeps the application's screen in the shadow.
            if (subsystem == "host/pty" && (below == "host/terminal" || below == "host/shadow"))
                continue;
            faults.push_back("layers.txt lets " + folder + " include " + below + ": host folders stand apart");
        }
    }
    return faults;
}

std::string lines_of(const std::vector<std::string>& faults)
{
    std::string out;
    for (const std::string& f : faults)
        out += f + "\n";
    return out;
}

TEST(Layers, EveryLibraryFolderHasItsRowAndItsOwnLine)
{
    std::vector<std::string> faults = architecture_faults(root);
    EXPECT_TRUE(faults.empty()) << lines_of(faults);
}

// A small tree of the same shape shows what the check catches.
class ArchitectureFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelvo-layers-XXXXXX";
        // mkdtemp writes the finished name over the X's, so the pattern has to be a writable array
        // and is copied into `tree` only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tree = pattern;
        library("host/terminal");
        library("host/pty");
        // The row for host/new under the Layers heading is a decoy: if page_folders read past its
        // own section, the missing row for host/new would go unnoticed.
        write("docs/ARCHITECTURE.md", "# Architecture\n\n## Folders\n\n| folder | holds |\n|---|---|\n"
                                      "| `host/terminal/` | the terminal |\n| `host/pty/` | the pseudo-terminal |\n"
                                      "\n## Layers\n\n| `host/new/` | not the table of folders |\n");
        layers = "host: platform\nhost/terminal: platform\nhost/pty: host/terminal platform\n";
    }
    void TearDown() override { fs::remove_all(tree); }

    void write(const std::string& relative, const std::string& text)
    {
        fs::create_directories(fs::path(tree + "/" + relative).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before any check reads it. An existing file is replaced whole.
        std::ofstream(tree + "/" + relative) << text;
    }
    void library(const std::string& folder)
    {
        write(folder + "/CMakeLists.txt", "add_library(kelvo_x STATIC x.cpp)\n");
    }
    std::vector<std::string> faults()
    {
        // The table is written afresh on each call, so a test edits `layers` first and then calls
        // this. The file lands below tests/, which library_folders skips.
        write("tests/layers/layers.txt", layers);
        return architecture_faults(tree);
    }

    std::string tree, layers;
};

TEST_F(ArchitectureFixture, ATrueTreeHasNoFaults)
{
    std::vector<std::string> found = faults();
    EXPECT_TRUE(found.empty()) << lines_of(found);
}

TEST_F(ArchitectureFixture, AFolderAddedWithoutItsLineOrRow)
{
    library("host/new");
    EXPECT_EQ(faults(), (std::vector<std::string>{
                            "host/new holds a library and has no row in docs/ARCHITECTURE.md",
                            "host/new holds a library and has no line of its own in layers.txt",
                        }))
        << "the parent's line host: does not count, nor a row outside the table of folders";
    library("tests/host/new");  // tests hold libraries of their own, unlisted
    layers += "host/new: platform\n";
    // Three names in one cell must all count, and this page replaces the fixture's first one.
    write("docs/ARCHITECTURE.md", "## Folders\n\n| `host/terminal/`, `host/pty/`, `host/new/` | all three |\n");
    std::vector<std::string> found = faults();
    EXPECT_TRUE(found.empty()) << lines_of(found);
}

TEST_F(ArchitectureFixture, HostFoldersStandApartButThePseudoTerminalsOnTheTerminal)
{
    struct {
        const char* line;
        const char* fault;  // "" for none
    } cases[] = {
        {"host/terminal: host/pty platform", "layers.txt lets host/terminal include host/pty: host folders stand apart"},
        {"host/terminal: host platform", "layers.txt lets host/terminal include host: host folders stand apart"},
        {"host/pty/guard: host/pty host/terminal platform", ""},
        {"host/pty/guard: host/socket", "layers.txt lets host/pty/guard include host/socket: host folders stand apart"},
        {"host/pty/guard: host/shadow host/terminal", ""},
        {"host/shadow: host/pty", "layers.txt lets host/shadow include host/pty: host folders stand apart"},
        {"reader/screen: platform", "layers.txt has a line for reader/screen, which is not there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // These files only make the folders exist, as their lines would otherwise be reported as
        // not there. Without a CMakeLists.txt they hold no library and need no row. The folder
        // reader/screen is left out on purpose, for the last case.
        write("host/pty/guard/x.h", "");
        write("host/shadow/x.h", "");
        // The case's line comes last, so for host/terminal it replaces the line above it in
        // read_table.
        layers = "host/terminal: platform\nhost/pty: host/terminal platform\n" + std::string(c.line) + "\n";
        std::vector<std::string> expected;
        if (*c.fault)
            expected.push_back(c.fault);
        EXPECT_EQ(faults(), expected);
    }
}

TEST(Layers, EveryIncludeRunsDownward)
{
    auto table = read_table();
    ASSERT_FALSE(table.empty()) << "tests/layers/layers.txt is missing or empty";
    std::vector<std::string> wrong;
    int files = 0;
    for (const char* top : {"format", "platform", "host", "reader", "maker", "import", "programs"}) {
        if (!fs::exists(root + "/" + top))
            continue;
        for (const auto& item : fs::recursive_directory_iterator(root + "/" + top)) {
            std::string extension = item.path().extension().string();
            if (!item.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            std::string relative = fs::relative(item.path(), root).generic_string();
            std::string folder = fs::path(relative).parent_path().generic_string();
            std::string rule = rule_for(table, folder);
            if (rule.empty()) {
                wrong.push_back(relative + ": its folder has no line in layers.txt");
                continue;
            }
            files++;
            std::ifstream in(item.path());
            std::string line;
            // The counter advances on skipped lines as well, so the reported number is the line's
            // place in the file.
            for (int number = 1; std::getline(in, line); number++) {
                size_t at = line.find_first_not_of(" \t");
                if (at == std::string::npos || line.compare(at, 8, "#include") != 0)
                    continue;
                size_t open = line.find('"', at);
                // Without an opening quote `close` becomes npos too, and the one test below covers
                // both missing quotes.
                size_t close = open == std::string::npos ? open : line.find('"', open + 1);
                if (close == std::string::npos)
                    continue;  // <system> headers
                std::string target = line.substr(open + 1, close - open - 1);
                // A target without a slash is taken as a neighbour in the same folder. Files under
                // the same rule may include each other freely.
                if (target.find('/') == std::string::npos || inside(target, rule) || inside(target, folder))
                    continue;
                bool allowed = false;
                // An allowed folder covers all that lies below it, but permission does not chain:
                // what that folder may itself include has to be listed here too. The lookup adds
                // no entry, since rule_for returned an existing key.
                for (const std::string& below : table[rule])
                    allowed = allowed || inside(target, below);
                if (!allowed)
                    wrong.push_back(relative + ":" + std::to_string(number) + ": " + folder + " includes " + target);
            }
        }
    }
    // Missing top folders are skipped above, so a wrong root would otherwise pass without a single
    // file having been checked.
    EXPECT_GT(files, 0);
    std::string report;
    for (const std::string& w : wrong)
        report += w + "\n";
    EXPECT_TRUE(wrong.empty()) << report;
}

}  // namespace

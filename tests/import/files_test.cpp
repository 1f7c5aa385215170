// The import's files over pages written by each test: names that stay put
// from one import to the next, ranges that split only where they outgrow
// the ceiling, families in files of their own, the stamp and --check, a
// set replaced whole or not at all, and see-also names across files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/format.h"
#include "import/import.h"
#include "tests/import/command.h"
#include "tests/reader/core/fixture.h"

namespace {

// A page of `section` documenting `name`, with a body of `lines` lines so
// that its size can be chosen, and its SEE ALSO names ("kill(2)").
std::string page_text(const std::string& name, const std::string& section, int lines,
                      const std::vector<std::string>& see_also = {})
{
    std::string text = ".TH " + name + " " + section + " 2026-12-24 \"Kelvo test pages\"\n.SH NAME\n" + name +
                       " \\- does the " + name + " things\n.SH SYNOPSIS\n.nf\n.BI \"int " + name + "(void);\"\n.fi\n"
                       ".SH DESCRIPTION\n";
    for (int l = 0; l < lines; l++)
        text += "Line " + std::to_string(l) + " of the page " + name + ", which says a little.\n.PP\n";
    if (!see_also.empty()) {
        text += ".SH SEE ALSO\n";
        for (size_t i = 0; i < see_also.size(); i++) {
            size_t open = see_also[i].find('(');
            text += ".BR " + see_also[i].substr(0, open) + " (" +
                    see_also[i].substr(open + 1, see_also[i].size() - open - 2) + ")" +
                    (i + 1 < see_also.size() ? "," : "") + "\n";
        }
    }
    return text;
}

run_result run_kvbuild(const std::string& arguments)
{
    return run_command(std::string("'") + KVBUILD_PATH + "' import-man --jobs 4 " + arguments);
}

// A manpath of pages written by the test, and a data directory.
class ImportFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_formatter())
            GTEST_SKIP() << "man is not installed";
    }
    void page(const std::string& name, const std::string& section, int lines = 4,
              const std::vector<std::string>& see_also = {})
    {
        std::string digit = section.substr(0, 1);
        where.write("pages/man" + digit + "/" + name + "." + section, page_text(name, section, lines, see_also));
    }
    void remove_page(const std::string& name, const std::string& section)
    {
        unlink(where.host_name("pages/man" + section.substr(0, 1) + "/" + name + "." + section).c_str());
    }
    std::string data_dir() const { return where.host + "/data"; }
    run_result import(const std::string& more = "")
    {
        return run_kvbuild("--manpath '" + where.host + "/pages' -o '" + data_dir() + "' " + more);
    }
    // File name: the file's first keyword, from the list.
    std::map<std::string, std::string> listed()
    {
        import_list list;
        EXPECT_TRUE(import_read_list(slurp(data_dir() + "/import-man.list"), &list));
        std::map<std::string, std::string> files;
        for (const import_list_file& file : list.files)
            files[file.name] = file.first;
        return files;
    }
    // The keywords of a data file, marked entries and the reader's own
    // left out.
    std::vector<std::string> keywords(const std::string& file)
    {
        fixture_boot();
        EXPECT_TRUE(fixture_load(where.dos_name("data/" + file))) << file;
        std::vector<std::string> names;
        for (int16_t i = 0; i < int16_t(data.entry_count); i++) {
            if (category_name(i) == std::string("KVREAD") || entry_keyword(i) == std::string("Default Record"))
                continue;
            read_entry(i);
            if (entry.has_output != format_mark_output)
                names.push_back(entry_keyword(i));
        }
        return names;
    }
    std::vector<std::string> files_here()
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(data_dir().c_str())) {
            while (dirent* item = readdir(dir))
                if (item->d_name[0] != '.')
                    names.push_back(item->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Pages a to f; letters_ceiling takes about two letters a file.
    void write_letters()
    {
        for (char letter : std::string("abcdef"))
            for (int i = 0; i < 6; i++)
                page(std::string(1, letter) + "page" + std::to_string(i), "3", 30);
    }
    fixture_directory where;
};


const char letters_ceiling[] = "--ceiling 4700";

TEST_F(ImportFiles, TheSamePagesGiveTheSameNamesWithOrWithoutTheList)
{
    write_letters();
    run_result first = import(letters_ceiling);
    ASSERT_EQ(first.exit_code, 0) << first.out;
    std::map<std::string, std::string> files = listed();
    ASSERT_GE(files.size(), 3u) << first.out;
    for (const auto& file : files)
        EXPECT_EQ(file.first.substr(0, 5), "man3_") << file.first;

    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    EXPECT_EQ(listed(), files);
    // Without a list, or with one that is damaged, foreign or of another
    // version, the names depend on the pages alone.
    for (const char* text : {"", "kvbuild import-man list 2\nman3_01.kvh\t3\n", "kvbuild import-man list 9\n",
                             "man3_01.kvh\t3\t3\t\tzzz\n", "\xFF\xFE garbage\n"}) {
        std::ofstream(data_dir() + "/import-man.list", std::ios::binary) << text;
        ASSERT_EQ(import(letters_ceiling).exit_code, 0) << text;
        EXPECT_EQ(listed(), files) << text;
    }
    unlink((data_dir() + "/import-man.list").c_str());
    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    EXPECT_EQ(listed(), files);
}

TEST_F(ImportFiles, PagesAddedUnderOneLetterChangeOnlyTheirRange)
{
    write_letters();
    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    std::map<std::string, std::string> before = listed();
    std::map<std::string, std::vector<std::string>> kept;
    for (const auto& file : before)
        kept[file.first] = keywords(file.first);

    // Two short pages next to cpage0: its file takes them, the others stay
    // as they were, names and keywords.
    page("cpage0a", "3", 2);
    page("cpage0b", "3", 2);
    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    std::map<std::string, std::string> after = listed();
    EXPECT_EQ(after.size(), before.size());
    int changed = 0;
    for (const auto& file : after) {
        ASSERT_TRUE(before.count(file.first)) << file.first;
        std::vector<std::string> now = keywords(file.first);
        if (now != kept[file.first]) {
            changed++;
            EXPECT_NE(std::find(now.begin(), now.end(), "cpage0a"), now.end()) << file.first;
        }
    }
    EXPECT_EQ(changed, 1);
}

TEST_F(ImportFiles, ARangeThatOutgrowsTheCeilingSplitsInTwoAndNoOtherFileChanges)
{
    write_letters();
    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    std::map<std::string, std::string> before = listed();
    std::map<std::string, std::string> bytes;
    for (const auto& file : before)
        bytes[file.first] = slurp(data_dir() + "/" + file.first);

    // Many pages under d: its range splits, the first half keeps the name.
    for (int i = 0; i < 8; i++)
        page("dmore" + std::to_string(i), "3", 30);
    run_result result = import(letters_ceiling);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::map<std::string, std::string> after = listed();
    ASSERT_EQ(after.size(), before.size() + 1) << result.out;
    int changed = 0;
    std::string added;
    for (const auto& file : after) {
        if (!before.count(file.first))
            added = file.first;
        else if (slurp(data_dir() + "/" + file.first) != bytes[file.first])
            changed++;
    }
    // The range that took the new pages split: its first half kept its
    // name (and may hold what it held), the second half is the new file.
    EXPECT_LE(changed, 1);
    EXPECT_FALSE(added.empty());
    std::string number = before.rbegin()->first.substr(5, 2);
    EXPECT_EQ(added, "man3_" + std::string(number == "09" ? "10" : std::string(1, number[0]) + char(number[1] + 1)) +
                         ".kvh")
        << "the second half takes the next free number";

    // Pages gone: a range left empty goes, with its file.
    for (int i = 0; i < 6; i++)
        remove_page("apage" + std::to_string(i), "3");
    for (int i = 0; i < 6; i++)
        remove_page("bpage" + std::to_string(i), "3");
    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    std::map<std::string, std::string> fewer = listed();
    EXPECT_LT(fewer.size(), after.size());
    for (const auto& file : after)
        EXPECT_EQ(access((data_dir() + "/" + file.first).c_str(), F_OK) == 0, fewer.count(file.first) == 1) << file.first;
}

TEST_F(ImportFiles, AFamilyThatFillsFilesGetsFilesOfItsOwn)
{
    for (int i = 0; i < 40; i++)
        page("cloudy_command_" + std::to_string(100 + i), "1", 20);
    for (const char* name : {"cat", "cloud", "cmp", "zcat"})
        page(name, "1", 4);
    run_result result = import("--ceiling 4700");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::map<std::string, std::string> files = listed();
    std::vector<std::string> family, own;
    for (const auto& file : files)
        (file.first.compare(0, 4, "man_") == 0 ? family : own).push_back(file.first);
    ASSERT_GE(family.size(), 2u) << result.out;
    EXPECT_EQ(own, (std::vector<std::string>{"man1_01.kvh"}));
    EXPECT_EQ(keywords("man1_01.kvh"), (std::vector<std::string>{"cat", "cloud", "cmp", "zcat"}));
    EXPECT_EQ(family[0], "man_1001.kvh");
    for (const std::string& file : family)
        for (const std::string& keyword : keywords(file))
            EXPECT_EQ(keyword.compare(0, 7, "cloudy_"), 0) << file << ": " << keyword;
}

TEST_F(ImportFiles, NamesAreDosNamesWhateverThePageNames)
{
    for (const char* name : {"[", "_exit", "2to3", "Zed"})
        page(name, "1", 2);
    page("perlthing", "3perl", 2);
    page("pmthing", "3pm", 2);
    page("oddthing", "3odd", 2);
    run_result result = import("--section 1 --section 3perl --section 3pm --section 3odd");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::map<std::string, std::string> files = listed();
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.first);
    // 3odd has no fixed code: it takes the first letter free.
    EXPECT_EQ(names, (std::vector<std::string>{"man1_01.kvh", "manD_01.kvh", "manM_01.kvh", "manP_01.kvh"}));
    // Keywords stay as the pages give them.
    EXPECT_EQ(keywords("man1_01.kvh"), (std::vector<std::string>{"2to3", "Zed", "[", "_exit"}));
    for (const std::string& name : names) {
        std::string code;
        bool family = false;
        unsigned number = 0;
        EXPECT_TRUE(import_parse_file_name(name, &code, &family, &number)) << name;
        EXPECT_LE(name.size(), 12u);
    }
    EXPECT_NE(result.out.find("manD_01.kvh"), std::string::npos) << result.out;
    // The code a list holds stays the section's.
    ASSERT_EQ(import("--section 3odd").exit_code, 0);
    EXPECT_EQ(listed().count("manD_01.kvh"), 1u);
}

TEST_F(ImportFiles, CheckSaysCurrentStaleOrNone)
{
    page("alpha", "1");
    page("beta", "2");
    run_result none = import("--check");
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.out.find("no import in "), std::string::npos) << none.out;

    ASSERT_EQ(import().exit_code, 0);
    run_result current = import("--check");
    EXPECT_EQ(current.exit_code, 0) << current.out;
    EXPECT_NE(current.out.find("current (sections 1 2 3 4 5 6 7 8)"), std::string::npos) << current.out;
    EXPECT_EQ(import("--check --section 2").exit_code, 0);
    EXPECT_EQ(import("--check --section 3perl").exit_code, 1);

    page("gamma", "2");
    run_result stale = import("--check");
    EXPECT_EQ(stale.exit_code, 1);
    EXPECT_NE(stale.out.find("stale: the pages of section 2 changed"), std::string::npos) << stale.out;
    EXPECT_EQ(import("--check --section 1").exit_code, 0) << "section 1 did not change";

    // A damaged or foreign stamp is stale, never a crash.
    for (const char* text : {"", "kvbuild import-man stamp 2\nversion 1\n", "\x01\x02garbage",
                             "kvbuild import-man stamp 1\nsection 1\n"}) {
        std::ofstream(data_dir() + "/import-man.stamp", std::ios::binary) << text;
        run_result damaged = import("--check");
        EXPECT_EQ(damaged.exit_code, 1) << damaged.out;
    }
}

TEST_F(ImportFiles, AStoppedImportLeavesTheEarlierSet)
{
    write_letters();
    ASSERT_EQ(import(letters_ceiling).exit_code, 0);
    std::vector<std::string> before = files_here();
    std::map<std::string, std::string> bytes;
    for (const std::string& name : before)
        bytes[name] = slurp(data_dir() + "/" + name);
    for (int i = 0; i < 8; i++)
        page("emore" + std::to_string(i), "3", 30);

    // Stopped once the first data file of the new set is compiled.
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; attempt++) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string manpath = where.host + "/pages", out = data_dir();
            execl(KVBUILD_PATH, "kvbuild", "import-man", "--jobs", "1", "--manpath", manpath.c_str(), "-o",
                  out.c_str(), "--ceiling", "4700", static_cast<char*>(nullptr));
            _exit(127);
        }
        bool sent = false;
        for (int wait = 0; wait < 20000 && !sent; wait++) {
            if (DIR* dir = opendir(where.host.c_str())) {
                while (dirent* item = readdir(dir)) {
                    std::string name = item->d_name;
                    if (name.compare(0, 9, "data.new-") != 0)
                        continue;
                    std::string staging = where.host + "/" + name + "/man3_01.kvl";
                    if (access(staging.c_str(), F_OK) == 0) {
                        kill(pid, SIGINT);
                        sent = true;
                    }
                }
                closedir(dir);
            }
            if (!sent)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        stopped = WIFEXITED(status) && WEXITSTATUS(status) == 130;
    }
    ASSERT_TRUE(stopped) << "the import ended before the stop arrived";
    EXPECT_EQ(files_here(), before);
    for (const std::string& name : before)
        EXPECT_TRUE(slurp(data_dir() + "/" + name) == bytes[name]) << name;
    // Nothing of the staging directory is left.
    DIR* dir = opendir(where.host.c_str());
    ASSERT_TRUE(dir);
    while (dirent* item = readdir(dir))
        EXPECT_NE(std::string(item->d_name).compare(0, 9, "data.new-"), 0) << item->d_name;
    closedir(dir);
}

std::set<std::string> staging_names(const std::string& parent)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(parent.c_str())) {
        while (dirent* item = readdir(dir))
            if (std::string(item->d_name).compare(0, 9, "data.new-") == 0)
                names.insert(item->d_name);
        closedir(dir);
    }
    return names;
}

// A killed import leaves its staging directory; the next one removes it,
// and only what it can tell is a dead import's own: a directory of this
// user, mode 0700, named as it names them, that no live import holds.
TEST_F(ImportFiles, TheNextImportRemovesWhatAKilledOneLeft)
{
    write_letters();
    pid_t pid = -1;
    std::set<std::string> left;
    for (int attempt = 0; attempt < 5 && left.empty(); attempt++) {
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string manpath = where.host + "/pages", out = data_dir();
            execl(KVBUILD_PATH, "kvbuild", "import-man", "--jobs", "1", "--manpath", manpath.c_str(), "-o",
                  out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int wait = 0; wait < 20000 && left.empty(); wait++) {
            left = staging_names(where.host);
            if (left.empty())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status))
            left.clear();
    }
    ASSERT_FALSE(left.empty()) << "the import ended before it was killed";
    ASSERT_EQ(staging_names(where.host), left);

    // Beside it, what must stay.
    auto directory = [&](const std::string& name, mode_t mode) {
        std::string path = where.host + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << name;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << name;
        where.write(name + "/kept.kvh", "kept");
        return path;
    };
    directory("data.new-Mode55", 0755);
    directory("data.new-TooLong7", 0700);
    directory("other.new-Other1", 0700);
    std::string target = directory("elsewhere", 0700);
    ASSERT_EQ(symlink(target.c_str(), (where.host + "/data.new-Link01").c_str()), 0);
    // One a running import holds.
    int held = open(directory("data.new-Held01", 0700).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::set<std::string> kept = {"data.new-Held01", "data.new-Link01", "data.new-Mode55", "data.new-TooLong7"};
    // Another user's, where the test may give one away.
    if (geteuid() == 0) {
        directory("data.new-Other2", 0700);
        ASSERT_EQ(chown((where.host + "/data.new-Other2").c_str(), 12345, 12345), 0);
        kept.insert("data.new-Other2");
    }

    run_result next = import();
    ASSERT_EQ(next.exit_code, 0) << next.out;
    EXPECT_EQ(staging_names(where.host), kept);
    for (const std::string& name : {std::string("data.new-Held01"), std::string("elsewhere"),
                                    std::string("other.new-Other1")})
        EXPECT_EQ(slurp(where.host + "/" + name + "/kept.kvh"), "kept") << name;
    close(held);
}

TEST_F(ImportFiles, OneReimportMovesFromTheEarlierLongNames)
{
    page("alpha", "2");
    page("beta", "3");
    page("gamma", "3perl");
    // What an import of the earlier form left: long names and a bare list.
    where.write("data/man2.kvh", "earlier");
    where.write("data/man2.kvl", "earlier");
    where.write("data/man3-a-f.kvh", "earlier");
    where.write("data/man3-g-z.kvh", "earlier");
    where.write("data/man3perl.kvh", "earlier");
    where.write("data/mine.kvh", "the user's own");
    where.write("data/man3-notlisted.kvh", "not the import's");
    where.write("data/import-man.list", "man2.kvh\nman3-a-f.kvh\nman3-g-z.kvh\nman3perl.kvh\n");
    run_result result = import();
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(files_here(),
              (std::vector<std::string>{"import-man.list", "import-man.stamp", "man2_01.kvh", "man2_01.kvl",
                                        "man3-notlisted.kvh", "man3_01.kvh", "man3_01.kvl", "man3perl.kvh",
                                        "mine.kvh"}));
    // The named section's earlier file is not the default sections': it
    // stays listed, and goes when that section is imported.
    ASSERT_EQ(import("--section 3perl").exit_code, 0);
    EXPECT_EQ(access((data_dir() + "/man3perl.kvh").c_str(), F_OK), -1);
    EXPECT_EQ(access((data_dir() + "/manP_01.kvh").c_str(), F_OK), 0);
    EXPECT_EQ(access((data_dir() + "/man2_01.kvh").c_str(), F_OK), 0);
}

TEST_F(ImportFiles, ASeeAlsoNameInAnotherFileIsAMarkedEntry)
{
    page("kill", "1", 3, {"kill(2)", "signal(7)"});
    page("kill", "2", 3, {"kill(1)", "signal(2)"});
    page("signal", "2", 3, {"kill(1)", "kill(2)", "nowhere(3)"});
    page("signal", "7", 3, {"kill(2)"});
    run_result result = import();
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("import-man: 4 pages (0 continued in further entries), 4 entries, 3 files, 0 warnings"),
              std::string::npos)
        << "the marked entries are not counted: " << result.out;

    struct mark_row {
        const char* file;
        const char* from;              // the entry whose Also menu is read
        std::vector<std::string> also; // its items
        const char* marked;            // one of them, marked
        const char* syntax;            // its mark
    } rows[] = {
        // The file holds kill(2) itself: kill(1) goes in under its section.
        {"man2_01.kvh", "signal", {"kill", "kill(1)"}, "kill(1)", "See kill in MAN1_01.KVH"},
        {"man2_01.kvh", "kill", {"kill(1)", "signal"}, "kill(1)", "See kill in MAN1_01.KVH"},
        {"man1_01.kvh", "kill", {"kill(2)", "signal"}, "signal", "See signal in MAN7_01.KVH"},
        {"man1_01.kvh", "kill", {"kill(2)", "signal"}, "kill(2)", "See kill in MAN2_01.KVH"},
        {"man7_01.kvh", "signal", {"kill"}, "kill", "See kill in MAN2_01.KVH"},
    };
    for (const mark_row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " " + row.from);
        fixture_boot();
        ASSERT_TRUE(fixture_load(where.dos_name(std::string("data/") + row.file)));
        int16_t from = -1, marked = -1;
        for (int16_t i = 0; i < int16_t(data.entry_count); i++) {
            read_entry(i);
            if (entry_keyword(i) == std::string(row.from) && entry.has_output != format_mark_output)
                from = i;
            if (entry_keyword(i) == std::string(row.marked) && entry.has_output == format_mark_output)
                marked = i;
        }
        ASSERT_GE(from, 0);
        ASSERT_GE(marked, 0);
        read_entry(from);
        std::vector<std::string> items;
        for (int16_t i = 0; i < int16_t(entry.also_count); i++)
            items.push_back(bar_item_text(bar_also, i));
        EXPECT_EQ(items, row.also);
        read_entry(marked);
        std::string syntax = segment_text(entry.syntax_text);
        EXPECT_EQ(syntax, row.syntax);
        format_mark mark;
        EXPECT_TRUE(format_parse_mark(entry.has_output, reinterpret_cast<const uint8_t*>(syntax.data()),
                                      syntax.size(), &mark));
    }
    // The compile logs hold no see-also warnings.
    for (const char* log : {"man1_01.kvl", "man2_01.kvl", "man7_01.kvl"})
        EXPECT_EQ(slurp(data_dir() + "/" + log).find("Warning"), std::string::npos) << log;
}

TEST_F(ImportFiles, LettersTheCodePageLacksTakeTheirBaseLetterAndTheRestIsCounted)
{
    // ā (U+0101), ´ (U+00B4), é (in the code page), and ☃ (U+2603), which
    // has no form.
    where.write("pages/man7/kvchars.7",
                ".TH kvchars 7 2026-12-24 \"Kelvo test pages\"\n.SH NAME\nkvchars \\- the Bh\xC4\x81rat\xC4\xAB "
                "\xC2\xB4" "caf\xC3\xA9\xC2\xB4 page of \xE2\x98\x83\n.SH DESCRIPTION\nOne snowman: \xE2\x98\x83.\n");
    run_result result = import();
    ASSERT_EQ(result.exit_code, 0) << result.out;
    // The snowman, twice in the rendering (NAME and DESCRIPTION).
    EXPECT_NE(result.out.find("  2 characters without a code page 437 form or look-alike became '?', in 1 page:\n"
                              "    " + where.host + "/pages/man7/kvchars.7: 2\n"),
              std::string::npos)
        << result.out;
    fixture_boot();
    ASSERT_TRUE(fixture_load(where.dos_name("data/man7_01.kvh")));
    int16_t index = -1;
    for (int16_t i = 0; i < int16_t(data.entry_count); i++)
        if (entry_keyword(i) == std::string("kvchars"))
            index = i;
    ASSERT_GE(index, 0);
    read_entry(index);
    EXPECT_STREQ(segment_text(entry.action_text), "the Bharati 'caf\x82' page of ?");
}

// A page of section 3 in file FILE whose NAME line gives `names`.
std::string named_page(const std::string& file, const std::string& names)
{
    return ".TH " + file + " 3 2026-12-24 \"Kelvo test pages\"\n.SH NAME\n" + names + " \\- the page " + file +
           "\n.SH DESCRIPTION\nThe page " + file + ".\n";
}

TEST_F(ImportFiles, EveryPageIsReachableAndANameGoesToOnePage)
{
    // kvexec gives other names only: its file name is a keyword too.
    where.write("pages/man3/kvexec.3", named_page("kvexec", "kvexecl, kvexecv"));
    // Two pages give kvdup: the page named after it keeps it.
    where.write("pages/man3/kvdup.3", named_page("kvdup", "kvdup, kvdup2"));
    where.write("pages/man3/kvdupall.3", named_page("kvdupall", "kvdup, kvdupall"));
    // All of kvtaken's names are taken by the page named after them: it
    // gets its file name.
    where.write("pages/man3/kvtaken.3", named_page("kvtaken", "kvdup2"));
    // A NAME line with no usable name (words, not names): the file name.
    where.write("pages/man3/kvcloud_sub_command.3", named_page("kvcloud_sub_command", "kvcloud sub command"));
    run_result result = import("--section 3");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::vector<std::string> names = keywords("man3_01.kvh");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kvcloud_sub_command", "kvdup", "kvdup2", "kvdupall", "kvexec",
                                               "kvexecl", "kvexecv", "kvtaken"}));
    // Each name once, and kvdup on its own page.
    fixture_boot();
    ASSERT_TRUE(fixture_load(where.dos_name("data/man3_01.kvh")));
    for (int16_t i = 0; i < int16_t(data.entry_count); i++) {
        read_entry(i);
        if (entry_keyword(i) == std::string("kvdup")) {
            EXPECT_STREQ(segment_text(entry.action_text), "the page kvdup");
        }
        if (entry_keyword(i) == std::string("kvtaken")) {
            EXPECT_STREQ(segment_text(entry.action_text), "the page kvtaken");
        }
    }
    EXPECT_EQ(result.out.find("names that several pages give"), std::string::npos) << result.out;
}

// A page named like the start of one of the reader's own entries ("List
// all keywords"): a look-up of the whole name finds the page.
TEST_F(ImportFiles, APageNameIsFoundWholeBeforeTheReadersOwnEntries)
{
    where.write("pages/man3/list.3", named_page("list", "list, LIST_HEAD"));
    ASSERT_EQ(import("--section 3").exit_code, 0);
    fixture_boot();
    ASSERT_TRUE(fixture_load(where.dos_name("data/man3_01.kvh")));
    int16_t found = find_keyword("list");
    ASSERT_GE(found, 0);
    EXPECT_STREQ(entry_keyword(found), "list");
    read_entry(found);
    EXPECT_STREQ(segment_text(entry.action_text), "the page list");
}

}  // namespace

// Find first and next into the DTA, wildcards with long-name rules, and
// resolving DOS names onto host names without regard to case.
#include "tests/platform/machine.h"

#include <sys/time.h>

#include <ctime>
#include <vector>

namespace {

TEST(WildcardTest, LongNameRules)
{
    struct row { const char* pattern; const char* name; bool match; };
    // Names are matched whole, not as 8 plus 3. A closing .* also matches a name with no dot, as
    // README and HELP show. In "*B" against "abab" the star must take "aba": stopping at the first
    // b would leave "ab" unmatched.
    const row rows[] = {
        {"*.KVH", "help.kvh", true},        {"*.KVH", "HELP.KVH", true},
        {"*.KVH", "help.kvh.bak", false},   {"*.KVH", "a.b.kvh", true},
        {"*.KVH", "a-rather-long-name.kvh", true},
        {"*.KVH", "help.kv", false},        {"*.*", "README", true},
        {"*.*", "a.b", true},               {"*", "x", true},
        {"?.KVH", "a.kvh", true},           {"?.KVH", "ab.kvh", false},
        {"HELP.*", "HELP", true},           {"HELP.*", "help.txt", true},
        {"H*P.KVH", "help.kvh", true},      {"CONFIG.KVH", "config.kvh", true},
        {"CONFIG.KVH", "config.kvhx", false},
        {"A*B*C", "aXbYc", true},           {"A*B*C", "aXbYcd", false},
        {"*B", "abab", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(dos_wildcard_match(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

class FindTest : public directory_test {
protected:
    void SetUp() override
    {
        directory_test::SetUp();
        dta = far_ptr{dos_program_data_segment(), 0x0100};
        poison();
        dos_set_dta(dta);
    }
    // Fills the DTA and the 16 bytes after it with 0xEE, so that a later check can tell bytes a
    // search wrote from bytes it left. This wipes the search state too, so it must not come
    // between a find first and its find next.
    void poison()
    {
        for (uint16_t i = 0; i < dos_find_dta_bytes + 16; i++)
            pc_write8({dta.segment, uint16_t(dta.offset + i)}, 0xEE);
    }
    uint8_t dta_byte(size_t at) { return pc_read8({dta.segment, uint16_t(dta.offset + at)}); }
    uint16_t dta_word(size_t at) { return pc_read16({dta.segment, uint16_t(dta.offset + at)}); }
    std::string dta_name() { return peek_text({dta.segment, uint16_t(dta.offset + dos_find_name_at)}); }
    // Every name a search reports.
    std::vector<std::string> names_of(const std::string& pattern, uint16_t attributes)
    {
        std::vector<std::string> names;
        // The search keeps its place in the DTA, so nothing may write there during the loop. Any
        // error ends it, a bad path included, and gives an empty or shortened list. Afterwards the
        // DTA still holds the last match, which callers go on to examine.
        for (uint16_t error = dos_find_first(pattern.c_str(), attributes); error == dos_ok; error = dos_find_next())
            names.push_back(dta_name());
        return names;
    }
    far_ptr dta;
};

TEST_F(FindTest, ReportsMatchingFilesInTheDta)
{
    // A name starts at DTA offset 30, so 97 characters and the closing zero fill bytes 30 to 127
    // exactly; a name of 98 has no room for its zero.
    const std::string long97 = std::string(93, 'l') + ".kvh";
    const std::string long98 = std::string(94, 'm') + ".kvh";
    host_file("python.kvh", "12345");
    host_file("BASIC.KVH");
    host_file("notes.txt");
    host_file("config.kvh");
    host_file(".hidden.kvh");
    host_file("a-long-reference-name.kvh");
    host_file(long97);
    host_file(long98);
    host_directory("sub.kvh");
    host_file("back\\slash.kvh");  // no DOS name reaches it
    // Modified at 15 June 2023, 13:45:31 local time.
    struct tm local = {};
    local.tm_year = 123;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 31;
    local.tm_isdst = -1;
    struct timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimes((root + "/python.kvh").c_str(), times), 0);

    // Byte order of the host names; the 98-character name and the one with
    // a backslash are left out, the hidden file and the directory are not
    // asked for.
    std::vector<std::string> expected = {"BASIC.KVH", "A-LONG-REFERENCE-NAME.KVH", "CONFIG.KVH", std::string(93, 'L') + ".KVH",
                                         "PYTHON.KVH"};
    EXPECT_EQ(names_of("*.KVH", 0), expected);
    EXPECT_EQ(dta_byte(dos_find_dta_bytes), 0xEE);  // the 97-character name ends at the DTA's last byte

    // names_of left longer names behind, so the DTA is filled afresh before checking where
    // PYTHON.KVH stops: ten characters, a zero at +10 and the fill still at +11.
    poison();
    ASSERT_EQ(dos_find_first("PYTHON.KVH", 0), dos_ok);
    EXPECT_EQ(dta_byte(dos_find_attribute_at), dos_attribute_archive);
    EXPECT_EQ(dta_word(dos_find_time_at), (13 << 11) | (45 << 5) | 15);  // seconds halved
    EXPECT_EQ(dta_word(dos_find_date_at), (43 << 9) | (6 << 5) | 15);
    EXPECT_EQ(dta_word(dos_find_size_at), 5);
    EXPECT_EQ(dta_word(dos_find_size_at + 2), 0);
    EXPECT_EQ(dta_byte(dos_find_name_at + 10), 0);
    EXPECT_EQ(dta_byte(dos_find_name_at + 11), 0xEE);  // nothing written past the name
    EXPECT_EQ(dos_find_next(), dos_error_no_more_files);

    // A long name goes on past offset 43.
    ASSERT_EQ(dos_find_first("A-*", 0), dos_ok);
    // N is character 13 of the name counted from 0, and 30 + 13 = 43, the first byte past the room
    // that a name of 8 and 3 takes with its dot and zero.
    EXPECT_EQ(dta_byte(43), 'N');
    EXPECT_EQ(dta_name(), "A-LONG-REFERENCE-NAME.KVH");

    std::vector<std::string> with_hidden = names_of("*.kvh", dos_attribute_hidden | dos_attribute_directory);
    ASSERT_EQ(with_hidden.size(), 7u);
    EXPECT_EQ(with_hidden[0], ".HIDDEN.KVH");
    EXPECT_EQ(with_hidden.back(), "SUB.KVH");
    EXPECT_EQ(dta_byte(dos_find_attribute_at), dos_attribute_directory);
}

TEST_F(FindTest, SearchesWithOwnDtasGoOnSeparately)
{
    host_file("a.kvh");
    host_file("b.kvh");
    host_file("c.kvh");
    far_ptr first = dta, second{dta.segment, uint16_t(dta.offset + 0x200)};
    ASSERT_EQ(dos_find_first("*.KVH", 0), dos_ok);
    dos_set_dta(second);
    ASSERT_EQ(dos_find_first("?.KVH", 0), dos_ok);
    ASSERT_EQ(dos_find_next(), dos_ok);
    EXPECT_EQ(peek_text({second.segment, uint16_t(second.offset + dos_find_name_at)}), "B.KVH");
    dos_set_dta(first);
    // This search stopped at A.KVH, so its next is B.KVH; had it shared its place with the second,
    // which is already at B.KVH, it would give C.KVH.
    ASSERT_EQ(dos_find_next(), dos_ok);
    EXPECT_EQ(dta_name(), "B.KVH");
}

TEST_F(FindTest, FailuresOfASearch)
{
    host_file("a.kvh");
    struct row { const char* pattern; uint16_t error; };
    // A pattern that matches nothing differs from a path that can't be followed, whether the
    // directory is absent, is really a file, or the drive isn't there.
    const row rows[] = {
        {"*.XYZ", dos_error_no_more_files},
        {"NOWHERE\\*.KVH", dos_error_path_not_found},
        {"A.KVH\\*.*", dos_error_path_not_found},
        {"B:*.KVH", dos_error_path_not_found},
    };
    for (const row& r : rows)
        EXPECT_EQ(dos_find_first(r.pattern, 0), r.error) << r.pattern;
    // A DTA whose search state is not one of ours ends at once.
    for (uint16_t i = 0; i < 0x15; i++)
        pc_write8({dta.segment, uint16_t(dta.offset + i)}, 0x55);
    EXPECT_EQ(dos_find_next(), dos_error_no_more_files);
}

TEST_F(FindTest, NamesDifferingInCaseAreReportedAsTheOneThatOpens)
{
    host_file("dup.kvh", "lower");
    host_file("DUP.KVH", "upper");
    host_file("Dup.kvh", "mixed");
    // Upper case sorts before lower in byte order, so DUP.KVH comes first and is also the exact
    // spelling that dos_open finds.
    EXPECT_EQ(names_of("*.KVH", 0), std::vector<std::string>{"DUP.KVH"});
    uint16_t handle;
    ASSERT_EQ(dos_open("DUP.KVH", dos_access_read, &handle), dos_ok);
    char content[8] = {};
    uint16_t done;
    dos_read(handle, content, 7, &done);
    EXPECT_STREQ(content, "upper");
    dos_close(handle);

    // A directory first in byte order hides a file of the same name in
    // another case, which opening the name would never reach.
    host_directory("NOTES");
    host_file("notes", "file");
    // The directory NOTES stands for the name but wasn't asked for, so the list is empty instead
    // of falling back to the file notes.
    EXPECT_EQ(names_of("NOTES", 0), std::vector<std::string>{});
    EXPECT_EQ(names_of("NOTES", dos_attribute_directory), std::vector<std::string>{"NOTES"});
    EXPECT_EQ(dta_byte(dos_find_attribute_at), dos_attribute_directory);
}

// A directory that the host lists with more names than the DTA's word can
// count: the search ends after the most it can report.
struct crowded_directory {
    std::string path;
    DIR* open = nullptr;
    unsigned listed = 0;
    struct dirent entry;
};

// Global because the lambdas below capture nothing. The test resets it first, since listed only
// counts up and a used one would start part way or yield no names.
crowded_directory crowd;

TEST_F(FindTest, SearchOfAnOvercrowdedDirectoryEnds)
{
    crowd = crowded_directory();
    crowd.path = root;
    host_calls.opendir = [](const char* path) {
        DIR* dir = ::opendir(path);
        if (crowd.path == path)
            crowd.open = dir;
        return dir;
    };
    host_calls.readdir = [](DIR* dir) -> struct dirent* {
        if (dir != crowd.open)
            return ::readdir(dir);
        if (crowd.listed == 65540)
            return nullptr;
        std::snprintf(crowd.entry.d_name, sizeof crowd.entry.d_name, "f%06u.kvh", crowd.listed++);
        return &crowd.entry;
    };
    host_file("one.kvh");
    host_calls.stat = [](const char* path, struct stat* info) {
        std::string name = path;
        // The invented names exist only in readdir, so a stat on one of them is answered with
        // one.kvh's data. The prefix compared is the path plus "/f", two characters longer than
        // the path, which one.kvh doesn't match.
        bool listed = name.compare(0, crowd.path.size() + 2, crowd.path + "/f") == 0;
        return ::stat(listed ? (crowd.path + "/one.kvh").c_str() : path, info);
    };
    size_t reported = 0;
    // 65540 is more than a 16-bit count holds. The bound on reported stops the loop even if a
    // wrapped count made the search start over.
    for (uint16_t error = dos_find_first("*.KVH", 0); error == dos_ok && reported <= 65540; error = dos_find_next())
        reported++;
    EXPECT_EQ(reported, dos_find_results_max);
}

TEST_F(FindTest, ResolvesWithoutCaseAnExactMatchWinning)
{
    host_file("Readme.TXT", "exact");
    host_file("README.txt", "first");
    host_file("readme.txt", "lower");
    host_directory("Docs");
    host_file("Docs/Guide.txt", "guide");
    struct row { const char* dos_name; const char* content; };
    // An exact spelling wins over order: readme.txt is the last of the three in byte order, yet
    // opens for its own name.
    const row rows[] = {
        {"Readme.TXT", "exact"},
        {"readme.txt", "lower"},
        {"README.TXT", "first"},  // no exact match: the first in byte order
        {"rEADME.tXT", "first"},
        {"DOCS\\GUIDE.TXT", "guide"},
        {"docs/guide.txt", "guide"},
    };
    for (const row& r : rows) {
        uint16_t handle = 0;
        ASSERT_EQ(dos_open(r.dos_name, dos_access_read, &handle), dos_ok) << r.dos_name;
        // The eighth byte is never read into and stays zero, which ends the string for
        // EXPECT_STREQ.
        char content[8] = {};
        uint16_t done;
        dos_read(handle, content, 7, &done);
        EXPECT_STREQ(content, r.content) << r.dos_name;
        dos_close(handle);
    }
}

TEST_F(FindTest, NewFilesAreSpeltAsUsersExpect)
{
    char dos_name[dos_path_max];
    ASSERT_EQ(dos_path_from_host((root + "/Python.kvh").c_str(), dos_name, sizeof dos_name), dos_ok);
    // Upper case throughout, the name would become python.kvh by the first rule below, so a file
    // spelt Python.kvh can only come from what dos_path_from_host remembered.
    for (char* c = dos_name; *c; c++)
        *c = char(toupper(*c));
    struct row { std::string dos_name; const char* host_name; };
    const row rows[] = {
        {"CONFIG.KVH", "config.kvh"},  // no lower case: made lower case
        {"Notes.Txt", "Notes.Txt"},    // as given
        {dos_name, "Python.kvh"},      // as the user spelt it at the host edge
    };
    for (const row& r : rows) {
        uint16_t handle = 0;
        ASSERT_EQ(dos_create(r.dos_name.c_str(), 0, &handle), dos_ok) << r.dos_name;
        dos_close(handle);
        struct stat info;
        EXPECT_EQ(stat((root + "/" + r.host_name).c_str(), &info), 0) << r.dos_name;
    }
}

}  // namespace

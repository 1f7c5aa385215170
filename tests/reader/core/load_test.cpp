/*
 * Checks how a data file gets into the segment's tables, how a changed or malformed file is
 * handled, and how files are found and one is chosen at start-up. The tests build a file's bytes
 * in memory, write them to a fixture directory, load them, and then look at the global state the
 * loader fills: data, menu_bar, entry and the heap top. That state outlives a test, so each test
 * boots the simulated PC before it loads or searches, and sets reserves, limits and directories
 * after the boot and before the call they are meant for.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/bios_keyboard.h"
#include "platform/host_calls.h"
#include "tests/reader/core/fixture.h"

namespace {

// Joins a bar's labels with "|", so that one comparison covers their number, order and text. A bar
// without items gives an empty string.
std::string menu_items_of(int16_t bar)
{
    std::string out;
    for (int16_t i = 0; i < menu_bar.bars[bar].count; i++)
        out += std::string(i ? "|" : "") + bar_item_text(bar, i);
    return out;
}

TEST(Load, FillsTheDataFileMenusAndTables)
{
    fixture_boot();
    fixture_directory dir;
    fixture_file f = sample_file();
    // Entry 4 is PRINT: CLOSE, Keys and the two OPEN entries take 0 to 3.
    f.default_entry = 4;
    ASSERT_TRUE(fixture_load(dir.write("SAMPLE.KVH", build_data_file(f))));

    EXPECT_EQ(menu_items_of(bar_help), "Keys|Using KVREAD|OPEN");
    EXPECT_EQ(menu_items_of(bar_info), "OPEN|PRINT");
    EXPECT_EQ(menu_items_of(bar_category), "Statements|kvread|KVREAD|Functions");
    EXPECT_EQ(menu_items_of(bar_type), "Command|Function");
    const bar_item& help = menu_bar.bars[bar_help];
    // 12 is the length of "Using KVREAD", the longest of the three labels.
    EXPECT_EQ(help.width, 12);
    EXPECT_EQ(help.visible, 3);
    EXPECT_EQ(help.title_length, 4);
    // Exactly "KVREAD": the lower-case name before it is an ordinary category.
    EXPECT_EQ(data.reader_help_category, 2);

    EXPECT_EQ(data.entry_count, 8);
    EXPECT_STREQ(entry_keyword(0), "CLOSE");
    EXPECT_STREQ(entry_keyword(7), "Using KVREAD");
    // The eight entries are numbered 0 to 7. One past the last gives a null pointer, not the text
    // of the end record.
    EXPECT_EQ(entry_keyword(8), nullptr);
    // Index records are 11 bytes long, so the one after the eight entries starts at byte 88. Its
    // first word is 0.
    EXPECT_EQ(segment_word(uint16_t(data.index + 8 * 11)), 0);  // the end record
    EXPECT_EQ(data.largest_entry, 4);
    EXPECT_EQ(data.default_entry, 4);
    EXPECT_STREQ(data.data_notice, "Fixture notice");
    EXPECT_STREQ(segment_text(data.flag_names[0]), "ANSI");
    EXPECT_STREQ(segment_text(data.flag_names[1]), "ISO");
    // The sample names two flags; a slot without a name holds 0 instead of a text's offset.
    EXPECT_EQ(data.flag_names[2], 0);
    EXPECT_EQ(data.version_minor2, 3);
    const uint8_t* buffer = segment_pointer(data.entry_buffer);
    EXPECT_EQ(buffer[0], ' ');
    EXPECT_EQ(buffer[data.entry_buffer_size - 1], 0);
    EXPECT_EQ(entry.shown_entry, 0);
}

// Three entries with one-letter keywords and the same detail need the same room, so a comparison
// that let equals replace the first would give 2, not 0.
TEST(Load, LargestEntryKeepsTheFirstOfEqualSizesAndDefaultStaysInTheIndex)
{
    fixture_boot();
    fixture_directory dir;
    fixture_file f;
    f.categories = {"KVREAD"};
    for (const char* k : {"A", "B", "C"}) {
        f.entries.push_back(fixture_entry());
        f.entries.back().keyword = k;
        f.entries.back().detail = {"same size"};
    }
    // The entries are 0 to 2, so 3 is the first number out of range; the load turns it into 0.
    f.default_entry = 3;  // names no entry
    ASSERT_TRUE(fixture_load(dir.write("EQUAL.KVH", build_data_file(f))));
    EXPECT_EQ(data.largest_entry, 0);
    EXPECT_EQ(data.default_entry, 0);
    EXPECT_EQ(data.reader_help_category, 0);
    EXPECT_EQ(data.flag_names[0], 0);  // no flags: no flag text read
}

TEST(Load, TablesComeInOrderAndTakeTheWholeReserve)
{
    fixture_boot();
    fixture_directory dir;
    fixture_file f = sample_file();
    // The reserve is larger than the file needs, so the load has 500 bytes to make up. It is set
    // after the boot, which resets the core.
    data.memory_reserve = uint16_t(fixture_requirement(f) + 500);
    ASSERT_TRUE(fixture_load(dir.write("SAMPLE.KVH", build_data_file(f))));
    // The blocks in the order they must lie on the heap. The pad comes last, as it takes what the
    // tables leave of the reserve.
    uint16_t order[] = {data.keyword_block, data.index,     data.list_table,   data.menu_text, data.menu_items,
                        data.flag_text,     data.also_items, data.entry_buffer, data.reserve_pad};
    EXPECT_EQ(order[0], segment_heap_base);
    for (size_t i = 1; i < sizeof order / sizeof order[0]; i++)
        EXPECT_LT(order[i - 1], order[i]) << i;
    // The top lies two bytes short of the reserve: a reserve of 4000 ends at base + 3998. The sum
    // must not depend on the size of the file loaded.
    EXPECT_EQ(segment_heap_top() - segment_heap_base, data.memory_reserve - 2u);
}

// Keeps the sample's menus and flags and replaces its entries. Counting from 1000 gives each
// keyword four digits, so for up to 9000 entries the order as text is also the order by number:
// K1000, K1001 and so on.
fixture_file file_of_size(int entries, int detail_lines)
{
    fixture_file f = sample_file();
    f.entries.clear();
    for (int i = 0; i < entries; i++) {
        fixture_entry e;
        e.keyword = "K" + std::to_string(1000 + i);
        for (int l = 0; l < detail_lines; l++)
            e.detail.push_back("line " + std::to_string(l));
        f.entries.push_back(e);
    }
    return f;
}

TEST(Load, ReloadsNeverRaiseTheHeapTop)
{
    fixture_boot();
    fixture_directory dir;
    // Start-up names a file larger than the reserve the scan found: the
    // first load may exceed it, no later load may.
    fixture_file big = file_of_size(60, 30);
    fixture_file mid = file_of_size(30, 12);
    fixture_file small = file_of_size(3, 1);
    data.memory_reserve = fixture_requirement(mid);
    // Without this the first load would stay within the reserve and the steps below would prove
    // nothing.
    ASSERT_GT(fixture_requirement(big), data.memory_reserve);
    std::string big_name = dir.write("BIG.KVH", build_data_file(big));
    std::string mid_name = dir.write("MID.KVH", build_data_file(mid));
    std::string small_name = dir.write("SMALL.KVH", build_data_file(small));
    ASSERT_TRUE(load_data_file(big_name.c_str()));
    uint32_t first_top = segment_heap_top();

    const struct {
        const std::string* name;
        bool loads;
    } steps[] = {{&small_name, true}, {&mid_name, true}, {&big_name, false}, {&small_name, true},
                 {&mid_name, true},   {&small_name, true}};
    // 0 means not yet taken; the first step, with the smallest file, sets the top that the later
    // ones must match.
    uint32_t later_top = 0;
    for (const auto& step : steps) {
        // The big file is refused while MID is in use. The tables must be there all the same, with
        // the heap top where it was, which the checks below ask after failed steps too.
        EXPECT_EQ(load_data_file(step.name->c_str()), step.loads) << *step.name;
        EXPECT_TRUE(data.tables_loaded);
        EXPECT_LE(segment_heap_top(), first_top) << *step.name;
        // After the first load every load holds exactly the reserve.
        if (later_top == 0)
            later_top = segment_heap_top();
        EXPECT_EQ(segment_heap_top(), later_top) << *step.name;
    }
    EXPECT_STREQ(entry_keyword(0), "K1000");
    EXPECT_EQ(data.entry_count, 3);
}

// Sets the time outright, so that a test does not hang on the clock or on how fast it runs. A
// failed ASSERT leaves this helper but not the test that called it.
void set_mtime(const std::string& host, time_t seconds, long nanoseconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds;
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
}

// ---- malformed files ---------------------------------------------------------

struct malformed_case {
    const char* name;
    // Damages the bytes in place. index_at is where the index starts in the file, for cases that
    // aim at it or cut the file there.
    std::function<void(std::string*, size_t index_at)> spoil;
    // True when the damage lies under the header sums but a later check is meant to catch it:
    // without new sums the file would be refused for its sums, and that check would not be
    // reached.
    bool refix_sums;
};

// Overwrites two bytes and does not lengthen the string, so at + 1 must lie within it.
void set_word(std::string* bytes, size_t at, uint16_t value)
{
    format_put_word(reinterpret_cast<uint8_t*>(&(*bytes)[at]), value);
}

// Each case spoils one thing in an otherwise good sample. A menu count of 3 or 5 misses the four
// bars by one on either side; an entry buffer of 0xFFF0 bytes leaves 15 below the 16-bit limit,
// less than the other tables need.
const malformed_case malformed_cases[] = {
    {"short header", [](std::string* b, size_t) { b->resize(200); }, false},
    {"header sum wrong", [](std::string* b, size_t) { (*b)[format_entry_count_at] ^= 1; }, false},
    {"notice sum wrong", [](std::string* b, size_t) { (*b)[0] = 'X'; }, false},
    {"menu_count 3", [](std::string* b, size_t) { set_word(b, format_menu_count_at, 3); }, true},
    {"menu_count 5", [](std::string* b, size_t) { set_word(b, format_menu_count_at, 5); }, true},
    {"flag_count 9", [](std::string* b, size_t) { set_word(b, format_flag_count_at, 9); }, true},
    {"no entries", [](std::string* b, size_t) { set_word(b, format_entry_count_at, 0); }, true},
    {"no entry buffer", [](std::string* b, size_t) { set_word(b, format_entry_buffer_size_at, 0); }, true},
    {"tables past the end", [](std::string* b, size_t index_at) { b->resize(index_at + 20); }, false},
    {"menu text past the end", [](std::string* b, size_t) { set_word(b, format_menu_text_size_at, 0xF000); },
     true},
    {"requirement beyond 16 bits",
     [](std::string* b, size_t) { set_word(b, format_entry_buffer_size_at, 0xFFF0); }, true},
    {"fewer keywords than entries",
     [](std::string* b, size_t) {
         // The sample has eight keywords, and the count becomes nine.
         set_word(b, format_entry_count_at, uint16_t(format_get_word(
                                                reinterpret_cast<const uint8_t*>(b->data()) + format_entry_count_at) +
                                            1));
     },
     true},
    {"menu counts beyond the menu items", [](std::string* b, size_t) { set_word(b, 256, 40); }, false},
    {"index offset beyond the file", [](std::string* b, size_t index_at) { set_word(b, index_at + 4, 0x00FF); },
     false},
};

TEST(Load, RefusesMalformedFilesAndUsesNothingOfThem)
{
    for (const malformed_case& c : malformed_cases) {
        fixture_boot();
        fixture_directory dir;
        size_t index_at = 0;
        std::string bytes = build_data_file(sample_file(), &index_at);
        c.spoil(&bytes, index_at);
        if (c.refix_sums)
            fix_header_sums(&bytes);
        // Nothing loaded before: a first load that fails leaves no tables.
        std::string bad = dir.write("BAD.KVH", bytes);
        bios_keyboard_store(0x1C0D, 0);  // for an "error allocating memory" wait
        EXPECT_FALSE(load_data_file(bad.c_str())) << c.name;
        EXPECT_FALSE(data.tables_loaded) << c.name;
        EXPECT_EQ(find_keyword("PRINT"), -1) << c.name;
        // Whatever the load had allocated before it met the damage must be given back, down to the
        // heap's base.
        EXPECT_EQ(segment_heap_top(), uint32_t(segment_heap_base)) << c.name;
        EXPECT_EQ(menu_bar.bars[bar_category].count, 0) << c.name;
    }
}

// A reload that fails after the old tables went: a switch to another file
// brings the file in use back; a failed reload of the file in use leaves no
// tables, and the next pop-up's change check loads it again.
TEST(Load, FailedReloadNeverLeavesHalfLoadedTables)
{
    fixture_boot();
    fixture_directory dir;
    data.memory_reserve = 4000;
    reader.fresh_data = false;
    std::string good = dir.write("GOOD.KVH", build_data_file(sample_file()));
    ASSERT_TRUE(fixture_load(good));

    size_t index_at = 0;
    std::string bytes = build_data_file(sample_file(), &index_at);
    set_word(&bytes, index_at + 4, 0x00FF);  // offset far past the end
    std::string other = dir.write("OTHER.KVH", bytes);
    // The damage is in the index, not the header, so it comes to light once the old tables are
    // gone. GOOD.KVH has to be loaded again for the checks below to hold.
    EXPECT_FALSE(load_data_file(other.c_str()));
    EXPECT_TRUE(data.tables_loaded);
    EXPECT_EQ(std::string(data.loaded_path), good);
    EXPECT_EQ(find_keyword("PRINTER"), 5);
    // Reading an entry shows that the file can be read again too, not just that its tables are
    // back.
    read_entry(4);
    EXPECT_TRUE(entry.entry_valid);

    // The file in use is rebuilt badly: its reload fails after the free.
    dir.write("GOOD.KVH", bytes);
    // Each rewrite gets a time of its own, two seconds apart, so the check sees a change even when
    // both are written in the same instant.
    set_mtime(dir.host_name("GOOD.KVH"), 1700000002, 0);
    // This time the bad file is the one in use, so there is no other file to go back to.
    EXPECT_EQ(check_data_file(), check_load_failed);
    EXPECT_FALSE(data.tables_loaded);
    EXPECT_EQ(find_keyword("PRINT"), -1);
    // Look-ups stay callable without tables and come back empty.
    EXPECT_EQ(group_list(0, group_all).count, 0);
    EXPECT_EQ(menu_bar.bars[bar_help].count, 0);
    read_entry(4);  // nothing to read from
    EXPECT_FALSE(entry.entry_valid);

    // Mended on disk: the next pop-up loads it, within the reserve.
    dir.write("GOOD.KVH", build_data_file(sample_file()));
    set_mtime(dir.host_name("GOOD.KVH"), 1700000004, 0);
    EXPECT_EQ(check_data_file(), check_reloaded);
    EXPECT_TRUE(data.tables_loaded);
    EXPECT_EQ(find_keyword("PRINT"), 4);
    EXPECT_EQ(segment_heap_top() - segment_heap_base, data.memory_reserve - 2u);
}

TEST(Load, ShowsAllocationFailuresAtTheTopLeftAndWaitsForKeys)
{
    struct {
        // With 10 bytes not even the keyword block fits, which brings a message of its own before
        // the general one. With 400 it fits and a later block does not, so the general message
        // stands alone.
        uint32_t room;  // heap bytes above the fixed data
        std::vector<std::string> shown;
    } cases[] = {
        {10, {"0,0,1E:error key_kword_ptr", "0,0,1E:error allocating memory"}},
        {400, {"0,0,1E:error allocating memory"}},
    };
    for (const auto& c : cases) {
        fixture_boot();
        fixture_directory dir;
        // The limit is an address, not a size, so the room is added to the heap's base.
        segment.heap_limit = segment_heap_base + c.room;
        // Three keys are more than the two messages at most can take. What is left tells how many
        // were taken: 1 after two messages, 2 after one.
        for (int k = 0; k < 3; k++)
            bios_keyboard_store(0x1C0D, 0);
        EXPECT_FALSE(load_data_file(dir.write("A.KVH", build_data_file(sample_file())).c_str()));
        EXPECT_EQ(screen_log.texts, c.shown);
        EXPECT_EQ(segment_heap_top(), uint32_t(segment_heap_base));
        uint16_t key = 0;
        // One key taken per message.
        int left = 0;
        // The bound ends the loop even if a key were never removed from the buffer.
        while (bios_check_key(&key) && left < 5) {
            bios_read_key();
            left++;
        }
        EXPECT_EQ(left, int(3 - c.shown.size()));
    }
}

// ---- the change check ----------------------------------------------------------

int reads_seen = 0;
// Takes the place of the host's read: it counts the call and passes it on, so loading still works.
ssize_t counting_read(int fd, void* buffer, size_t count)
{
    reads_seen++;
    return read(fd, buffer, count);
}
// Fails as for a file without read permission. Changing the file's mode would not do when the
// tests run as root, who may read it anyway.
int failing_open(const char*, int, mode_t)
{
    errno = EACCES;
    return -1;
}

TEST(ChangeCheck, ReloadsExactlyWhenTheFileChanged)
{
    constexpr time_t stamp = 1700000000;  // an even second
    fixture_file replacement = sample_file();
    // ABORT is as long as CLOSE, so the file keeps its size. Its time stays within the same second
    // as well, and the fraction, 900000000 against 100 nanoseconds, is what differs.
    replacement.entries[0].keyword = "ABORT";  // same size, new content
    fixture_file larger = file_of_size(80, 20);
    fixture_file same_size_bad = sample_file();

    struct change_case {
        const char* name;
        std::function<void(const fixture_directory&)> change;
        check_outcome outcome;
        const char* first_keyword;  // after the check
    } cases[] = {
        {"unchanged", [](const fixture_directory&) {}, check_unchanged, "CLOSE"},
        {"touched", [&](const fixture_directory& d) { set_mtime(d.host_name("A.KVH"), stamp + 60, 100); },
         check_reloaded, "CLOSE"},
        {"replaced within two seconds",
         [&](const fixture_directory& d) {
             d.write("A.KVH", build_data_file(replacement));
             set_mtime(d.host_name("A.KVH"), stamp, 900000000);
         },
         check_reloaded, "ABORT"},
        {"replaced by a larger file",
         [&](const fixture_directory& d) {
             d.write("A.KVH", build_data_file(larger));
             // This is the very time the first file had, so the time does not show the change.
             set_mtime(d.host_name("A.KVH"), stamp, 100);
         },
         check_altered, "CLOSE"},
        {"replaced by a file that is no data file",
         [&](const fixture_directory& d) {
             // Refused with the old tables still in place, so the outcome is check_altered and
             // CLOSE can still be read, unlike a file whose damage shows after the free.
             d.write("A.KVH", std::string(300, 'x'));
             set_mtime(d.host_name("A.KVH"), stamp + 2, 0);
         },
         check_altered, "CLOSE"},
        {"unreadable", [](const fixture_directory&) { host_calls.open = failing_open; }, check_cannot_open,
         "CLOSE"},
    };
    for (const change_case& c : cases) {
        fixture_boot();
        fixture_directory dir;
        std::string name = dir.write("A.KVH", build_data_file(sample_file()));
        set_mtime(dir.host_name("A.KVH"), stamp, 100);
        // Leaves 100 bytes beyond what the sample needs: enough for the replacement of equal size,
        // too little for the 80 entries of the larger file.
        data.memory_reserve = uint16_t(fixture_requirement(sample_file()) + 100);
        ASSERT_TRUE(fixture_load(name)) << c.name;
        // The check must open the file anew, as in a later pop-up; the unreadable case depends on
        // that.
        close_data_file();
        c.change(dir);
        reads_seen = 0;
        // Put in after the load, so that the count covers the check's reads alone.
        host_calls.read = counting_read;
        EXPECT_EQ(check_data_file(), c.outcome) << c.name;
        EXPECT_TRUE(data.tables_loaded) << c.name;
        EXPECT_STREQ(entry_keyword(0), c.first_keyword) << c.name;
        if (c.outcome == check_unchanged) {
            EXPECT_EQ(reads_seen, 0) << "an unchanged file is not read again";
        }
        // The check leaves the file open in every case but the one where it could not open it,
        // hence the close at the end of the loop.
        EXPECT_EQ(data.data_handle == no_handle, c.outcome == check_cannot_open) << c.name;
        // Puts the real calls back; otherwise later loads would still go through failing_open or
        // the counter.
        host_calls_reset();
        close_data_file();
    }
}

// ---- the directory search and the start-up choice ------------------------------

std::vector<std::string> found_names(const char* pattern)
{
    // The search hands back a list of segment offsets ended by 0. The loop goes by that end mark,
    // and the count returned must agree with it.
    const uint16_t* names = nullptr;
    uint16_t count = find_data_files(pattern, &names);
    std::vector<std::string> out;
    for (uint16_t i = 0; names[i]; i++)
        out.push_back(segment_text(names[i]));
    EXPECT_EQ(out.size(), count);
    return out;
}

// The order is the current directory, the start directory, the home directory, then PATH. CUR is
// also in PATH but is searched once. Left out are CONFIG.KVH, the directory SUB.KVH, notes.txt,
// which does not match, and D.KVH, the file in use, although data_path spells it in lower case.
TEST(FindDataFiles, SearchesEachDirectoryOnceInItsOrder)
{
    fixture_directory dir;
    std::string path = dir.host_name("p1") + ":" + dir.host_name("cur") + ":" + dir.host_name("p2");
    fixture_boot(path.c_str());
    std::string data_file = build_data_file(sample_file());
    dir.write("cur/A.KVH", data_file);
    dir.write("cur/CONFIG.KVH", data_file);
    dir.write("cur/notes.txt", "text");
    dir.make_directory("cur/SUB.KVH");
    dir.write("start/B.KVH", data_file);
    dir.write("home/C.KVH", data_file);
    dir.write("p1/D.KVH", data_file);
    dir.write("p2/e.kvh", data_file);
    ASSERT_EQ(dos_change_directory(dir.dos_name("cur").c_str()), dos_ok);
    std::string start = dir.dos_name("start");
    std::string home = dir.dos_name("home");
    // The reader keeps the pointers, so both strings must outlive the searches.
    reader.start_dir = start.c_str();
    reader.home_dir = home.c_str();
    std::snprintf(reader.data_path, sizeof reader.data_path, "%s", dir.dos_name("p1/d.kvh").c_str());

    std::vector<std::string> expected = {dir.dos_name("cur/A.KVH"), dir.dos_name("start/B.KVH"),
                                         dir.dos_name("home/C.KVH"), dir.dos_name("p2/E.KVH")};
    EXPECT_EQ(found_names("*.KVH"), expected);

    // The home directory is left out when it is the current one.
    reader.home_dir = nullptr;
    std::string current = dir.dos_name("cur");
    reader.home_dir = current.c_str();
    // Element 2 is the home directory's C.KVH. A.KVH must still be listed once, not twice.
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(found_names("*.KVH"), expected);
}

TEST(FindDataFiles, TakesPathElementsWithoutADriveOnTheCurrentDrive)
{
    fixture_directory dir;
    // DOS form already: "\DIR" and "DIR" (from the root), one without a
    // backslash at all.
    std::string rooted = dir.dos_name("x").substr(2);   // \TMP\...\X
    // If the full name were C:\TMP\Y, cutting three characters leaves TMP\Y, and two would leave
    // \TMP\Y. Both forms must come back with the drive and the root in front.
    std::string bare = dir.dos_name("y").substr(3);     // TMP\...\Y
    std::string path = rooted + ":" + bare;
    fixture_boot(path.c_str());
    // An empty current directory adds no names, so those found come from PATH.
    ASSERT_EQ(dos_change_directory(dir.make_directory("empty").c_str()), dos_ok);
    dir.write("x/ONE.KVH", "1");
    dir.write("y/TWO.KVH", "2");
    std::vector<std::string> expected = {"C:" + rooted + "\\ONE.KVH", "C:\\" + bare + "\\TWO.KVH"};
    EXPECT_EQ(found_names("*.KVH"), expected);
}

TEST(FindDataFiles, LeavesOutTheFileInUseUnderAnyOfItsNames)
{
    // A configuration saved before the reader's directory had a drive of
    // its own names the file in use by its long "C:\\..." form; the search
    // finds it again as "D:\\...". A link to it is the same file too.
    fixture_directory dir;
    fixture_boot();
    // One byte is enough, since the search goes by names and does not ask for a valid data file.
    dir.write("data/IN_USE.KVH", "1");
    dir.write("data/OTHER.KVH", "2");
    ASSERT_EQ(symlink(dir.host_name("data/IN_USE.KVH").c_str(), dir.host_name("data/LINK.KVH").c_str()), 0);
    dos_map_drive('D', dir.host_name("data").c_str());
    ASSERT_EQ(dos_change_directory(dir.make_directory("empty").c_str()), dos_ok);
    reader.start_dir = "D:\\";
    const std::vector<std::string> others = {"D:\\OTHER.KVH"};
    // The same file by its long name, in lower case, by the mapped drive and through the link.
    // Whichever is in use, both IN_USE.KVH and LINK.KVH must go, which leaves OTHER.KVH.
    for (const std::string& in_use : {dir.dos_name("data/IN_USE.KVH"), dir.dos_name("data/in_use.kvh"),
                                      std::string("D:\\IN_USE.KVH"), std::string("D:\\LINK.KVH")}) {
        std::snprintf(reader.data_path, sizeof reader.data_path, "%s", in_use.c_str());
        EXPECT_EQ(found_names("*.KVH"), others) << in_use;
    }
    reader.start_dir = nullptr;
}

TEST(FindDataFiles, KeepsAtMostTwentyNineNames)
{
    fixture_directory dir;
    fixture_boot();
    for (int i = 0; i < 35; i++)
        dir.write("many/F" + std::to_string(i) + ".KVH", "x");
    ASSERT_EQ(dos_change_directory(dir.dos_name("many").c_str()), dos_ok);
    // 35 files match, more than the list takes. The names beyond the limit are dropped, and a full
    // list still ends with 0.
    EXPECT_EQ(found_names("*.KVH").size(), size_t(find_result_max));
}

TEST(ChooseStartFile, TakesTheLargestRequirementAndTheFirstOfEquals)
{
    fixture_directory dir;
    std::string path = dir.host_name("p1") + ":" + dir.host_name("p2");
    fixture_boot(path.c_str());
    fixture_file big = file_of_size(20, 3);
    dir.write("cur/SMALL.KVH", build_data_file(file_of_size(2, 1)));
    dir.write("cur/JUNK.KVH", std::string(1000, 'j'));
    dir.write("p1/BIG.KVH", build_data_file(big));
    dir.write("p2/TWIN.KVH", build_data_file(big));
    ASSERT_EQ(dos_change_directory(dir.dos_name("cur").c_str()), dos_ok);
    char best[find_name_bytes];
    // BIG and TWIN have the same content and so the same requirement; BIG wins because p1 comes
    // before p2 in PATH. JUNK.KVH is passed over, as it is no data file.
    EXPECT_EQ(choose_start_file(best), fixture_requirement(big));
    EXPECT_EQ(std::string(best), dir.dos_name("p1/BIG.KVH"));
}

TEST(ChooseStartFile, FindsNothingUsable)
{
    fixture_directory dir;
    fixture_boot();
    dir.write("JUNK.KVH", "not a data file");
    ASSERT_EQ(dos_change_directory(dir.dos.c_str()), dos_ok);
    // The old text shows that the name is emptied when nothing is found, not left as it was.
    char best[find_name_bytes] = "stale";
    EXPECT_EQ(choose_start_file(best), 0);
    EXPECT_STREQ(best, "");
}

}  // namespace

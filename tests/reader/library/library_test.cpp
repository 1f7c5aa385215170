// The library's index, its cache and the look-up order across its files,
// over small data files built byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host_calls.h"
#include "reader/library/library.h"
#include "tests/reader/core/fixture.h"

namespace {

// Makes one entry per keyword, numbered in the order given, and pairs details with keywords by
// position. A keyword without a detail gets a line of its own: four keywords with three details
// leave the fourth with "About FOUR." when it is FOUR. Details beyond the last keyword are
// ignored.
fixture_file book(std::vector<std::string> keywords, std::vector<std::string> details = {})
{
    fixture_file f;
    for (size_t i = 0; i < keywords.size(); i++) {
        fixture_entry e;
        e.keyword = keywords[i];
        e.detail = {i < details.size() ? details[i] : "About " + keywords[i] + "."};
        f.entries.push_back(e);
    }
    return f;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a caller
// that needs a real file must check the result for emptiness first.
std::string read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Truncates first, so a shorter damaged cache leaves no tail of the longer one behind. The stream
// closes on return, which puts the bytes in the file before the next attach reads it.
void write_host(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The files of one directory, the current one, as the reader finds them.
struct shelf {
    fixture_directory dir;
    shelf() { fixture_boot(); }
    // Adding a name a second time replaces the file, which is how the tests make a data file
    // change under an index already built.
    void add(const std::string& name, const fixture_file& f) { dir.write(name, build_data_file(f)); }
    // Each call stands for a fresh start of the reader: the tests read caches_taken and
    // files_indexed after it as counts of that start alone. The directory is changed first because
    // the refresh looks for data files from the current one.
    void attach(const std::string& cache = "")
    {
        EXPECT_EQ(dos_change_directory(dir.dos.c_str()), dos_ok);
        library_attach(cache);
        refresh_library();
    }
    // "FILE.KVH:KEYWORD" of the first hit, or "" for none.
    std::string find(const char* text, int current = -1, bool whole_only = false)
    {
        // A step of 0 begins a new walk. Only its first hit is wanted here, so the step is dropped
        // afterwards; a caller that wants further hits keeps it and calls again.
        int step = 0, file = -1, entry_index = -1;
        if (!library_find(text, current, whole_only, &step, &file, &entry_index))
            return "";
        std::string name = library_file_name(file);
        // With no backslash in the name, rfind gives npos, and adding 1 wraps it to 0, so the
        // whole name is kept.
        name = name.substr(name.rfind('\\') + 1);
        return name + ":" + library_keyword(library.files[size_t(file)], uint16_t(entry_index));
    }
};

TEST(LibraryIndex, RefusesWhatIsNoUsableDataFile)
{
    // The same book is built twice, the second time only to learn where its index starts; the
    // offset holds for these bytes because both builds have the same input.
    std::string good = build_data_file(book({"ALPHA", "BETA"}));
    size_t index_at = 0;
    build_data_file(book({"ALPHA", "BETA"}), &index_at);
    // Changes one byte in a copy of the sound file. With fix_sums the header sums are made to
    // match again, so that the case gets past the sum check and has to be refused for the value
    // itself.
    auto changed = [&](size_t at, uint8_t value, bool fix_sums) {
        std::string bytes = good;
        bytes[at] = char(value);
        if (fix_sums)
            fix_header_sums(&bytes);
        return bytes;
    };
    // The sound file has two entries. Writing 3 as the count is tried twice: once with the old
    // sums, which no longer match, and once with corrected sums, where only the lack of a third
    // keyword gives it away.
    const struct {
        const char* name;
        std::string bytes;
        size_t length;  // of the bytes given, 0: all
        bool usable;
    } cases[] = {
        {"a sound file", good, 0, true},
        {"shorter than a header", good, 100, false},
        {"its index cut off", good, index_at + 5, false},
        {"a header sum that does not match", changed(format_entry_count_at, 3, false), 0, false},
        {"more entries than keywords", changed(format_entry_count_at, 3, true), 0, false},
        {"five menus", changed(format_menu_count_at, 5, true), 0, false},
        {"no entry buffer", changed(format_entry_buffer_size_at, 0, true), 0, false},
    };
    for (const auto& c : cases) {
        const std::string& bytes = c.bytes;
        size_t length = c.length ? c.length : bytes.size();
        // A new object for each case, so that a usable flag set by the sound file cannot carry
        // over into the ones that must be refused.
        library_file f;
        // The full size is passed beside the shortened length, so the two cut cases hand over
        // fewer bytes than the size they state.
        bool usable = library_index_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), length, bytes.size(), &f);
        EXPECT_EQ(usable, c.usable) << c.name;
        EXPECT_EQ(f.usable, c.usable) << c.name;
    }
}

TEST(LibraryIndex, KeepsEveryKeywordInKeywordOrder)
{
    // Not in keyword order as a compiler would write it: the index sorts.
    fixture_file f = book({"beta", "ALPHA", "Alpha", "GAMMA"});
    // Entries keep their numbers and only the order list is sorted, without regard to case. Here
    // beta is entry 0, ALPHA 1, Alpha 2 and GAMMA 3, so the order must be 1, 2, 0, 3, with the
    // lower number first between the two equal keywords.
    std::string bytes = build_data_file(f);
    library_file indexed;
    ASSERT_TRUE(library_index_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size(),
                                    &indexed));
    std::vector<std::string> sorted;
    for (uint16_t e : indexed.order)
        sorted.push_back(library_keyword(indexed, e));
    EXPECT_EQ(sorted, (std::vector<std::string>{"ALPHA", "Alpha", "beta", "GAMMA"})) << "equal ones by number";
    EXPECT_EQ(indexed.requirement, fixture_requirement(f));
}

// A look-up makes two passes over the files: whole keywords first, then prefixes, each starting
// with the current file and going on in library order. With "print" from A, A has only PRINTER, so
// the first pass goes on to PRINT in B and no prefix is tried.
TEST(Library, WholeBeforePrefixCurrentFileFirst)
{
    shelf s;
    s.add("A.KVH", book({"PRINTER", "SHARED"}));
    s.add("B.KVH", book({"PRINT", "SHARED"}));
    s.add("C.KVH", book({"PRINTF", "ZETA"}));
    s.attach();
    ASSERT_EQ(library_file_count(), 3);
    const struct {
        const char* text;
        int current;
        bool whole_only;
        const char* found;
    } cases[] = {
        {"print", 0, false, "B.KVH:PRINT"},    // whole in another file beats a prefix here
        {"SHARED", 0, false, "A.KVH:SHARED"},  // the current file wins a tie
        {"SHARED", 1, false, "B.KVH:SHARED"},
        {"SHARED", -1, false, "A.KVH:SHARED"}, // no current file: library order
        {"PRINTE", 2, false, "A.KVH:PRINTER"}, // by prefix only when none holds it whole
        {"PRIN", 2, false, "C.KVH:PRINTF"},    // and then the current file first
        {"PRIN", 2, true, ""},                 // a whole keyword only
        {"NOWHERE", 0, false, ""},
        {"", 1, false, "B.KVH:PRINT"},         // an empty text begins every keyword
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.find(c.text, c.current, c.whole_only), c.found) << c.text << " from " << c.current;

    // The walk goes on past a hit the caller could not use.
    int step = 0, file = -1, index = -1;
    // The step carries the position of the walk between calls, so it must not be reset inside the
    // loop. C is current but lacks SHARED, so the hits are A and then B, and the third call
    // returns false.
    std::vector<int> files;
    while (library_find("SHARED", 2, false, &step, &file, &index))
        files.push_back(file);
    EXPECT_EQ(files, (std::vector<int>{0, 1})) << "whole hits only, and no prefix pass after them";
}

// With one data file a look-up through the library is the Part's own.
TEST(Library, OneFileAnswersAsItsOwnLookUpDoes)
{
    shelf s;
    std::string name = s.dir.write("SAMPLE.KVH", build_data_file(sample_file()));
    s.attach();
    // The file is also loaded as the reader's own, since find_keyword searches the loaded file
    // while library_find searches the index. Both must then give the same entry number.
    ASSERT_TRUE(fixture_load(name));
    for (const char* text : {"PRIN", "print", "PRINTX", "OPEN", "open", "", "Using", "K", "C", "PRIVATE", "Z", "A"}) {
        int step = 0, file = -1, index = -1;
        bool found = library_find(text, library_current_file(), false, &step, &file, &index);
        // A miss is false from library_find but -1 from find_keyword, so the two are brought to
        // one form before they are compared.
        EXPECT_EQ(found ? index : -1, find_keyword(text)) << '"' << text << '"';
    }
}

// A mark takes both the has_output value and a syntax line of the form format_build_mark writes.
// Such an entry only points to a keyword in another file, so look-ups must pass over it, or a user
// would land on an entry that stands for a page elsewhere.
TEST(Library, AMarkedEntryIsAbsentFromItsFile)
{
    shelf s;
    fixture_file a = book({"KILL", "KILL(1)", "OTHER"});
    char syntax[64];
    format_build_mark("kill", "B.KVH", syntax, sizeof syntax);
    a.entries[0].syntax = syntax;
    a.entries[0].has_output = format_mark_output;
    // has_output 2 with a syntax line of another form is an ordinary entry.
    a.entries[2].has_output = format_mark_output;
    s.add("A.KVH", a);
    s.add("B.KVH", book({"KILL"}));
    s.attach();
    // A is current and holds KILL whole, so without the mark it would win. Passed over, it leaves
    // the whole match in B, which still comes before the prefix match KILL(1) in A.
    EXPECT_EQ(s.find("KILL", 0), "B.KVH:KILL");
    EXPECT_EQ(s.find("KIL", 0), "A.KVH:KILL(1)") << "the prefix passes over it too";
    EXPECT_EQ(s.find("OTHER", 0), "A.KVH:OTHER");
    format_mark mark;
    ASSERT_TRUE(library_entry_mark(0, 0, &mark));
    // The target comes back in the case it was written in, while library_file_named below finds
    // B.KVH under a lower-case name.
    EXPECT_STREQ(mark.target, "kill");
    EXPECT_STREQ(mark.file, "B.KVH");
    EXPECT_FALSE(library_entry_mark(0, 2, &mark));
    EXPECT_EQ(library_file_named("b.kvh"), 1);
}

TEST(Library, HoldsMoreThanTwentyNineFiles)
{
    shelf s;
    for (int i = 0; i < 35; i++)
        s.add("F" + std::to_string(i) + ".KVH", book({"WORD" + std::to_string(i)}));
    // The checks go by file name and not by index, so they do not depend on the order in which the
    // 35 files are listed.
    s.attach();
    EXPECT_EQ(library_file_count(), 35);
    EXPECT_EQ(s.find("WORD34"), "F34.KVH:WORD34");
    EXPECT_EQ(s.find("WORD0"), "F0.KVH:WORD0");
}

// The unreadable file keeps its place in the library, so the indexes of the files after it do not
// shift. Index 1 can even be the current file: the look-up goes on to C, its requirement is 0 and
// a text search in it reports not found.
TEST(Library, PassesOverAFileItCannotRead)
{
    shelf s;
    s.add("A.KVH", book({"ALPHA"}));
    s.dir.write("BROKEN.KVH", std::string(400, 'x'));
    s.add("C.KVH", book({"GAMMA"}));
    s.attach();
    EXPECT_EQ(library_file_count(), 3);
    EXPECT_EQ(s.find("GAMMA", 1), "C.KVH:GAMMA");
    EXPECT_EQ(library_requirement(1), 0);
    int examined = 0, line = 0;
    EXPECT_EQ(library_search(1, "x", 0, nullptr, &examined, &line), -1);
}

TEST(Library, KeepsTheIndexOfAFileThatDidNotChange)
{
    shelf s;
    s.add("A.KVH", book({"ALPHA"}));
    s.add("B.KVH", book({"BETA"}));
    s.attach();
    // The count goes on across refreshes, so 2, 2 and 3 mean that both files were read at first,
    // then none, then the changed one alone.
    EXPECT_EQ(library.files_indexed, 2u);
    refresh_library();
    EXPECT_EQ(library.files_indexed, 2u) << "nothing changed";
    // Same size, another keyword: the full-resolution time tells.
    s.add("B.KVH", book({"BETB"}));
    refresh_library();
    EXPECT_EQ(library.files_indexed, 3u);
    EXPECT_EQ(s.find("BETB"), "B.KVH:BETB");
    EXPECT_EQ(s.find("BETA"), "");
}

TEST(LibraryCache, IsTakenWhenItMatchesAndBuiltAgainWhenItIsDamaged)
{
    shelf s;
    s.add("A.KVH", book({"ALPHA", "APPLE"}));
    s.add("B.KVH", book({"BETA"}));
    // The directories above the cache file are not there yet; the first attach has to make them,
    // which is why the mode of the innermost one is checked below.
    std::string cache = s.dir.host + "/cache/kelvo-help/library.cache";
    s.attach(cache);
    EXPECT_EQ(library.caches_taken, 0u);
    // These bytes are the reference for the rest of the test. The check for emptiness matters
    // because read_host gives the same empty string for a cache that was never written.
    std::string sound = read_host(cache);
    ASSERT_FALSE(sound.empty());
    struct stat info;
    ASSERT_EQ(stat((s.dir.host + "/cache/kelvo-help").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the user's alone";

    s.attach(cache);
    EXPECT_EQ(library.caches_taken, 1u);
    EXPECT_EQ(library.files_indexed, 0u) << "every file from the cache";
    EXPECT_EQ(s.find("APPLE"), "A.KVH:APPLE");

    // Flips one bit and keeps the length, so the damage cannot be told from the size. On the A of
    // APPLE it turns 0x41 into 0x01.
    auto flipped = [&](size_t at) {
        std::string bytes = sound;
        bytes[at] = char(bytes[at] ^ 0x40);
        return bytes;
    };
    std::string other_version = sound;
    other_version[8] = char(library_cache_version + 1);
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"truncated", sound.substr(0, sound.size() / 2)},
        {"empty", ""},
        {"a keyword changed", flipped(sound.find("APPLE"))},
        {"its sum changed", flipped(sound.size() - 1)},
        {"another version", other_version},
        {"not a cache", std::string(200, 'k')},
    };
    // Every kind of damage must end the same way: the cache is refused as a whole, both files are
    // indexed again and the cache is rewritten byte for byte as before. This last point needs the
    // encoding to depend on nothing that differs between two starts.
    for (const auto& d : damaged) {
        write_host(cache, d.bytes);
        s.attach(cache);
        EXPECT_EQ(library.caches_taken, 0u) << d.name;
        EXPECT_EQ(library.files_indexed, 2u) << d.name;
        EXPECT_EQ(s.find("APPLE"), "A.KVH:APPLE") << d.name;
        EXPECT_EQ(read_host(cache), sound) << d.name << ": written again";
    }

    // Another user's cache decodes to nothing.
    std::vector<library_file> files;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sound.data());
    EXPECT_TRUE(library_cache_decode(bytes, sound.size(), getuid(), &files));
    // The decode before this one filled the list, so finding it empty afterwards shows that a
    // refused decode also clears what its caller passed in.
    EXPECT_FALSE(library_cache_decode(bytes, sound.size(), getuid() + 1, &files));
    EXPECT_TRUE(files.empty());

    // A file changed since the cache was written is read again, alone.
    s.add("B.KVH", book({"BETAMAX"}));
    // The last damaged case has left a sound cache behind, so this start takes it and reads only
    // B, whose file no longer matches what the cache recorded.
    s.attach(cache);
    EXPECT_EQ(library.caches_taken, 1u);
    EXPECT_EQ(library.files_indexed, 1u);
    EXPECT_EQ(s.find("BETAMAX"), "B.KVH:BETAMAX");
}

TEST(LibraryCache, IsWrittenOnceAfterAStartThatNamesAFileLater)
{
    // A start-up updates the index with the reader's directories, then
    // again with the file named from elsewhere at the head.
    shelf s;
    s.add("A.KVH", book({"ALPHA"}));
    s.add("B.KVH", book({"BETA"}));
    std::string cache = s.dir.host + "/cache/kelvo-help/library.cache";
    s.attach(cache);
    std::vector<std::string> both;
    for (const library_file& f : library.files)
        both.push_back(f.name);
    ASSERT_EQ(both.size(), 2u);
    // Tells whether the cache was written, on the understanding that a write puts a new file in
    // place of the old one and so changes the inode. An overwrite in place would go unnoticed
    // here.
    auto inode = [&] {
        struct stat info;
        return stat(cache.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    // The first update names only the second file, so the cached index of the first must be set
    // aside and not dropped; otherwise the second update would have to read that file again. The
    // hold is left on for the caller to release.
    auto start = [&] {
        library_attach(cache);
        library_hold_cache(true);
        library_update({both[1]});
        library_update(both);
    };

    ino_t written = inode();
    start();
    library_hold_cache(false);
    EXPECT_EQ(library.files_indexed, 0u) << "the second update takes what the first left aside";
    EXPECT_EQ(inode(), written) << "an index as the cache has it is not written";
    EXPECT_EQ(s.find("ALPHA"), "A.KVH:ALPHA");

    s.add("A.KVH", book({"ALPHABET"}));
    // The changed file is indexed during the start, but the hold delays the write: the inode stays
    // as it was until the release, so two updates cost one write at most.
    start();
    EXPECT_EQ(inode(), written) << "held";
    library_hold_cache(false);
    EXPECT_EQ(library.files_indexed, 1u);
    EXPECT_NE(inode(), written) << "written at the release";
    // A further start with nothing to index proves that what was written at the release already
    // holds the new keyword.
    library_attach(cache);
    refresh_library();
    EXPECT_EQ(library.files_indexed, 0u);
    EXPECT_EQ(s.find("ALPHABET"), "A.KVH:ALPHABET");
}

TEST(LibraryCache, TakesOutOnlyTheIndexOfAFileALookUpFindsAnEntryIn)
{
    shelf s;
    fixture_file a = book({"ALPHA", "APPLE", "BETA"});
    char syntax[64];
    format_build_mark("beta", "B.KVH", syntax, sizeof syntax);
    a.entries[2].syntax = syntax;
    a.entries[2].has_output = format_mark_output;
    s.add("A.KVH", a);
    s.add("B.KVH", book({"BETA"}));
    s.add("C.KVH", book({"GAMMA"}));
    std::string cache = s.dir.host + "/cache/kelvo-help/library.cache";
    s.attach(cache);
    // The first attach builds the indexes and writes the cache; only the second one takes it,
    // which leaves the indexes still encoded as the test needs them.
    s.attach(cache);
    ASSERT_EQ(library.caches_taken, 1u);
    // One character per file in library order: c for an index still in the cache bytes, - for one
    // taken out. "c-c" means that only B has been taken out.
    auto in_cache = [] {
        std::string held;
        for (const library_file& f : library.files)
            held += f.cached ? "c" : "-";
        return held;
    };
    EXPECT_EQ(in_cache(), "ccc") << "nothing decoded at start-up";
    EXPECT_TRUE(library.cache_bytes);
    // Asked while all three indexes are still in the cache, so the largest requirement has to be
    // known without taking any of them out.
    EXPECT_EQ(library_largest_requirement(), std::max({fixture_requirement(a),
                                                       fixture_requirement(book({"BETA"})),
                                                       fixture_requirement(book({"GAMMA"}))}));
    // The steps build on each other, since an index once taken out stays out; changing their order
    // changes the expected strings. BETA takes out B, GAM takes out C, and AP finally takes out A.
    const struct {
        const char* text;
        const char* found;
        const char* held_after;
    } steps[] = {
        {"ZULU", "", "ccc"},               // a miss everywhere takes nothing out
        {"BETA", "B.KVH:BETA", "c-c"},     // A's BETA is marked: read, but A stays
        {"GAM", "C.KVH:GAMMA", "c--"},     // by prefix
        {"APPLES", "", "c--"},             // a keyword the text begins does not count
        {"AP", "A.KVH:APPLE", "---"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(s.find(step.text), step.found) << step.text;
        EXPECT_EQ(in_cache(), step.held_after) << step.text;
    }
    EXPECT_FALSE(library.cache_bytes) << "let go once every index is out";
    // Taking an index out of the cache does not count as indexing a file, so the count is still 0
    // after all three are out.
    EXPECT_EQ(library.files_indexed, 0u);
    format_mark mark;
    EXPECT_TRUE(library_entry_mark(0, 2, &mark));
    EXPECT_EQ(library.files[0].marks[2], library_mark_marked) << "known from before A was taken out";
}

// The cache is encoded anew after the spoiling, so its sum is right and the start accepts it. The
// fault lies inside one index and is noticed only when a look-up takes that index out, which must
// then fall back to the data file.
TEST(LibraryCache, AnIndexThatIsNotSoundIsReadFromItsFile)
{
    shelf s;
    s.add("A.KVH", book({"ALPHA", "APPLE", "AZURE"}));
    s.add("B.KVH", book({"BETA"}));
    std::string cache = s.dir.host + "/cache/kelvo-help/library.cache";
    s.attach(cache);
    std::string sound = read_host(cache);
    std::vector<library_file> files;
    ASSERT_TRUE(library_cache_decode(reinterpret_cast<const uint8_t*>(sound.data()), sound.size(), getuid(), &files));
    ASSERT_EQ(files.size(), 2u);
    // The first file has entries 0 to 2. The cases point a keyword far beyond the text, list entry
    // 0 twice so that AZURE drops out of the order, and name an entry 7 that does not exist.
    const struct {
        const char* name;
        void (*spoil)(library_file*);
    } cases[] = {
        {"a keyword past the text", [](library_file* f) { f->entries[2].keyword_at = 5000; }},
        {"an entry twice in the order", [](library_file* f) { f->order[2] = f->order[0]; }},
        {"an entry past the count", [](library_file* f) { f->order[1] = 7; }},
    };
    for (const auto& c : cases) {
        // A fresh copy each time, so that every case has exactly one fault.
        std::vector<library_file> spoilt = files;
        c.spoil(&spoilt[0]);
        write_host(cache, library_cache_encode(spoilt, getuid()));
        s.attach(cache);
        EXPECT_EQ(library.caches_taken, 1u) << c.name << ": the sum is right";
        // Found in place, then read again when taken out.
        EXPECT_EQ(s.find("APPLE"), "A.KVH:APPLE") << c.name;
        EXPECT_EQ(s.find("AZURE"), "A.KVH:AZURE") << c.name;
        // One file read for two look-ups: only the spoilt index is built again, and the second
        // look-up uses the result.
        EXPECT_EQ(library.files_indexed, 1u) << c.name;
        EXPECT_EQ(read_host(cache), sound) << c.name << ": written again";
    }
}

TEST(LibraryCache, ItsSumCatchesAnyOneDamagedByte)
{
    shelf s;
    s.add("A.KVH", book({"ALPHA", "APPLE"}));
    s.add("B.KVH", book({"BETA"}));
    std::string cache = s.dir.host + "/cache/kelvo-help/library.cache";
    s.attach(cache);
    std::string sound = read_host(cache);
    ASSERT_GT(sound.size(), 64u);
    std::vector<library_file> files;
    int passed = 0;
    // Tries the lowest and the highest bit of every byte, the sum's own bytes included, so no part
    // of the cache may be left outside the check.
    for (size_t at = 0; at < sound.size(); at++)
        for (uint8_t flip : {0x01, 0x80}) {
            std::string bytes = sound;
            bytes[at] = char(bytes[at] ^ flip);
            if (library_cache_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), getuid(), &files)) {
                // Counts every damaged copy that was accepted but reports only the first five, to
                // keep a broken sum from flooding the output.
                if (passed++ < 5)
                    ADD_FAILURE() << "byte " << at << " ^ " << int(flip);
            }
        }
    EXPECT_EQ(passed, 0);
}

int stats_made = 0;
// Counts the call and passes it on to the real stat, so the library still sees true sizes and
// times while it is watched.
int counting_stat(const char* path, struct stat* info)
{
    stats_made++;
    return stat(path, info);
}

TEST(LibraryCache, AStartUpLooksAtEachFileOnce)
{
    shelf s;
    s.add("A.KVH", book({"ALPHA"}));
    s.add("B.KVH", book({"BETA"}));
    std::string cache = s.dir.host + "/cache/kelvo-help/library.cache";
    s.attach(cache);
    std::vector<std::string> both;
    for (const library_file& f : library.files)
        both.push_back(f.name);
    library_attach(cache);
    library_hold_cache(true);
    library_update(both);
    // Installed only after the first update, whose own looks are not to be counted. While the
    // cache is held, the second update must rely on what the first one saw.
    host_calls.stat = counting_stat;
    stats_made = 0;
    library_update(both);
    EXPECT_EQ(stats_made, 0) << "the second update of a start-up";
    library_hold_cache(false);
    library_update(both);
    // The real calls are put back before the checks, so the counting function does not stay in
    // place for the look-up below or for later tests.
    host_calls_reset();
    EXPECT_GT(stats_made, 0) << "a later update looks again";
    EXPECT_EQ(library.files_indexed, 0u);
    EXPECT_EQ(s.find("BETA"), "B.KVH:BETA");
}

// Asks to stop whenever it is called, so a result of -2 shows that it was called and any other
// result that it was not.
bool cancel_now() { return true; }

TEST(Library, SearchesAFileThatIsNotLoaded)
{
    shelf s;
    fixture_file f = book({"ONE", "TWO", "THREE", "FOUR"}, {"nothing here", "a Needle", "a needle"});
    // Replaces the default line that book gave the fourth entry, which had no detail of its own.
    f.entries[3].detail = {"split wo\\Hrd here", stored_line("gap    here"), "last"};
    s.add("A.KVH", f);
    s.attach();
    // The cancel function is asked when the number of entries examined so far is even. Starting at
    // 1, entry 0 is not asked about, the count becomes 2 and entry 1 is, giving -2. Starting at 1
    // from entry 2, the needle is found before the next question. A plain miss gives -1.
    const struct {
        const char* text;
        int first;
        bool (*cancel)();
        int examined;  // before the call
        int found;
        int line;
    } cases[] = {
        {"needle", 0, nullptr, 0, 2, 0},  // case counts
        {"Needle", 0, nullptr, 0, 1, 0},
        {"needle", 2, nullptr, 0, 2, 0},  // from the entry given
        {"absent", 0, nullptr, 0, -1, 0},
        {"word", 0, nullptr, 0, 3, 0},         // a colour code inside the word vanishes
        {"gap    here", 0, nullptr, 0, 3, 1},  // a stored blank run is blanks again
        {"here gap", 0, nullptr, 0, -1, 0},    // two lines are never one
        {"needle", 0, cancel_now, 0, -2, 0},   // asked on the first entry examined
        {"needle", 0, cancel_now, 1, -2, 0},   // and on every second one
        {"needle", 2, cancel_now, 1, 2, 0},    // the second is not asked
    };
    for (const auto& c : cases) {
        // The count goes in and out by pointer, so a caller can carry it from one file to the next
        // and keep the rhythm of the cancel checks.
        int examined = c.examined, line = -1;
        EXPECT_EQ(library_search(0, c.text, c.first, c.cancel, &examined, &line), c.found) << c.text;
        if (c.found >= 0) {
            EXPECT_EQ(line, c.line) << c.text;
        }
    }
}

// An import of this machine's pages, when KELVO_IMPORTED names its
// directory: every name of every file (but a marked entry's, which stands
// for a page elsewhere) is reached as a whole keyword from every file of
// the library.
TEST(LibraryImported, EveryNameIsReachedFromEveryFile)
{
    const char* directory = std::getenv("KELVO_IMPORTED");
    if (!directory || !*directory)
        GTEST_SKIP() << "KELVO_IMPORTED names no imported directory";
    fixture_boot();
    char dos[dos_path_max];
    ASSERT_EQ(dos_path_from_host(directory, dos, sizeof dos), dos_ok);
    ASSERT_EQ(dos_change_directory(dos), dos_ok);
    library_attach("");
    refresh_library();
    ASSERT_GT(library_file_count(), 0);
    int unreached = 0;
    for (int f = 0; f < library_file_count(); f++) {
        const library_file& file = library.files[size_t(f)];
        for (uint16_t e = 0; e < file.entries.size(); e++) {
            const char* name = library_keyword(file, e);
            format_mark mark;
            if (library_entry_mark(f, e, &mark))
                continue;
            for (int current = 0; current < library_file_count(); current++) {
                // The step starts at 0 again for each current file, so every look-up is a new one
                // and not the continuation of the last.
                int step = 0, hit = -1, index = -1;
                bool found = library_find(name, current, false, &step, &hit, &index);
                const char* got = found ? library_keyword(library.files[size_t(hit)], uint16_t(index)) : "";
                // The length is compared too, so a longer keyword reached only by prefix counts as
                // unreached, and so does the empty string of a miss. The file of the hit is not
                // checked, because several files may hold the same name.
                if (std::strlen(got) != std::strlen(name) || keyword_compare(got, name) != 0) {
                    if (unreached++ < 10)
                        ADD_FAILURE() << name << " from " << library_file_name(current) << " gives " << got;
                }
            }
        }
    }
    EXPECT_EQ(unreached, 0);
}

}  // namespace

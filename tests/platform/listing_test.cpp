// Directory listings kept between look-ups, and the directories whose host
// spelling is found once. The file system here stands in for one whose
// clock is coarse: the scratch directory's modification and change times
// stay what they were at its first stat, whatever changes in it, and the
// clock of file times is the test's.
#include <sys/stat.h>

#include <cstdio>

#include "tests/platform/machine.h"

namespace {

struct coarse_file_system {
    std::string directory;      // whose times stand still
    bool frozen = false;
    struct timespec modified = {}, changed = {};
    int64_t now_ns = 0;          // the clock of file times
    int listings_read = 0;       // directories opened to be read
    std::vector<std::string> opened;
};
coarse_file_system coarse;

int64_t ns_of(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

int stat_with_coarse_times(const char* path, struct stat* info)
{
    int result = ::stat(path, info);
    if (result != 0 || coarse.directory != path)
        return result;
    if (!coarse.frozen) {
        coarse.frozen = true;
        coarse.modified = info->st_mtim;
        coarse.changed = info->st_ctim;
    }
    info->st_mtim = coarse.modified;
    info->st_ctim = coarse.changed;
    return result;
}

int test_clock(clockid_t, struct timespec* now)
{
    now->tv_sec = coarse.now_ns / 1000000000;
    now->tv_nsec = coarse.now_ns % 1000000000;
    return 0;
}

DIR* opendir_counting(const char* path)
{
    coarse.listings_read++;
    coarse.opened.push_back(path);
    return ::opendir(path);
}

class ListingTest : public directory_test {
protected:
    void SetUp() override
    {
        directory_test::SetUp();
        host_directory("books");
        host_file("books/first.kvh");
        coarse = coarse_file_system();
        coarse.directory = root + "/books";
        host_calls.stat = stat_with_coarse_times;
        host_calls.clock_gettime = test_clock;
        host_calls.opendir = opendir_counting;
        // The clock starts at the directory's last change.
        struct stat info;
        ASSERT_EQ(stat_with_coarse_times(coarse.directory.c_str(), &info), 0);
        coarse.now_ns = std::max(ns_of(coarse.modified), ns_of(coarse.changed));
    }
    uint16_t open_book(const char* name)
    {
        uint16_t handle = 0;
        uint16_t error = dos_open((std::string("BOOKS\\") + name).c_str(), dos_access_read, &handle);
        if (error == dos_ok)
            dos_close(handle);
        return error;
    }
};

// A file made by another program while the directory's times stay the
// same: a listing taken within a second of the last change is read again
// once it is 100 ms old; one taken later stands until the times change.
TEST_F(ListingTest, AFileMadeInTheSameSecondAsAListingIsFound)
{
    struct timing_case {
        const char* name;
        int64_t listed_after_change_ms;  // when the first look-up lists the directory
        int64_t asked_again_after_ms;    // after that listing
        bool found;
    };
    const timing_case cases[] = {
        {"recent listing, asked again at once", 200, 0, false},
        {"recent listing, asked again within its trust", 200, 99, false},
        {"recent listing, asked again after its trust", 200, 100, true},
        {"listing taken in the change's very second", 0, 150, true},
        {"settled listing stands while the times stand", 1000, 60000, false},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((root + "/books/second.kvh").c_str());
        dos_files_reset();
        int64_t change = coarse.now_ns = std::max(ns_of(coarse.modified), ns_of(coarse.changed));
        coarse.now_ns = change + c.listed_after_change_ms * 1000000;
        EXPECT_EQ(open_book("FIRST.KVH"), dos_ok);
        EXPECT_EQ(open_book("SECOND.KVH"), dos_error_file_not_found);
        host_file("books/second.kvh");
        coarse.now_ns += c.asked_again_after_ms * 1000000;
        EXPECT_EQ(open_book("SECOND.KVH"), c.found ? dos_ok : dos_error_file_not_found);
    }
}

TEST_F(ListingTest, AListingThatStandsIsNotReadAgain)
{
    coarse.now_ns += 2000000000;
    ASSERT_EQ(open_book("FIRST.KVH"), dos_ok);
    int read_once = coarse.listings_read;
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(open_book("FIRST.KVH"), dos_ok);
    EXPECT_EQ(open_book("NONE.KVH"), dos_error_file_not_found);
    EXPECT_EQ(coarse.listings_read, read_once);
}

// Another directory put in the place of the listed one, with the same
// times: its inode tells them apart.
TEST_F(ListingTest, ADirectoryReplacedByAnotherIsReadAgain)
{
    coarse.now_ns += 5000000000;
    ASSERT_EQ(open_book("FIRST.KVH"), dos_ok);
    host_directory("other");
    host_file("other/third.kvh");
    ASSERT_EQ(rename((root + "/books").c_str(), (root + "/old").c_str()), 0);
    ASSERT_EQ(rename((root + "/other").c_str(), (root + "/books").c_str()), 0);
    EXPECT_EQ(open_book("THIRD.KVH"), dos_ok);
    EXPECT_EQ(open_book("FIRST.KVH"), dos_error_file_not_found);

    EXPECT_EQ(dos_find_first("BOOKS\\*.KVH", 0), dos_ok);
    EXPECT_EQ(peek_text({dos_get_dta().segment, uint16_t(dos_get_dta().offset + dos_find_name_at)}), "THIRD.KVH");
    EXPECT_EQ(dos_find_next(), dos_error_no_more_files);
}

// What the DOS services change themselves is seen at once, even where the
// directory's times do not move.
TEST_F(ListingTest, ChangesMadeThroughDosAreSeenAtOnce)
{
    ASSERT_EQ(open_book("FIRST.KVH"), dos_ok);
    uint16_t handle = 0;
    ASSERT_EQ(dos_create("BOOKS\\MADE.KVH", 0, &handle), dos_ok);
    dos_close(handle);
    EXPECT_EQ(open_book("MADE.KVH"), dos_ok);
    ASSERT_EQ(dos_rename("BOOKS\\MADE.KVH", "BOOKS\\MOVED.KVH"), dos_ok);
    EXPECT_EQ(open_book("MADE.KVH"), dos_error_file_not_found);
    EXPECT_EQ(open_book("MOVED.KVH"), dos_ok);
    ASSERT_EQ(dos_delete("BOOKS\\MOVED.KVH"), dos_ok);
    EXPECT_EQ(open_book("MOVED.KVH"), dos_error_file_not_found);

    ASSERT_EQ(dos_create_temporary("BOOKS\\NEW.KVH", false, &handle), dos_ok);
    ASSERT_EQ(dos_commit_temporary(handle, "BOOKS\\NEW.KVH"), dos_ok);
    EXPECT_EQ(open_book("NEW.KVH"), dos_ok);
}

// A known directory is looked up from its stored spelling; when that
// spelling leads nowhere (the directory was renamed while the program
// ran), the name is resolved again.
TEST_F(ListingTest, AKnownDirectoryIsWalkedOnceAndAgainWhenItMoves)
{
    host_calls.stat = ::stat;  // real times: only the walk is looked at here
    host_directory("Data");
    host_file("Data/x.kvh");
    dos_known_directory((root + "/Data").c_str());
    std::string name = dos_root() + "\\DATA\\X.KVH";
    uint16_t handle = 0;
    ASSERT_EQ(dos_open(name.c_str(), dos_access_read, &handle), dos_ok);
    dos_close(handle);

    // Later look-ups list nothing above it, and nothing of it while it
    // stands.
    coarse.opened.clear();
    coarse.now_ns += 5000000000;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(dos_open(name.c_str(), dos_access_read, &handle), dos_ok);
        dos_close(handle);
    }
    for (const std::string& opened : coarse.opened)
        EXPECT_EQ(opened, root + "/Data") << "only the known directory itself, when its listing is new";

    ASSERT_EQ(rename((root + "/Data").c_str(), (root + "/DATA").c_str()), 0);
    std::string host;
    ASSERT_EQ(dos_host_path(name.c_str(), &host), dos_ok);
    EXPECT_EQ(host, root + "/DATA/x.kvh");
    ASSERT_EQ(rename((root + "/DATA").c_str(), (root + "/gone").c_str()), 0);
    EXPECT_EQ(dos_open(name.c_str(), dos_access_read, &handle), dos_error_path_not_found);
}

}  // namespace

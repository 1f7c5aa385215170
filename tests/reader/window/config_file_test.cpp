// CONFIG.KVH: written by "Options save" and read back at start-up, byte for
// byte as laid out; the claims of a file read checked; a failed write that
// keeps the settings it was to replace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/host_calls.h"
#include "platform/platform.h"
#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a wrong size
// in the checks.
std::string read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A set compares equal whatever order the host lists the directory in, and shows up any extra file
// a save left behind.
std::set<std::string> file_names(const fixture_directory& dir)
{
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir.host))
        names.insert(item.path().filename().string());
    return names;
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(popup_book_start(dir));
        // The table of host calls is shared by the whole program. It is reset here and again in
        // TearDown, so a test that stops early at a failed ASSERT does not leave its failing calls
        // to the next one.
        host_calls_reset();
        fixture_record_screens();
    }
    void TearDown() override { host_calls_reset(); }

    // Saves with a key waiting for the message box; the box's first line.
    std::string save()
    {
        // The message box waits for a key, so Enter must be queued before save_options runs. The
        // recorder takes the page just before that key is read, while the box is still up.
        headless_key(headless_enter);
        size_t before = fixture_recorded_screens().size();
        save_options();
        const auto& screens = fixture_recorded_screens();
        // No new screen means no box was shown, and the empty result then matches neither message.
        if (screens.size() == before)
            return std::string();
        size_t at = screens.back().find("Options");
        // 18 is the length of "Options not saved."; the shorter "Options saved." comes back with
        // four blanks of the box after it.
        return at == std::string::npos ? std::string() : screens.back().substr(at, 18);
    }
    fixture_directory dir;
};

TEST_F(ConfigFile, AFileOfDefaultsBeginsAsLaidOut)
{
    reader_reset();
    // Whatever stood after the path's terminator is not written.
    std::memset(reader.data_path, 'x', sizeof reader.data_path);
    std::strcpy(reader.data_path, "C:\\BOOK.KVH");
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    EXPECT_EQ(save(), "Options saved.    ");
    std::string bytes = read_host(dir.host_name("config.kvh"));
    // Two words of header, nine option words and a path field of 65 bytes: 4 + 18 + 65 = 87.
    ASSERT_EQ(bytes.size(), 87u);
    // Words are stored low byte first. The first is the block length in words, 11, which is the 22
    // bytes before the path; the second is the sum; then come the options, starting with the
    // pop-up key 0x168, or 360.
    const unsigned char leading[] = {0x0B, 0x00, 0xFC, 0x01, 0x68, 0x01, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(bytes.substr(0, 10), std::string(reinterpret_cast<const char*>(leading), 10));
    EXPECT_EQ(bytes.substr(22, 12), std::string("C:\\BOOK.KVH", 11) + '\0');
    // The path's 11 characters end at byte 32. Byte 33 is its terminator and the rest of the
    // field, up to byte 86, must be zero too.
    EXPECT_EQ(bytes.substr(33), std::string(54, '\0'));
}

TEST_F(ConfigFile, EveryOptionGoesRoundTheFile)
{
    reader.popup_key = 0x13B;  // F1
    reader.auto_lookup = true;
    reader.detail_screen = 2;
    reader.box_colour = 0x2C;
    reader.text_colour = 0x2D;
    reader.highlight_colour = 0x71;
    reader.screen_colour = 0x20;
    reader.note_colour = 0x24;
    reader.menus_on = false;
    std::strcpy(reader.data_path, "C:\\HELP\\PYTHON.KVH");
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    save();

    // The reset drops the values just set, so what is checked below can only have come from the
    // file.
    reader_reset();
    char path[config_path_bytes];
    // Filling the buffer first shows that read_config puts the terminator there itself.
    std::memset(path, 'x', sizeof path);
    ASSERT_EQ(read_config(dir.dos_name("config.kvh").c_str(), path), 1);
    EXPECT_EQ(reader.popup_key, 0x13B);
    EXPECT_TRUE(reader.auto_lookup);
    EXPECT_EQ(reader.detail_screen, 2);
    EXPECT_EQ(reader.box_colour, 0x2C);
    EXPECT_EQ(reader.text_colour, 0x2D);
    EXPECT_EQ(reader.highlight_colour, 0x71);
    EXPECT_EQ(reader.screen_colour, 0x20);
    EXPECT_EQ(reader.note_colour, 0x24);
    EXPECT_FALSE(reader.menus_on);
    EXPECT_STREQ(path, "C:\\HELP\\PYTHON.KVH");
}

// The result is 1 for a file taken, -2 for one too short and -3 for a block whose length or sum is
// wrong. A file that is not there gives -1 and is tried after the loop.
struct read_case {
    const char* what;
    std::string bytes;
    int16_t result;
};

TEST_F(ConfigFile, WhatReadingAFileGives)
{
    // The second word turns auto_lookup on, which the reset leaves off. That makes it the sign of
    // whether anything was taken from a file.
    const uint16_t options[9] = {360, 1, 2, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 0};
    const std::string path = std::string("C:\\B.KVH") + std::string(57, '\0');
    const read_case cases[] = {
        {"a good file", support_config_bytes(11, support_config_sum(options), options, path), 1},
        {"21 bytes are too short", support_config_bytes(11, support_config_sum(options), options, "").substr(0, 21), -2},
        {"a wrong sum", support_config_bytes(11, uint16_t(support_config_sum(options) + 1), options, path), -3},
        {"a block length of 12", support_config_bytes(12, support_config_sum(options), options, path), -3},
        {"a block length of 1", support_config_bytes(1, 0, options, path), -3},
        {"a shorter block sums fewer words", support_config_bytes(5, support_config_sum(options, 3), options, path), 1},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        reader_reset();
        dir.write("c.kvh", c.bytes);
        char buffer[config_path_bytes] = {};
        EXPECT_EQ(read_config(dir.dos_name("c.kvh").c_str(), buffer), c.result);
        if (c.result == 1) {
            EXPECT_STREQ(buffer, "C:\\B.KVH");
            EXPECT_TRUE(reader.auto_lookup);
        } else {
            EXPECT_FALSE(reader.auto_lookup) << "nothing of a refused file is taken";
        }
    }
    char buffer[config_path_bytes] = {};
    EXPECT_EQ(read_config(dir.dos_name("none.kvh").c_str(), buffer), -1);
}

TEST_F(ConfigFile, AFileIsAClaimNotTakenAsItStands)
{
    // A detail screen of 3 keeps the built-in value; a path field without
    // its terminator names no file; the other options are taken.
    ASSERT_TRUE(shell.key_name) << "the shell names keys";
    const uint16_t options[9] = {360, 1, 3, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 1};
    // 65 letters fill the field to its last byte, leaving no terminator.
    dir.write("c.kvh", support_config_bytes(11, support_config_sum(options), options, std::string(65, 'A')));
    reader_reset();
    char buffer[config_path_bytes];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(read_config(dir.dos_name("c.kvh").c_str(), buffer), 1);
    EXPECT_EQ(reader.detail_screen, 1);
    EXPECT_TRUE(reader.auto_lookup);
    // The buffer was full of x, so the zero shows that read_config wrote an empty path and did not
    // just leave it alone.
    EXPECT_EQ(buffer[0], 0);

    // A pop-up key without a name (the letter a) is not taken.
    const uint16_t letter_key[9] = {'a', 1, 1, 0x1B, 0x1E, 0x2F, 0x10, 0x1A, 1};
    dir.write("c.kvh", support_config_bytes(11, support_config_sum(letter_key), letter_key, std::string(65, '\0')));
    reader_reset();
    EXPECT_EQ(read_config(dir.dos_name("c.kvh").c_str(), buffer), 1);
    EXPECT_EQ(reader.popup_key, default_popup_key);

    // A file cut inside the path field: what is there counts when it ends.
    dir.write("c.kvh", support_config_bytes(11, support_config_sum(options), options, std::string("C:\\X.KVH") + '\0'));
    EXPECT_EQ(read_config(dir.dos_name("c.kvh").c_str(), buffer), 1);
    EXPECT_STREQ(buffer, "C:\\X.KVH");
    dir.write("c.kvh", support_config_bytes(11, support_config_sum(options), options, "C:\\X.KVH"));
    EXPECT_EQ(read_config(dir.dos_name("c.kvh").c_str(), buffer), 1);
    // The buffer still held the path from the read before, so an empty one here means it was
    // cleared.
    EXPECT_EQ(buffer[0], 0);
}

// These stand outside the test because the lambda that uses them captures nothing.
int directories_asked = 0;
std::string directory_to_make;

TEST_F(ConfigFile, WhereOptionsSaveCreatesTheFile)
{
    // No file read at start-up: start-up's choice, whose directory the
    // host makes only now, else the current directory.
    directories_asked = 0;
    directory_to_make = dir.host_name("home");
    shell.make_config_directory = [] {
        directories_asked++;
        return mkdir(directory_to_make.c_str(), 0755) == 0;
    };
    // An empty config_path stands for no file read at start-up, so the save falls back on
    // config_default.
    reader.config_path[0] = 0;
    std::strcpy(reader.config_default, dir.dos_name("home/config.kvh").c_str());
    save();
    EXPECT_EQ(read_host(dir.host_name("home/config.kvh")).size(), 87u);
    EXPECT_EQ(directories_asked, 1);

    reader.config_default[0] = 0;
    dir.make_directory("work");
    ASSERT_EQ(dos_change_directory(dir.dos_name("work").c_str()), dos_ok);
    // This reaches the current directory only if the save before left config_path empty; a path
    // set there would have been used again.
    save();
    EXPECT_EQ(read_host(dir.host_name("work/config.kvh")).size(), 87u);

    // A file read at start-up is written where it is.
    std::strcpy(reader.config_path, dir.dos_name("work/config.kvh").c_str());
    std::strcpy(reader.config_default, dir.dos_name("home/config.kvh").c_str());
    // Both paths are set and config_path wins, so the directory is not asked for a second time.
    save();
    EXPECT_EQ(directories_asked, 1);
    // The shell's calls outlive the test, so the counting lambda has to be taken out again.
    shell_reset();
}

// Host writes fail from the first one on; opens with O_EXCL (a new file
// beside the old one) can be made to fail too.
struct faults {
    static bool writes;
    static bool exclusive_opens;
    static ssize_t write(int fd, const void* buffer, size_t count)
    {
        // Descriptors 0 to 2 are let through so that the test's own output still appears.
        if (writes && fd > 2) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, buffer, count);
    }
    static int open(const char* path, int flags, mode_t mode)
    {
        // Only opens that must create a new file fail, so the existing file can still be opened
        // and written in place.
        if (exclusive_opens && (flags & O_EXCL)) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    }
};
bool faults::writes = false;
bool faults::exclusive_opens = false;

TEST_F(ConfigFile, AFailedWriteKeepsTheOldFileAndSaysSo)
{
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    save();
    const std::string before = read_host(dir.host_name("config.kvh"));
    const std::set<std::string> names_before = file_names(dir);

    // A changed colour makes the new contents differ from the old, so equal bytes afterwards mean
    // the old file was kept.
    reader.highlight_colour = 0x40;
    faults::writes = true;
    host_calls.write = faults::write;
    EXPECT_EQ(save(), "Options not saved.");
    host_calls_reset();
    faults::writes = false;
    EXPECT_EQ(read_host(dir.host_name("config.kvh")), before);
    EXPECT_EQ(file_names(dir), names_before) << "nothing is left beside it";
}

TEST_F(ConfigFile, WithoutRoomBesideItTheFileIsWrittenInPlace)
{
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    save();
    reader.note_colour = 0x1C;
    faults::exclusive_opens = true;
    host_calls.open = faults::open;
    EXPECT_EQ(save(), "Options saved.    ");
    host_calls_reset();
    faults::exclusive_opens = false;
    std::string bytes = read_host(dir.host_name("config.kvh"));
    ASSERT_EQ(bytes.size(), 87u);
    // The note colour is the eighth option: 4 bytes of header and seven words before it make byte
    // 18.
    EXPECT_EQ(uint8_t(bytes[18]), 0x1C);
}

// Where config.kvh is a link, only a regular file at its end is written;
// the link itself stays.
TEST_F(ConfigFile, ThroughALinkOnlyARegularFileIsReplaced)
{
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    const std::string link = dir.host_name("config.kvh");
    const std::string fifo = dir.host_name("settings.fifo");
    // Opening a pipe for writing normally blocks until someone reads it, so a save that did so
    // would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.host_name("real.kvh")) << "old";
    struct {
        const char* name;
        std::string target;
        const char* message;
        bool changes;
    } cases[] = {
        {"a pipe", fifo, "Options not saved.", false},
        {"a device", "/dev/null", "Options not saved.", false},
        {"a regular file", dir.host_name("real.kvh"), "Options saved.    ", true},
    };
    for (const auto& c : cases) {
        // The link of the case before has to go, as symlink fails on a name that exists. On the
        // first round there may be nothing to remove.
        unlink(link.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0) << c.name;
        struct stat before;
        // stat follows the link and so describes the target; lstat below describes the link
        // itself.
        ASSERT_EQ(stat(c.target.c_str(), &before), 0) << c.name;
        // Each target is tried both with a new file beside it allowed and with that refused, so
        // both ways of saving must respect the link.
        for (bool room_beside : {true, false}) {
            faults::exclusive_opens = !room_beside;
            host_calls.open = faults::open;
            EXPECT_EQ(save(), c.message) << c.name << (room_beside ? "" : ", written in place");
            host_calls_reset();
            faults::exclusive_opens = false;
            struct stat after, link_info;
            ASSERT_EQ(stat(c.target.c_str(), &after), 0) << c.name;
            // The type must stay the same, and for a device the device number as well, so a plain
            // file put in its place would be noticed.
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.name;
            EXPECT_EQ(after.st_rdev, before.st_rdev) << c.name;
            ASSERT_EQ(lstat(link.c_str(), &link_info), 0);
            EXPECT_TRUE(S_ISLNK(link_info.st_mode)) << c.name << ": the link stays a link";
            if (c.changes) {
                EXPECT_EQ(read_host(c.target).size(), 87u) << c.name;
            }
        }
    }
}

// Writes stop part of the way (a file-size limit): the first `limit` bytes
// of each file go, then the write fails.
struct limited_writes {
    static off_t limit;
    static ssize_t write(int fd, const void* buffer, size_t count)
    {
        // The position in the file, not the size of one call, decides. With a limit of 30, a write
        // of 87 bytes from the start stores 30 and returns 30; the next one, at 30, fails with
        // EFBIG.
        off_t at = lseek(fd, 0, SEEK_CUR);
        if (fd <= 2 || at < 0 || at + off_t(count) <= limit)
            return ::write(fd, buffer, count);
        if (at >= limit) {
            errno = EFBIG;
            return -1;
        }
        return ::write(fd, buffer, size_t(limit - at));
    }
};
off_t limited_writes::limit = 0;

TEST_F(ConfigFile, WrittenInPlaceAWriteCutShortLeavesTheOldFile)
{
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    reader.note_colour = 0x1C;
    save();
    const std::string before = read_host(dir.host_name("config.kvh"));
    ASSERT_EQ(before.size(), 87u);
    reader.note_colour = 0x2E;
    // 0 and 1 stop before any byte that differs, while 30 and 86 lie past the note colour at byte
    // 18, so there the old bytes must be put back. 86 is one short of the whole file. Nothing past
    // the limit can be written through host_calls, so the old end survives only if the save does
    // not cut it off first.
    for (off_t limit : {0, 1, 30, 86}) {
        faults::exclusive_opens = true;
        host_calls.open = faults::open;
        limited_writes::limit = limit;
        host_calls.write = limited_writes::write;
        EXPECT_EQ(save(), "Options not saved.") << "limit " << limit;
        host_calls_reset();
        faults::exclusive_opens = false;
        EXPECT_EQ(read_host(dir.host_name("config.kvh")), before) << "limit " << limit;
    }
    // A new file that cannot be written whole is not left behind.
    std::strcpy(reader.config_path, dir.dos_name("new.kvh").c_str());
    faults::exclusive_opens = true;
    host_calls.open = faults::open;
    limited_writes::limit = 40;
    host_calls.write = limited_writes::write;
    EXPECT_EQ(save(), "Options not saved.");
    host_calls_reset();
    faults::exclusive_opens = false;
    struct stat info;
    // The first 40 bytes could be written, so the save has to remove the file it had begun.
    EXPECT_NE(stat(dir.host_name("new.kvh").c_str(), &info), 0);
}

// The same under the host's own file-size limit, in a process of its own.
TEST_F(ConfigFile, UnderAFileSizeLimitTheOldFileStays)
{
    std::strcpy(reader.config_path, dir.dos_name("config.kvh").c_str());
    save();
    const std::string before = read_host(dir.host_name("config.kvh"));
    reader.note_colour = 0x2E;
    // A lowered hard limit cannot normally be raised again, so it is set in a child and the parent
    // goes on without it.
    pid_t child = fork();
    if (child == 0) {
        // By default this signal would end the process; ignored, it lets the write fail with an
        // error the save can report.
        signal(SIGXFSZ, SIG_IGN);
        // 50 bytes reach past the note colour but not to the end at 87, so the old contents are
        // partly overwritten before the failure.
        struct rlimit limit = {50, 50};
        setrlimit(RLIMIT_FSIZE, &limit);
        faults::exclusive_opens = true;
        host_calls.open = faults::open;
        // The exit status carries the result, since a failed check in the child would not reach
        // the parent. _exit also skips the destructors, which belong to the parent's run of the
        // test.
        _exit(save() == "Options not saved." ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save said it was saved";
    EXPECT_EQ(read_host(dir.host_name("config.kvh")), before);
}

}  // namespace

// The pop-up body's course: the five outcomes of the data file's change
// check, and the keyword the window opens on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host_calls.h"
#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

class PopupBody : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(popup_book_start(dir)); }

    std::string book() const
    {
        std::ifstream in(dir.host_name("book.kvh"), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The file changes on disk; the stamp the reader kept is made older
    // so that the change shows within the same second.
    void replace_book(const std::string& bytes) const
    {
        dir.write("book.kvh", bytes);
        data.file_stamp.modified_ns -= 1;
    }
    bool screen_says(const std::string& text) const
    {
        for (const std::string& s : fixture_recorded_screens())
            if (s.find(text) != std::string::npos)
                return true;
        return false;
    }

    fixture_directory dir;
};

int unloads = 0;
void count_unload() { unloads++; }

TEST_F(PopupBody, AFileThatCannotBeOpenedIsReportedAndTheWindowStaysShut)
{
    std::remove(dir.host_name("book.kvh").c_str());
    unloads = 0;
    shell.unload = count_unload;
    popup_book_run("ALPHA", {0x1600}, false);  // Alt-U closes the box
    EXPECT_TRUE(screen_says("Cannot open file " + dir.dos_name("book.kvh")));
    EXPECT_TRUE(screen_says("Press any key to continue"));
    EXPECT_FALSE(headless_sounds().empty());
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(fixture_recorded_screens().size(), 1u) << "no window after the box";
    EXPECT_EQ(reader.command_keyword, nullptr);
}

TEST_F(PopupBody, AnAlteredFileThatCannotBeReloaded)
{
    std::string bytes = book();
    bytes[0x96] ^= 0x55;  // the header's sums no longer hold
    replace_book(bytes);
    unloads = 0;
    shell.unload = count_unload;
    reader.resident = false;
    popup_book_run("ALPHA", {0x1600}, false);
    EXPECT_TRUE(screen_says(dir.dos_name("book.kvh") + " has been altered and can not be reloaded."));
    EXPECT_TRUE(screen_says("Unload and Reload KVREAD."));
    EXPECT_EQ(unloads, 0) << "only a resident reader unloads";
    EXPECT_EQ(data.data_handle, no_handle);

    reader.resident = true;
    popup_book_run("ALPHA", {0x1600}, false);
    EXPECT_EQ(unloads, 1);
}

TEST_F(PopupBody, AReloadThatFailsWritesErrorLoadingOnTheScreen)
{
    data.memory_reserve = 0xC000;
    replace_book(book());
    // The headers read well, twice (the change check's and the load's);
    // the tables do not.
    static int reads;
    reads = 0;
    host_calls.read = [](int fd, void* buffer, size_t count) -> ssize_t {
        return ++reads > 2 ? -1 : read(fd, buffer, count);
    };
    headless_reset();
    popup_book_run("ALPHA", {}, false);
    host_calls_reset();
    EXPECT_EQ(fixture_recorded_screens().size(), 0u) << "no window, no key read";
    EXPECT_FALSE(headless_sounds().empty());
    EXPECT_EQ(data.data_handle, no_handle);
    // The message went onto the application's screen, which the wrapper
    // then put back as it was.
    EXPECT_EQ(video.cursor_row, 11);
}

TEST_F(PopupBody, AReloadedFileShowsTheCommandKeywordOrItsDefaultEntry)
{
    data.memory_reserve = 0xC000;
    // A first pop-up shows WRITE and leaves fresh_data clear.
    popup_book_run(nullptr, {key_word_ctrl_end});
    EXPECT_FALSE(reader.fresh_data);
    EXPECT_EQ(entry.current_entry, book_write);
    // Without a change and without auto look-up a command keyword is not
    // looked up again: the window shows what it showed.
    popup_book_run("BARE", {});
    EXPECT_EQ(entry.current_entry, book_write);
    replace_book(book());
    popup_book_run("BARE", {});
    EXPECT_EQ(entry.current_entry, book_bare);
    replace_book(book());
    popup_book_run("NOSUCH", {});
    EXPECT_EQ(entry.current_entry, int(data.default_entry));
}

TEST_F(PopupBody, AHandedKeywordIsLookedUpOnTheNextPopUp)
{
    popup_book_run(nullptr, {});
    popup_window.handed_keyword = "short";
    popup_book_run(nullptr, {});
    EXPECT_EQ(entry.current_entry, book_shortact);
    EXPECT_EQ(popup_window.handed_keyword, nullptr) << "consumed";
    EXPECT_EQ(reader.command_keyword, nullptr);
}

TEST_F(PopupBody, AutoLookUpLooksTheWordUpOnEveryPopUp)
{
    popup_book_run(nullptr, {});
    reader.auto_lookup = true;
    popup_book_run("LONG", {});
    EXPECT_EQ(entry.current_entry, book_longsyn);
}

}  // namespace

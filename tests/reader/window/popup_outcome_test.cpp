// The pop-up body's course: the five outcomes of the data file's change
// check, and the keyword the window opens on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    // Where `text` stands on the first recorded screen that shows it: row
    // and column (cells, not bytes: the frames are several bytes each).
    std::pair<int, int> place_of(const std::string& text) const
    {
        for (const std::string& s : fixture_recorded_screens()) {
            size_t at = s.find(text);
            if (at == std::string::npos)
                continue;
            int row = 0, column = 0;
            for (size_t i = 0; i < at; i++) {
                if (s[i] == '\n') {
                    row++;
                    column = 0;
                } else if ((uint8_t(s[i]) & 0xC0) != 0x80) {
                    column++;
                }
            }
            return {row, column};
        }
        return {-1, -1};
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
    // The box at the default position: its first line inside the frame.
    EXPECT_EQ(place_of("Cannot open file "), std::make_pair(message_default_row + 1, message_default_column + 2));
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
    // On row 3, centred by its first line: its left frame at 40 minus half
    // that line's length.
    const std::string line = dir.dos_name("book.kvh") + " has been altered and can not be reloaded.";
    EXPECT_EQ(place_of(line), std::make_pair(4, 40 - int(line.size()) / 2 + 2));
    EXPECT_EQ(place_of("Unload and Reload KVREAD."), std::make_pair(5, 40 - int(line.size()) / 2 + 2));
    EXPECT_EQ(unloads, 0) << "only a resident reader unloads";
    EXPECT_EQ(data.data_handle, no_handle);

    reader.resident = true;
    popup_book_run("ALPHA", {0x1600}, false);
    EXPECT_EQ(unloads, 1);
}

TEST_F(PopupBody, TheBoxesOfALongDataFileNameStayOnTheScreen)
{
    // A name of 56 characters: "Cannot open file " and it fill 73 of the
    // 76 a box holds, so the box moves left until its right frame is in
    // column 79 (its lines end two columns inside it, in 77). One of 61
    // characters fits no row: it takes a line of its own.
    const struct {
        const char* path;
        std::vector<std::string> lines;
        int column;  // of the lines' first character
    } cases[] = {
        {"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\BOOK.KVH",
         {"Cannot open file C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\BOOK.KVH",
          "Press any key to continue"},
         78 - 73},
        {"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFF\\BOOK.KVH",
         {"Cannot open file", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFF\\BOOK.KVH",
          "Press any key to continue"},
         78 - 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(popup_book_start(dir));
        std::snprintf(reader.data_path, sizeof reader.data_path, "%s", c.path);
        popup_book_run("ALPHA", {headless_enter}, false);
        for (size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(place_of(c.lines[i]), std::make_pair(message_default_row + 1 + int(i), c.column));
        EXPECT_EQ(fixture_recorded_screens().size(), 1u);
    }

    // The altered box of a long name: the name on the first line, the box
    // centred on it.
    const std::string deep = "longer-directory/another-one/book.kvh";
    const std::string name = dir.dos_name(deep);
    ASSERT_GT(name.size() + 43, 76u);
    ASSERT_LE(name.size(), 64u);
    dir.write(deep, book());
    ASSERT_TRUE(window_start(name));
    std::string bytes = book();
    bytes[0x96] ^= 0x55;
    dir.write(deep, bytes);
    data.file_stamp.modified_ns -= 1;
    popup_book_run("ALPHA", {headless_enter}, false);
    const int column = 40 - int(name.size()) / 2 + 2;
    EXPECT_EQ(place_of(name), std::make_pair(4, column));
    EXPECT_EQ(place_of("has been altered and can not be reloaded."), std::make_pair(5, column));
    EXPECT_EQ(place_of("Unload and Reload KVREAD."), std::make_pair(6, column));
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
    popup_book_run(nullptr, {bios_key_word(bios_scan_ctrl_end)});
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

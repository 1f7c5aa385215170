// The console messages of start-up and unloading: which come with the
// banner line, where they are written, and the scroll on the last two rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/headless/headless.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

// Each test places the cursor, calls console_message and reads back the cells, attributes and
// cursor it leaves. SetUp starts the reader over an application's screen and fills in the path,
// notice and colour that the expected results depend on. With reader.console_lines set, the text
// is taken from the captured console output instead, and the screen must stay as it was. The tests
// that loop put the application screen back before each message, so that text from an earlier case
// cannot satisfy a later check.
std::string row_text(int row, int column, int count)
{
    std::string text;
    for (int c = column; c < column + count; c++)
        text += char(read_char(row, c));
    return text;
}

class ConsoleMessage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture_boot();
        reader_assemble();
        display_setup();
        fixture_application_screen();
        std::strcpy(reader.data_path, "C:\\HELP\\BOOK.KVH");
        // The notice ends in a blank because the message joins "Activate with" straight onto it.
        std::strcpy(data.data_notice, "Test book ");
        reader.cursor_attr = 0x07;
    }
};

TEST_F(ConsoleMessage, EachMessageAndItsBanner)
{
    const size_t banner_length = std::strlen(console_banner);
    struct {
        console_kind kind;
        const char* line;
        bool banner;
    } cases[] = {
        {console_installed, "Activate with Alt-F1.", true},
        {console_already_loaded, "ALREADY LOADED.  Activate with Alt-F1.", true},
        {console_not_located, "Error locating C:\\HELP\\BOOK.KVH", true},
        {console_not_loaded, "Error loading C:\\HELP\\BOOK.KVH", true},
        {console_stays_resident, "Test book Activate with Alt-F1.", false},
        {console_unloaded, "Kelvo HELP unloaded.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fixture_application_screen();
        video.cursor_row = 10;
        video.cursor_column = 4;
        console_message(c.kind, key_alt_f1);
        // The banner takes the cursor's row 10 and pushes the line to row 11; without a banner the
        // line itself takes row 10. Both start in column 4, where the cursor stood, not at the
        // left edge.
        int line_row = c.banner ? 11 : 10;
        EXPECT_EQ(row_text(line_row, 4, int(std::strlen(c.line))), c.line);
        EXPECT_EQ(read_attr(line_row, 4), 0x07);
        if (c.banner) {
            EXPECT_EQ(row_text(10, 4, int(banner_length)), console_banner);
        }
        // The cursor ends on the row of the last line written, its column unchanged, and the
        // stored row must agree with the one video_cursor_row() reports.
        EXPECT_EQ(video.cursor_row, line_row);
        EXPECT_EQ(video_cursor_row(), line_row);
        EXPECT_EQ(video_cursor_column(), 4);
    }
}

TEST_F(ConsoleMessage, OnTheLastTwoRowsTheScreenScrollsInstead)
{
    // Row 23 scrolls too, although row 24 is still below it: the banner lands on row 22 and the
    // line on row 23. From row 24 they land on 23 and 24.
    for (int row : {23, 24}) {
        SCOPED_TRACE(row);
        fixture_application_screen();
        std::string below = row_text(row, 0, 80);
        // A scroll by exactly one row brings this text to row 0.
        std::string second = row_text(1, 0, 80);
        video.cursor_row = row;
        video.cursor_column = 0;
        console_message(console_installed, key_alt_f1);
        EXPECT_EQ(video.cursor_row, row) << "the row stays";
        EXPECT_EQ(row_text(row - 1, 0, int(std::strlen(console_banner))), console_banner);
        EXPECT_EQ(row_text(row, 0, 21), "Activate with Alt-F1.");
        EXPECT_EQ(row_text(0, 0, 80), second) << "everything moved up one row";
    }
    video.cursor_row = 24;
    video.cursor_column = 0;
    fixture_application_screen();
    console_message(console_not_loaded, 0);
    EXPECT_SCREEN("console_scrolled");
}

// Over an application (the resident and launch courses) the messages are
// console lines: from column 0, on a row of their own, the screen left to
// the lines' own scrolling.
TEST_F(ConsoleMessage, AsConsoleLinesEachStartsOnARowOfItsOwn)
{
    const std::string banner = std::string(console_banner) + "\r\n";
    // In column 0 no line break is needed first; from columns 4, 12 and 79 a leading CR LF moves
    // the message to a fresh row.
    const struct {
        console_kind kind;
        int column;
        std::string written;
    } cases[] = {
        {console_installed, 0, banner + "Activate with Alt-F1.\r\n"},
        {console_installed, 4, "\r\n" + banner + "Activate with Alt-F1.\r\n"},
        {console_not_loaded, 0, banner + "Error loading C:\\HELP\\BOOK.KVH\r\n"},
        {console_unloaded, 0, "Kelvo HELP unloaded.\r\n"},
        {console_unloaded, 79, "\r\nKelvo HELP unloaded.\r\n"},
        {console_stays_resident, 12, "\r\nTest book Activate with Alt-F1.\r\n"},
    };
    reader.console_lines = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        fixture_application_screen();
        // Rows 10 and 11 are where the on-screen form would have put the banner and the line.
        std::string screen_before = row_text(10, 0, 80) + row_text(11, 0, 80);
        video_set_cursor(10, c.column);
        // The captured output grows from case to case, so only what follows this length belongs to
        // the current message.
        size_t before = headless_console_output().size();
        console_message(c.kind, key_alt_f1);
        EXPECT_EQ(headless_console_output().substr(before), c.written);
        EXPECT_EQ(row_text(10, 0, 80) + row_text(11, 0, 80), screen_before) << "nothing is put on the screen";
    }
}

TEST_F(ConsoleMessage, TheUsageTextLeavesTheCursorWhereItWas)
{
    video.cursor_row = 5;
    video.cursor_column = 0;
    video_set_cursor(5, 0);
    console_message(console_usage, 0);
    // The usage text has no banner, so it stands on the cursor's own row.
    EXPECT_EQ(row_text(5, 0, 61), "Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>");
    EXPECT_EQ(video.cursor_row, 5);
    EXPECT_EQ(video_cursor_column(), 0);
}

TEST_F(ConsoleMessage, AFailedReloadInThePopUpSaysErrorLoading)
{
    // The pop-up body's "load failed" outcome writes the message on the
    // application's screen and ends the pop-up without a window.
    video.cursor_row = 12;
    video.cursor_column = 0;
    console_message(console_not_loaded, 0);
    // Row 12 went to the banner. Only the start of the line is compared, which keeps the data path
    // out of the check.
    EXPECT_EQ(row_text(13, 0, 14), "Error loading ");
}

}  // namespace

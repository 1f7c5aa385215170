/*
 * Checks the screen and keyboard primitives that the boxes and windows are built from. Each
 * Primitives test starts on a freshly booted PC, calls one or more primitives and reads the cells
 * back one by one, or compares the whole page with a golden screen. Key tests script BIOS key
 * words first and then read them as key codes, and TearDown fails a test that read more keys than
 * it scripted. The plain text helpers need no PC and have a test without the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bios_keyboard.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

class Primitives : public ::testing::Test {
protected:
    void SetUp() override { fixture_boot(); }
    void TearDown() override { EXPECT_EQ(headless_overruns(), 0u) << "a key was read that the script lacks"; }

    // Both ends are included, so columns 10 to 16 give seven characters. Attributes are left out
    // and need checks of their own.
    static std::string row_text(int row, int left, int right)
    {
        std::string text;
        for (int column = left; column <= right; column++)
            text += char(read_char(row, column));
        return text;
    }
};

TEST_F(Primitives, PutTextStopsAfterColumn78OrAtTheTerminator)
{
    struct {
        int column;
        const char* text;
        int first_written, last_written;
    } cases[] = {
        {70, "ABCDEFGHIJKLMNOPQRST", 70, 78},  // 20 characters from 70: 70-78 only
        {79, "XYZ", 79, 79},                   // the limit is tested after writing
        {10, "abc", 10, 12},
        {78, "QR", 78, 78},
        {5, "", -1, -1},
    };
    for (const auto& c : cases) {
        // Booting again for each case blanks the row; otherwise cells from the case before would
        // look like stray writes.
        fixture_boot();
        put_text(2, c.column, c.text, 0x4E);
        for (int column = 0; column < 80; column++) {
            bool written = column >= c.first_written && column <= c.last_written;
            SCOPED_TRACE(std::string("text \"") + c.text + "\" at " + std::to_string(c.column) + ", column " +
                         std::to_string(column));
            if (written) {
                // For the first case column 78 is index 8, the letter I; J to T are dropped and
                // column 79 stays blank.
                EXPECT_EQ(read_char(2, column), uint8_t(c.text[column - c.column]));
                EXPECT_EQ(read_attr(2, column), 0x4E);
            } else {
                EXPECT_EQ(read_char(2, column), ' ');
                EXPECT_EQ(read_attr(2, column), 0x07);
            }
        }
    }
}

TEST_F(Primitives, ItemTextGivesTheFirstCharacterTheNoteColour)
{
    reader.note_colour = 0x1A;
    put_item_text(4, 10, "Options", 0x1E);
    EXPECT_EQ(read_attr(4, 10), 0x1A);
    for (int column = 11; column < 17; column++)
        EXPECT_EQ(read_attr(4, column), 0x1E);
    EXPECT_EQ(row_text(4, 10, 16), "Options");
}

TEST_F(Primitives, AttributesAreSetOrAddedWithoutTouchingCharacters)
{
    put_text(6, 0, "marked row", 0x9E);
    // The third argument is a count, not a last column: this covers columns 0 to 2 and the next
    // call 3 to 5, which is why column 6 keeps 0x9E.
    set_attr(6, 0, 3, 0x70);
    add_attr(6, 3, 3, 0x80);  // 0x9E + 0x80 wraps to 0x1E
    EXPECT_EQ(row_text(6, 0, 9), "marked row");
    EXPECT_EQ(read_attr(6, 2), 0x70);
    EXPECT_EQ(read_attr(6, 3), 0x1E);
    EXPECT_EQ(read_attr(6, 5), 0x1E);
    EXPECT_EQ(read_attr(6, 6), 0x9E);
}

TEST_F(Primitives, ScrollingMovesOnlyTheRectanglesColumns)
{
    // Each row is filled with its own digit, so a cell shows which row it came from after a
    // scroll.
    for (int row = 0; row < 6; row++)
        put_text(row, 0, std::string(10, char('0' + row)).c_str(), 0x07);
    scroll_region(1, 2, 4, 5, true, 0x30);
    EXPECT_EQ(row_text(0, 0, 9), "0000000000");
    EXPECT_EQ(row_text(1, 0, 9), "1122221111") << "columns 2-5 of row 1 come from row 2";
    EXPECT_EQ(row_text(3, 0, 9), "3344443333");
    EXPECT_EQ(row_text(4, 0, 9), "44    4444") << "the bottom row comes free";
    EXPECT_EQ(read_attr(4, 2), 0x30);
    EXPECT_EQ(read_attr(4, 6), 0x07);
    EXPECT_EQ(row_text(5, 0, 9), "5555555555");

    // Scrolling down undoes the move for rows 2 to 4, so they are whole again. Row 1 lost its
    // digits in the first scroll and stays blank in columns 2 to 5.
    scroll_region(1, 2, 4, 5, false, 0x40);
    EXPECT_EQ(row_text(1, 0, 9), "11    1111") << "the top row comes free";
    EXPECT_EQ(read_attr(1, 5), 0x40);
    EXPECT_EQ(row_text(2, 0, 9), "2222222222");
    EXPECT_EQ(row_text(4, 0, 9), "4444444444");
    EXPECT_EQ(row_text(5, 0, 9), "5555555555");
}

TEST_F(Primitives, BoxesTextAndClearingMakeTheExpectedScreen)
{
    reader.screen_colour = 0x10;
    clear_region(0, 0, 24, 79, 0x10);
    draw_box(0, 0, 2, 79, frame_double, 0x1B, false);
    put_text(1, 2, "Enter a keyword: ", 0x1B);
    draw_box(3, 0, 8, 79, frame_single, 0x1B, true);
    put_item_text(4, 2, "Selection:", 0x1E);
    draw_box(10, 30, 14, 50, frame_double, 0x2F, true);
    put_text(12, 32, "a filled box", 0x2F);
    put_char(9, 0, mark_up_arrow, 0x1B);
    put_char(9, 79, mark_down_arrow, 0x1B);
    // Row 2 is the bottom line of the first box, so the triangle has to be drawn after that box or
    // the frame would cover it.
    put_char(2, 49, mark_down_triangle, 0x1A);
    // Only columns 70 to 78 are filled, as put_text stops after column 78.
    put_text(24, 70, "a text that runs past the edge", 0x1E);
    // The prompt's 17 characters fill columns 2 to 18, so the cursor stands right after it.
    video_set_cursor(1, 19);
    EXPECT_SCREEN("primitives");
}

// A box wider than the screen (a message box with a long line) clears more
// cells than the one row of blanks holds; the bytes after that row buffer
// never reach the screen.
TEST_F(Primitives, ClearingWiderThanARowTakesOnlyBlanks)
{
    far_ptr after_row_buffer{video.row_buffer.segment, uint16_t(video.row_buffer.offset + row_buffer_bytes)};
    // The J bytes are markers: a clear that read on past the row buffer would put them on the
    // screen, where the check for blanks finds them.
    for (int i = 0; i < 64; i++)
        pc_write8({after_row_buffer.segment, uint16_t(after_row_buffer.offset + i)}, 'J');
    clear_region(5, 10, 6, 10 + 99, 0x1F);  // 100 cells a row: (5, 10) to (7, 29)
    // The second row starts 80 cells after the first and is 100 long, so together they cover 180
    // cells without a gap. The last, cell 179, is 189 cells from the start of row 5: row 7, column
    // 29.
    for (int cell = 0; cell < 80 + 100; cell++) {
        int row = 5 + (10 + cell) / 80, column = (10 + cell) % 80;
        SCOPED_TRACE("cell " + std::to_string(cell));
        EXPECT_EQ(read_char(row, column), ' ');
        EXPECT_EQ(read_attr(row, column), 0x1F);
    }
}

TEST_F(Primitives, RectanglesGoToBuffersRowByRowAndBack)
{
    fixture_application_screen();
    std::string before = fixture_snapshot();
    far_ptr buffer{0x8000, 0x0010};
    copy_to_buffer(2, 10, 4, 14, buffer);  // 3 rows of 5 cells: 10 bytes a row
    EXPECT_EQ(pc_read8({0x8000, 0x0010}), read_char(2, 10));
    EXPECT_EQ(pc_read8({0x8000, 0x0011}), read_attr(2, 10));
    EXPECT_EQ(pc_read8({0x8000, 0x0010 + 10}), read_char(3, 10));
    // Row 4 is the third row, at 20 bytes, and column 14 its fifth cell, 8 bytes on: 28. The
    // character comes before its attribute.
    EXPECT_EQ(pc_read8({0x8000, 0x0010 + 28}), read_char(4, 14));

    clear_region(0, 0, 24, 79, 0x00);
    copy_from_buffer(2, 10, 4, 14, buffer);
    // A snapshot line is 80 characters and a line end, hence 81 a row. Columns 9 and 15 lie just
    // outside the rectangle and must still be blank from the clearing.
    EXPECT_EQ(row_text(3, 9, 15), std::string(" ") + before.substr(3 * 81 + 10, 5) + " ");
}

TEST_F(Primitives, RestoreFromSavedPutsBackTheApplicationsCells)
{
    fixture_application_screen();
    std::string application = fixture_snapshot();
    // The save goes into slot 0 before the page is cleared; restore_from_saved takes no slot
    // number and must find the cells there.
    ASSERT_TRUE(save_screen(0, 0, 24, 79, 0));
    clear_region(0, 0, 24, 79, 0x1F);
    restore_from_saved(5, 20, 7, 30);
    // (6 + 25) % 26 is 5, the letter f. Column 25 is not one of the blank ninth columns, and row 6
    // has the first of the three attributes, 0x07.
    EXPECT_EQ(read_char(6, 25), uint8_t('a' + (6 + 25) % 26));
    EXPECT_EQ(read_attr(6, 25), 0x07);
    EXPECT_EQ(read_attr(6, 31), 0x1F) << "outside the rectangle";
    restore_from_saved(0, 0, 24, 79);
    EXPECT_EQ(fixture_snapshot(), application);
}

TEST(TextHelpers, FillBlanksAndCentreStart)
{
    char buffer[20];
    EXPECT_STREQ(fill_blanks(' ', 5, buffer), "     ");
    EXPECT_STREQ(fill_blanks('-', 0, buffer), "");

    struct {
        int selection, count, page, first;
    } cases[] = {
        {0, 10, 5, 0}, {9, 10, 5, 5}, {5, 10, 5, 3}, {2, 10, 5, 0}, {4, 3, 5, 0}, {20, 30, 8, 16}, {29, 30, 8, 22},
    };
    for (const auto& c : cases)
        EXPECT_EQ(centre_start(c.selection, c.count, c.page), c.first)
            << "centre_start(" << c.selection << ", " << c.count << ", " << c.page << ")";
}

TEST_F(Primitives, ReadKeyTurnsBiosAnswersIntoKeyCodes)
{
    // Mode 1 looks without waiting and mode 0 takes the key. 256 is the answer when nothing waits.
    EXPECT_EQ(read_key(1), 256) << "nothing waiting";
    headless_key(0x1C0D);                  // Enter
    EXPECT_EQ(read_key(1), 13);
    EXPECT_EQ(read_key(1), 13) << "looking does not take it";
    EXPECT_EQ(read_key(0), 13);
    EXPECT_EQ(read_key(1), 256);

    struct {
        uint16_t word;
        KeyCode code;
    } keys[] = {
        {0x6800, 360},  // Alt-F1
        {0x2D00, 301},  // Alt-X
        {0x8400, 388},  // Ctrl-PgUp
        {0x0E08, 8},    // Backspace
        {0x2308, 8},    // Ctrl-H
        {0x011B, 27},   // Esc
        {0x0000, 256},  // Ctrl-Break
        {0x4700, 327},  // Home
    };
    for (const auto& k : keys)
        headless_key(k.word);
    for (const auto& k : keys)
        EXPECT_EQ(read_key(0), k.code) << std::hex << k.word;
}

TEST_F(Primitives, ReadKeyModeTwoGivesTheShiftFlagsOfTheKeyLastRead)
{
    // Both words give code 8, so only the shift flags tell Ctrl-H from Backspace. They belong to
    // the last key taken, so mode 2 has to be asked before the next mode 0 call.
    headless_key(0x2308, host_mod_ctrl);
    headless_key(0x0E08);
    EXPECT_EQ(read_key(0), 8);
    EXPECT_TRUE(read_key(2) & 0x04) << "Ctrl-H: Ctrl held";
    EXPECT_EQ(read_key(0), 8);
    KeyCode flags = read_key(2);
    EXPECT_FALSE(flags & 0x04) << "Backspace: no Ctrl";
    EXPECT_GE(flags, 256) << "no shift key held";
}

TEST_F(Primitives, FlushKeyboardEmptiesTheBuffer)
{
    for (uint16_t k : {0x1E61, 0x3062, 0x2E63})
        headless_key(k, 0, true);  // typed ahead: all three wait in the buffer
    EXPECT_EQ(read_key(1), 'a');
    // The look above took nothing, so all three keys are still there for the flush to remove.
    EXPECT_EQ(bios_keys_waiting(), 3);
    flush_keyboard();
    EXPECT_EQ(read_key(1), 256);
    EXPECT_EQ(bios_keys_waiting(), 0);
}

}  // namespace

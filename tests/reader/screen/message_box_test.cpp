/*
 * Checks where a message box lands, what it returns and that the cells under it come back. SetUp
 * draws the application screen and keeps its snapshot; a test then puts up a box, directly or
 * through a scene, and compares a later snapshot with it. Where message_keep leaves the box up,
 * restore_screen(1) takes it off; in the other modes message_box has removed it by the time it
 * returns.
 */
#include <gtest/gtest.h>

#include <string>

#include "reader/screen/screen.h"
#include "tests/reader/screen/scenes.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

class MessageBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture_boot();
        fixture_application_screen();
        application = fixture_snapshot();
    }
    void TearDown() override { EXPECT_EQ(headless_overruns(), 0u) << "a key was read that the script lacks"; }

    std::string application;
};

TEST_F(MessageBox, OneLineAtTheDefaultPositionCoversRows3To5AndColumns27To50)
{
    scene_message_box_one_line();  // "twenty characters..."
    EXPECT_SCREEN("message_box_one_line");
    const save_slot& slot = video.slots[1];
    // The right edge is left + text length + 3, here 27 + 20 + 3 = 50, and the bottom is top +
    // lines + 1, here 3 + 1 + 1 = 5.
    EXPECT_EQ(slot.rect.top, 3);
    EXPECT_EQ(slot.rect.left, 27);
    EXPECT_EQ(slot.rect.bottom, 5);
    EXPECT_EQ(slot.rect.right, 50);
    restore_screen(1);
    EXPECT_EQ(fixture_snapshot(), application);
}

TEST_F(MessageBox, WaitingForAKeyAndReturningIt)
{
    headless_key(0x1400);  // Alt-T
    int16_t key = message_box("Cannot open file C:\\HELP\\DOS.KVH", "Press any key to continue", nullptr,
                              message_wait, true, -1, -1);
    // A key without a character gives 256 plus its scan code: 0x14 is 20, so 276.
    EXPECT_EQ(key, 276);
    EXPECT_EQ(fixture_snapshot(), application) << "the box is gone after the key";

    headless_key(0x1C0D);
    EXPECT_EQ(message_box("Options saved.", "Press any key to continue", nullptr, message_wait, false, 16, -1), -1)
        << "without return_key the result is -1";
}

TEST_F(MessageBox, WithoutWaitingItReturnsAtOnceAndRestores)
{
    EXPECT_EQ(message_box("* not found *", nullptr, nullptr, 0, true, -1, -1), -1);
    EXPECT_EQ(fixture_snapshot(), application);
    EXPECT_EQ(read_key(1), 256) << "no key was taken";
}

TEST_F(MessageBox, ThreeLinesAtAGivenPlaceStayWhenAsked)
{
    scene_message_box_three_lines();  // at row 9, column 10
    EXPECT_SCREEN("message_box_three_lines");
    restore_screen(1);
    EXPECT_EQ(fixture_snapshot(), application);
}

// A line as long as "Cannot open file " and a 64-character path makes a
// box wider than the screen, and one centred on a long line starts left of
// column 0: its cells run on into the rows beside it, and all of them come
// back.
TEST_F(MessageBox, ABoxPastTheScreensEdgesComesOffWhole)
{
    std::string path = "C:\\" + std::string(61, 'D');
    // 17 characters and a path of 64 make 81, so the right edge would be 27 + 81 + 3 = 111. The
    // altered line has 106 characters, which puts its left edge at 40 - 53 = -13.
    std::string cannot_open = "Cannot open file " + path;
    std::string altered = path + " has been altered and can not be reloaded.";
    struct {
        const char* what;
        const char* line;
        int column;
    } cases[] = {
        {"right of column 79", cannot_open.c_str(), -1},
        {"left of column 0", altered.c_str(), 40 - int(altered.size()) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        message_box("short", nullptr, nullptr, message_keep, false, 12, 5);  // an earlier box, still up
        std::string with_earlier = fixture_snapshot();
        message_box(c.line, "Press any key to continue", nullptr, 0, false, 3, c.column);
        EXPECT_EQ(fixture_snapshot(), with_earlier) << "the screen as it was, not an older save";
        restore_screen(1);
    }
}

TEST_F(MessageBox, AMissingLineEndsTheList)
{
    // The null second line stops the count at one, so the third adds neither a row nor width.
    message_box("first", nullptr, "never shown", message_keep, false, -1, -1);
    EXPECT_EQ(video.slots[1].rect.bottom, 3 + 1 + 1);
    EXPECT_EQ(video.slots[1].rect.right, 27 + 5 + 3);
}

}  // namespace

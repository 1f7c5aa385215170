#include <gtest/gtest.h>

#include <string>

#include "reader/resident/resident.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

// Turns a null name into "-", since building a std::string from null is undefined. Even Alt with
// the minus key gives "Alt--", so the marker stays distinct.
std::string name_of(KeyCode key)
{
    const char* name = key_name(key);
    return name ? name : "-";
}

TEST(KeyName, FunctionKeysWithAndWithoutShiftKeys)
{
    // A key without an ASCII code is numbered 256 plus its scan code: F1 has scan 0x3B (59), hence
    // 315. Each shift state has its own run of ten.
    for (int n = 1; n <= 10; n++) {
        std::string number = std::to_string(n);
        EXPECT_EQ(name_of(KeyCode(315 + n - 1)), "F" + number);
        EXPECT_EQ(name_of(KeyCode(340 + n - 1)), "Shift-F" + number);
        EXPECT_EQ(name_of(KeyCode(350 + n - 1)), "Ctrl-F" + number);
        EXPECT_EQ(name_of(KeyCode(360 + n - 1)), "Alt-F" + number);
    }
}

TEST(KeyName, AltWithLettersAndTheDigitRow)
{
    struct {
        int scan;
        char letter;
    } letters[] = {
        {0x10, 'Q'}, {0x11, 'W'}, {0x12, 'E'}, {0x13, 'R'}, {0x14, 'T'}, {0x15, 'Y'}, {0x16, 'U'},
        {0x17, 'I'}, {0x18, 'O'}, {0x19, 'P'}, {0x1E, 'A'}, {0x1F, 'S'}, {0x20, 'D'}, {0x21, 'F'},
        {0x22, 'G'}, {0x23, 'H'}, {0x24, 'J'}, {0x25, 'K'}, {0x26, 'L'}, {0x2C, 'Z'}, {0x2D, 'X'},
        {0x2E, 'C'}, {0x2F, 'V'}, {0x30, 'B'}, {0x31, 'N'}, {0x32, 'M'},
    };
    for (const auto& l : letters)
        EXPECT_EQ(name_of(KeyCode(256 + l.scan)), std::string("Alt-") + l.letter) << "scan " << std::hex << l.scan;
    // These scans lie in the gaps between the three letter rows, so a table indexed by scan must
    // hold empty places for them.
    for (int scan : {0x1A, 0x1B, 0x1C, 0x1D, 0x27, 0x28, 0x29, 0x2A, 0x2B})
        EXPECT_EQ(name_of(KeyCode(256 + scan)), "-") << "scan " << std::hex << scan << " has no letter";

    const char* digits[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "="};
    // The run ends at 387, right before Ctrl-PgUp at 388.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(name_of(KeyCode(376 + i)), std::string("Alt-") + digits[i]);
}

TEST(KeyName, CtrlWithLettersAndCursorKeys)
{
    for (int code = 1; code <= 26; code++) {
        // Among these are Backspace (8), Tab (9) and Enter (13), which share their codes with
        // Ctrl-H, Ctrl-I and Ctrl-M.
        bool unnamed = code == 3 || code == 8 || code == 9 || code == 10 || code == 13 || code == 17 || code == 19;
        EXPECT_EQ(name_of(KeyCode(code)), unnamed ? std::string("-") : std::string("Ctrl-") + char('A' + code - 1))
            << "code " << code;
    }
    EXPECT_EQ(name_of(371), "Ctrl-Left arrow");
    EXPECT_EQ(name_of(372), "Ctrl-Right arrow");
    EXPECT_EQ(name_of(373), "Ctrl-End");
    EXPECT_EQ(name_of(374), "Ctrl-PgDn");
    EXPECT_EQ(name_of(375), "Ctrl-Home");
    EXPECT_EQ(name_of(388), "Ctrl-PgUp");
    EXPECT_EQ(std::string(key_name(372)).size(), 16u) << "the longest name";
}

TEST(KeyName, OtherCodesHaveNoName)
{
    // The last values, -1 and 1000, lie outside the range of codes, so the lookup has to check
    // both ends.
    const KeyCode unnamed[] = {
        0,   27,  32,  65,  97,  126, 127, 200, 255,  // Esc and character keys
        256, 271, 307, 314,                           // Ctrl-Break, Shift-Tab, Alt-comma, Alt-Esc side
        325, 326, 327, 328, 329, 331, 333, 335, 336, 337, 338, 339,  // cursor and editing keys alone
        370, 389, 390, 391, 392, 393, 394, 395, 396,                 // Ctrl-PrtSc, F11/F12 with anything
        397, 400, 511, -1, 1000,
    };
    for (KeyCode code : unnamed)
        EXPECT_EQ(key_name(code), nullptr) << "code " << code;
}

class ChangeKey : public ::testing::Test {
protected:
    // The snapshot is taken before any dialogue is drawn, so a test can compare it with the screen
    // left afterwards.
    void SetUp() override
    {
        fixture_boot();
        fixture_application_screen();
        application = fixture_snapshot();
        fixture_record_screens();
    }
    // Catches a dialogue that goes on reading after the key that should have closed it.
    void TearDown() override { EXPECT_EQ(headless_overruns(), 0u) << "a key was read that the script lacks"; }
    const std::vector<std::string>& screens() { return fixture_recorded_screens(); }

    std::string application;
};

TEST_F(ChangeKey, EnterAtOnceKeepsTheCurrentKey)
{
    // A key word holds the scan code in its high byte and the ASCII code in its low byte: 0x1C and
    // 13 for Enter.
    fixture_keys({0x1C0D});
    EXPECT_EQ(change_popup_key(), -1);
    EXPECT_EQ(reader.popup_key, 360);
    ASSERT_EQ(screens().size(), 1u);
    EXPECT_RECORDED_SCREEN("change_key_dialogue", screens()[0]);
    EXPECT_EQ(fixture_snapshot(), application) << "the dialogue is gone";
}

TEST_F(ChangeKey, ANamedKeyThenEnterAssignsIt)
{
    fixture_keys({0x3F00, 0x1C0D});  // F5, Enter
    change_popup_key();
    // The low byte of 0x3F00 is zero, so the code comes from the scan: 256 + 63 = 319.
    EXPECT_EQ(reader.popup_key, 319);
    // One screen is recorded for each key read, showing what was displayed before that key took
    // effect; screens()[1] therefore shows F5 as the candidate.
    ASSERT_EQ(screens().size(), 2u);
    EXPECT_RECORDED_SCREEN("change_key_f5", screens()[1]);
}

TEST_F(ChangeKey, AKeyWithoutANameIsInvalidAndEnterCannotAssignIt)
{
    // Ctrl-C has a nonzero low byte, so its code is 3, which has no name. Enter assigns only while
    // the candidate is valid; here it is taken as a candidate itself, and Esc is needed to leave.
    fixture_keys({0x2E03, 0x1C0D, 0x011B});  // Ctrl-C, Enter, Esc
    change_popup_key();
    EXPECT_EQ(reader.popup_key, 360) << "Esc leaves the old key";
    ASSERT_EQ(screens().size(), 3u);
    EXPECT_RECORDED_SCREEN("change_key_invalid", screens()[1]);
    EXPECT_EQ(screens()[2], screens()[1]) << "Enter became the candidate and is invalid too";
    EXPECT_EQ(fixture_snapshot(), application);
}

TEST_F(ChangeKey, TabIsInvalidAndAValidKeyBringsBackEnterToAssign)
{
    fixture_keys({0x0F09, 0x2D00, 0x1C0D});  // Tab, Alt-X, Enter
    change_popup_key();
    EXPECT_EQ(reader.popup_key, 301);
    ASSERT_EQ(screens().size(), 3u);
    EXPECT_NE(screens()[1].find("INVALID"), std::string::npos);
    EXPECT_EQ(screens()[1].find("Enter to assign"), std::string::npos);
    EXPECT_NE(screens()[2].find("Alt-X"), std::string::npos);
    EXPECT_NE(screens()[2].find("Enter to assign"), std::string::npos);
}

TEST_F(ChangeKey, PressingTheCurrentKeyJustMakesItTheCandidate)
{
    fixture_keys({0x6800, 0x1C0D});  // Alt-F1, Enter
    change_popup_key();
    EXPECT_EQ(reader.popup_key, 360);
    ASSERT_EQ(screens().size(), 2u);
    // Keeps the text before the first later line that starts with 0, so that differences after
    // that point don't count. Without such a line, find gives npos and the whole screen is kept.
    auto characters = [](const std::string& screen) { return screen.substr(0, screen.find("\n0")); };
    EXPECT_EQ(characters(screens()[1]), characters(screens()[0])) << "still Alt-F1, Enter to assign";
}

TEST_F(ChangeKey, FromAnOpenMenuTheDialogueOpensLower)
{
    reader.menu_open = true;
    reader.frame_style = frame_single;
    fixture_keys({0x011B});
    change_popup_key();
    ASSERT_EQ(screens().size(), 1u);
    EXPECT_RECORDED_SCREEN("change_key_in_menu", screens()[0]);
}

}  // namespace

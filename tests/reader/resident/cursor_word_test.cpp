#include <gtest/gtest.h>

#include <string>

#include "reader/resident/resident.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

TEST(CursorWord, TheWordUnderOrLeftOfTheCursor)
{
    struct {
        const char* row_text;  // row 7 from column 0
        int column;
        const char* word;      // nullptr: none
        int first, last;       // the cells painted
    } cases[] = {
        {"  PRINT USING", 4, "PRINT", 2, 6},             // inside a word
        {"  PRINT USING", 2, "PRINT", 2, 6},             // on its first letter
        {"  PRINT   USING", 8, "PRINT", 2, 6},           // on a blank between words: the left one
        {"  print$ x", 30, "X", 9, 9},                   // right of the last word: that word
        {"   INPUT", 1, nullptr, 0, -1},                 // blanks only to the left
        {" ", 0, nullptr, 0, -1},                        // column 0 on a blank
        {"LOCATE", 0, "LOCATE", 0, 5},                   // at column 0 on a word
        {"a.b(c,d)=e;f  g", 3, "A.B(C,D)=E;F", 0, 11},   // punctuation belongs to words
        {"x\xb3y", 2, "Y", 2, 2},                        // a box character ends a word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row_text) + " at " + std::to_string(c.column));
        fixture_boot();
        put_text(7, 0, c.row_text, 0x07);
        const char* word = take_cursor_word(7, c.column, 0x70);
        if (!c.word) {
            EXPECT_EQ(word, nullptr);
        } else {
            ASSERT_NE(word, nullptr);
            EXPECT_STREQ(word, c.word);
        }
        for (int column = 0; column < 80; column++)
            EXPECT_EQ(read_attr(7, column), column >= c.first && column <= c.last ? 0x70 : 0x07) << column;
    }
}

TEST(CursorWord, AWordEndingAtColumn79StopsThereAndNeverWraps)
{
    fixture_boot();
    put_text(3, 70, "FILLER", 0x07);
    put_char(3, 79, 'Z', 0x07);
    put_text(3, 76, "END", 0x07);
    put_text(4, 0, "NEXTROW", 0x07);
    const char* word = take_cursor_word(3, 79, 0x70);
    ASSERT_NE(word, nullptr);
    EXPECT_STREQ(word, "FILLERENDZ");
    EXPECT_EQ(read_attr(4, 0), 0x07);
}

TEST(CursorWord, AWholeRowOfWordCharactersFitsTheBuffer)
{
    fixture_boot();
    for (int column = 0; column < 80; column++)
        put_char(0, column, 'w', 0x07);
    const char* word = take_cursor_word(0, 40, 0x70);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(std::string(word), std::string(80, 'W'));
}

}  // namespace

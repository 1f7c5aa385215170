/*
 * Calls six string routines with tables of arguments and compares what they give back. The finders
 * ATLAST and ATNEXT answer a position counted from 1, or 0 for no match, and LJUST returns a new
 * string. CHRTRAN, XORSTR and NO_DELIM change the first argument's own bytes and answer only a
 * status or a count, so their tests keep the argument list and read it back after the call.
 */
#include <gtest/gtest.h>

#include "maker/utility/utility.h"

namespace {

maker_value text(const std::string& s) { return maker_make_string(s); }
maker_value number(int32_t n) { return maker_make_number(n); }

TEST(atlast, finds_the_last_occurrence)
{
    // The first character of an empty search text is its NUL, which is found at the terminator:
    // position 4 for abc, 1 for an empty text. A missing second argument reads as an empty text.
    struct {
        maker_arguments arguments;
        int32_t expected;
    } cases[] = {
        {{text("\\"), text("C:\\DIR\\FILE")}, 7},
        {{text("x"), text("C:\\DIR\\FILE")}, 0},
        {{text(""), text("abc")}, 4},  // the terminator after the text
        {{text("ab"), text("abcab")}, 4},  // only the first character counts
        {{text("a"), text("")}, 0},
        {{text(""), text("")}, 1},
        // Types are not tested: anything but a string reads as empty.
        {{number(5), text("abc")}, 4},
        {{text("a"), number(5)}, 0},
        {{text("a")}, 0},
        // The text ends at its first NUL, as the editor's strings do.
        {{text("b"), text(std::string("ab\0b", 4))}, 2},
    };
    for (auto& c : cases)
        EXPECT_EQ(ATLAST(c.arguments).number, c.expected);
}

TEST(atnext, finds_the_nth_occurrence)
{
    // The letter a stands at 2, 4 and 6 in banana. An empty search text finds nothing here, unlike
    // in ATLAST, and a count below 1 or past the last match gives 0.
    struct {
        maker_arguments arguments;
        int32_t expected;
    } cases[] = {
        {{text("a"), text("banana"), number(2)}, 4},
        {{text("a"), text("banana"), number(1)}, 2},
        {{text("a"), text("banana"), number(3)}, 6},
        {{text("a"), text("banana"), number(0)}, 0},
        {{text("a"), text("banana"), number(4)}, 0},
        {{text("a"), text("banana"), number(-1)}, 0},
        {{text(""), text("banana"), number(1)}, 0},
        {{text("a"), text(""), number(1)}, 0},
        {{text("a"), text("banana"), text("2")}, 0},
        {{text("a"), text("banana")}, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(ATNEXT(c.arguments).number, c.expected);
}

TEST(ljust, moves_leading_blanks_to_the_end)
{
    struct {
        maker_value argument;
        const char* expected;
    } cases[] = {
        {text("  AB"), "AB  "}, {text("AB "), "AB "}, {text("   "), "   "},
        {text(""), ""},         {text(" A B"), "A B "}, {number(3), ""},
    };
    for (auto& c : cases) {
        maker_arguments a = {c.argument};
        maker_value v = LJUST(a);
        EXPECT_EQ(v.kind, maker_string);
        EXPECT_EQ(v.text, c.expected);
        EXPECT_EQ(a[0].text, c.argument.text) << "the argument stays as it was";
    }
}

TEST(ljust, without_room_for_the_copy_gives_the_text_back)
{
    maker_heap_reset(0);
    maker_arguments a = {text("  AB")};
    EXPECT_EQ(LJUST(a).text, "  AB");
    // These tests have no fixture, so the heap gets its room back here; otherwise the tests after
    // this one would run with none.
    maker_heap_reset();
}

// The in-place routines: the argument's own bytes change, its length never.
TEST(chrtran, translates_in_place_within_the_count)
{
    // The result says whether the arguments were accepted, not whether a byte changed: a count of
    // 0 or -4 gives true and leaves the text alone. A count of 2 reaches the first dash of a-b-c
    // but not the second. The number 45, the code of the dash, isn't taken for a string.
    struct {
        maker_arguments arguments;
        bool result;
        const char* after;
    } cases[] = {
        {{text("a-b-c"), text("-"), text("+"), number(5)}, true, "a+b+c"},
        {{text("a-b-c"), text("-"), text("+"), number(2)}, true, "a+b-c"},
        {{text("a-b-c"), text("-x"), text("+y"), number(5)}, true, "a+b+c"},
        {{text("a-b-c"), text("-"), text("+"), number(0)}, true, "a-b-c"},
        {{text("a-b-c"), text("-"), text("+"), number(-4)}, true, "a-b-c"},
        {{text("a-b-c"), text("-"), text("+"), number(99)}, true, "a+b+c"},  // never past the text
        {{text("a-b-c"), text("-"), text("+")}, false, "a-b-c"},
        {{text("a-b-c"), text("-"), text("+"), number(5), number(1)}, false, "a-b-c"},
        {{text("a-b-c"), number(45), text("+"), number(5)}, false, "a-b-c"},
        {{text("a-b-c"), text("-"), text("+"), text("5")}, false, "a-b-c"},
    };
    for (auto& c : cases) {
        maker_value v = CHRTRAN(c.arguments);
        EXPECT_EQ(v.kind, maker_logical);
        EXPECT_EQ(v.logical, c.result);
        EXPECT_EQ(c.arguments[0].text, c.after);
    }
}

TEST(xorstr, twice_with_one_key_restores_the_text)
{
    maker_arguments a = {text("Secret text"), text("K"), number(11)};
    ASSERT_TRUE(XORSTR(a).logical);
    EXPECT_NE(a[0].text, "Secret text");
    EXPECT_EQ(a[0].text[0], char('S' ^ 'K'));
    EXPECT_EQ(a[0].text.size(), 11u);
    // A NUL made by the first pass (K ^ K) does not stop the second.
    maker_arguments b = {text("KKK"), text("K"), number(3)};
    ASSERT_TRUE(XORSTR(b).logical);
    EXPECT_EQ(b[0].text, std::string(3, '\0'));
    ASSERT_TRUE(XORSTR(b).logical);
    EXPECT_EQ(b[0].text, "KKK");
    ASSERT_TRUE(XORSTR(a).logical);
    EXPECT_EQ(a[0].text, "Secret text");

    // A blank is 0x20, the bit that tells a from A (0x61 ^ 0x20 = 0x41); the count of 1 leaves b
    // and c as they were.
    maker_arguments partial = {text("abc"), text(" "), number(1)};
    ASSERT_TRUE(XORSTR(partial).logical);
    EXPECT_EQ(partial[0].text, "Abc");
    maker_arguments wrong[] = {{text("abc"), text(" ")}, {text("abc"), text(" "), text("1")}, {number(1), text(" "), number(1)}};
    for (auto& w : wrong)
        EXPECT_FALSE(XORSTR(w).logical);
}

TEST(no_delim, removes_delimiters_that_start_a_line)
{
    // The kept characters move down but the text keeps its length, so old bytes stay at its end.
    // In the first case B moves into the place of the # and the old B is left behind it: of the 5
    // bytes, 5 - 1 = 4 are the result.
    struct {
        std::string text;
        int16_t count;
        int32_t removed;
        std::string after;
    } cases[] = {
        {"A\r\n#B", 5, 1, "A\r\nBB"},
        {"#A\r\n#B", 6, 1, "#A\r\nBB"},  // at the very start it stays
        {"A\r\n##B", 6, 1, "A\r\n#BB"},  // the character after a removed one is kept
        {"A\r\n#\r\n#B", 8, 2, "A\r\n\r\nB#B"},  // a CR after it starts the next line
        {"A\n#B", 4, 0, "A\n#B"},        // LF alone is no line end
        {"A\r#B", 4, 0, "A\r#B"},
        {"A\r\n#B\r\n#C", 5, 1, "A\r\nBB\r\n#C"},  // the count limits the reading
        {"A\r\n#", 4, 1, "A\r\n#"},
        {"A\r\n#B", 0, 0, "A\r\n#B"},
        {"A\r\n#B", 50, 1, "A\r\nBB"},
    };
    for (auto& c : cases) {
        maker_arguments a = {text(c.text), text("#"), number(c.count)};
        EXPECT_EQ(NO_DELIM(a).number, c.removed);
        EXPECT_EQ(a[0].text, c.after);
    }
    maker_arguments wrong = {text("A\r\n#B"), number(35), number(5)};
    // Refused arguments give -1, since 0 is the normal answer when nothing was removed.
    EXPECT_EQ(NO_DELIM(wrong).number, -1);
    EXPECT_EQ(wrong[0].text, "A\r\n#B");
}

}  // namespace

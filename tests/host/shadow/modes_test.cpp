// The modes read from the application's bytes on their way to the terminal,
// and the unfinished tail that must wait.
#include <gtest/gtest.h>

#include <string>

#include "host/shadow/shadow.h"

namespace {

// Feeds byte strings to the mode tracker and checks what it has recorded. Most cases are table
// rows that go through read_modes, which resets a fresh shadow_modes to 25 rows by 80 columns,
// feeds the bytes in one call and returns the state by value, so no row sees another's modes. The
// tail cases call the feed themselves, because there its return value is under test: how many
// bytes still wait for their end. A reset has to come before the first feed.
shadow_modes read_modes(const std::string& bytes)
{
    shadow_modes modes;
    shadow_modes_reset(&modes, 25, 80);
    shadow_modes_feed(&modes, bytes.data(), bytes.size());
    return modes;
}

TEST(shadow_modes, regions_and_modes)
{
    // Sequences count rows and columns from 1, the expected edges from 0 with the last one
    // included: 3;10 gives top 2 and bottom 9. An ESC inside a sequence drops what came before it,
    // so of "3;" and "4;9" only the second counts, giving 3 and 8. A carriage return inside one
    // leaves the parameters whole, while 18h abandons the sequence and the r after it sets no
    // region.
    struct {
        const char* name;
        const char* bytes;
        int top, bottom, left, right;
        bool origin, autowrap, insert, alternate;
    } const cases[] = {
        {"defaults", "", 0, 24, 0, 79, false, true, false, false},
        {"scroll region", "\x1b[3;10r", 2, 9, 0, 79, false, true, false, false},
        {"scroll region reset", "\x1b[3;10r\x1b[r", 0, 24, 0, 79, false, true, false, false},
        {"a region of one row is refused", "\x1b[5;5r", 0, 24, 0, 79, false, true, false, false},
        {"bottom past the screen is cut", "\x1b[2;99r", 1, 24, 0, 79, false, true, false, false},
        {"margins", "\x1b[?69h\x1b[5;20s", 0, 24, 4, 19, false, true, false, false},
        {"margins need their mode", "\x1b[5;20s", 0, 24, 0, 79, false, true, false, false},
        {"margins end with their mode", "\x1b[?69h\x1b[5;20s\x1b[?69l", 0, 24, 0, 79, false, true, false, false},
        {"origin, no wrap, insert", "\x1b[?6h\x1b[?7l\x1b[4h", 0, 24, 0, 79, true, false, true, false},
        {"several modes in one sequence", "\x1b[?6;7;1049h", 0, 24, 0, 79, true, true, false, true},
        {"insert off", "\x1b[4h\x1b[4l", 0, 24, 0, 79, false, true, false, false},
        {"soft reset", "\x1b[2;5r\x1b[?6h\x1b[4h\x1b[!p", 0, 24, 0, 79, false, true, false, false},
        {"full reset", "\x1b[2;5r\x1b[?6h\x1b[?7l\x1b" "c", 0, 24, 0, 79, false, true, false, false},
        {"a sequence split across writes", "\x1b[3;\x1b[4;9r", 3, 8, 0, 79, false, true, false, false},
        {"controls inside a sequence", "\x1b[3\r;9r", 2, 8, 0, 79, false, true, false, false},
        {"cancelled sequence", "\x1b[3;9\x18r", 0, 24, 0, 79, false, true, false, false},
        {"inside a title", "\x1b]2;[?6h;[4h\x07", 0, 24, 0, 79, false, true, false, false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the EXPECT checks let the remaining rows run.
        SCOPED_TRACE(c.name);
        shadow_modes m = read_modes(c.bytes);
        EXPECT_EQ(m.top, c.top);
        EXPECT_EQ(m.bottom, c.bottom);
        EXPECT_EQ(m.left, c.left);
        EXPECT_EQ(m.right, c.right);
        EXPECT_EQ(m.origin, c.origin);
        EXPECT_EQ(m.autowrap, c.autowrap);
        EXPECT_EQ(m.insert, c.insert);
        EXPECT_EQ(m.alternate_screen, c.alternate);
    }
}

TEST(shadow_modes, character_sets)
{
    // The four letters of designated are the sets in G0 to G3, B for ASCII and 0 for line drawing;
    // gl is the index of the one shifted in. ESC o locks in G3, hence 3.
    struct {
        const char* name;
        const char* bytes;
        const char* designated;
        int gl;
    } const cases[] = {
        {"ASCII everywhere", "", "BBBB", 0},
        {"line drawing in G0", "\x1b(0", "0BBB", 0},
        {"line drawing in G1, shifted out", "\x1b)0\x0e", "B0BB", 1},
        {"shifted in again", "\x1b)0\x0e\x0f", "B0BB", 0},
        {"G2 and G3 locked in", "\x1b*A\x1b+0\x1bo", "BBA0", 3},
        {"saved and restored with the cursor", "\x1b" "7\x1b(0\x0e\x1b" "8", "BBBB", 0},
        {"restored from the save", "\x1b(0\x1b" "7\x1b(B\x1b" "8", "0BBB", 0},
        {"soft reset", "\x1b(0\x0e\x1b[!p", "BBBB", 0},
        {"a shift inside an escape sequence", "\x1b\x0e(0", "0BBB", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shadow_modes m = read_modes(c.bytes);
        // The length is given because the four characters are compared as a plain array, with no
        // terminator relied on.
        EXPECT_EQ(std::string(m.charsets.designated, 4), c.designated);
        EXPECT_EQ(m.charsets.gl, c.gl);
    }
}

TEST(shadow_modes, the_alternate_screen_saves_its_own_cursor_modes)
{
    // 1049 saves on the way in and restores on the way out; a DECSC on the
    // alternate screen does not touch the normal screen's save.
    shadow_modes m = read_modes("\x1b(0\x1b[?1049h\x1b(B\x1b" "7\x1b[?1049l");
    EXPECT_FALSE(m.alternate_screen);
    EXPECT_EQ(m.charsets.designated[0], '0');
}

TEST(shadow_modes, unfinished_tails)
{
    // held counts the bytes at the end that wait for more: E6 97 is two thirds of a character, so
    // 2. An ESC [ inside a title ends the title, which leaves just the three bytes of ESC [ 1
    // waiting.
    struct {
        const char* name;
        std::string bytes;
        size_t held;
    } const cases[] = {
        {"text", "abc", 0},
        {"an escape alone", "abc\x1b", 1},
        {"a control sequence begun", "ab\x1b[3", 3},
        {"a control sequence ended", "ab\x1b[3m", 0},
        {"a character begun", "ab\xe6\x97", 2},
        {"a character ended", "ab\xe6\x97\xa5", 0},
        {"a title begun", "\x1b]2;title", 9},
        {"a title ended by BEL", "\x1b]2;t\x07", 0},
        {"a title ended by ST", "\x1b]2;t\x1b\\", 0},
        {"a string's terminator begun", "\x1b]2;t\x1b", 6},
        {"a long string goes as it comes", "\x1bP" + std::string(5000, 'q'), 0},
        {"a cancelled sequence", "\x1b[3\x18", 0},
        {"a sequence after a string", "\x1b]2;t\x1b[1", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shadow_modes m;
        shadow_modes_reset(&m, 25, 80);
        EXPECT_EQ(shadow_modes_feed(&m, c.bytes.data(), c.bytes.size()), c.held);
    }
    // Across writes the count covers what earlier writes left unfinished.
    shadow_modes m;
    shadow_modes_reset(&m, 25, 80);
    // The x is finished, so 2 bytes wait; three parameter bytes make 5, and the H completes the
    // sequence.
    EXPECT_EQ(shadow_modes_feed(&m, "x\x1b[", 3), 2u);
    EXPECT_EQ(shadow_modes_feed(&m, "12;", 3), 5u);
    EXPECT_EQ(shadow_modes_feed(&m, "4H", 2), 0u);
}

TEST(shadow_modes, a_resize_gives_the_whole_screen_back)
{
    shadow_modes m = read_modes("\x1b[3;10r\x1b[?69h\x1b[2;9s");
    // Both the region, rows 2 to 9, and the margins, columns 1 to 8, must give way to the new
    // edges.
    shadow_modes_resize(&m, 40, 120);
    EXPECT_EQ(m.top, 0);
    EXPECT_EQ(m.bottom, 39);
    EXPECT_EQ(m.left, 0);
    EXPECT_EQ(m.right, 119);
}

}  // namespace

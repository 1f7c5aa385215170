// The shadow fed bytes as an application writes them: its cells, cursor and
// screens, read back as text.
#include <gtest/gtest.h>

#include <string>

#include "host/shadow/shadow.h"

namespace {

// Drives the shadow terminal with application output and compares the screen it builds. The
// fixture opens a 25 by 80 shadow before each test and closes it afterwards; tests push bytes
// through feed, then read text with row, single cells with shadow_cell_at, or the cursor and mode
// fields directly. State carries over between feeds within a test, so later steps build on earlier
// ones. The feeder and batch tests open their own shadow, and the feeder must catch up before any
// cell is read.
struct shadow_fixture : ::testing::Test {
    shadow_state shadow;
    void SetUp() override { ASSERT_TRUE(shadow_open(&shadow, 25, 80)); }
    void TearDown() override { shadow_close(&shadow); }
    void feed(const std::string& bytes) { shadow_feed(&shadow, bytes.data(), bytes.size()); }
    // A row's text, trailing blanks cut.
    std::string row(int r)
    {
        std::string text;
        char glyph[32];
        // The width is read from the shadow, so this also works after a resize. The second half of
        // a wide character must add no text, or the wide-character case would not match.
        for (int c = 0; c < shadow.width; c++)
            text.append(glyph, shadow_cell_utf8(shadow_cell_at(&shadow, r, c), glyph));
        // On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the result
        // is an empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

// The row and the cursor position count from 0, unlike the parameters inside bytes. The cursor may
// stand on another row than the one read back.
struct text_case {
    const char* name;
    const char* bytes;
    int row;
    const char* text;
    int cursor_row, cursor_column;
};

// A wide character takes two columns, so two of them and a "!" leave the cursor at 5. Writing x
// over the second half of one blanks its first half, which gives " x". Inserting and deleting
// characters leave the cursor where it was.
const text_case text_cases[] = {
    {"plain", "abc", 0, "abc", 0, 3},
    {"cursor position", "\x1b[2;3Hx", 1, "  x", 1, 3},
    {"carriage return overwrites", "hello\rj", 0, "jello", 0, 1},
    {"wide characters", "\xe6\x97\xa5\xe6\x9c\xac!", 0, "\xe6\x97\xa5\xe6\x9c\xac!", 0, 5},
    {"half of a wide character overwritten", "\xe6\x97\xa5\x1b[1;2Hx", 0, " x", 0, 2},
    {"combining mark", "e\xcc\x81!", 0, "e\xcc\x81!", 0, 2},
    {"DEC line drawing", "\x1b(0qx\x1b(Bq", 0, "\xe2\x94\x80\xe2\x94\x82q", 0, 3},
    {"characters inserted", "abcd\x1b[1;2H\x1b[2@", 0, "a  bcd", 0, 1},
    {"characters deleted", "abcdef\x1b[1;2H\x1b[2P", 0, "adef", 0, 1},
    {"line erased from the cursor", "abcdef\x1b[1;3H\x1b[K", 0, "ab", 0, 2},
    {"invalid UTF-8 shows a replacement", "a\xff" "b", 0, "a\xef\xbf\xbd" "b", 0, 3},
    {"query answers go nowhere", "\x1b[6n\x1b[c\x1b[?25$pok", 0, "ok", 0, 2},
};

TEST_F(shadow_fixture, cells_and_cursor_follow_the_bytes)
{
    for (const text_case& c : text_cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a newly opened shadow, so its text and cursor do not depend on the
        // row before.
        ASSERT_TRUE(shadow_open(&shadow, 25, 80));
        feed(c.bytes);
        EXPECT_EQ(row(c.row), c.text);
        EXPECT_EQ(shadow.cursor.row, c.cursor_row);
        EXPECT_EQ(shadow.cursor.column, c.cursor_column);
    }
}

TEST_F(shadow_fixture, a_line_feed_at_the_bottom_moves_rows_up)
{
    std::string lines;
    // Thirty lines on 25 rows with no line feed after the last: the screen moves up five times, so
    // 6 is on top and 30 at the bottom.
    for (int i = 1; i <= 30; i++)
        lines += std::to_string(i) + (i < 30 ? "\r\n" : "");
    feed(lines);
    EXPECT_EQ(row(0), "6");
    EXPECT_EQ(row(24), "30");
    EXPECT_EQ(shadow.cursor.row, 24);
    // Every row is still a row of the screen's width after the turns.
    for (const shadow_row& r : shadow_screen(&shadow).rows)
        EXPECT_EQ(r.cells.size(), 80u);
}

TEST_F(shadow_fixture, a_scroll_region_scrolls_alone)
{
    // The region is rows 1 to 3 counted from 0. The line feed after c comes at its bottom and
    // pushes a out, leaving b and c above the new d.
    feed("top\x1b[2;4r\x1b[2;1Ha\r\nb\r\nc\r\nd\x1b[5;1Hbelow");
    EXPECT_EQ(row(0), "top");
    EXPECT_EQ(row(1), "b");
    EXPECT_EQ(row(2), "c");
    EXPECT_EQ(row(3), "d");
    EXPECT_EQ(row(4), "below");
    // Reverse index at the region's top moves it down.
    feed("\x1b[2;1H\x1bM");
    // The blank row enters at the top of the region, b and c move down one, and d drops out.
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "b");
    EXPECT_EQ(row(4), "below");
}

TEST_F(shadow_fixture, a_scroll_inside_margins_leaves_the_columns_beside_them)
{
    // Margins 3;4 are columns 2 and 3 from 0. The line feed at the region's bottom moves just "34"
    // up over "12", so ab and cd stay. The margin mode has to be set before the s that gives the
    // columns.
    feed("\x1b[1;1Hab12\x1b[2;1Hcd34\x1b[?69h\x1b[3;4s\x1b[1;2r\x1b[2;3H\n");
    EXPECT_EQ(row(0), "ab34");
    EXPECT_EQ(row(1), "cd");
}

TEST_F(shadow_fixture, pen_and_erase_colours)
{
    // The 0 that opens the second and third pen changes clears what the one before set. A colour
    // is a kind flag combined with its value: 31 becomes index 1, and 48;2;1;2;3 packs to 010203h.
    feed("\x1b[1;4;31;44mX\x1b[0;38;5;200;48;2;1;2;3mY\x1b[0;42m\x1b[2;1H\x1b[K");
    const shadow_cell& x = shadow_cell_at(&shadow, 0, 0);
    EXPECT_EQ(x.pen.attributes, shadow_bold | shadow_underline);
    EXPECT_EQ(x.pen.foreground, shadow_colour_indexed | 1);
    EXPECT_EQ(x.pen.background, shadow_colour_indexed | 4);
    const shadow_cell& y = shadow_cell_at(&shadow, 0, 1);
    EXPECT_EQ(y.pen.foreground, shadow_colour_indexed | 200);
    EXPECT_EQ(y.pen.background, shadow_colour_direct | 0x010203);
    // An erase keeps the pen's background, as terminals erase.
    const shadow_cell& erased = shadow_cell_at(&shadow, 1, 40);
    // An empty cell has code 0, not the code of a space.
    EXPECT_EQ(erased.code, 0u);
    EXPECT_EQ(erased.pen.background, shadow_colour_indexed | 2);
    EXPECT_EQ(shadow.pen.background, shadow_colour_indexed | 2);
}

TEST_F(shadow_fixture, the_alternate_screen_keeps_the_normal_one)
{
    // ESC [ H brings the cursor to the top left, so alt starts in column 0 wherever main left it.
    feed("main\x1b[?1049h\x1b[Halt");
    EXPECT_TRUE(shadow.on_alternate);
    EXPECT_EQ(row(0), "alt");
    feed("\x1b[?1049l");
    EXPECT_FALSE(shadow.on_alternate);
    EXPECT_EQ(row(0), "main");
    // A second visit starts on a blank screen.
    feed("\x1b[?1049h");
    EXPECT_EQ(row(0), "");
}

TEST_F(shadow_fixture, the_wrap_waits_after_the_last_column)
{
    // 79 characters fill columns 0 to 78. The 80th goes into column 79 and the cursor stays there
    // with the wrap pending, so it is the next character that moves to row 1.
    feed(std::string(79, 'a'));
    EXPECT_FALSE(shadow.cursor.pending_wrap);
    feed("b");
    EXPECT_TRUE(shadow.cursor.pending_wrap);
    EXPECT_EQ(shadow.cursor.column, 79);
    feed("\x1b[0m");  // the pen does not end the wait
    EXPECT_TRUE(shadow.cursor.pending_wrap);
    feed("c");
    EXPECT_FALSE(shadow.cursor.pending_wrap);
    EXPECT_EQ(row(1), "c");
    // A wide character that ends in the last column waits too.
    feed("\x1b[3;79H\xe6\x97\xa5");
    // Column 79 in the sequence is 78 from 0, so the character covers 78 and 79.
    EXPECT_TRUE(shadow.cursor.pending_wrap);
    feed("\r");
    EXPECT_FALSE(shadow.cursor.pending_wrap);
}

TEST_F(shadow_fixture, cursor_look_and_title)
{
    // The fields hold the shadow's own numbers, not the parameters: cursor style 4 reads back as
    // shape 2, and mouse mode 1002 as 2.
    feed("\x1b[?25l\x1b[4 q\x1b]2;my title\x07\x1b[?1002h");
    EXPECT_FALSE(shadow.cursor.visible);
    EXPECT_EQ(shadow.cursor.shape, 2);  // underline
    EXPECT_EQ(shadow.title, "my title");
    EXPECT_EQ(shadow.mouse_mode, 2);
}

TEST_F(shadow_fixture, a_resize_keeps_the_rows_by_the_cursor)
{
    for (int i = 1; i <= 25; i++)
        feed(std::to_string(i) + (i < 25 ? "\r\n" : ""));
    shadow_resize(&shadow, 10, 40);
    EXPECT_EQ(row(0), "16");
    EXPECT_EQ(row(9), "25");
    EXPECT_EQ(shadow.cursor.row, 9);
    feed("\r\nnext");
    EXPECT_EQ(row(9), "next");
    shadow_resize(&shadow, 30, 100);
    EXPECT_EQ(shadow_screen(&shadow).rows.size(), 30u);
    feed("\x1b[30;100Hz");
    EXPECT_EQ(shadow_cell_at(&shadow, 29, 99).code, uint32_t('z'));
}

TEST(shadow_feeder, parses_everything_pushed_before_a_catch_up)
{
    shadow_state shadow;
    ASSERT_TRUE(shadow_open(&shadow, 25, 80));
    shadow_feeder* feeder = shadow_feeder_start(&shadow);
    // With 79 characters the last column stays free, so no wrap is pending when the line end
    // comes.
    std::string line(79, 'x');
    line += "\r\n";
    size_t most_lag = 0;
    // At 81 bytes a line this pushes 16.2 million bytes; the lag is sampled every thousandth push.
    for (int i = 0; i < 200000; i++) {
        shadow_feeder_push(feeder, line.data(), line.size());
        if (i % 1000 == 0)
            most_lag = std::max(most_lag, shadow_feeder_lag(feeder));
    }
    shadow_feeder_push(feeder, "end", 3);
    shadow_feeder_catch_up(feeder);
    EXPECT_TRUE(shadow_feeder_idle(feeder));
    EXPECT_EQ(shadow_cell_at(&shadow, 24, 2).code, uint32_t('d'));
    EXPECT_EQ(shadow_cell_at(&shadow, 23, 78).code, uint32_t('x'));
    // The lag may pass the limit by the length of one push at the most.
    EXPECT_LE(most_lag, shadow_lag_limit_bytes + line.size());
    // The feeder works on this shadow, so it has to stop before the shadow is closed.
    shadow_feeder_stop(feeder);
    shadow_close(&shadow);
}

}  // namespace

namespace {

// libvterm keeps a decoded copy of each text run on the stack: a batch of
// megabytes must not reach it in one piece.
TEST(shadow_batches, megabytes_of_text_in_one_feed)
{
    shadow_state shadow;
    ASSERT_TRUE(shadow_open(&shadow, 25, 80));
    // 12 MiB of y without a line end, which wraps over more than 157,000 rows. An l at the start
    // of the bottom row shows that the parser got through all of it.
    std::string text(12u << 20, 'y');
    text += "\r\nlast";
    shadow_feed(&shadow, text.data(), text.size());
    EXPECT_EQ(shadow_cell_at(&shadow, 24, 0).code, uint32_t('l'));
    shadow_close(&shadow);
}

}  // namespace

/*
 * Checks how a PC text screen becomes terminal output: attributes turn into SGR sequences, code
 * page 437 characters into glyphs, and whole pages into frames. The frame tests share a fixture
 * with an 80 by 25 page of cells, a view, a look and a canvas that carries over from one frame to
 * the next. Because of that canvas, a later frame holds only what differs, so tests that compare
 * exact bytes draw one frame first and discard it. Clearing canvas.valid brings back a full
 * redraw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/terminal.h"

namespace {

// Spells Esc as a backslash and an e, so that expected strings and failure messages can be read;
// other bytes, UTF-8 included, pass through unchanged.
std::string visible(const std::string& bytes)
{
    std::string text;
    for (char c : bytes)
        text += c == '\x1b' ? std::string("\\e") : std::string(1, c);
    return text;
}

TEST(ColourMapping, AttributesBecomeTerminalColours)
{
    struct {
        // The low four bits are the foreground and the high four the background. In 0x1E the
        // foreground 14 is bright + red + green, which a terminal counts as 1 + 2 = 3, hence 93;
        // the background 1 is blue, a terminal's 4, hence 44.
        uint8_t attribute;
        terminal_colours colours;
        // The 256-colour numbers are 16 + 36r + 6g + b with levels 0 to 5. For 0x1B, bright cyan
        // at levels 1, 5, 5 gives 87 and blue at 0, 0, 3 gives 19.
        const char* sgr;
    } cases[] = {
        // The PC counts blue as 1 and red as 4; terminals the other way.
        {0x1E, terminal_colours_16, "\\e[0;93;44m"},   // yellow on blue
        {0x07, terminal_colours_16, "\\e[0;37;40m"},   // light grey on black
        {0x4F, terminal_colours_16, "\\e[0;97;41m"},   // white on red
        {0x2F, terminal_colours_16, "\\e[0;97;42m"},
        {0x9E, terminal_colours_16, "\\e[0;93;104m"},  // bit 7: bright background
        {0x06, terminal_colours_16, "\\e[0;33;40m"},   // brown
        {0x1E, terminal_colours_direct, "\\e[0;38;2;255;255;85;48;2;0;0;170m"},
        {0x06, terminal_colours_direct, "\\e[0;38;2;170;85;0;48;2;0;0;0m"},
        {0x1B, terminal_colours_256, "\\e[0;38;5;87;48;5;19m"},
        {0x70, terminal_colours_256, "\\e[0;38;5;16;48;5;145m"},
        // Monochrome: normal, bright, underline, reverse, invisible.
        {0x07, terminal_colours_mono, "\\e[0m"},
        {0x0F, terminal_colours_mono, "\\e[0;1m"},
        {0x01, terminal_colours_mono, "\\e[0;4m"},
        {0x09, terminal_colours_mono, "\\e[0;1;4m"},
        {0x70, terminal_colours_mono, "\\e[0;7m"},
        {0x00, terminal_colours_mono, "\\e[0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visible(terminal_attribute_sgr(c.attribute, c.colours)), c.sgr)
            << "attribute " << std::hex << int(c.attribute) << " in mode " << int(c.colours);
}

TEST(Glyphs, CodePage437InUtf8OrAsciiLookAlikes)
{
    struct {
        uint8_t character;
        const char* utf8;
        char ascii;
    } cases[] = {
        {0xC9, "\u2554", '+'}, {0xCD, "\u2550", '='}, {0xBA, "\u2551", '|'}, {0xDA, "\u250C", '+'},
        {0xC4, "\u2500", '-'}, {0xB3, "\u2502", '|'}, {0x18, "\u2191", '^'}, {0x19, "\u2193", 'v'},
        {0x1A, "\u2192", '>'}, {0x1B, "\u2190", '<'}, {0x1F, "\u25BC", 'v'}, {'A', "A", 'A'},
        {0x00, " ", ' '},
    };
    for (const auto& c : cases) {
        // Four bytes hold the longest UTF-8 sequence. The returned length marks the end of the
        // glyph, so no terminator is looked for.
        char out[4];
        size_t n = terminal_glyph(c.character, true, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << std::hex << int(c.character);
        n = terminal_glyph(c.character, false, out);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(out[0], c.ascii) << std::hex << int(c.character);
    }
}

class Rendering : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas.width = 80;
        canvas.height = 25;
        cells.assign(80 * 25 * 2, 0);
        // A cell is two bytes, character then attribute; the page starts as spaces in light grey
        // on black.
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
        // With the cursor hidden, a frame's bytes come from the cells alone unless a test turns it
        // on.
        view.cursor_visible = false;
    }
    void put(int row, int column, uint8_t character, uint8_t attribute)
    {
        // The page stays 80 cells wide whatever the canvas width is: row 3, column 10 is cell 250,
        // at byte 500.
        cells[size_t(row * 80 + column) * 2] = character;
        cells[size_t(row * 80 + column) * 2 + 1] = attribute;
    }
    std::string frame()
    {
        std::string out;
        terminal_render(&canvas, look, view, cells.data(), &out);
        return out;
    }

    terminal_canvas canvas;
    terminal_look look;
    bios_video_view view;
    std::vector<uint8_t> cells;
};

TEST_F(Rendering, TheFirstFrameDrawsEverythingThenOnlyChanges)
{
    std::string first = frame();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    // Each of the 2000 cells takes at least one byte in a full draw.
    EXPECT_GE(first.size(), 80u * 25u);
    EXPECT_EQ(frame(), "") << "nothing changed, nothing sent";

    put(3, 10, 0xC9, 0x1E);
    put(3, 11, 0xCD, 0x1E);
    put(20, 0, 'x', 0x07);
    // Terminal positions count from 1, so row 3, column 10 becomes 4;11. The second box character
    // follows directly in the same colours and needs neither a move nor a new SGR.
    EXPECT_EQ(visible(frame()), "\\e[4;11H\\e[0;93;44m\u2554\u2550\\e[21;1H\\e[0;37;40mx");
}

TEST_F(Rendering, TheCursorFollowsThePageAndItsShape)
{
    frame();
    view.cursor_visible = true;
    view.cursor_row = 4;
    view.cursor_column = 19;
    view.cursor_start = 6;
    view.cursor_end = 7;
    EXPECT_EQ(visible(frame()), "\\e[5;20H\\e[4 q\\e[?25h") << "the normal shape is an underline";
    // Only the start line changes, so the position and the show sequence are not sent again.
    view.cursor_start = 1;
    EXPECT_EQ(visible(frame()), "\\e[2 q") << "start line 1 is the block";
    view.cursor_visible = false;
    EXPECT_EQ(visible(frame()), "\\e[?25l");
}

TEST_F(Rendering, ASmallTerminalGetsAMessageAndAResizeRedraws)
{
    canvas.width = 70;
    canvas.height = 20;
    std::string out = frame();
    // The message asks for 24 rows although the page has 25, because a terminal of 24 is accepted
    // with the last row left out.
    EXPECT_NE(out.find("The terminal is 70 x 20; the PC screen needs 80 x 24."), std::string::npos) << visible(out);
    EXPECT_EQ(frame(), "") << "the message is shown once";
    canvas.width = 100;
    canvas.height = 30;
    canvas.valid = false;  // what a resize does
    out = frame();
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    EXPECT_GE(out.size(), 80u * 25u);
}

TEST_F(Rendering, ATerminalOfTwentyFourRowsShowsTheFirstTwentyFourAndNoCursorBelowThem)
{
    canvas.height = 24;
    // Rows count from 0 here, so row 23 lands on terminal row 24 and row 24 has no place.
    put(23, 0, 'a', 0x07);
    put(24, 0, 'z', 0x07);
    view.cursor_visible = true;
    view.cursor_row = 24;
    std::string out = frame();
    EXPECT_EQ(out.find("Make the terminal larger"), std::string::npos) << visible(out);
    EXPECT_NE(out.find("\x1b[24;1Ha"), std::string::npos) << "row 23 is the terminal's last: " << visible(out);
    EXPECT_EQ(out.find('z'), std::string::npos) << "row 24 is left out";
    EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << "nothing is moved below the terminal";
    EXPECT_NE(out.find("\x1b[?25l"), std::string::npos) << "a cursor on row 24 is not shown";

    // One row fewer crosses the limit: 24 rows still draw the page, 23 get the message.
    canvas.height = 23;
    canvas.valid = false;
    out = frame();
    EXPECT_NE(out.find("Make the terminal larger."), std::string::npos) << visible(out);
}

TEST_F(Rendering, MonochromeShowsInvisibleCellsAsBlanks)
{
    look.colours = terminal_colours_mono;
    frame();
    // In monochrome, attribute 0x00 gives the same SGR as normal text, so the H can only be hidden
    // by sending a space in its place.
    put(0, 0, 'H', 0x00);
    put(0, 1, 'i', 0x70);
    EXPECT_EQ(visible(frame()), "\\e[1;1H\\e[0m \\e[0;7mi");
}

TEST_F(Rendering, GraphicsModesAreNotDrawn)
{
    view.text = false;
    view.mode = 4;
    std::string out = frame();
    EXPECT_NE(out.find("graphics mode 04h"), std::string::npos) << visible(out);
}

}  // namespace

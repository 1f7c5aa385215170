// The printed entry byte by byte, a printer that refuses the job, and the
// text that Syntax write and Detail write prepare for typing.
#include <gtest/gtest.h>

#include <string>

#include "reader/window/window.h"
#include "tests/reader/window/popup_book.h"

namespace {

// Each test gets its own Printing object, so its own directory, with the popup book already
// started in it. Tests that need another entry compile their own source into the same directory
// and start the window on that instead.
class Printing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(popup_book_start(dir)); }
    fixture_directory dir;
};

// A printed job ends with the data file's name and notice on one line, then a form feed (0x0C),
// which ejects the page.
std::string footer() { return "\r\n\r\nBOOK.KVH Test book\r\n\x0C"; }

// The entry's header: keyword, category from column 25, type from column 41.
std::string header(const std::string& keyword, const std::string& category, const std::string& type)
{
    std::string line = keyword;
    // resize pads a short keyword with blanks but would cut one longer than 25 characters, so this
    // helper fits short keywords only. The test with a 29-character keyword spells out its
    // expected line by hand.
    line.resize(25, ' ');
    line += category;
    // A category that already reaches column 41 is left whole, and the type then follows it
    // directly. "Numbers" ends at column 32, so it gets nine blanks.
    if (line.size() < 41)
        line.resize(41, ' ');
    return "\r\n" + line + type + "\r\n";
}

// Detail screen 1 prints the detail text after the syntax, action and return lines; the case with
// screen 2 expects the same entry without it. BARE has none of those three lines, so one empty
// line stands between its header and its detail.
TEST_F(Printing, TheBytesOfAnEntry)
{
    struct {
        const char* keyword;
        int detail_screen;
        std::string expected;
    } cases[] = {
        {"SHORTACT", 1,
         // The 3-character action line is printed, though not shown.
         header("SHORTACT", "Numbers", "Statement") + "SHORTACT n\r\nabc\r\nThe return line.\r\n\r\n" +
             "One line.\r\n" + footer()},
        {"BARE", 1, header("BARE", "Strings", "Statement") + "\r\n" + "Nothing but detail text.\r\n" + footer()},
        {"SHORTACT", 2, header("SHORTACT", "Numbers", "Statement") + "SHORTACT n\r\nabc\r\nThe return line.\r\n\r\n" +
                            footer()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        // The output is compared as a whole with a single job, so each case starts the book
        // afresh.
        ASSERT_TRUE(popup_book_start(dir));
        // Set after the start and before the pop-up runs, so that the job is printed with the
        // case's value.
        reader.detail_screen = int16_t(c.detail_screen);
        popup_book_run(c.keyword, {bios_word_ctrl('p')});
        EXPECT_EQ(headless_printer_output(), c.expected);
        // A job that goes through must not leave the error box on the screen either.
        EXPECT_EQ(popup_book_screen(-1).find("Error printing"), std::string::npos);
    }
}

TEST_F(Printing, ANameTooLongForItsColumnIsFollowedByTheNext)
{
    std::string source = "Book\n\\notice Test book\n"
                         "\\keyword AVERYLONGKEYWORDOFTHIRTYCHARS\n\\category Strings\n\\type Statement\n"
                         "\\detail\n\\end\n";
    ASSERT_EQ(window_compile(dir, source), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    // The 56 characters compared are 2 for the first line end, 29 of keyword, 7 of category, 5
    // blanks up to column 41, 9 of type and 4 for the two line ends.
    popup_book_run("AVERY", {bios_word_ctrl('p')});
    // 29 characters: the category follows at once, the type still at 41.
    EXPECT_EQ(headless_printer_output().substr(0, 56), "\r\nAVERYLONGKEYWORDOFTHIRTYCHARSStrings     Statement\r\n\r\n");
}

TEST_F(Printing, ALineOfFourHundredCharactersIsPrintedWhole)
{
    // Every round adds ten characters: "word", one digit and five blanks. i % 10 keeps the number
    // to one digit, so forty rounds make exactly 400.
    std::string line;
    for (int i = 0; i < 40; i++)
        line += "word" + std::to_string(i % 10) + "     ";  // runs of blanks too
    ASSERT_EQ(line.size(), 400u);
    std::string source = "Book\n\\notice Test book\n\\keyword LONG\n\\category C\n\\type T\n\\detail\n" + line +
                         "\n\\Hend\\E\n\\end\n";
    ASSERT_EQ(window_compile(dir, source), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    popup_book_run("LONG", {bios_word_ctrl('p')});
    std::string printed = headless_printer_output();
    // Trailing blanks of the detail text's last line are not kept.
    std::string expected_line = line;
    // The long line is followed by another, so its five trailing blanks must be printed too. The
    // \H and \E around "end" leave nothing on paper.
    EXPECT_NE(printed.find(expected_line + "\r\nend\r\n"), std::string::npos) << printed;
}

TEST_F(Printing, ARefusedJobShowsTheErrorAndStops)
{
    // The printer must refuse before the pop-up runs; the Enter after Ctrl-P is the key that
    // answers the error box.
    headless_set_printer_ready(false);
    popup_book_run("ALPHA", {bios_word_ctrl('p'), headless_enter});
    // Nothing may reach the printer, not even the header line.
    EXPECT_EQ(headless_printer_output(), "");
    EXPECT_RECORDED_SCREEN("print_error", popup_book_screen(1));
    EXPECT_FALSE(headless_sounds().empty());
    EXPECT_EQ(video.error_number, -1);
    // The box goes with its key and the window's frames are double again.
    EXPECT_RECORDED_SCREEN("display_all_lines", popup_book_screen(-1));
}

// The screen row (0-24) whose text holds `text`, or -1.
int row_of(const std::string& screen, const std::string& text)
{
    size_t at = 0;
    for (int row = 0; row < 25; row++) {
        // On a last line without a newline, end is npos and substr takes whatever is left.
        size_t end = screen.find('\n', at);
        if (screen.substr(at, end - at).find(text) != std::string::npos)
            return row;
        // Without this stop, npos + 1 would wrap to 0 and the search would start again at the top.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return -1;
}

TEST_F(Printing, FromTheOptionsMenuTheBoxesStandOnRowNine)
{
    // Options, down to "Print current selection", Enter; the refused job's
    // box waits for a key below the open menu.
    headless_set_printer_ready(false);
    // Three downs reach the print item, the first Enter chooses it and the second answers the
    // error box.
    popup_book_run("ALPHA", {'o', headless_down, headless_down, headless_down, headless_enter, headless_enter});
    std::string error_screen;
    // The number of screens recorded on the way through the menu is not relied on: the last one
    // that shows the message is taken.
    for (const std::string& s : fixture_recorded_screens())
        if (s.find("Error printing . . .") != std::string::npos)
            error_screen = s;
    ASSERT_FALSE(error_screen.empty());
    // The message stands one row below the box's top frame, so row 10 means a box that starts on
    // row 9.
    EXPECT_EQ(row_of(error_screen, "Error printing . . ."), 10) << "the box's top frame on row 9";
    EXPECT_EQ(row_of(error_screen, "Press any key to cancel"), 11);
    EXPECT_NE(error_screen.find("List all keywords"), std::string::npos) << "the menu stays under the box";

    // From Ctrl-P, with no menu open, the box takes the default row.
    ASSERT_TRUE(popup_book_start(dir));
    headless_set_printer_ready(false);
    popup_book_run("ALPHA", {bios_word_ctrl('p'), headless_enter});
    EXPECT_EQ(row_of(popup_book_screen(1), "Error printing . . ."), message_default_row + 1);
}

// ---- typing preparation -------------------------------------------------------------

struct typing_case {
    // Names the case in a failure message through SCOPED_TRACE.
    const char* what;
    // The detail part of the source. It ends with a newline so that the \end added after it starts
    // a line of its own.
    const char* detail;
    bool active;
    // The first piece expected, with its carriage return. This field, line and stop are compared
    // only when active is true.
    const char* first;
    int line;
    // Index of the End output line, where typing stops, or -1 when there is none.
    int stop;
};

TEST_F(Printing, TheTypingPreparationOfDetailWrite)
{
    const typing_case cases[] = {
        {"the lines between the markers, found in any case", "x\nBEGIN output\na\nEnd OUTPUT\nb\n", true, "a\r", 2,
         3},
        {"no End output line: up to the last line", "Begin output\na\\Hb\\E\n", true, "ab\r", 1, -1},
        {"no Begin output line: nothing", "x\ny\n", false, nullptr, 0, -1},
        {"Begin output on the last line: nothing", "x\nBegin output\n", false, nullptr, 1, -1},
        {"the markers on consecutive lines: nothing", "Begin output\nEnd output\n", false, nullptr, 1, 1},
        {"a marker needs its whole text", "Begin outp\na\n", false, nullptr, 0, -1},
    };
    for (const typing_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = std::string("Book\n\\notice Test book\n\\keyword T\n\\category C\n\\type T\n"
                                         "\\syntax T\n\\detail\n") +
                             c.detail + "\\end\n";
        ASSERT_EQ(window_compile(dir, source), 0);
        ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
        ASSERT_EQ(check_data_file(), check_unchanged);
        read_entry(find_keyword("T"));
        // A null text with true asks for Detail write, which takes its lines from the entry just
        // read; Syntax write passes its text and false.
        start_typing(nullptr, true);
        EXPECT_EQ(typing.typing_active, c.active);
        if (c.active) {
            EXPECT_STREQ(typing.typing_next, c.first);
            EXPECT_TRUE(typing.typing_multiline);
            EXPECT_EQ(typing.typing_line, c.line);
            EXPECT_EQ(typing.typing_stop_line, c.stop);
        }
    }
}

// Everything Detail write types, piece by piece.
std::string typed_text()
{
    // Needs an entry already read. Each piece is appended before typing_advance moves on, and the
    // loop ends when typing_active is cleared.
    std::string typed;
    start_typing(nullptr, true);
    while (typing.typing_active) {
        typed += typing.typing_next;
        typing_advance();
    }
    return typed;
}

TEST_F(Printing, DetailWriteTypesTheLinesBetweenTheMarkersWhole)
{
    // Longer than one piece, so this also shows that the pieces of a line join without a gap or an
    // extra carriage return.
    std::string line(400, 'q');
    std::string source = "Book\n\\notice Test book\n\\keyword LONG\n\\category C\n\\type T\n\\detail\n"
                         "x\nBegin output\na\n" +
                         line + "\nb\nEnd output\nc\n\\end\n";
    ASSERT_EQ(window_compile(dir, source), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(find_keyword("LONG"));
    EXPECT_EQ(typed_text(), "a\r" + line + "\rb\r");

    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(find_keyword("KEYS"));  // no output section
    EXPECT_EQ(typed_text(), "");
}

TEST_F(Printing, SyntaxWriteTypesTheLineAsStored)
{
    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(book_longsyn);
    start_typing(segment_text(entry.syntax_text), false);
    EXPECT_TRUE(typing.typing_active);
    EXPECT_FALSE(typing.typing_multiline);
    EXPECT_EQ(std::string(typing.typing_next).size(), 101u);
    EXPECT_FALSE(typing_advance()) << "the syntax line is one piece";
    start_typing("", false);
    EXPECT_FALSE(typing.typing_active) << "an empty syntax line types nothing";
}

TEST_F(Printing, PlainPiecesOfALongLineJoinIntoItsWholeText)
{
    std::string line(300, 'x');
    line += "\\Hyy\\E" + std::string(100, 'z');
    std::string source = "Book\n\\notice Test book\n\\keyword LONG\n\\category C\n\\type T\n\\detail\n" + line +
                         "\nBEGIN output\n" + line + "\n\\end\n";
    ASSERT_EQ(window_compile(dir, source), 0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    ASSERT_EQ(check_data_file(), check_unchanged);
    read_entry(find_keyword("LONG"));
    uint16_t from = segment_word(entry.detail_lines);
    std::string joined;
    int pieces = 0;
    char out[scratch_text_bytes];
    do {
        plain_piece(&from, out, sizeof out);
        joined += out;
        pieces++;
    } while (from);
    EXPECT_EQ(joined, std::string(300, 'x') + "yy" + std::string(100, 'z') + "\r");
    EXPECT_EQ(pieces, 2);

    start_typing(nullptr, true);
    ASSERT_TRUE(typing.typing_active);
    // The first piece holds 300 + 2 + 11 = 313 characters. 89 z's and the carriage return remain,
    // so typing_piece must not be 0.
    EXPECT_EQ(std::string(typing.typing_next), std::string(300, 'x') + "yy" + std::string(11, 'z'));
    EXPECT_NE(typing.typing_piece, 0) << "the rest of the line is still to come";
}

}  // namespace

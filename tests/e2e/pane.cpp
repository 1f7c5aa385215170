/*
 * Brings a golden text file and a tmux capture into the same grid of code points and PC
 * attributes, then reports where two grids differ. Captured colours pass through an SGR parser
 * into a style, and a table built by running that parser over the bridge's own sequence for each
 * of the 256 attributes turns the style back into an attribute. The polling function at the end
 * parses the golden file once, then captures and compares until nothing differs or its tries run
 * out. No state outlives a call: the table is rebuilt for each capture.
 */
#include "tests/e2e/pane.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/cp437.h"

namespace {

// A cell's look as a terminal keeps it. Colours: -1 the terminal's default,
// 0-255 its palette (30-37 and 90-97 are palette 0-7 and 8-15), direct
// colours as direct_colour | RGB. Flags: bit n for SGR n (1 bold to 9
// crossed out).
constexpr int32_t direct_colour = 0x1000000;

// The defaults are the look after a reset, so code 0 in apply_sgr just assigns a fresh object.
struct terminal_style {
    int32_t foreground = -1, background = -1;
    uint16_t flags = 0;
};

using style_key = std::tuple<int32_t, int32_t, uint16_t>;

// A tuple already has the ordering that std::map needs of its keys, which the struct lacks.
style_key key_of(const terminal_style& style) { return style_key(style.foreground, style.background, style.flags); }

// Gives one part more than there are separators, empty ones included: "1;;3" gives "1", "", "3",
// and an empty text gives one empty part. Callers rely on this when they read element 0 unchecked.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// An omitted SGR parameter counts as 0, so a bare ESC [ m comes out as a reset.
int number(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

// An extended colour after 38 or 48: "5;N" or "2;R;G;B" in the
// following parameters, or the same in sub-parameters ("38:2::R:G:B" may
// carry a colour space before the components). -2 when unreadable.
int32_t extended_colour(const std::vector<std::string>& values)
{
    if (values.size() >= 2 && number(values[0]) == 5)
        return number(values[1]) & 0xFF;
    if (values.size() >= 4 && number(values[0]) == 2) {
        // Counting from the end steps over a colour space, even an empty one. "38:2::255:128:0"
        // leaves the values 2, "", 255, 128, 0, so first is 5 - 3 = 2; with four values the red is
        // at index 1.
        size_t first = values.size() >= 5 ? values.size() - 3 : 1;
        // The extra bit keeps direct colours apart from palette numbers: RGB 0,0,5 becomes
        // 0x1000005, not palette entry 5.
        return direct_colour | (number(values[first]) & 0xFF) << 16 | (number(values[first + 1]) & 0xFF) << 8 |
               (number(values[first + 2]) & 0xFF);
    }
    // Not -1, so that an unreadable colour is not mistaken for the terminal's default.
    return -2;
}

// Applies the parameters of one ESC [ ... m.
void apply_sgr(const std::string& parameters, terminal_style* style)
{
    // Semicolons separate codes and colons separate the sub-parameters of one code, so the text is
    // split on semicolons first. The style is changed in place, and codes that no branch knows
    // leave it as it was.
    std::vector<std::string> parts = split(parameters, ';');
    for (size_t i = 0; i < parts.size(); i++) {
        std::vector<std::string> sub = split(parts[i], ':');
        int code = number(sub[0]);
        if (code == 38 || code == 48) {
            std::vector<std::string> values;
            if (sub.size() > 1) {
                values.assign(sub.begin() + 1, sub.end());
            } else {
                // In the semicolon form nothing marks where the colour ends, so its kind decides:
                // 2,R,G,B takes four parameters, 5,N takes two. For "38;5;208;1" the values are 5
                // and 208, and the 1 is then read as bold.
                size_t count = i + 1 < parts.size() && number(parts[i + 1]) == 2 ? 4 : 2;
                for (size_t j = i + 1; j < parts.size() && values.size() < count; j++)
                    values.push_back(parts[j]);
                // Steps over the colour's parameters, which would otherwise be applied as codes of
                // their own, such as 5 for blinking.
                i += values.size();
            }
            (code == 38 ? style->foreground : style->background) = extended_colour(values);
        } else if (code == 0) {
            *style = terminal_style();
        } else if (code >= 1 && code <= 9) {
            // "4:0" switches the underline off; other sub-parameters choose a kind of underline,
            // and all kinds share bit 4.
            if (code == 4 && sub.size() > 1 && number(sub[1]) == 0)
                style->flags &= uint16_t(~(1u << 4));
            else
                style->flags |= uint16_t(1u << code);
        } else if (code == 21) {
            style->flags |= 1u << 4;  // double underline, an underline all the same
        } else if (code == 22) {
            // Code 22 ends both bold and faint; neither has an off code of its own.
            style->flags &= uint16_t(~((1u << 1) | (1u << 2)));
        } else if (code >= 23 && code <= 29) {
            // The off codes lie 20 above the on codes: 27 clears bit 7, reverse. Code 25 ends both
            // blink rates, so it clears bit 6 besides bit 5.
            style->flags &= uint16_t(~(1u << (code - 20)));
            if (code == 25)
                style->flags &= uint16_t(~(1u << 6));
        } else if (code >= 30 && code <= 37) {
            style->foreground = code - 30;
        } else if (code == 39) {
            style->foreground = -1;
        } else if (code >= 40 && code <= 47) {
            style->background = code - 40;
        } else if (code == 49) {
            style->background = -1;
        } else if (code >= 90 && code <= 97) {
            // 91 gives 9, the same value as "38;5;9", so both spellings lead to the same key.
            style->foreground = code - 90 + 8;
        } else if (code >= 100 && code <= 107) {
            style->background = code - 100 + 8;
        }
    }
}

// The bridge's mapping from attributes to styles, run backwards. `exact`
// is false when two attributes draw alike.
struct attribute_reverse {
    // Maps a style to the attribute, 0 to 255, whose sequence produces it.
    std::map<style_key, int> attributes;
    bool exact = true;
};

attribute_reverse reverse_of(terminal_colours colours)
{
    attribute_reverse reverse;
    for (int attribute = 0; attribute < 256; attribute++) {
        std::string sgr = terminal_attribute_sgr(uint8_t(attribute), colours);
        // ESC [ parameters m
        terminal_style style;
        // Drops the two leading bytes and the final m: of the 7 bytes of ESC [1;31m, the 4 in
        // "1;31" remain. Each attribute starts from a default style, so none inherits from the one
        // before.
        apply_sgr(sgr.substr(2, sgr.size() - 3), &style);
        // emplace keeps the entry already there, so on a clash the lower attribute stays and only
        // the flag tells of the other.
        if (!reverse.attributes.emplace(key_of(style), attribute).second)
            reverse.exact = false;
    }
    return reverse;
}

std::vector<uint32_t> code_points(const std::string& line, bool* valid)
{
    std::vector<uint32_t> points;
    utf8_decoder decoder;
    *valid = true;
    for (unsigned char c : line) {
        uint32_t point;
        int got = decoder.feed(c, &point);
        if (got == 1)
            points.push_back(point);
        else if (got < 0)
            *valid = false;
    }
    return points;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void clear_screen(pane_screen* screen)
{
    *screen = pane_screen();
    // The struct starts its attributes at 0, which is a real PC attribute; -1 marks cells that
    // have not been read.
    for (auto& row : screen->attributes)
        for (int& attribute : row)
            attribute = -1;
}

std::string glyph_text(uint32_t code_point)
{
    // Four bytes hold the longest UTF-8 form. There is no terminator, so the string is built from
    // the returned length.
    char utf8[4];
    // A cell the pane lacks shows as the replacement character.
    return std::string(utf8, unicode_to_utf8(code_point ? code_point : 0xFFFD, utf8));
}

std::string row_text(const pane_screen& screen, int row)
{
    std::string text;
    for (int column = 0; column < pane_screen::columns; column++)
        text += glyph_text(screen.characters[row][column]);
    return text;
}

std::string attribute_text(int attribute)
{
    // As wide as two hex digits, so the golden and pane lists stay aligned.
    if (attribute < 0)
        return "--";
    const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(attribute >> 4) & 0x0F], digits[attribute & 0x0F]};
}

std::string cursor_text(const pane_screen& screen)
{
    return "row " + std::to_string(screen.cursor_row) + ", column " + std::to_string(screen.cursor_column) +
           (screen.cursor_shown ? ", shown" : ", hidden");
}

}  // namespace

bool pane_read_golden(const std::string& text, pane_screen* screen, std::string* error)
{
    // Both readers clear first and fill as they go, so after a failure the screen may be partly
    // filled and only the error counts.
    clear_screen(screen);
    std::vector<std::string> lines = split(text, '\n');
    // 2 * 25 + 1 = 51 lines are needed. More are accepted, since a newline at the end of the file
    // makes split add an empty one.
    if (lines.size() < 2 * pane_screen::rows + 1) {
        *error = "a golden screen has 25 lines of characters, 25 of attributes and the cursor";
        return false;
    }
    for (int row = 0; row < pane_screen::rows; row++) {
        bool valid;
        std::vector<uint32_t> points = code_points(lines[size_t(row)], &valid);
        if (!valid || points.size() != size_t(pane_screen::columns)) {
            *error = "golden character line " + std::to_string(row) + " is not 80 characters of UTF-8";
            return false;
        }
        for (int column = 0; column < pane_screen::columns; column++)
            screen->characters[row][column] = points[size_t(column)];
        const std::string& hex = lines[size_t(pane_screen::rows + row)];
        if (hex.size() != 2 * size_t(pane_screen::columns)) {
            *error = "golden attribute line " + std::to_string(row) + " is not 160 hex digits";
            return false;
        }
        for (int column = 0; column < pane_screen::columns; column++) {
            int high = hex_digit(hex[size_t(column) * 2]), low = hex_digit(hex[size_t(column) * 2 + 1]);
            if (high < 0 || low < 0) {
                *error = "golden attribute line " + std::to_string(row) + " holds a non-hex digit";
                return false;
            }
            screen->attributes[row][column] = high * 16 + low;
        }
    }
    int row, column;
    unsigned start, end;
    if (std::sscanf(lines[2 * pane_screen::rows].c_str(), "cursor %d,%d lines %x-%x", &row, &column, &start, &end) !=
        4) {
        *error = "the golden cursor line is not \"cursor ROW,COLUMN lines START-END\"";
        return false;
    }
    screen->cursor_row = row;
    screen->cursor_column = column;
    screen->cursor_shown = !(start & 0x20) && row >= 0 && row < pane_screen::rows && column >= 0 &&
                           column < pane_screen::columns;
    return true;
}

bool pane_colours_exact(terminal_colours colours) { return reverse_of(colours).exact; }

bool pane_read_capture(const std::string& captured, const std::string& cursor, terminal_colours colours,
                       pane_screen* screen, std::string* error)
{
    clear_screen(screen);
    attribute_reverse reverse = reverse_of(colours);
    // With two attributes behind one style, the lookup below could name the wrong one without any
    // sign of it.
    if (!reverse.exact) {
        *error = "the bridge draws some attributes alike in this look: its colours cannot be read back";
        return false;
    }
    // Declared outside the loop because a style holds until the next SGR sequence, across line
    // ends too.
    terminal_style style;
    utf8_decoder decoder;
    int row = 0, column = 0;
    for (size_t i = 0; i < captured.size(); i++) {
        unsigned char c = uint8_t(captured[i]);
        if (c == 0x1B) {
            if (i + 1 < captured.size() && captured[i + 1] == '[') {
                size_t final = i + 2;
                // Parameter bytes such as digits, ';' and ':' lie below 0x40, so the first byte
                // from 0x40 to 0x7E ends the sequence. Only those ending in m matter here; the
                // others are skipped.
                while (final < captured.size() && !(captured[final] >= 0x40 && captured[final] <= 0x7E))
                    final++;
                if (final < captured.size() && captured[final] == 'm')
                    apply_sgr(captured.substr(i + 2, final - i - 2), &style);
                // The loop's own increment then passes the final byte. An unfinished sequence
                // leaves final at the end of the text, which ends the loop.
                i = final;
            } else {
                i++;  // a two-byte escape, such as a character set choice
            }
            continue;
        }
        if (c == '\n') {
            row++;
            column = 0;
            continue;
        }
        if (c == '\r')
            continue;
        uint32_t point;
        int got = decoder.feed(c, &point);
        if (got < 0) {
            *error = "the pane's row " + std::to_string(row) + " is not UTF-8";
            return false;
        }
        if (got == 0)
            continue;
        // Checked only when a character arrives, so a newline after the last line may take row to
        // 25 without an error. Each code point takes one cell.
        if (row >= pane_screen::rows || column >= pane_screen::columns) {
            *error = "the pane holds more than 80 x 25 cells (row " + std::to_string(row) + ", column " +
                     std::to_string(column) + ")";
            return false;
        }
        screen->characters[row][column] = point;
        auto found = reverse.attributes.find(key_of(style));
        // Golden attributes are never negative, so a style without an attribute always shows up as
        // a difference.
        screen->attributes[row][column] = found == reverse.attributes.end() ? -1 : found->second;
        column++;
    }
    int x, y, flag;
    // tmux gives the column first, the golden file the row first.
    if (std::sscanf(cursor.c_str(), "%d,%d,%d", &x, &y, &flag) != 3) {
        *error = "tmux gave no cursor: \"" + cursor + "\"";
        return false;
    }
    screen->cursor_row = y;
    screen->cursor_column = x;
    screen->cursor_shown = flag != 0;
    return true;
}

std::string pane_difference(const pane_screen& golden, const pane_screen& pane)
{
    // A whole screen that differs would bury its cause: the first rows
    // that differ are shown, the rest counted.
    constexpr int rows_shown = 6;
    std::ostringstream out;
    int rows_differing = 0;
    for (int row = 0; row < pane_screen::rows; row++) {
        std::string marks;
        bool characters_differ = false;
        // The first and last columns whose attributes differ; equal cells between them are printed
        // too, so differences at 3 and 7 list five columns.
        int first = -1, last = -1;
        for (int column = 0; column < pane_screen::columns; column++) {
            bool differs = golden.characters[row][column] != pane.characters[row][column];
            characters_differ = characters_differ || differs;
            marks += differs ? '^' : ' ';
            if (golden.attributes[row][column] != pane.attributes[row][column]) {
                if (first < 0)
                    first = column;
                last = column;
            }
        }
        if (characters_differ || first >= 0)
            rows_differing++;
        // Goes on instead of leaving the loop, so that the remaining rows are still counted.
        if (rows_differing > rows_shown)
            continue;
        if (characters_differ) {
            while (!marks.empty() && marks.back() == ' ')
                marks.pop_back();
            // The row labels, bar included, are 10 characters wide, as is the blank start of the
            // marks line, which puts each ^ under its column.
            out << "row " << row << ", characters:\n"
                << "  golden |" << row_text(golden, row) << "|\n"
                << "  pane   |" << row_text(pane, row) << "|\n"
                << "          " << marks << "\n";
        }
        if (first >= 0) {
            out << "row " << row << ", attributes of columns " << first << " to " << last << ":\n  golden";
            for (int column = first; column <= last; column++)
                out << ' ' << attribute_text(golden.attributes[row][column]);
            out << "\n  pane  ";
            for (int column = first; column <= last; column++)
                out << ' ' << attribute_text(pane.attributes[row][column]);
            out << "\n";
        }
    }
    if (rows_differing > rows_shown)
        out << "and " << rows_differing - rows_shown << " more rows\n";
    // A position counts only while the golden cursor is shown.
    bool cursor_differs = golden.cursor_shown != pane.cursor_shown ||
                          (golden.cursor_shown && (golden.cursor_row != pane.cursor_row ||
                                                   golden.cursor_column != pane.cursor_column));
    if (cursor_differs)
        out << "cursor: golden " << cursor_text(golden) << "; pane " << cursor_text(pane) << "\n";
    return out.str();
}

std::string pane_wait_for_golden(const tmux_session& tmux, const std::string& target, const std::string& golden_path,
                                 terminal_colours colours)
{
    std::ifstream in(golden_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    pane_screen golden;
    std::string error;
    // A file that cannot be opened leaves the error empty, which selects the "cannot be read"
    // text.
    if (!in || !pane_read_golden(text.str(), &golden, &error))
        return golden_path + ": " + (error.empty() ? "cannot be read" : error);
    std::string difference;
    // 100 tries with 50 ms between them make the five seconds, not counting the time tmux takes.
    for (int i = 0; i < 100; i++) {
        // -e keeps the SGR sequences and -N the trailing spaces, without which blank cells at a
        // row's end would read as missing. The cursor comes from a second command, so the pane may
        // change between the two; a later try settles that.
        std::string captured = tmux.run("capture-pane -p -e -N -t " + target);
        std::string cursor = tmux.run("display-message -p -t " + target + " '#{cursor_x},#{cursor_y},#{cursor_flag}'");
        pane_screen pane;
        // An unreadable capture is not final, as the pane may still be drawing; its error is
        // returned only if the last try fails the same way.
        if (!pane_read_capture(captured, cursor, colours, &pane, &error))
            difference = error + "\n";
        else
            difference = pane_difference(golden, pane);
        if (difference.empty())
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return difference;
}

// The PC view of the application's screen, and the reader's window drawn
// over the terminal as an overlay.
//
// While the window is down the terminal shows the application's own bytes;
// the bridge draws only cells whose video memory differs from what it
// mirrored there (the reader's), and puts back, from the shadow, cells the
// reader no longer covers. Each frame that draws while the window is down
// ends with the application's cursor, pen and modes put back, so that its
// next bytes land as they would have.
#include <cstring>
#include <string>
#include <vector>

#include "host/pty/pty_internal.h"
#include "host/terminal/terminal.h"
#include "platform/platform.h"

namespace pty_detail {

// ---- the application's cells as PC cells --------------------------------------

// The terminal's colour numbers count red as 1 and blue as 4; the PC's the
// other way round.
const uint8_t pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Colours as 0xRRGGBB, ordered so that the index is the value of an attribute nibble. Entry 6 is
// brown, with half the green of a dark yellow.
const uint32_t pc_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

int nearest_pc_colour(uint32_t rgb)
{
    long r = long(rgb >> 16), g = long((rgb >> 8) & 0xFF), b = long(rgb & 0xFF);
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; i++) {
        long dr = long(pc_rgb[i] >> 16) - r, dg = long((pc_rgb[i] >> 8) & 0xFF) - g, db = long(pc_rgb[i] & 0xFF) - b;
        long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// The xterm palette above the first 16: a 6 x 6 x 6 cube, then 24 greys.
uint32_t rgb_of_index(int index)
{
    if (index >= 232) {
        uint32_t level = uint32_t(8 + (index - 232) * 10);
        return level << 16 | level << 8 | level;
    }
    static const uint32_t steps[6] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    return steps[i / 36] << 16 | steps[(i / 6) % 6] << 8 | steps[i % 6];
}

int pc_colour_of(uint32_t colour, int fallback)
{
    uint32_t kind = shadow_colour_kind(colour), value = colour & 0xFFFFFF;
    if (kind == shadow_colour_default)
        return fallback;
    if (kind == shadow_colour_indexed) {
        if (value < 8)
            return pc_of_ansi[value];
        if (value < 16)
            return pc_of_ansi[value - 8] + 8;
        return nearest_pc_colour(rgb_of_index(int(value)));
    }
    return nearest_pc_colour(value);
}

// A cell of the application in code page 437, as a video memory word.
uint16_t pc_word_of(const shadow_cell& cell)
{
    uint32_t code = cell.code;
    uint8_t character = ' ';
    if (code != shadow_continuation && code != 0) {
        character = unicode_to_cp437(code, 0);
        if (character == 0) {
            const char* like = unicode_lookalike(code);
            character = like && like[0] && !like[1] ? uint8_t(like[0]) : uint8_t('?');
        }
    }
    int foreground = pc_colour_of(cell.pen.foreground, 7);
    int background = pc_colour_of(cell.pen.background, 0);
    if (cell.pen.attributes & shadow_reverse) {
        int t = foreground;
        foreground = background;
        background = t;
    }
    if ((cell.pen.attributes & shadow_bold) && foreground < 8)
        foreground += 8;
    uint8_t attribute = uint8_t(((background & 0x0F) << 4) | (foreground & 0x0F));
    return uint16_t((attribute << 8) | character);
}

bool is_control(uint32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// ---- the PC view ----------------------------------------------------------------

// The visible page, looked up once per frame and per mirroring.
far_ptr page_base;

void find_page()
{
    bios_video_view v = bios_video_visible();
    page_base = far_ptr{v.segment, v.offset};
}

// A row takes 160 bytes, 80 cells of a character and an attribute byte: row 2, column 3 lies 2 *
// 160 + 3 * 2 = 326 bytes into the page. The result depends on page_base, so find_page must have
// run since the page last changed.
far_ptr video_cell(int row, int column)
{
    return far_ptr{page_base.segment, uint16_t(page_base.offset + row * 160 + column * 2)};
}

uint16_t video_word(int row, int column)
{
    const uint8_t* cell = pc_pointer(video_cell(row, column));
    return uint16_t(cell[0] | (cell[1] << 8));
}

// The largest of the three text heights that fits, with 25 as the minimum: 60 rows give 50, 45
// give 43, 30 give 25.
int pc_rows_for(int height) { return height >= 50 ? 50 : height >= 43 ? 43 : 25; }

// A height of 24 is accepted although the smallest view has 25 rows; the row past the terminal's
// end is mirrored as blanks.
bool terminal_too_small() { return bridge.width < 80 || bridge.height < 24; }

// A terminal too small for the view gets the PC in a 40-column mode, which
// the reader refuses to pop up over with its error tone; a terminal that is
// large enough again gets the 80-column mode back. Never while the window
// is up: it stays, behind a notice.
void fit_pc_to_terminal()
{
    bool small = terminal_too_small();
    if (small == bridge.pc_too_small || bridge.reader_waiting)
        return;
    bridge.pc_too_small = small;
    bios_set_mode(small ? 1 : 3);
    bridge.view.valid = false;
}

// Mirrors the application's view into video memory and puts the BIOS
// cursor on the application's cursor. A cell the reader drew over (video
// memory no longer what was mirrored) keeps the reader's until the
// application changes that cell; then the terminal shows the application's
// write, and the overlay forgets the cell.
void sync_view()
{
    fit_pc_to_terminal();
    if (bridge.pc_too_small)
        return;
    quiet_shadow();
    if (bridge.shadow_lost) {
        bridge.shadow_lost = false;
        // A new shadow after a fault in libvterm: it starts blank, and the
        // terminal shows what the old one had.
        bridge.screen_uncertain = true;
        bridge.view.valid = false;
    }
    const shadow_state& s = bridge.shadow;
    if (bridge.view.valid && s.changes == bridge.mirrored_changes)
        return;
    bridge.mirrored_changes = s.changes;
    find_page();
    pc_view next;
    next.rows = bridge.view.rows;
    next.top = s.cursor.row - (next.rows - 1);
    if (next.top < 0)
        next.top = 0;
    int block = (s.cursor.column / 80) * 80;
    if (block + 80 > bridge.width)
        block = bridge.width - 80;
    next.left = block < 0 ? 0 : block;
    bool moved = !bridge.view.valid || next.top != bridge.view.top || next.left != bridge.view.left;
    size_t cells = size_t(next.rows) * 80;
    if (bridge.mirror.size() != cells || bridge.overlay_shown.size() != cells) {
        bridge.mirror.assign(cells, 0);
        bridge.overlay_shown.assign(cells, 0);
        moved = true;
    }
    if (moved)
        std::fill(bridge.overlay_shown.begin(), bridge.overlay_shown.end(), 0);
    for (int r = 0; r < next.rows; r++) {
        for (int c = 0; c < 80; c++) {
            uint16_t word = 0x0720;
            if (next.top + r < s.height && next.left + c < s.width)
                word = pc_word_of(shadow_cell_at(&s, next.top + r, next.left + c));
            size_t i = size_t(r) * 80 + size_t(c);
            uint16_t& mirrored = bridge.mirror[i];
            if (!moved && mirrored == word)
                continue;
            mirrored = word;
            pc_write16(video_cell(r, c), word);
            bridge.overlay_shown[i] = 0;
        }
    }
    next.valid = true;
    bridge.view = next;
    int row = s.cursor.row - next.top, column = s.cursor.column - next.left;
    if (row >= 0 && row < next.rows && column >= 0 && column < 80)
        bios_set_cursor(0, uint8_t(row), uint8_t(column));
    else
        bios_set_cursor(0, uint8_t(next.rows), 0);
}

void absorb_cursor_word()
{
    const pc_view& v = bridge.view;
    if (!v.valid || bridge.pc_too_small)
        return;
    find_page();
    int r = bridge.shadow.cursor.row - v.top;
    if (r < 0 || r >= v.rows)
        return;
    // The pop-up repaints the word it took in the cursor cell's attribute:
    // the same characters, other colours. The terminal keeps showing the
    // word as the application drew it.
    for (int c = 0; c < 80; c++) {
        size_t i = size_t(r) * 80 + size_t(c);
        uint16_t now = video_word(r, c);
        if (now != bridge.mirror[i] && (now & 0xFF) == (bridge.mirror[i] & 0xFF))
            bridge.mirror[i] = now;
    }
}

// ---- drawing ------------------------------------------------------------------------

// Glyphs and SGR strings of the PC's 256 characters and attributes, made
// once: a frame only copies them.
struct draw_tables {
    bool made = false;
    bool utf8 = true;
    int colours = -1;
    char glyph[256][4];
    uint8_t glyph_length[256];
    // Plain arrays: the tables cost nothing before the first pop-up.
    char sgr[256][terminal_sgr_max];
    uint8_t sgr_length[256];
};
draw_tables tables;

void make_tables()
{
    if (tables.made && tables.utf8 == bridge.options.utf8 && tables.colours == bridge.options.colours)
        return;
    tables.utf8 = bridge.options.utf8;
    tables.colours = bridge.options.colours;
    for (int i = 0; i < 256; i++) {
        tables.glyph_length[i] = uint8_t(terminal_glyph(uint8_t(i), tables.utf8, tables.glyph[i]));
        tables.sgr_length[i] = uint8_t(
            terminal_attribute_sgr_text(uint8_t(i), terminal_colours(bridge.options.colours), tables.sgr[i]));
    }
    tables.made = true;
}

void append_number(std::string* out, int value)
{
    char text[12];
    int length = 0;
    if (value < 0)
        value = 0;
    do {
        text[length++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (length > 0)
        *out += text[--length];
}

void append_colour(std::string* sgr, uint32_t colour, bool foreground)
{
    uint32_t kind = shadow_colour_kind(colour), value = colour & 0xFFFFFF;
    if (kind == shadow_colour_indexed) {
        *sgr += ';';
        if (value < 8) {
            append_number(sgr, (foreground ? 30 : 40) + int(value));
        } else if (value < 16) {
            append_number(sgr, (foreground ? 90 : 100) + int(value) - 8);
        } else {
            *sgr += foreground ? "38;5;" : "48;5;";
            append_number(sgr, int(value));
        }
    } else if (kind == shadow_colour_direct) {
        *sgr += foreground ? ";38;2;" : ";48;2;";
        append_number(sgr, int(value >> 16));
        *sgr += ';';
        append_number(sgr, int((value >> 8) & 0xFF));
        *sgr += ';';
        append_number(sgr, int(value & 0xFF));
    }
}

void append_pen(std::string* out, const shadow_pen& pen)
{
    static const struct {
        uint16_t bit;
        const char* code;
    } codes[] = {
        {shadow_bold, ";1"}, {shadow_italic, ";3"}, {shadow_underline, ";4"}, {shadow_blink, ";5"},
        {shadow_reverse, ";7"}, {shadow_strike, ";9"}, {shadow_double_underline, ";21"},
    };
    *out += "\x1b[0";
    for (const auto& c : codes)
        if (pen.attributes & c.bit)
            *out += c.code;
    append_colour(out, pen.foreground, true);
    append_colour(out, pen.background, false);
    *out += 'm';
}

// Where the terminal's cursor and pen are while a frame is made, so that
// runs of cells need no moves and no repeated SGR.
struct frame_pen {
    int row = -1, column = -1;
    int style = -1;  // a PC attribute, 256 for an application pen, -1 unknown
    shadow_pen pen;
};

void move_to(std::string* out, frame_pen* at, int row, int column)
{
    if (at->row == row && at->column == column)
        return;
    *out += "\x1b[";
    append_number(out, row + 1);
    *out += ';';
    append_number(out, column + 1);
    *out += 'H';
    at->row = row;
    at->column = column;
}

void put_reader_cell(std::string* out, frame_pen* at, int row, int column, uint16_t word)
{
    move_to(out, at, row, column);
    uint8_t attribute = uint8_t(word >> 8), character = uint8_t(word);
    if (at->style != attribute) {
        out->append(tables.sgr[attribute], tables.sgr_length[attribute]);
        at->style = attribute;
    }
    out->append(tables.glyph[character], tables.glyph_length[character]);
    at->column++;
}

void put_pen(std::string* out, frame_pen* at, const shadow_pen& pen)
{
    if (at->style == 256 && at->pen == pen)
        return;
    append_pen(out, pen);
    at->style = 256;
    at->pen = pen;
}

// Characters whose width terminals disagree on: emoji and the symbols that
// may be drawn as emoji, and anything with a presentation selector. After
// one the terminal's cursor may be a column off, so nothing relies on it.
bool width_disputed(const shadow_cell& cell)
{
    uint32_t code = cell.code;
    if (cell.marks[0] == 0xFE0F || cell.marks[0] == 0xFE0E || cell.marks[1] == 0xFE0F || cell.marks[1] == 0xFE0E)
        return true;
    return (code >= 0x1F000 && code <= 0x1FAFF) || (code >= 0x2600 && code <= 0x27BF) ||
           (code >= 0x2B00 && code <= 0x2BFF);
}

// Puts an application cell back; a wide one whole. Returns the columns
// written.
int put_application_cell(std::string* out, frame_pen* at, int row, int column, const shadow_cell& cell, bool room)
{
    move_to(out, at, row, column);
    put_pen(out, at, cell.pen);
    char glyph[32];
    if (cell.width == 2 && !room) {
        *out += ' ';
        at->column++;
        return 1;
    }
    // A blank as a space; a control character never goes out as one.
    uint32_t characters[1 + shadow_max_marks] = {cell.code};
    size_t count = cell.code == 0 || cell.code == shadow_continuation ? 0 : 1;
    for (int i = 0; count > 0 && i < shadow_max_marks && cell.marks[i]; i++)
        characters[count++] = cell.marks[i];
    size_t length = pty_cell_text(characters, count, glyph, sizeof glyph);
    out->append(glyph, length);
    at->column += cell.width == 2 ? 2 : 1;
    if (width_disputed(cell))
        at->row = -1;
    return cell.width == 2 ? 2 : 1;
}

// Erasing leaves the cursor where it is.
int view_index(int row, int column)
{
    const pc_view& v = bridge.view;
    int r = row - v.top, c = column - v.left;
    if (!v.valid || r < 0 || r >= v.rows || c < 0 || c >= 80)
        return -1;
    return r * 80 + c;
}

// When the application's row is blank from there to its end, the line is
// erased to its end instead, which terminals keep as an empty line's end.
void erase_cells(std::string* out, frame_pen* at, int row, int column, int count, const shadow_pen& pen)
{
    move_to(out, at, row, column);
    put_pen(out, at, pen);
    bool to_end = true;
    for (int c = column + count; c < bridge.width && to_end; c++) {
        const shadow_cell& rest = shadow_cell_at(&bridge.shadow, row, c);
        int i = view_index(row, c);
        to_end = rest.code == 0 && rest.pen == pen && (i < 0 || bridge.overlay_shown[size_t(i)] == 0);
    }
    if (to_end) {
        *out += "\x1b[K";
        return;
    }
    *out += "\x1b[";
    append_number(out, count);
    *out += 'X';
}

// The terminal goes into the modes the window is drawn in: ASCII in G0 and
// invoked into GL, the pen reset, insert and origin mode off, no margins,
// the cursor hidden. The application's own saved cursor is not touched.
void enter_overlay(std::string* out, frame_pen* at)
{
    if (bridge.overlay_drawing)
        return;
    // What comes next reads the shadow's cells and modes.
    quiet_shadow();
    *out += "\x1b[?25l\x1b[0m\x1b(B\x0f\x1b[4l\x1b[?6l";
    if (bridge.modes.margins_enabled)
        *out += "\x1b[?69l";
    bridge.overlay_drawing = true;
    bridge.shown_cursor_visible = 0;
    at->style = -1;
    at->row = -1;
}


// Puts back the application's state, in an order in which nothing undoes
// what came before: the margins and origin mode home the cursor, so they
// come first; then the cursor is placed by rewriting the cell before it,
// which leaves it where the application had it, in its pending wrap too,
// and gives a combining mark written next its base; then the pen, insert
// mode and the character sets, which do not move it.
void leave_overlay(std::string* out, frame_pen* at)
{
    if (!bridge.overlay_drawing)
        return;
    const shadow_modes& m = bridge.modes;
    const shadow_state& s = bridge.shadow;
    if (m.margins_enabled) {
        *out += "\x1b[?69h";
        if (m.left != 0 || m.right != m.width - 1) {
            *out += "\x1b[";
            append_number(out, m.left + 1);
            *out += ';';
            append_number(out, m.right + 1);
            *out += 's';
        }
    }
    if (m.origin)
        *out += "\x1b[?6h";
    at->row = -1;
    int row = s.cursor.row, column = s.cursor.column;
    int target = -1;
    if (s.cursor.pending_wrap)
        target = column;
    else if (column > 0)
        target = column - 1;
    if (target > 0 && shadow_cell_at(&s, row, target).code == shadow_continuation)
        target--;
    // Rewriting a character the terminal may draw at another width would
    // leave the cursor off: the cursor is placed instead (what a combining
    // mark written next finds there is then the terminal's own).
    if (target >= 0 && !s.cursor.pending_wrap && width_disputed(shadow_cell_at(&s, row, target)))
        target = -1;
    // Origin mode counts from the region's corner.
    int row_base = m.origin ? m.top : 0, column_base = m.origin && m.margins_enabled ? m.left : 0;
    auto place = [&](int r, int c) {
        *out += "\x1b[";
        append_number(out, r - row_base + 1);
        *out += ';';
        append_number(out, c - column_base + 1);
        *out += 'H';
    };
    if (target >= 0) {
        place(row, target);
        at->row = row;
        at->column = target;
        int i = view_index(row, target);
        uint32_t shown = i >= 0 ? bridge.overlay_shown[size_t(i)] : 0;
        if (shown)
            put_reader_cell(out, at, row, target, uint16_t(shown));
        else
            put_application_cell(out, at, row, target, shadow_cell_at(&s, row, target), true);
    } else {
        place(row, column);
    }
    append_pen(out, s.pen);
    if (m.insert)
        *out += "\x1b[4h";
    if (m.charsets.designated[0] != 'B') {
        *out += "\x1b(";
        *out += m.charsets.designated[0];
    }
    static const char* const invoke[4] = {"", "\x0e", "\x1bn", "\x1bo"};
    *out += invoke[m.charsets.gl & 3];
    if (s.cursor.visible)
        *out += "\x1b[?25h";
    bridge.overlay_drawing = false;
    bridge.shown_cursor_visible = -1;
}

// While the window is up, the terminal's cursor is the PC's.
void place_pc_cursor(std::string* out, frame_pen* at)
{
    bios_video_view v = bios_video_visible();
    int row = bridge.view.top + v.cursor_row, column = bridge.view.left + v.cursor_column;
    bool visible = v.cursor_visible && v.cursor_row < bridge.view.rows && row < bridge.height && column < bridge.width;
    if (visible && (row != bridge.shown_cursor_row || column != bridge.shown_cursor_column || at->row >= 0)) {
        at->row = -1;
        move_to(out, at, row, column);
        bridge.shown_cursor_row = row;
        bridge.shown_cursor_column = column;
    }
    if (int(visible) != bridge.shown_cursor_visible) {
        *out += visible ? "\x1b[?25h" : "\x1b[?25l";
        bridge.shown_cursor_visible = visible;
    }
}

// What the terminal should show at a view cell: the reader's word (with
// the overlay bit) or 0 for the application's cell.
uint32_t wanted(int r, int c)
{
    size_t i = size_t(r) * 80 + size_t(c);
    uint16_t now = video_word(r, c);
    return now != bridge.mirror[i] ? overlay_shown_bit | now : 0;
}

void redraw_row(std::string* out, frame_pen* at, int row);

void draw_notice(std::string* out)
{
    static const char notice[] = "Make the terminal at least 80 x 24 to see the window.";
    *out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    *out += notice;
}

void render()
{
    if (!bridge.terminal_taken || !bridge.view.valid || bridge.pc_too_small)
        return;
    if (bridge.window_hidden)
        return;
    make_tables();
    find_page();
    std::string& out = bridge.frame;
    out.clear();
    frame_pen at;
    const pc_view& v = bridge.view;
    const shadow_state& s = bridge.shadow;
    for (int r = 0; r < v.rows; r++) {
        int row = v.top + r;
        if (row >= bridge.height)
            break;
        // A row the reader leaves altogether is written whole.
        bool leaves = false, stays = false;
        for (int c = 0; c < 80 && v.left + c < bridge.width; c++) {
            size_t i = size_t(r) * 80 + size_t(c);
            bool covered = wanted(r, c) != 0;
            stays = stays || covered;
            leaves = leaves || (!covered && bridge.overlay_shown[i] != 0);
        }
        if (leaves && !stays) {
            enter_overlay(&out, &at);
            redraw_row(&out, &at, row);
            continue;
        }
        int drawn_through = -1;  // a wide character put back covered this column too
        for (int c = 0; c < 80; c++) {
            size_t i = size_t(r) * 80 + size_t(c);
            uint32_t want = wanted(r, c);
            if (want == bridge.overlay_shown[i])
                continue;
            int column = v.left + c;
            if (column >= bridge.width)
                break;
            enter_overlay(&out, &at);
            bridge.overlay_shown[i] = want;
            if (want) {
                put_reader_cell(&out, &at, row, column, uint16_t(want));
                continue;
            }
            if (c <= drawn_through)
                continue;
            // The application's cell comes back: a right half with its left
            // half, unless the reader still covers that; a left half whole,
            // unless the reader covers its right half.
            const shadow_cell& cell = shadow_cell_at(&s, row, column);
            if (cell.code == shadow_continuation) {
                if (column > 0 && (c == 0 || bridge.overlay_shown[i - 1] == 0)) {
                    put_application_cell(&out, &at, row, column - 1, shadow_cell_at(&s, row, column - 1), true);
                } else {
                    move_to(&out, &at, row, column);
                    put_pen(&out, &at, cell.pen);
                    out += ' ';
                    at.column++;
                }
                continue;
            }
            if (cell.code == 0) {
                // Blanks the application never wrote come back erased, not
                // as written spaces, as they were.
                int run = 1;
                while (c + run < 80 && v.left + c + run < bridge.width) {
                    size_t j = i + size_t(run);
                    const shadow_cell& next = shadow_cell_at(&s, row, column + run);
                    if (bridge.overlay_shown[j] == 0 || wanted(r, c + run) != 0 || next.code != 0 ||
                        next.pen != cell.pen)
                        break;
                    bridge.overlay_shown[j] = 0;
                    run++;
                }
                erase_cells(&out, &at, row, column, run, cell.pen);
                drawn_through = c + run - 1;
                continue;
            }
            bool room = column + 1 < bridge.width && (c + 1 >= 80 || wanted(r, c + 1) == 0);
            if (put_application_cell(&out, &at, row, column, cell, room) == 2 && c + 1 < 80) {
                bridge.overlay_shown[i + 1] = 0;
                drawn_through = c + 1;
            }
        }
    }
    if (bridge.reader_waiting) {
        if (bridge.overlay_drawing)
            place_pc_cursor(&out, &at);
    } else {
        leave_overlay(&out, &at);
    }
    if (!out.empty())
        write_terminal(out);
}

// A whole row of the terminal, erased first (terminals then keep it as an
// empty line's end, as the application's own erase left it) and written
// from the reader's cells and the shadow's.
void redraw_row(std::string* out, frame_pen* at, int row)
{
    const shadow_state& s = bridge.shadow;
    const shadow_pen plain;
    at->row = -1;
    move_to(out, at, row, 0);
    put_pen(out, at, plain);
    *out += "\x1b[2K";
    bool view = bridge.view.valid && !bridge.pc_too_small;
    for (int column = 0; column < bridge.width;) {
        int i = view ? view_index(row, column) : -1;
        uint32_t want = i >= 0 ? wanted(row - bridge.view.top, column - bridge.view.left) : 0;
        if (i >= 0)
            bridge.overlay_shown[size_t(i)] = want;
        if (want) {
            put_reader_cell(out, at, row, column, uint16_t(want));
            column++;
            continue;
        }
        const shadow_cell& cell = shadow_cell_at(&s, row, column);
        if (cell.code == shadow_continuation) {
            // The right half of a wide character whose left half the reader
            // covers.
            move_to(out, at, row, column);
            put_pen(out, at, cell.pen);
            *out += ' ';
            at->column++;
            column++;
            continue;
        }
        if (cell.code == 0) {
            int run = 1;
            while (column + run < bridge.width) {
                int j = view ? view_index(row, column + run) : -1;
                const shadow_cell& next = shadow_cell_at(&s, row, column + run);
                if (next.code != 0 || next.pen != cell.pen ||
                    (j >= 0 && wanted(row - bridge.view.top, column + run - bridge.view.left) != 0))
                    break;
                if (j >= 0)
                    bridge.overlay_shown[size_t(j)] = 0;
                run++;
            }
            // The erase left plain blanks already.
            if (cell.pen != plain)
                erase_cells(out, at, row, column, run, cell.pen);
            column += run;
            continue;
        }
        int next = view ? view_index(row, column + 1) : -1;
        bool room = column + 1 < bridge.width &&
                    (next < 0 || wanted(row - bridge.view.top, column + 1 - bridge.view.left) == 0);
        column += put_application_cell(out, at, row, column, cell, room);
    }
}

void redraw_screen()
{
    if (!bridge.terminal_taken)
        return;
    make_tables();
    std::string& out = bridge.frame;
    out.clear();
    if (bridge.window_hidden) {
        draw_notice(&out);
        write_terminal(out);
        return;
    }
    frame_pen at;
    bridge.overlay_drawing = false;
    enter_overlay(&out, &at);
    if (bridge.view.valid && !bridge.pc_too_small)
        find_page();
    for (int row = 0; row < bridge.height; row++)
        redraw_row(&out, &at, row);
    bridge.screen_uncertain = false;
    if (bridge.reader_waiting)
        place_pc_cursor(&out, &at);
    else
        leave_overlay(&out, &at);
    write_terminal(out);
}

}  // namespace pty_detail

size_t pty_cell_text(const uint32_t* characters, size_t count, char* out, size_t capacity)
{
    // libvterm keeps some C1 controls the application wrote in UTF-8 as
    // characters of a cell: written back, they would act on the user's
    // terminal as controls the application never sent it.
    if (count == 0 || pty_detail::is_control(characters[0]) || capacity < 4) {
        if (capacity > 0)
            out[0] = ' ';
        return capacity > 0 ? 1 : 0;
    }
    size_t length = 0;
    for (size_t i = 0; i < count && length + 4 <= capacity; i++)
        if (!pty_detail::is_control(characters[i]))
            length += unicode_to_utf8(characters[i], out + length);
    return length;
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/terminal/terminal.h"
#include "platform/cp437.h"

namespace {

// The PC's 16 colours in its own order (blue is 1, red 4) as RGB.
const uint32_t pc_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
static_assert(sizeof pc_palette / sizeof pc_palette[0] == 16, "sixteen colours");

// The terminal's colour numbers count red as 1 and blue as 4.
const uint8_t ansi_order[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Nearest level of the 256-colour cube (0, 95, 135, 175, 215, 255).
int cube_level(int component)
{
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    int best = 0;
    for (int i = 1; i < 6; i++)
        if (std::abs(levels[i] - component) < std::abs(levels[best] - component))
            best = i;
    return best;
}

int cube_index(uint32_t rgb)
{
    return 16 + 36 * cube_level(int(rgb >> 16)) + 6 * cube_level(int((rgb >> 8) & 0xFF)) + cube_level(int(rgb & 0xFF));
}

// Monochrome attributes that show nothing: black on black (any
// brightness or blink).
bool mono_invisible(uint8_t attribute) { return (attribute & 0x07) == 0 && (attribute & 0x70) != 0x70; }

void append_number(std::string* out, int value) { *out += std::to_string(value); }


// Every character's glyph, worked out once for each way of showing it:
// a frame holds the same few characters many times over.
struct glyph_table {
    char glyph[256][4];
    uint8_t length[256];
};

glyph_table glyphs_made(bool utf8)
{
    glyph_table table = {};
    for (int i = 0; i < 256; i++)
        table.length[i] = uint8_t(terminal_glyph(uint8_t(i), utf8, table.glyph[i]));
    return table;
}

const glyph_table& glyphs(bool utf8)
{
    static const glyph_table tables[2] = {glyphs_made(false), glyphs_made(true)};
    return tables[utf8 ? 1 : 0];
}

// Writes `number` (at most 255) and returns the end.
char* put_small_number(char* at, int number)
{
    if (number >= 100)
        *at++ = char('0' + number / 100);
    if (number >= 10)
        *at++ = char('0' + number / 10 % 10);
    *at++ = char('0' + number % 10);
    return at;
}

char* put_text(char* at, const char* text)
{
    while (*text)
        *at++ = *text++;
    return at;
}

char* put_rgb(char* at, uint32_t rgb)
{
    at = put_small_number(at, int(rgb >> 16));
    *at++ = ';';
    at = put_small_number(at, int((rgb >> 8) & 0xFF));
    *at++ = ';';
    return put_small_number(at, int(rgb & 0xFF));
}

// The cursor's move to a cell of the drawn page (at most 50 rows of 80).
char* put_move(char* at, int row, int column)
{
    at = put_text(at, "\x1b[");
    at = put_small_number(at, row + 1);
    *at++ = ';';
    at = put_small_number(at, column + 1);
    *at++ = 'H';
    return at;
}

void move_to(std::string* out, int row, int column)
{
    char text[16];
    out->append(text, size_t(put_move(text, row, column) - text));
}

// A frame's bytes go through a buffer of its own and reach the string in
// pieces: appending a cell's few bytes to a string one call at a time costs
// more than drawing it.
struct frame_piece {
    std::string* out;
    size_t used;
    char bytes[4096];
};

void piece_flush(frame_piece* piece)
{
    piece->out->append(piece->bytes, piece->used);
    piece->used = 0;
}

// A cell needs at most a move, an SGR sequence and a glyph.
void piece_make_room(frame_piece* piece)
{
    if (piece->used + 16 + terminal_sgr_max + 4 > sizeof piece->bytes)
        piece_flush(piece);
}

void piece_move_to(frame_piece* piece, int row, int column)
{
    piece->used = size_t(put_move(piece->bytes + piece->used, row, column) - piece->bytes);
}

void show_message(terminal_canvas* canvas, const std::string& message, std::string* out)
{
    if (canvas->showing_message && canvas->valid)
        return;
    *out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    *out += message;
    canvas->showing_message = true;
    canvas->valid = true;
    canvas->attribute_known = false;
    canvas->cursor_known = false;
}

}  // namespace

size_t terminal_attribute_sgr_text(uint8_t attribute, terminal_colours colours, char out[terminal_sgr_max])
{
    char* at = put_text(out, "\x1b[0");
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x0F;  // bit 7 as a bright background
    switch (colours) {
    case terminal_colours_mono:
        if ((attribute & 0x77) == 0x70) {
            at = put_text(at, ";7");
        } else if (!mono_invisible(attribute)) {
            if (attribute & 0x08)
                at = put_text(at, ";1");
            if ((attribute & 0x07) == 0x01)
                at = put_text(at, ";4");
        }
        break;
    case terminal_colours_16:
        *at++ = ';';
        at = put_small_number(at, (foreground & 8 ? 90 : 30) + ansi_order[foreground & 7]);
        *at++ = ';';
        at = put_small_number(at, (background & 8 ? 100 : 40) + ansi_order[background & 7]);
        break;
    case terminal_colours_256:
        // The cube's number of each PC colour, found once.
        static const struct cube_numbers {
            int of[16];
            cube_numbers()
            {
                for (int i = 0; i < 16; i++)
                    of[i] = cube_index(pc_palette[i]);
            }
        } cube;
        at = put_text(at, ";38;5;");
        at = put_small_number(at, cube.of[foreground]);
        at = put_text(at, ";48;5;");
        at = put_small_number(at, cube.of[background]);
        break;
    case terminal_colours_direct:
        at = put_text(at, ";38;2;");
        at = put_rgb(at, pc_palette[foreground]);
        at = put_text(at, ";48;2;");
        at = put_rgb(at, pc_palette[background]);
        break;
    }
    *at++ = 'm';
    return size_t(at - out);
}

std::string terminal_attribute_sgr(uint8_t attribute, terminal_colours colours)
{
    char text[terminal_sgr_max];
    return std::string(text, terminal_attribute_sgr_text(attribute, colours, text));
}

size_t terminal_glyph(uint8_t character, bool utf8, char out[4])
{
    if (utf8)
        return cp437_to_utf8(character, out);
    out[0] = character == 0 ? ' ' : cp437_to_ascii(character);
    return 1;
}

void terminal_render(terminal_canvas* canvas, const terminal_look& look, const bios_video_view& view,
                     const uint8_t* cells, std::string* out)
{
    int rows = view.rows > 50 ? 50 : view.rows;
    int columns = view.columns > 80 ? 80 : view.columns;
    // Most terminals start with 24 rows: the 25-row screen then shows its
    // first 24, which leaves out only the bottom of the window's frame. So 24
    // rows are what a terminal must hold, also in the message to a smaller one.
    if (rows == 25 && canvas->height < 25)
        rows = 24;
    // A program that uses only the top-left part of the screen (a pick
    // list) says how much of it a terminal must hold.
    int need_rows = canvas->needed_rows > 0 && canvas->needed_rows < rows ? canvas->needed_rows : rows;
    int need_columns = canvas->needed_columns > 0 && canvas->needed_columns < columns ? canvas->needed_columns : columns;
    if (canvas->width < need_columns || canvas->height < need_rows) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The terminal is %d x %d; the PC screen needs %d x %d.\r\nMake the terminal larger.\r\n"
                      "Press Esc, q, Ctrl-C or Alt-X to leave.",
                      canvas->width, canvas->height, need_columns, need_rows);
        show_message(canvas, text, out);
        return;
    }
    if (!view.text) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The PC screen is in graphics mode %02Xh, which is not drawn here.\r\n"
                      "Press Esc, q, Ctrl-C or Alt-X to leave.",
                      view.mode);
        show_message(canvas, text, out);
        return;
    }
    if (!canvas->valid || canvas->showing_message || canvas->rows != rows || canvas->columns != columns) {
        *out += "\x1b[0m\x1b[H\x1b[2J";
        canvas->valid = false;
        canvas->showing_message = false;
        canvas->attribute_known = false;
        canvas->cursor_known = false;
        canvas->rows = rows;
        canvas->columns = columns;
    }

    int at_row = -1, at_column = -1;  // where the terminal's cursor is, when known
    bool drew = false;
    // Only what the terminal holds is drawn; the rest waits for a resize,
    // which draws everything again.
    int shown_rows = rows < canvas->height ? rows : canvas->height;
    int shown_columns = columns < canvas->width ? columns : canvas->width;
    if (!canvas->valid)
        out->reserve(out->size() + size_t(shown_rows) * size_t(shown_columns) * 4 + 256);  // a whole frame
    const glyph_table& table = glyphs(look.utf8);
    frame_piece piece;
    piece.out = out;
    piece.used = 0;
    bool mono = look.colours == terminal_colours_mono;
    for (int row = 0; row < shown_rows; row++) {
        for (int column = 0; column < shown_columns; column++) {
            size_t index = size_t(row) * size_t(columns) + size_t(column);
            uint8_t character = cells[index * 2];
            uint8_t attribute = cells[index * 2 + 1];
            uint16_t word = uint16_t(character | (attribute << 8));
            if (canvas->valid && canvas->cells[index] == word)
                continue;
            canvas->cells[index] = word;
            piece_make_room(&piece);
            if (at_row != row || at_column != column)
                piece_move_to(&piece, row, column);
            if (!canvas->attribute_known || canvas->attribute != attribute) {
                piece.used += terminal_attribute_sgr_text(attribute, look.colours, piece.bytes + piece.used);
                canvas->attribute = attribute;
                canvas->attribute_known = true;
            }
            if (mono && mono_invisible(attribute)) {
                piece.bytes[piece.used++] = ' ';
            } else {
                // Four bytes always, the glyph's length counted: one move.
                std::memcpy(piece.bytes + piece.used, table.glyph[character], 4);
                piece.used += table.length[character];
            }
            drew = true;
            at_row = row;
            // After the terminal's last column the cursor waits to wrap:
            // its place is not known until the next move.
            at_column = column + 1 < canvas->width ? column + 1 : -1;
        }
    }
    piece_flush(&piece);
    canvas->valid = true;

    bool show = view.cursor_visible && view.cursor_row < shown_rows && view.cursor_column < shown_columns;
    if (!show) {
        if (!canvas->cursor_known || canvas->cursor_shown)
            *out += "\x1b[?25l";
        canvas->cursor_shown = false;
        canvas->cursor_known = true;
        return;
    }
    // A cursor that fills the upper half of the cell or more is a block,
    // anything lower an underline (the BIOS's normal shape).
    int style = view.cursor_start <= view.cursor_end / 2 ? 2 : 4;
    if (drew || !canvas->cursor_known || canvas->cursor_row != view.cursor_row ||
        canvas->cursor_column != view.cursor_column)
        move_to(out, view.cursor_row, view.cursor_column);
    if (!canvas->cursor_known || canvas->cursor_style != style)
    {
        *out += "\x1b[";
        append_number(out, style);
        *out += " q";
    }
    if (!canvas->cursor_known || !canvas->cursor_shown)
        *out += "\x1b[?25h";
    canvas->cursor_known = true;
    canvas->cursor_shown = true;
    canvas->cursor_row = view.cursor_row;
    canvas->cursor_column = view.cursor_column;
    canvas->cursor_style = style;
}

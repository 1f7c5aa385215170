#include <cstring>
#include <string>
#include <vector>

#include "host/pty/pty_internal.h"
#include "host/terminal/terminal.h"
#include "platform/platform.h"

namespace pty_detail {

// ---- the application's cells ------------------------------------------------

// The terminal's colour numbers count red as 1 and blue as 4; the PC's the
// other way round.
const uint8_t pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
const uint32_t pc_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

int nearest_pc_colour(uint8_t r, uint8_t g, uint8_t b)
{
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

int pc_colour_of(VTermColor colour, int fallback)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return fallback;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        int index = colour.indexed.idx;
        if (index < 8)
            return pc_of_ansi[index];
        if (index < 16)
            return pc_of_ansi[index - 8] + 8;
        vterm_screen_convert_color_to_rgb(bridge.screen, &colour);
    }
    return nearest_pc_colour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

bool app_cell(int row, int column, VTermScreenCell* cell)
{
    if (row < 0 || column < 0 || row >= bridge.height || column >= bridge.width)
        return false;
    VTermPos pos{row, column};
    return vterm_screen_get_cell(bridge.screen, pos, cell) != 0;
}

// A cell of the application in code page 437, as a video memory word.
uint16_t pc_word_of(const VTermScreenCell& cell)
{
    uint32_t code = cell.chars[0];
    uint8_t character = ' ';
    if (code == uint32_t(-1) || code == 0) {
        character = ' ';
    } else {
        character = unicode_to_cp437(code, 0);
        if (character == 0) {
            const char* like = unicode_lookalike(code);
            character = like && like[0] && !like[1] ? uint8_t(like[0]) : uint8_t('?');
        }
    }
    int foreground = pc_colour_of(cell.fg, 7);
    int background = pc_colour_of(cell.bg, 0);
    if (cell.attrs.reverse) {
        int t = foreground;
        foreground = background;
        background = t;
    }
    if (cell.attrs.bold && foreground < 8)
        foreground += 8;
    uint8_t attribute = uint8_t(((background & 0x0F) << 4) | (foreground & 0x0F));
    return uint16_t((attribute << 8) | character);
}

uint32_t colour_key(VTermColor colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return (1u << 24) | colour.indexed.idx;
    return (2u << 24) | (uint32_t(colour.rgb.red) << 16) | (uint32_t(colour.rgb.green) << 8) | colour.rgb.blue;
}

uint64_t style_of(const VTermScreenCell& cell)
{
    uint64_t attrs = uint64_t(cell.attrs.bold) | uint64_t(cell.attrs.italic) << 1 |
                     uint64_t(cell.attrs.underline ? 1 : 0) << 2 | uint64_t(cell.attrs.blink) << 3 |
                     uint64_t(cell.attrs.reverse) << 4 | uint64_t(cell.attrs.strike) << 5;
    return attrs << 52 | uint64_t(colour_key(cell.fg, true)) << 26 | colour_key(cell.bg, false);
}

void append_colour_key(std::string* sgr, uint32_t key, bool foreground)
{
    uint32_t kind = key >> 24, value = key & 0xFFFFFF;
    if (kind == 1) {
        if (value < 8)
            *sgr += ";" + std::to_string((foreground ? 30 : 40) + int(value));
        else if (value < 16)
            *sgr += ";" + std::to_string((foreground ? 90 : 100) + int(value) - 8);
        else
            *sgr += std::string(foreground ? ";38;5;" : ";48;5;") + std::to_string(value);
    } else if (kind == 2) {
        *sgr += std::string(foreground ? ";38;2;" : ";48;2;") + std::to_string(value >> 16) + ";" +
                std::to_string((value >> 8) & 0xFF) + ";" + std::to_string(value & 0xFF);
    }
}

std::string sgr_of(uint64_t style)
{
    if (style & style_pc)
        return terminal_attribute_sgr(uint8_t(style), terminal_colours(bridge.options.colours));
    std::string sgr = "\x1b[0";
    static const char* const attribute_codes[6] = {";1", ";3", ";4", ";5", ";7", ";9"};
    for (int i = 0; i < 6; i++)
        if (style >> (52 + i) & 1)
            sgr += attribute_codes[i];
    append_colour_key(&sgr, uint32_t(style >> 26) & 0x3FFFFFF, true);
    append_colour_key(&sgr, uint32_t(style) & 0x3FFFFFF, false);
    return sgr + "m";
}

void set_glyph(shown_cell* s, const char* bytes, size_t length)
{
    if (length > sizeof s->glyph)
        length = sizeof s->glyph;
    std::memcpy(s->glyph, bytes, length);
    s->glyph_length = uint8_t(length);
}

void app_glyph(const VTermScreenCell& cell, shown_cell* s)
{
    size_t count = 0;
    while (count < VTERM_MAX_CHARS_PER_CELL && cell.chars[count] && cell.chars[count] != uint32_t(-1))
        count++;
    s->glyph_length = uint8_t(pty_cell_text(cell.chars, count, s->glyph, sizeof s->glyph));
}

static bool is_control(uint32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// ---- the PC view ----------------------------------------------------------------

// The visible page, looked up once per frame and per mirroring.
far_ptr page_base;

void find_page()
{
    bios_video_view v = bios_video_visible();
    page_base = far_ptr{v.segment, v.offset};
}

far_ptr video_cell(int row, int column)
{
    return far_ptr{page_base.segment, uint16_t(page_base.offset + row * 160 + column * 2)};
}

int pc_rows_for(int height) { return height >= 50 ? 50 : height >= 43 ? 43 : 25; }

bool terminal_too_small() { return bridge.width < 80 || bridge.height < 24; }

// A terminal too small for the view gets the PC in a 40-column mode, which
// the reader refuses to pop up over with its error tone; a terminal that is
// large enough again gets the 80-column mode back.
void fit_pc_to_terminal()
{
    bool small = terminal_too_small();
    if (small == bridge.pc_too_small)
        return;
    bridge.pc_too_small = small;
    bios_set_mode(small ? 1 : 3);
    bridge.view.valid = false;
    bridge.app_changed = true;
}

// Mirrors the application's view into video memory and puts the BIOS
// cursor on the application's cursor. A cell the reader drew over (video
// memory no longer what was mirrored) keeps the reader's until the
// application changes that cell.
void sync_view()
{
    fit_pc_to_terminal();
    if (bridge.pc_too_small || (bridge.view.valid && !bridge.app_changed))
        return;
    bridge.app_changed = false;
    find_page();
    pc_view next;
    next.rows = bridge.view.rows;
    next.top = bridge.cursor.row - (next.rows - 1);
    if (next.top < 0)
        next.top = 0;
    int block = (bridge.cursor.col / 80) * 80;
    if (block + 80 > bridge.width)
        block = bridge.width - 80;
    next.left = block < 0 ? 0 : block;
    bool moved = !bridge.view.valid || next.top != bridge.view.top || next.left != bridge.view.left;
    size_t cells = size_t(next.rows) * 80;
    if (bridge.mirror.size() != cells) {
        bridge.mirror.assign(cells, 0);
        moved = true;
    }
    if (bridge.mirror_rows.size() != size_t(bridge.height))
        bridge.mirror_rows.assign(size_t(bridge.height), true);
    for (int r = 0; r < next.rows; r++) {
        int row = next.top + r;
        bool changed = row < bridge.height && bridge.mirror_rows[size_t(row)];
        if (!moved && !changed)
            continue;
        for (int c = 0; c < 80; c++) {
            VTermScreenCell cell;
            uint16_t word = 0x0720;
            if (app_cell(next.top + r, next.left + c, &cell))
                word = pc_word_of(cell);
            uint16_t& mirrored = bridge.mirror[size_t(r) * 80 + size_t(c)];
            if (!moved && mirrored == word)
                continue;
            mirrored = word;
            pc_write16(video_cell(r, c), word);
        }
    }
    std::fill(bridge.mirror_rows.begin(), bridge.mirror_rows.end(), false);
    next.valid = true;
    bridge.view = next;
    int row = bridge.cursor.row - next.top, column = bridge.cursor.col - next.left;
    if (row >= 0 && row < next.rows && column >= 0 && column < 80)
        bios_set_cursor(0, uint8_t(row), uint8_t(column));
    else
        bios_set_cursor(0, uint8_t(next.rows), 0);
}

// Whether the reader has drawn over a view cell (at terminal row, column).
bool reader_cell(int row, int column, uint16_t* word)
{
    const pc_view& v = bridge.view;
    if (!v.valid || bridge.pc_too_small)
        return false;
    int r = row - v.top, c = column - v.left;
    if (r < 0 || r >= v.rows || c < 0 || c >= 80)
        return false;
    const uint8_t* cell = pc_pointer(video_cell(r, c));
    uint16_t now = uint16_t(cell[0] | (cell[1] << 8));
    if (now == bridge.mirror[size_t(r) * 80 + size_t(c)])
        return false;
    *word = now;
    return true;
}

// ---- drawing ------------------------------------------------------------------------

void move_to(std::string* out, int row, int column)
{
    *out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void desired_row(int row, std::vector<shown_cell>* out)
{
    size_t w = size_t(bridge.width);
    static std::vector<bool> from_pc, fetched;
    static std::vector<VTermScreenCell> cells;
    out->assign(w, shown_cell());
    from_pc.assign(w, false);
    fetched.assign(w, false);
    cells.resize(w);
    bool utf8 = bridge.options.utf8;
    for (size_t c = 0; c < w; c++) {
        uint16_t word;
        if (!reader_cell(row, int(c), &word))
            continue;
        from_pc[c] = true;
        shown_cell& s = (*out)[c];
        char glyph[4];
        set_glyph(&s, glyph, terminal_glyph(uint8_t(word), utf8, glyph));
        s.style = style_pc | (word >> 8);
        s.width = 1;
        s.valid = true;
    }
    auto fetch = [&](size_t c) -> const VTermScreenCell& {
        if (!fetched[c]) {
            if (!app_cell(row, int(c), &cells[c]))
                std::memset(&cells[c], 0, sizeof(VTermScreenCell));
            fetched[c] = true;
        }
        return cells[c];
    };
    // On a row the application has not changed since it was drawn, a cell
    // it showed then is still right, unless the reader's cells beside it
    // came or went (a wide character's halves).
    const shown_cell* shown = bridge.shown.size() == w * size_t(bridge.height) ? &bridge.shown[size_t(row) * w] : nullptr;
    bool app_unchanged = shown && !bridge.app_dirty_rows.empty() && !bridge.app_dirty_rows[size_t(row)];
    auto reader_near = [&](size_t c) {
        return from_pc[c] || (shown[c].style & style_pc);
    };
    for (size_t c = 0; c < w; c++) {
        if (from_pc[c])
            continue;
        shown_cell& s = (*out)[c];
        if (app_unchanged && shown[c].valid && !(shown[c].style & style_pc) && (c == 0 || !reader_near(c - 1)) &&
            (c + 1 >= w || !reader_near(c + 1))) {
            s = shown[c];
            continue;
        }
        const VTermScreenCell& cell = fetch(c);
        s.style = style_of(cell);
        s.valid = true;
        bool wide_before = c > 0 && fetch(c - 1).width == 2;
        bool continuation = cell.chars[0] == uint32_t(-1) || wide_before;
        if (continuation) {
            // The right half of a wide character: nothing of its own,
            // unless the reader covers its left half.
            if (c > 0 && from_pc[c - 1]) {
                set_glyph(&s, " ", 1);
                s.width = 1;
            } else {
                s.glyph_length = 0;
                s.width = 0;
            }
            continue;
        }
        if (cell.width == 2 && (c + 1 >= w || from_pc[c + 1])) {
            set_glyph(&s, " ", 1);
            s.width = 1;
            continue;
        }
        app_glyph(cell, &s);
        s.width = cell.width == 2 ? 2 : 1;
    }
}

bool same(const shown_cell& a, const shown_cell& b)
{
    return a.valid && b.valid && a.style == b.style && a.width == b.width && a.glyph_length == b.glyph_length &&
           std::memcmp(a.glyph, b.glyph, a.glyph_length) == 0;
}

void draw_row(int row, std::string* out)
{
    static std::vector<shown_cell> want;
    desired_row(row, &want);
    int w = bridge.width;
    shown_cell* shown = &bridge.shown[size_t(row) * size_t(w)];
    int first = -1, last = -1;
    for (int c = 0; c < w; c++) {
        if (!same(want[size_t(c)], shown[c])) {
            if (first < 0)
                first = c;
            last = c;
        }
    }
    if (first < 0)
        return;
    // Start at a whole character and end after one.
    while (first > 0 && want[size_t(first)].width == 0)
        first--;
    if (last + 1 < w && want[size_t(last)].width == 2)
        last++;
    move_to(out, row, first);
    for (int c = first; c <= last; c++) {
        const shown_cell& s = want[size_t(c)];
        shown[c] = s;
        if (s.width == 0)
            continue;
        if (!bridge.current_style_known || s.style != bridge.current_style) {
            *out += sgr_of(s.style);
            bridge.current_style = s.style;
            bridge.current_style_known = true;
        }
        out->append(s.glyph, s.glyph_length);
    }
}

void draw_cursor(std::string* out)
{
    int row, column;
    bool visible;
    if (bridge.reader_waiting && bridge.view.valid) {
        bios_video_view v = bios_video_visible();
        row = bridge.view.top + v.cursor_row;
        column = bridge.view.left + v.cursor_column;
        visible = v.cursor_visible && v.cursor_row < 25;
    } else {
        row = bridge.cursor.row;
        column = bridge.cursor.col;
        visible = bridge.cursor_visible;
    }
    if (row >= bridge.height || column >= bridge.width)
        visible = false;
    if (visible) {
        move_to(out, row, column);
        bridge.shown_cursor_row = row;
        bridge.shown_cursor_column = column;
    }
    if (int(visible) != bridge.shown_cursor_visible) {
        *out += visible ? "\x1b[?25h" : "\x1b[?25l";
        bridge.shown_cursor_visible = visible;
    }
}

void render()
{
    if (!bridge.terminal_taken)
        return;
    size_t cells = size_t(bridge.width) * size_t(bridge.height);
    std::string out;
    if (bridge.full_redraw || bridge.shown.size() != cells) {
        bridge.shown.assign(cells, shown_cell());
        bridge.dirty_rows.assign(size_t(bridge.height), true);
        bridge.app_dirty_rows.assign(size_t(bridge.height), true);
        bridge.current_style_known = false;
        out += "\x1b[0m\x1b[H\x1b[2J";
        bridge.shown_cursor_visible = -1;
        bridge.full_redraw = false;
    }
    find_page();
    bool any = false;
    for (int r = 0; r < bridge.height; r++)
        if (bridge.dirty_rows[size_t(r)]) {
            any = true;
            break;
        }
    if (!any && out.empty())
        return;
    out += "\x1b[?25l";
    for (int r = 0; r < bridge.height; r++) {
        if (!bridge.dirty_rows[size_t(r)])
            continue;
        bridge.dirty_rows[size_t(r)] = false;
        draw_row(r, &out);
        if (r < int(bridge.app_dirty_rows.size()))
            bridge.app_dirty_rows[size_t(r)] = false;
    }
    bridge.shown_cursor_visible = 0;
    draw_cursor(&out);
    write_terminal(out);
}

void mark_all_dirty()
{
    bridge.dirty_rows.assign(size_t(bridge.height), true);
}

// Rows of the view whose video memory changed since the last frame need
// drawing (the mirror writes the application's own cells there too, which
// draw the same; only the rows that changed are compared again).
void note_video_changes()
{
    if (!bridge.view.valid || bridge.pc_too_small)
        return;
    bios_video_view v = bios_video_visible();
    size_t bytes = size_t(bridge.view.rows) * 160;
    const uint8_t* now = pc_pointer(v.segment, v.offset);
    if (bridge.last_video.size() != bytes) {
        bridge.last_video.assign(now, now + bytes);
        mark_all_dirty();
        return;
    }
    if (std::memcmp(bridge.last_video.data(), now, bytes) == 0)
        return;
    if (bridge.dirty_rows.size() != size_t(bridge.height))
        mark_all_dirty();
    for (int r = 0; r < bridge.view.rows; r++) {
        size_t at = size_t(r) * 160;
        if (std::memcmp(bridge.last_video.data() + at, now + at, 160) == 0)
            continue;
        std::memcpy(bridge.last_video.data() + at, now + at, 160);
        int row = bridge.view.top + r;
        if (row < bridge.height)
            bridge.dirty_rows[size_t(row)] = true;
    }
}

// ---- libvterm callbacks -------------------------------------------------------------

int on_damage(VTermRect rect, void*)
{
    bridge.app_changed = true;
    if (bridge.mirror_rows.size() != size_t(bridge.height))
        bridge.mirror_rows.assign(size_t(bridge.height), true);
    for (int r = rect.start_row; r < rect.end_row && r < bridge.height; r++)
        if (r >= 0)
            bridge.mirror_rows[size_t(r)] = true;
    if (bridge.dirty_rows.size() != size_t(bridge.height))
        mark_all_dirty();
    if (bridge.app_dirty_rows.size() != size_t(bridge.height))
        bridge.app_dirty_rows.assign(size_t(bridge.height), true);
    for (int r = rect.start_row; r < rect.end_row && r < bridge.height; r++)
        if (r >= 0) {
            bridge.dirty_rows[size_t(r)] = true;
            bridge.app_dirty_rows[size_t(r)] = true;
        }
    return 1;
}

int on_move_cursor(VTermPos pos, VTermPos, int visible, void*)
{
    bridge.app_changed = true;
    bridge.cursor = pos;
    bridge.cursor_visible = visible != 0;
    return 1;
}

int on_property(VTermProp property, VTermValue* value, void*)
{
    if (property == VTERM_PROP_CURSORVISIBLE) {
        bridge.cursor_visible = value->boolean;
    } else if (property == VTERM_PROP_MOUSE) {
        bridge.mouse_mode = value->number;
    }
    return 1;
}

int on_bell(void*)
{
    write_terminal("\a");
    return 1;
}

void on_output(const char* bytes, size_t length, void*) { bridge.to_application.append(bytes, length); }

const VTermScreenCallbacks screen_callbacks = {
    on_damage, nullptr, on_move_cursor, on_property, on_bell, nullptr, nullptr, nullptr,
};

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

#include "host/shadow/shadow.h"

#include <vterm.h>

#include <algorithm>

namespace {

shadow_state* of(void* user) { return static_cast<shadow_state*>(user); }

shadow_grid& current(shadow_state* s) { return s->on_alternate ? s->alternate : s->normal; }

uint32_t colour_of(const VTermColor& colour)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return shadow_colour_default;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return shadow_colour_indexed | colour.indexed.idx;
    return shadow_colour_direct | uint32_t(colour.rgb.red) << 16 | uint32_t(colour.rgb.green) << 8 | colour.rgb.blue;
}

// An erased cell keeps the pen's background only, as terminals erase.
shadow_cell blank_for(const shadow_pen& pen)
{
    shadow_cell cell;
    cell.pen.background = pen.background;
    return cell;
}

void fill_grid(shadow_grid* grid, int height, int width)
{
    grid->rows.resize(size_t(height));
    for (shadow_row& row : grid->rows)
        row.cells.assign(size_t(width), shadow_cell());
}

void clear_cells(shadow_state* s, int row, int start, int end, const shadow_cell& blank)
{
    shadow_grid& grid = current(s);
    if (row < 0 || row >= int(grid.rows.size()))
        return;
    std::vector<shadow_cell>& cells = grid.rows[size_t(row)].cells;
    start = std::max(start, 0);
    end = std::min(end, int(cells.size()));
    if (start < end)
        std::fill(cells.begin() + start, cells.begin() + end, blank);
}

// A character written over half of a wide one leaves the other half blank.
void split_wide(shadow_state* s, std::vector<shadow_cell>& cells, int column)
{
    int width = int(cells.size());
    if (column < 0 || column >= width)
        return;
    if (cells[size_t(column)].code == shadow_continuation && column > 0)
        cells[size_t(column - 1)] = blank_for(cells[size_t(column - 1)].pen);
    if (cells[size_t(column)].width == 2 && column + 1 < width)
        cells[size_t(column + 1)] = blank_for(cells[size_t(column + 1)].pen);
    (void)s;
}

int on_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
{
    shadow_state* s = of(user);
    shadow_grid& grid = current(s);
    if (pos.row < 0 || pos.row >= int(grid.rows.size()))
        return 1;
    std::vector<shadow_cell>& cells = grid.rows[size_t(pos.row)].cells;
    int width = info->width == 2 ? 2 : 1;
    if (pos.col < 0 || pos.col + width > int(cells.size()))
        return 1;
    shadow_cell& cell = cells[size_t(pos.col)];
    // Most characters land on a narrow character: nothing to split.
    if (width == 2 || cell.width == 2 || cell.code == shadow_continuation) {
        split_wide(s, cells, pos.col);
        if (width == 2)
            split_wide(s, cells, pos.col + 1);
    }
    cell.code = info->chars[0];
    if (info->chars[1] == 0) {
        cell.marks[0] = 0;
        cell.marks[1] = 0;
    } else {
        for (int i = 0; i < shadow_max_marks; i++)
            cell.marks[i] = 0;
        for (int i = 1, m = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] && m < shadow_max_marks; i++)
            cell.marks[m++] = info->chars[i];
    }
    cell.pen = s->pen;
    cell.width = uint8_t(width);
    if (width == 2) {
        shadow_cell& right = cells[size_t(pos.col + 1)];
        right = shadow_cell();
        right.code = shadow_continuation;
        right.pen = s->pen;
    }
    s->cursor.pending_wrap = pos.col + width >= s->width;
    s->cursor.row = pos.row;
    s->cursor.column = pos.col;
    return 1;
}

int on_movecursor(VTermPos pos, VTermPos, int visible, void* user)
{
    shadow_state* s = of(user);
    // After a character in the last column the cursor stays on it, waiting
    // to wrap; any move elsewhere ends the wait.
    if (pos.row != s->cursor.row || pos.col != s->cursor.column)
        s->cursor.pending_wrap = false;
    s->cursor.row = pos.row;
    s->cursor.column = pos.col;
    s->cursor.visible = visible != 0;
    return 1;
}

// Rows that leave the region at one edge come back blank at the other, so a
// full-width scroll only turns the row records round.
int on_scrollrect(VTermRect rect, int downward, int rightward, void* user)
{
    shadow_state* s = of(user);
    shadow_grid& grid = current(s);
    int rows = int(grid.rows.size());
    rect.start_row = std::max(rect.start_row, 0);
    rect.end_row = std::min(rect.end_row, rows);
    rect.start_col = std::max(rect.start_col, 0);
    rect.end_col = std::min(rect.end_col, s->width);
    int height = rect.end_row - rect.start_row, width = rect.end_col - rect.start_col;
    if (height <= 0 || width <= 0)
        return 1;
    shadow_cell blank = blank_for(s->pen);
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        for (int r = rect.start_row; r < rect.end_row; r++)
            clear_cells(s, r, rect.start_col, rect.end_col, blank);
        return 1;
    }
    if (rightward == 0 && rect.start_col == 0 && rect.end_col == s->width) {
        auto first = grid.rows.begin() + rect.start_row, last = grid.rows.begin() + rect.end_row;
        if (downward > 0) {
            std::rotate(first, first + downward, last);
            for (int r = rect.end_row - downward; r < rect.end_row; r++)
                clear_cells(s, r, 0, s->width, blank);
        } else {
            std::rotate(first, last + downward, last);
            for (int r = rect.start_row; r < rect.start_row - downward; r++)
                clear_cells(s, r, 0, s->width, blank);
        }
        return 1;
    }
    // Part of the width (a scroll inside margins, or characters inserted and
    // deleted): cells move one by one.
    auto cell_at = [&](int r, int c) -> shadow_cell& { return grid.rows[size_t(r)].cells[size_t(c)]; };
    int row_step = downward >= 0 ? 1 : -1, column_step = rightward >= 0 ? 1 : -1;
    int row_from = downward >= 0 ? rect.start_row : rect.end_row - 1;
    int column_from = rightward >= 0 ? rect.start_col : rect.end_col - 1;
    for (int i = 0; i < height; i++) {
        int r = row_from + i * row_step, source_row = r + downward;
        for (int j = 0; j < width; j++) {
            int c = column_from + j * column_step, source_column = c + rightward;
            bool inside = source_row >= rect.start_row && source_row < rect.end_row &&
                          source_column >= rect.start_col && source_column < rect.end_col;
            cell_at(r, c) = inside ? cell_at(source_row, source_column) : blank;
        }
    }
    return 1;
}

int on_moverect(VTermRect dest, VTermRect src, void* user)
{
    shadow_state* s = of(user);
    shadow_grid& grid = current(s);
    int rows = int(grid.rows.size());
    std::vector<shadow_cell> copy;
    int height = src.end_row - src.start_row, width = src.end_col - src.start_col;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            int row = src.start_row + r, column = src.start_col + c;
            copy.push_back(row >= 0 && row < rows && column >= 0 && column < s->width
                               ? grid.rows[size_t(row)].cells[size_t(column)]
                               : shadow_cell());
        }
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            int row = dest.start_row + r, column = dest.start_col + c;
            if (row >= 0 && row < rows && column >= 0 && column < s->width)
                grid.rows[size_t(row)].cells[size_t(column)] = copy[size_t(r * width + c)];
        }
    return 1;
}

int on_erase(VTermRect rect, int, void* user)
{
    shadow_state* s = of(user);
    shadow_cell blank = blank_for(s->pen);
    shadow_grid& grid = current(s);
    for (int r = rect.start_row; r < rect.end_row; r++) {
        if (r < 0 || r >= int(grid.rows.size()))
            continue;
        std::vector<shadow_cell>& cells = grid.rows[size_t(r)].cells;
        // An erase that cuts a wide character takes the whole of it.
        split_wide(s, cells, rect.start_col);
        split_wide(s, cells, rect.end_col - 1);
        clear_cells(s, r, rect.start_col, rect.end_col, blank);
    }
    return 1;
}

int on_initpen(void* user)
{
    of(user)->pen = shadow_pen();
    return 1;
}

void set_attribute(shadow_pen* pen, uint16_t bit, bool on)
{
    pen->attributes = uint16_t(on ? pen->attributes | bit : pen->attributes & ~bit);
}

int on_setpenattr(VTermAttr attr, VTermValue* value, void* user)
{
    shadow_pen* pen = &of(user)->pen;
    switch (attr) {
    case VTERM_ATTR_BOLD: set_attribute(pen, shadow_bold, value->boolean); break;
    case VTERM_ATTR_UNDERLINE:
        set_attribute(pen, shadow_underline, value->number == 1 || value->number == 3);
        set_attribute(pen, shadow_double_underline, value->number == 2);
        break;
    case VTERM_ATTR_ITALIC: set_attribute(pen, shadow_italic, value->boolean); break;
    case VTERM_ATTR_BLINK: set_attribute(pen, shadow_blink, value->boolean); break;
    case VTERM_ATTR_REVERSE: set_attribute(pen, shadow_reverse, value->boolean); break;
    case VTERM_ATTR_STRIKE: set_attribute(pen, shadow_strike, value->boolean); break;
    case VTERM_ATTR_FOREGROUND: pen->foreground = colour_of(value->color); break;
    case VTERM_ATTR_BACKGROUND: pen->background = colour_of(value->color); break;
    default: break;
    }
    return 1;
}

int on_settermprop(VTermProp prop, VTermValue* value, void* user)
{
    shadow_state* s = of(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: s->cursor.visible = value->boolean; break;
    case VTERM_PROP_CURSORBLINK: s->cursor.blink = value->boolean; break;
    case VTERM_PROP_CURSORSHAPE: s->cursor.shape = value->number; break;
    case VTERM_PROP_MOUSE: s->mouse_mode = value->number; break;
    case VTERM_PROP_TITLE:
        if (value->string)
            s->title = value->string;
        break;
    case VTERM_PROP_ALTSCREEN:
        if (bool(value->boolean) != s->on_alternate) {
            s->on_alternate = value->boolean;
            if (s->on_alternate)
                fill_grid(&s->alternate, s->height, s->width);
        }
        break;
    default: break;
    }
    return 1;
}

int on_bell(void*) { return 1; }

int on_resize(int, int, VTermPos*, void*) { return 1; }

const VTermStateCallbacks state_callbacks = {
    on_putglyph, on_movecursor, on_scrollrect, on_moverect, on_erase, on_initpen,
    on_setpenattr, on_settermprop, on_bell, on_resize, nullptr,
};

// The state layer's answers to the application's queries: the user's
// terminal gives its own, so these go nowhere. Keys encoded outside a feed
// go to the application.
void keyboard_or_nothing(const char* bytes, size_t length, void* user)
{
    shadow_state* s = of(user);
    if (!s->feeding && s->keyboard_output)
        s->keyboard_output(bytes, length, s->keyboard_user);
}

const shadow_cell blank_cell;

}  // namespace

uint32_t shadow_colour_kind(uint32_t colour) { return colour & 0xFF000000u; }

bool shadow_open(shadow_state* shadow, int height, int width)
{
    shadow_close(shadow);
    *shadow = shadow_state();
    shadow->height = height;
    shadow->width = width;
    shadow->vt = vterm_new(height, width);
    if (!shadow->vt)
        return false;
    vterm_set_utf8(shadow->vt, 1);
    vterm_output_set_callback(shadow->vt, keyboard_or_nothing, shadow);
    shadow->state = vterm_obtain_state(shadow->vt);
    vterm_state_set_callbacks(shadow->state, &state_callbacks, shadow);
    vterm_state_reset(shadow->state, 1);
    fill_grid(&shadow->normal, height, width);
    shadow->cursor = shadow_cursor();
    shadow->pen = shadow_pen();
    return true;
}

void shadow_close(shadow_state* shadow)
{
    if (shadow->vt)
        vterm_free(shadow->vt);
    shadow->vt = nullptr;
    shadow->state = nullptr;
}

void shadow_feed(shadow_state* shadow, const char* bytes, size_t length)
{
    // libvterm decodes each run of text into an array on the stack, four
    // bytes a byte: megabytes in one call overflow it, so they go in slices.
    constexpr size_t slice_bytes = 16384;
    if (!shadow->vt)
        return;
    shadow->feeding = true;
    shadow->changes++;
    for (size_t at = 0; at < length; at += slice_bytes)
        vterm_input_write(shadow->vt, bytes + at, std::min(slice_bytes, length - at));
    shadow->feeding = false;
}

void shadow_resize(shadow_state* shadow, int height, int width)
{
    if (!shadow->vt || height <= 0 || width <= 0)
        return;
    // Terminals keep the top left of what they show and cut or pad the rest;
    // where the terminal reflows instead, the screen is redrawn from here.
    for (shadow_grid* grid : {&shadow->normal, &shadow->alternate}) {
        if (grid->rows.empty() && grid == &shadow->alternate)
            continue;
        // A shorter screen keeps its rows nearest the cursor, as terminals
        // push the top ones into their history.
        int drop = grid == &current(shadow) ? std::max(0, shadow->cursor.row + 1 - height) : 0;
        grid->rows.erase(grid->rows.begin(), grid->rows.begin() + std::min(drop, int(grid->rows.size())));
        grid->rows.resize(size_t(height));
        for (shadow_row& row : grid->rows)
            row.cells.resize(size_t(width), shadow_cell());
        for (shadow_row& row : grid->rows)
            if (!row.cells.empty() && row.cells.back().width == 2)
                row.cells.back() = shadow_cell();
    }
    shadow->height = height;
    shadow->width = width;
    shadow->changes++;
    vterm_set_size(shadow->vt, height, width);
    VTermPos pos;
    vterm_state_get_cursorpos(shadow->state, &pos);
    shadow->cursor.row = pos.row;
    shadow->cursor.column = pos.col;
    shadow->cursor.pending_wrap = false;
}

const shadow_grid& shadow_screen(const shadow_state* shadow)
{
    return shadow->on_alternate ? shadow->alternate : shadow->normal;
}

const shadow_cell& shadow_cell_at(const shadow_state* shadow, int row, int column)
{
    const shadow_grid& grid = shadow_screen(shadow);
    if (row < 0 || row >= int(grid.rows.size()))
        return blank_cell;
    const std::vector<shadow_cell>& cells = grid.rows[size_t(row)].cells;
    if (column < 0 || column >= int(cells.size()))
        return blank_cell;
    return cells[size_t(column)];
}

namespace {

size_t put_utf8(uint32_t code, char* out)
{
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    if (code > 0x10FFFF)
        code = 0xFFFD;
    if (code < 0x10000)
        return put_utf8(code, out);
    out[0] = char(0xF0 | (code >> 18));
    out[1] = char(0x80 | ((code >> 12) & 0x3F));
    out[2] = char(0x80 | ((code >> 6) & 0x3F));
    out[3] = char(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace

size_t shadow_cell_utf8(const shadow_cell& cell, char* out)
{
    if (cell.code == shadow_continuation)
        return 0;
    if (cell.code == 0) {
        out[0] = ' ';
        return 1;
    }
    // A control character never goes out as a glyph.
    uint32_t code = cell.code < 0x20 || (cell.code >= 0x7F && cell.code < 0xA0) ? uint32_t('?') : cell.code;
    size_t length = put_utf8(code, out);
    for (uint32_t mark : cell.marks)
        if (mark && !(mark < 0x20 || (mark >= 0x7F && mark < 0xA0)))
            length += put_utf8(mark, out + length);
    return length;
}

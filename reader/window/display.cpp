// The entry display: the three frames, the selection line, the syntax,
// action and return lines, and the detail text with its inline codes.
//
// Screen layout (rows; the entry box shrinks by one row for every text line
// too short to show, and the detail box moves up with it):
//
//   0-2                         top box: menu bar or entry line on row 1
//   3 .. detail_top-removed-1   entry box: selection line on row 4, then
//                               the syntax, action and return lines
//   detail_top-removed .. 24    detail box, when the detail screen is on

#include <cstring>

#include "reader/window/window.h"

// Two values are shared here: removed_lines, which draw_window counts and detail_box_top
// subtracts, and viewed_lines, the line table that view_detail painted last and checks to avoid a
// needless repaint.
display_state display;

void display_reset() { display = display_state(); }

namespace {

constexpr uint8_t space_run = 0xFF;  // then the run's length
constexpr int text_column = 2;
constexpr int syntax_row = 5;
constexpr int syntax_visible = 77;  // columns 2-78
// Texts shorter than these count as empty and give up their row.
constexpr int syntax_min = 3, action_min = 4, return_min = 3;

// Right only once draw_window has tested the three text lines, since it moves with removed_lines:
// two lines given up put the box two rows higher.
int detail_box_top() { return detail_top - display.removed_lines; }

bool has_detail() { return entry.detail_lines != 0; }

uint16_t detail_line(int16_t index) { return segment_word(uint16_t(entry.detail_lines + 2 * index)); }

uint8_t vertical_frame() { return frame_sets[reader.frame_style][0]; }

void draw_syntax_marks()
{
    // With all three lines given up, row 5 is the entry box's bottom frame.
    if (detail_box_top() - 1 <= syntax_row)
        return;
    // Counted from the first character shown: a syntax of 100 characters has the right arrow at
    // shift 0, as 100 is over 77, and loses it at shift 23, when exactly 77 remain.
    int remaining = entry.syntax_length - entry.syntax_shift;
    put_char(syntax_row, 0, entry.syntax_shift > 0 ? uint8_t(mark_left_arrow) : vertical_frame(), reader.box_colour);
    put_char(syntax_row, 79, remaining > syntax_visible ? uint8_t(mark_right_arrow) : vertical_frame(), reader.box_colour);
}

void draw_detail_marks(int top, int bottom, int16_t last)
{
    int page = bottom - top - 2;
    put_char(top + 1, 0, entry.detail_first > 0 ? uint8_t(mark_up_arrow) : vertical_frame(), reader.box_colour);
    put_char(bottom - 1, 0, entry.detail_first + page < last ? uint8_t(mark_down_arrow) : vertical_frame(),
             reader.box_colour);
}

// The first line to show so that the hit sits in the middle of the page.
int16_t centred_first(int16_t hit, int page, int16_t last)
{
    int half = page / 2;
    int first = hit > page ? hit - page : 0;
    while (hit - first > half && first + page < last)
        first++;
    while (hit - first < half && first > 0)
        first--;
    return int16_t(first);
}

void draw_detail_lines(int top, int left, int bottom, uint16_t lines)
{
    for (int row = top + 1, i = entry.detail_first; row <= bottom - 1; row++, i++) {
        uint16_t line = segment_word(uint16_t(lines + 2 * i));
        if (!line)
            break;
        draw_marked_line(row, left + 2, segment_text(line), reader.text_colour);
    }
}

}  // namespace

void draw_frames(int style)
{
    reader.frame_style = style;
    int entry_bottom = detail_box_top() - 1;
    draw_box(0, 0, 2, 79, style, reader.box_colour, false);
    draw_box(3, 0, entry_bottom, 79, style, reader.box_colour, false);
    bool detail_box = has_detail() && reader.detail_screen == 1;
    if (detail_box)
        draw_box(detail_box_top(), 0, 24, 79, style, reader.box_colour, false);
    if (style != frame_double)
        return;
    // The marks lie on the frames and so come after the boxes, which would draw over them. Only
    // the double style gets this far.
    put_char(2, 49, mark_down_triangle, reader.note_colour);
    put_char(2, 63, mark_down_triangle, reader.note_colour);
    draw_syntax_marks();
    if (detail_box)
        draw_detail_marks(detail_box_top(), 24, entry.detail_last);
}

void draw_window(int style)
{
    reader.frame_style = style;
    // Counted afresh for this entry, from the top line down, as a line's row depends on the count
    // so far: with a short syntax the action text rises from row 6 to 5, and without a return text
    // too the detail box moves up two rows.
    display.removed_lines = 0;
    int16_t shown = entry.shown_entry;
    const char* category = category_name(shown);
    const char* type = type_name(shown);

    clear_region(4, 1, 7, 78, reader.screen_colour);
    if (reader.menus_on) {
        draw_menu_bar();
    } else {
        draw_box(0, 0, 2, 79, style, reader.box_colour, true);
        put_text(1, 2, popup_window.entry_line_mode ? "Enter detail text: " : "Enter a keyword: ", reader.box_colour);
        put_text(1, 49, "Category", reader.note_colour);
        put_text(1, 63, "Type", reader.note_colour);
    }

    put_text(4, 2, "Selection:", reader.box_colour);
    const char* keyword = entry_keyword(shown);
    if (keyword)
        put_text(4, 13, keyword, reader.text_colour);
    put_text(4, 45, category ? category : "", reader.note_colour);
    put_text(4, 61, type ? type : "", reader.note_colour);
    if (entry_flags(shown) != 0)
        put_char(4, 77, 'S', reader.note_colour);

    const char* syntax = segment_text(entry.syntax_text);
    if (syntax && entry.syntax_length >= syntax_min)
        put_text(syntax_row, text_column, syntax + entry.syntax_shift, reader.text_colour);
    else
        display.removed_lines++;
    const char* action = segment_text(entry.action_text);
    if (action && entry.action_length >= action_min)
        put_text(6 - display.removed_lines, text_column, action, reader.text_colour);
    else
        display.removed_lines++;
    const char* result = segment_text(entry.return_text);
    if (result && entry.return_length >= return_min)
        put_text(7 - display.removed_lines, text_column, result, reader.text_colour);
    else
        display.removed_lines++;

    // The rows "Leave image" keeps: the entry box's inside and frames above
    // the detail box.
    video.kept_image = screen_rect{3, 0, detail_box_top() - 1, 79};

    // Must follow the three line tests, because the frames are placed by the final count of
    // removed lines.
    draw_frames(style);
    int top = detail_box_top();
    // Has to come before view_detail, which paints from detail_first. The page passed is the one
    // view_detail works out from the same rows.
    if (search.hit_centring && has_detail())
        entry.detail_first = centred_first(search.hit_line, 24 - top - 2, entry.detail_last);
    if (has_detail() && reader.detail_screen == 1)
        view_detail(top, 0, 24, 79, entry.detail_lines, 0, entry.detail_last, false);
    else
        restore_from_saved(top, 0, 24, 79);
    search.hit_centring = false;
}

void scroll_syntax(KeyCode key)
{
    // Moves a column at a time and stops to the right once the last 77 characters are in view.
    int remaining = entry.syntax_length - entry.syntax_shift;
    bool moved = false;
    if (key == key_ctrl_right && remaining > syntax_visible) {
        entry.syntax_shift++;
        moved = true;
    } else if (key == key_ctrl_left && entry.syntax_shift > 0) {
        entry.syntax_shift--;
        moved = true;
    }
    if (moved) {
        clear_region(syntax_row, 1, syntax_row, 78, reader.screen_colour);
        put_text(syntax_row, text_column, segment_text(entry.syntax_text) + entry.syntax_shift, reader.text_colour);
    }
    draw_syntax_marks();
}

// Paints the page, then handles scrolling keys until one comes that it does not know, which it
// returns to the caller. Key 0 only paints and returns 0. A positive key is obeyed at once,
// without a repaint if these lines were the last painted. A negative key paints and then acts as
// key_up.
KeyCode view_detail(int top, int left, int bottom, int right, uint16_t lines, KeyCode key, int16_t last,
                    bool with_frame)
{
    int page = bottom - top - 2;
    auto redraw = [&](bool frame, bool marks) {
        if (frame)
            draw_box(top, left, bottom, right, reader.frame_style, reader.box_colour, false);
        clear_region(top + 1, left + 1, bottom - 1, right - 1, reader.screen_colour);
        if (lines)
            draw_detail_lines(top, left, bottom, lines);
        if (search.hit_centring) {
            int row = top + 1 + (search.hit_line - entry.detail_first);
            if (row > top && row < bottom)
                add_attr(row, 1, 78, 0x80);
        }
        if (marks && !reader.menu_open)
            draw_detail_marks(top, bottom, last);
        display.viewed_lines = lines;
    };
    if (!(key > 0 && lines == display.viewed_lines))
        redraw(with_frame, with_frame || key <= 0);
    if (key < 0)
        key = key_up;
    if (key == 0)
        return 0;

    // Negative when the text is shorter than the page: last 5 and page 13 give -8, so End, Down
    // and PgDn do nothing.
    int max_first = last - page;
    for (;;) {
        switch (key) {
        case key_home:
            if (entry.detail_first > 0) {
                entry.detail_first = 0;
                redraw(with_frame, true);
            }
            break;
        case key_up:
            if (entry.detail_first > 0) {
                entry.detail_first--;
                scroll_region(top + 1, left + 1, bottom - 1, right - 1, false, reader.text_colour);
                draw_marked_line(top + 1, left + 2, segment_text(detail_line(entry.detail_first)),
                                 reader.text_colour);
            }
            break;
        case key_pgup:
            if (entry.detail_first > 0) {
                entry.detail_first = int16_t(entry.detail_first > page ? entry.detail_first - page : 0);
                redraw(with_frame, true);
            }
            break;
        case key_end:
            if (entry.detail_first < max_first) {
                entry.detail_first = int16_t(max_first);
                redraw(with_frame, true);
            }
            break;
        case key_down:
            if (entry.detail_first < max_first) {
                entry.detail_first++;
                scroll_region(top + 1, left + 1, bottom - 1, right - 1, true, reader.screen_colour);
                draw_marked_line(bottom - 1, left + 2, segment_text(detail_line(int16_t(entry.detail_first + page))),
                                 reader.text_colour);
            }
            break;
        case key_pgdn:
            if (entry.detail_first < max_first) {
                entry.detail_first = int16_t(entry.detail_first + page < max_first ? entry.detail_first + page
                                                                                    : max_first);
                redraw(with_frame, true);
            }
            break;
        default:
            return key;
        }
        draw_detail_marks(top, bottom, last);
        key = read_key(0);
    }
}

// Draws up to the terminator or column 78, whichever comes first. A colour code takes up no column
// and lasts until the next one or the line's end.
void draw_marked_line(int row, int column, const char* text, uint8_t colour)
{
    if (!text)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint8_t attribute = colour;
    auto put = [&](uint8_t c) {
        if (column > 78)
            return false;
        put_char(row, column++, c, attribute);
        return true;
    };
    while (*p) {
        uint8_t c = *p++;
        if (c == space_run) {
            // The bytes FF 05 stand for five blanks in the colour in force. A zero in place of the
            // count is the line's terminator, so reading on would pass the end.
            uint8_t n = *p;
            if (!n)
                break;
            p++;
            for (int i = 0; i < n; i++)
                if (!put(' '))
                    return;
            continue;
        }
        if (c == '\\') {
            uint8_t code = keyword_upper(*p);
            bool consumed = true;
            switch (code) {
            case 'B': attribute = reader.box_colour; break;
            case 'H': attribute = reader.highlight_colour; break;
            case 'N': attribute = reader.note_colour; break;
            case 'S': attribute = reader.screen_colour; break;
            case 'T': attribute = reader.text_colour; break;
            case 'E': attribute = colour; break;
            case 'C':
                // p is still on the letter here, so p[1] is the colour byte. One step here and one
                // after the switch pass both; a terminator in its place ends the line.
                if (!p[1])
                    return;
                attribute = p[1];
                p++;
                break;
            // The codes that leave consumed false put a character of their own: c is replaced and
            // reaches the put at the bottom, in the colour in force.
            case 'A': c = 0x1A; consumed = false; break;
            case 'I': c = 0x8D; consumed = false; break;
            case 'L': c = 0x0A; consumed = false; break;
            case 'R': c = 0x0D; consumed = false; break;
            case '\\': consumed = false; break;
            default:
                // No code: the backslash shows, and the byte after it is
                // taken as any other (a line's end included).
                if (!put('\\'))
                    return;
                continue;
            }
            p++;
            if (consumed)
                continue;
        }
        if (!put(c))
            return;
    }
}

void toggle_detail_screen()
{
    int top = detail_box_top();
    if (reader.detail_screen == 2) {
        reader.detail_screen = 1;
        view_detail(top, 0, 24, 79, entry.detail_lines, 0, entry.detail_last, true);
    } else {
        reader.detail_screen = 2;
        restore_from_saved(top, 0, 24, 79);
    }
    show_option_state(7);
}

void repaint_detail()
{
    // Cleared first so that the repaint leaves out the mark on the search hit.
    search.hit_centring = false;
    if (has_detail() && reader.detail_screen == 1)
        view_detail(detail_box_top(), 0, 24, 79, entry.detail_lines, 0, entry.detail_last, false);
}

void show_standards()
{
    const char* names[format_flag_max];
    int count = 0;
    // The least width that leaves room for the title: it gives left column 66 and the title at 68
    // to 78, just inside the frame.
    int width = 10;
    uint8_t flags = entry_flags(entry.shown_entry);
    uint16_t flag_count = data.flag_count < format_flag_max ? data.flag_count : format_flag_max;
    for (uint16_t j = 0; j < flag_count; j++) {
        const char* name = segment_text(data.flag_names[j]);
        // Bit j of the flags belongs to name j: flags of 5 pick names 0 and 2.
        if (!(flags & (1u << j)) || !name)
            continue;
        names[count++] = name;
        int length = int(std::strlen(name));
        width = length > width ? length : width;
    }
    if (count == 0)
        return;
    // A name too wide for the screen is cut by the frame's right column.
    if (width > 76)
        width = 76;
    int left = 79 - (width + 3);
    // Three names take rows 6 to 8 within a box from row 5 to 9; what was under it is saved for
    // the restore after the key.
    save_screen(5, left, count + 6, 79, 1);
    draw_box(5, left, count + 6, 79, frame_double, reader.box_colour, true);
    for (int i = 0; i < count; i++)
        draw_marked_line(6 + i, left + 2, names[i], reader.text_colour);
    put_text(5, left + width / 4, " Standards ", reader.box_colour);
    read_key(0);
    restore_screen(1);
}

/*
 * Draws a boxed pick list in text video memory and lets the keyboard move a bar over it until
 * Enter or Esc ends the call. XFUNC checks its arguments, builds the item table, works out the box
 * and paints the frame, then hands one xfunc_list to run_list. Each pass of that loop paints the
 * bar, takes a key and changes bar_index and page_start; larger jumps ask for a full page redraw,
 * while a single step off the page scrolls one line. Item positions come from place_page, so it
 * has to run after page_start changes and before items are drawn.
 */
#include <cstring>
#include <new>

#include "maker/utility/utility.h"
#include "platform/bios_keyboard.h"
#include "platform/pc.h"

namespace {

constexpr int screen_rows = 25;
constexpr int screen_columns = 80;
constexpr int text_last_column = 78;
constexpr size_t spec_max = 9;
// Room for four specs of nine characters and the three commas between them: 4 * 9 + 3 = 39.
constexpr size_t colour_list_max = 39;

// Double-line frame and the two marks, in code page 437.
constexpr uint8_t frame_vertical = 0xBA, frame_horizontal = 0xCD;
constexpr uint8_t frame_top_left = 0xC9, frame_top_right = 0xBB;
constexpr uint8_t frame_bottom_left = 0xC8, frame_bottom_right = 0xBC;
constexpr uint8_t mark_more_above = 0x18, mark_more_below = 0x19;

// The order is that of the comma-separated specs in XFUNC's last argument. From colour_inside on,
// a spec without a slash is read as a background, so the order also decides how a spec is parsed.
enum { colour_frame, colour_item, colour_inside, colour_bar };

// One shown item. The table lives on the maker's heap for the length of
// the call, one entry per item and an empty one after the last; row and
// column are valid while the item is on the page.
struct xfunc_item {
    int16_t row;
    int16_t column;
    int16_t length;
    uint16_t colour;
    const char* text;
};

// The box edges are the frame's own cells, so items live strictly between them. page_start and
// page_end are item indices from 0, both inclusive, and place_page sets page_end. all_fit means
// that the items fit in one column's rows; it stays false when they fit only by using further
// columns.
struct xfunc_list {
    uint16_t video_segment = pc_colour_video_segment;
    int top = 0, left = 0, bottom = 0, right = 0;
    int columns = 1;
    int count = 0;
    int bar_index = 0;
    int page_start = 0;
    int page_end = 0;
    int list_rows = 0;
    int page_size = 0;
    bool all_fit = false;
    int col_width = 0;
    int text_column = 0;  // where column 0's item text starts
    uint8_t colours[4] = {};
    xfunc_item* items = nullptr;
};

// ---- the screen -------------------------------------------------------------

// Writes stay on the 80 x 25 screen whatever the box's arguments say.
void put_cell(const xfunc_list& list, int row, int column, uint8_t character, uint8_t attribute)
{
    if (row < 0 || row >= screen_rows || column < 0 || column >= screen_columns)
        return;
    // Two bytes a cell, character first and attribute second: row 24, column 79 gives (24 * 80 +
    // 79) * 2 = 3998.
    uint16_t at = uint16_t((row * screen_columns + column) * 2);
    pc_write8({list.video_segment, at}, character);
    pc_write8({list.video_segment, uint16_t(at + 1)}, attribute);
}

// Changes the colour only and leaves the character standing, which lets the bar come and go
// without redrawing the item's text.
void put_attribute(const xfunc_list& list, int row, int column, uint8_t attribute)
{
    if (row < 0 || row >= screen_rows || column < 0 || column >= screen_columns)
        return;
    pc_write8({list.video_segment, uint16_t((row * screen_columns + column) * 2 + 1)}, attribute);
}

int clip(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// BIOS scroll (INT 10h 06h up, 07h down) of a rectangle; 0 lines clears it.
void scroll(bool up, int lines, uint8_t attribute, int top, int left, int bottom, int right)
{
    top = clip(top, 0, screen_rows - 1);
    bottom = clip(bottom, 0, screen_rows - 1);
    left = clip(left, 0, screen_columns - 1);
    right = clip(right, 0, screen_columns - 1);
    // A rectangle with no rows or columns, as the inside of a very flat box would be, is dropped
    // here before it reaches the BIOS.
    if (top > bottom || left > right)
        return;
    pc_registers r;
    r.set_ah(up ? 0x06 : 0x07);
    r.set_al(uint8_t(lines));
    r.set_bh(attribute);
    r.set_ch(uint8_t(top));
    r.set_cl(uint8_t(left));
    r.set_dh(uint8_t(bottom));
    r.set_dl(uint8_t(right));
    pc_interrupt(0x10, &r);
}

void clear_inside(const xfunc_list& list)
{
    // The frame's cells are left out, so the marks on its left edge survive a page redraw.
    scroll(true, 0, list.colours[colour_inside], list.top + 1, list.left + 1, list.bottom - 1, list.right - 1);
}

void draw_item(const xfunc_list& list, int i)
{
    const xfunc_item& item = list.items[i];
    // Column 79 is the furthest the right frame can stand, so stopping at 78 keeps a long item
    // from running over it there.
    for (int k = 0; k < item.length && item.column + k <= text_last_column; k++)
        put_cell(list, item.row, item.column + k, uint8_t(item.text[k]), uint8_t(item.colour));
}

// The bar covers the item and one cell on either side.
void paint_bar(const xfunc_list& list, int i, uint8_t attribute)
{
    const xfunc_item& item = list.items[i];
    for (int column = item.column - 1; column <= item.column + item.length; column++)
        put_attribute(list, item.row, column, attribute);
}

void draw_marks(const xfunc_list& list)
{
    // Worked out from page_start and page_size, not page_end, because run_list calls this before a
    // due page has been placed and page_end may still be the old one. An edge without a mark gets
    // its frame character back.
    bool below = list.page_start + list.page_size - 1 < list.count - 1;
    bool above = list.page_start > 0;
    uint8_t frame = list.colours[colour_frame];
    put_cell(list, list.bottom - 1, list.left, below ? mark_more_below : frame_vertical, frame);
    put_cell(list, list.top + 1, list.left, above ? mark_more_above : frame_vertical, frame);
}

// ---- the page ---------------------------------------------------------------

// Items go down the inside rows from page_start and on at the top of the
// next column after list_rows of them.
void place_page(xfunc_list& list)
{
    int placed = 0;
    list.page_end = list.page_start;
    for (int i = list.page_start; i < list.count && placed < list.page_size; i++, placed++) {
        // With 5 rows and a column width of 24, the eighth item of the page (placed = 7) lands on
        // row top + 3, 26 cells right of text_column. Items off the page keep stale positions and
        // must not be painted.
        list.items[i].row = int16_t(list.top + 1 + placed % list.list_rows);
        list.items[i].column = int16_t(list.text_column + placed / list.list_rows * (list.col_width + 2));
        list.page_end = i;
    }
}

void draw_page(xfunc_list& list)
{
    place_page(list);
    clear_inside(list);
    for (int i = list.page_start; i <= list.page_end; i++)
        draw_item(list, i);
}

// The first item of a page that shows item s about in its middle.
int centred_start(const xfunc_list& list, int s)
{
    // For s = 20, a page of 10 and 50 items, start goes from 10 to 15, five items above s. With
    // only 22 items it stops at 12, where the page already reaches the last item.
    int start = s > list.page_size ? s - list.page_size : 0;
    while (s - start > list.page_size / 2 && start + list.page_size < list.count)
        start++;
    while (s - start < list.page_size / 2 && start > 0)
        start--;
    return start;
}

// One line of scrolling: the inside moves, and the row that comes into view
// is drawn from the items that now belong to it, one per column.
void scroll_line(xfunc_list& list, bool up)
{
    // The caller has already moved page_start by one and taken the bar off. A bar left on would be
    // carried along by the BIOS scroll, and its item's row is overwritten here.
    place_page(list);
    scroll(up, 1, list.colours[colour_inside], list.top + 1, list.left + 1, list.bottom - 1, list.right - 1);
    for (int k = 0; k < list.columns; k++) {
        // Moving up exposes the bottom row of each column, moving down the top row. With 5 rows, 2
        // columns and page_start now 1, the upward case draws items 5 and 10. The last column may
        // be short, hence the test against page_end.
        int i = up ? list.page_start + (k + 1) * list.list_rows - 1 : list.page_start + k * list.list_rows;
        if (i <= list.page_end)
            draw_item(list, i);
    }
}

int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int run_list(xfunc_list& list)
{
    const int last = list.count - 1;
    bool page_due = true;
    int painted = -1;  // the item the bar is painted on, -1 for none
    // Works from painted and not from bar_index, so it still finds the right item after the bar
    // has moved. It has to be called before place_page gives that item another row.
    auto remove_bar = [&]() {
        if (painted >= 0)
            paint_bar(list, painted, list.colours[colour_item]);
        painted = -1;
    };
    for (;;) {
        // A page redraw paints every shown item in its own colour, so the old bar is simply
        // forgotten. Without a redraw it must be taken off before the new one is painted.
        if (page_due) {
            draw_page(list);
            painted = -1;
            page_due = false;
        } else if (painted >= 0 && painted != list.bar_index) {
            remove_bar();
        }
        paint_bar(list, list.bar_index, list.colours[colour_bar]);
        painted = list.bar_index;

        int key = bios_key_code(bios_read_key());
        // A reference, so each case below moves list.bar_index itself.
        int& bar = list.bar_index;
        switch (key) {
        case bios_character_enter:
        case bios_character_esc:
            break;
        case bios_extended_code(bios_scan_home):
            bar = 0;
            if (list.page_start > 0) {
                list.page_start = 0;
                page_due = true;
            }
            break;
        case bios_extended_code(bios_scan_end):
            if (bar != last) {
                bar = last;
                list.page_start = list.count - list.page_size;
                if (list.page_start < 1)
                    list.page_start = 0;
                page_due = true;
            }
            break;
        case bios_extended_code(bios_scan_up):
            // Wrapping from the first item to the last, and back in the Down case, happens only
            // when all_fit holds; otherwise the bar stops at the end.
            if (bar == 0) {
                if (list.all_fit)
                    bar = last;
            } else {
                if (bar == list.page_start) {
                    remove_bar();
                    list.page_start--;
                    scroll_line(list, false);
                }
                bar--;
            }
            break;
        case bios_extended_code(bios_scan_down):
            if (bar == last) {
                if (list.all_fit)
                    bar = 0;
            } else {
                if (bar == list.page_end) {
                    remove_bar();
                    list.page_start++;
                    scroll_line(list, true);
                }
                bar++;
            }
            break;
        case bios_extended_code(bios_scan_page_up):
            if (bar > 0) {
                // One item of overlap is kept: with a page of 10, item 15 goes to item 6, and
                // anything below item 10 goes to item 0.
                bar = bar < list.page_size ? 0 : bar - (list.page_size - 1);
                if (bar < list.page_start) {
                    list.page_start = bar;
                    page_due = true;
                }
            }
            break;
        case bios_extended_code(bios_scan_page_down):
            if (bar != last) {
                bar = bar + list.page_size >= list.count ? last : bar + list.page_size - 1;
                if (bar > list.page_end) {
                    // This page_end serves only to derive page_start; place_page sets it again.
                    // With a page of 10 showing items 0 to 9 out of 30, item 5 goes to 14 and the
                    // page starts at 5.
                    list.page_end = bar;
                    list.page_start = list.page_end - list.page_size + 1;
                    if (list.page_start < 0)
                        list.page_start = 0;
                    page_due = true;
                }
            }
            break;
        case bios_extended_code(bios_scan_left):
            if (list.columns > 1 && bar >= list.list_rows) {
                bar -= list.list_rows;
                if (bar < list.page_start) {
                    // The page moves back by a whole column, as the bar did, so the bar stays on
                    // it.
                    list.page_start = list.page_start < list.list_rows ? 0 : list.page_start - list.list_rows;
                    page_due = true;
                }
            }
            break;
        case bios_extended_code(bios_scan_right):
            if (list.columns > 1 && bar != last) {
                int next = bar + list.list_rows;
                // No item stands directly to the right. The bar goes to the last item if that is
                // still off the page, and otherwise stays where it is.
                if (next > last)
                    next = last > list.page_end ? last : bar;
                bar = next;
                if (bar > list.page_end) {
                    if (list.page_start + list.list_rows >= last) {
                        list.page_start = list.count - list.page_size;
                        if (list.page_start <= 0)
                            list.page_start = 0;
                    } else {
                        list.page_start += list.list_rows;
                    }
                    page_due = true;
                }
            }
            break;
        default: {
            // First-letter search over the items after the bar, wrapping.
            int wanted = upper(key);
            int found = -1;
            // The bar's own item is not tried, so the search ends after one round; with a single
            // item it does not start.
            for (int i = (bar + 1) % list.count; i != bar; i = (i + 1) % list.count)
                if (upper(uint8_t(list.items[i].text[0])) == wanted) {
                    found = i;
                    break;
                }
            if (found < 0)
                break;
            bar = found;
            if (found >= list.page_start && found <= list.page_end)
                break;
            // The item just below the page needs only one line of scrolling, after which it is the
            // new page_end. Any other item off the page gets a redraw with it near the middle.
            if (found == list.page_end + 1) {
                remove_bar();
                list.page_start++;
                scroll_line(list, true);
            } else {
                list.page_start = centred_start(list, found);
                page_due = true;
            }
            break;
        }
        }
        // Comes after the switch so that the marks follow the new page_start, even though a due
        // page is drawn only on the next pass.
        if (!list.all_fit)
            draw_marks(list);
        if (key == bios_character_enter)
            return bar + 1;
        if (key == bios_character_esc)
            return 0;
    }
}

// A blank where the letters belong is no colour, as any other non-letter.
int colour_part(const char*& p, const char* end)
{
    if (p >= end)
        return 0;
    int first = upper(uint8_t(*p));
    int second = p + 1 < end ? upper(uint8_t(p[1])) : 0;
    int value;
    size_t letters = 1;
    switch (first) {
    case 'N': value = 0; break;
    case 'B':
        // BG, BR and GR are the two-letter colours; any other second letter is ignored, so "BW"
        // reads as B. Only one suffix counts: + adds 8 for bright, * adds 128 for blink.
        value = second == 'G' ? 3 : second == 'R' ? 5 : 1;
        letters = value == 1 ? 1 : 2;
        break;
    case 'G':
        value = second == 'R' ? 6 : 2;
        letters = value == 6 ? 2 : 1;
        break;
    case 'R': value = 4; break;
    case 'W':
    case 'I': value = 7; break;
    default: return 0;
    }
    p += letters;
    if (p < end && *p == '+')
        value += 8;
    else if (p < end && *p == '*')
        value += 128;
    return value;
}

}  // namespace

uint8_t xfunc_colour(const char* spec, size_t length, bool background)
{
    if (length > spec_max)
        length = spec_max;
    const char* end = spec + length;
    const char* slash = static_cast<const char*>(std::memchr(spec, '/', length));
    if (slash) {
        const char* p = spec;
        int foreground = colour_part(p, slash);
        p = slash + 1;
        int back = colour_part(p, end);
        // "GR+/B" gives 6 + 8 = 14 in front and 1 behind, so 14 + 16 * 1 = 30 (1Eh).
        return uint8_t(foreground + 16 * back);
    }
    const char* p = spec;
    int value = colour_part(p, end);
    // As a background the value moves up four bits and is cut to a byte: "W" becomes 70h, and the
    // 128 of a * falls away.
    return uint8_t(background ? value * 16 : value);
}

maker_value XFUNC(maker_arguments& arguments)
{
    // The kinds in argument order, matched exactly: any other count or kind answers -1 before
    // anything is allocated or drawn.
    static const maker_kind kinds[11] = {maker_number, maker_number, maker_number,  maker_number,
                                         maker_number, maker_number, maker_string,  maker_logical,
                                         maker_array,  maker_number, maker_string};
    maker_value failed = maker_make_number(-1);
    if (arguments.size() != 11)
        return failed;
    for (size_t p = 0; p < 11; p++)
        if (arguments[p].kind != kinds[p])
            return failed;
    // More items than the array holds are more than there are to show.
    int count = maker_number16(arguments[9]);
    if (count > int(arguments[8].items.size()))
        count = int(arguments[8].items.size());
    if (count <= 0)
        return failed;

    xfunc_list list;
    list.video_segment = arguments[7].logical ? pc_colour_video_segment : pc_mono_video_segment;
    std::string colours = arguments[10].text.substr(0, colour_list_max);
    colours = colours.substr(0, colours.find('\0'));
    size_t from = 0;
    // Specs missing from the list leave their colours at 0, and any after the fourth are ignored.
    for (int c = 0; c < 4 && from <= colours.size(); c++) {
        size_t comma = colours.find(',', from);
        size_t to = comma == std::string::npos ? colours.size() : comma;
        list.colours[c] = xfunc_colour(colours.data() + from, to - from, c >= colour_inside);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }

    void* table = maker_alloc(sizeof(xfunc_item) * size_t(count + 1));
    if (!table)
        return failed;
    list.items = static_cast<xfunc_item*>(table);
    static const char nothing[1] = {0};
    int longest = 0;
    for (int i = 0; i <= count; i++) {
        // The heap hands out raw bytes, so each entry is constructed in place. An element that is
        // no string keeps the empty text and length 0 but can still be chosen, which keeps item
        // numbers in step with the array.
        xfunc_item& item = *new (&list.items[i]) xfunc_item{0, 0, 0, list.colours[colour_item], nothing};
        if (i == count)
            break;
        const maker_value& element = arguments[8].items[size_t(i)];
        if (element.kind == maker_string) {
            // Points into the caller's array without copying, so those strings must stay unchanged
            // until run_list returns.
            item.text = element.text.c_str();
            item.length = int16_t(std::strlen(item.text) > 255 ? 255 : std::strlen(item.text));
        }
        if (item.length > longest)
            longest = item.length;
    }

    // The box: rows from the arguments, kept on the screen. One without an
    // inside row grows downwards by a row while its bottom is above row 23;
    // lower down it gets its inside row above instead, so that every page
    // has a row.
    list.columns = clip(maker_number16(arguments[4]), 1, 3);
    list.count = count;
    list.top = clip(maker_number16(arguments[0]), 0, screen_rows - 2);
    // Top 10 with bottom 5 becomes bottom 11 here and 12 below. Top 23 leaves bottom 24, and there
    // the top moves up to 22 instead.
    list.bottom = clip(maker_number16(arguments[2]), list.top + 1, screen_rows - 1);
    list.left = clip(maker_number16(arguments[1]), 0, screen_columns - 1);
    if (list.bottom == list.top + 1 && list.bottom < 23)
        list.bottom++;
    if (list.bottom == list.top + 1)
        list.top--;
    list.list_rows = list.bottom - list.top - 1;
    // One column shrinks the box to its items. With more columns the box keeps its height, and all
    // the items stand in the first one.
    if (list.list_rows >= count) {
        list.list_rows = count;
        list.all_fit = true;
        if (list.columns == 1)
            list.bottom = list.top + count + 1;
    }
    list.page_size = list.list_rows * list.columns;
    std::string title = maker_text(arguments, 7);
    int title_length = int(title.size() > 255 ? 255 : title.size());
    list.col_width = list.columns == 1 ? title_length : 24;
    if (longest > list.col_width)
        list.col_width = longest;
    // Three columns take the full width: 77 inside cells put the right frame 79 columns from the
    // left. For one column 12 wide, inner is 15 and right is left + 17; a left of 70 would pass
    // column 79, so it becomes 62.
    int inner = list.columns == 3 ? 77 : list.columns * list.col_width + 3;
    if (list.left + inner + 2 > 79)
        list.left = 77 - inner;
    list.right = list.left + inner + 2;

    uint8_t frame = list.colours[colour_frame];
    scroll(true, 0, list.colours[colour_inside], list.top, list.left, list.bottom, list.right);
    for (int column = list.left + 1; column < list.right; column++) {
        put_cell(list, list.top, column, frame_horizontal, frame);
        put_cell(list, list.bottom, column, frame_horizontal, frame);
    }
    for (int row = list.top + 1; row < list.bottom; row++) {
        put_cell(list, row, list.left, frame_vertical, frame);
        put_cell(list, row, list.right, frame_vertical, frame);
    }
    put_cell(list, list.top, list.left, frame_top_left, frame);
    put_cell(list, list.top, list.right, frame_top_right, frame);
    put_cell(list, list.bottom, list.left, frame_bottom_left, frame);
    put_cell(list, list.bottom, list.right, frame_bottom_right, frame);
    // Centres the title on the top frame: with left 10, inner 15 and 8 characters it starts at
    // column 10 + 7 - 4 + 1 = 14.
    int title_column = list.left + inner / 2 - title_length / 2 + 1;
    for (int k = 0; k < title_length; k++)
        put_cell(list, list.top, title_column + k, uint8_t(title[size_t(k)]), frame);

    // The argument counts from 1; values outside the list go to the nearest end.
    list.bar_index = clip(maker_number16(arguments[5]) - 1, 0, count - 1);
    if (!list.all_fit) {
        list.page_start = centred_start(list, list.bar_index);
        // run_list draws the marks only after a key, so the first ones are drawn here.
        draw_marks(list);
    }
    list.text_column = list.left + (list.columns == 1 ? 3 : 2);

    int chosen = run_list(list);
    // Only now may the table go, since the whole key loop reads it.
    maker_free(table);
    return maker_make_number(chosen);
}

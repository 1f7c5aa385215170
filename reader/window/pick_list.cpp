// The pick list: a framed list of texts in one or three columns, laid out
// column by column, from which the user picks one; "List all keywords",
// the entries of a category or type, and the data files to switch to.
//
// The texts come from a table of PickItem records (list_table, or one that
// file selection builds); the list writes into each shown record the row
// and column it put the text at.

#include <cstring>

#include "reader/window/menus_internal.h"
#include "reader/window/window.h"

namespace {

constexpr int multi_column_width_min = 24;
// With the box at column 0 the right frame falls on 0 + 77 + 2 = 79, the last column of the
// screen.
constexpr int multi_column_inner = 77;

// Items `first` to last_shown are on the screen, and `sel` must stay among them. `page` is rows
// times columns, and `wraps` is set only when all items fit into one column.
struct list {
    uint16_t table = 0;
    int16_t count = 0;
    int top = 0, left = 0, bottom = 0, right = 0;
    int rows = 0, columns = 1, page = 0, column_width = 0, inner = 0;
    bool wraps = false;
    int16_t first = 0, sel = 0;
    const char* title = "";
};

PickItem item_of(const list& l, int16_t i) { return pick_item_get(l.table, i); }

// The last page may be short: with first 20, a page of 10 and 25 items this gives 24, not 29.
int16_t last_shown(const list& l)
{
    int last = l.first + l.page - 1;
    return int16_t(last < l.count - 1 ? last : l.count - 1);
}

bool shown(const list& l, int16_t i) { return i >= l.first && i <= last_shown(l); }

// Items run down a column before going on to the next. With 23 rows and three columns of 24 from
// left 0, the 31st shown item has k = 30: row top + 8, column 2 + 26 = 28.
void place_item(const list& l, int16_t i, int* row, int* column)
{
    int k = i - l.first;
    int indent = l.columns == 1 ? 2 : 1;
    *row = l.top + 1 + k % l.rows;
    *column = l.left + 1 + indent + (k / l.rows) * (l.column_width + 2);
}

// The text of an item, cut to its column.
void draw_text(const list& l, int16_t i, uint8_t attribute)
{
    PickItem item = item_of(l, i);
    int row = 0, column = 0;
    place_item(l, i, &row, &column);
    item.row = int16_t(row);
    item.column = int16_t(column);
    // The position is recorded even if the item turns out to have no text.
    pick_item_set(l.table, i, item);
    int length = item.length < l.column_width ? item.length : l.column_width;
    const char* text = segment_text(item.text);
    if (!text)
        return;
    // The text is copied by its recorded length and terminated here, because put_text is given no
    // length. scratch_text is shared, so its contents last only until the next use.
    std::memcpy(scratch_text, text, size_t(length));
    scratch_text[length] = 0;
    put_text(row, column, scratch_text, attribute);
}

// Highlights the text and one cell on either side. Only attributes change, so the text must have
// been drawn before.
void mark_selection(const list& l)
{
    PickItem item = item_of(l, l.sel);
    int row = 0, column = 0;
    place_item(l, l.sel, &row, &column);
    int length = item.length < l.column_width ? item.length : l.column_width;
    // Never past column 78: set_attr would run on into the next row.
    int cells = column + length < 79 ? length + 2 : 79 - column + 1;
    set_attr(row, column - 1, cells, reader.highlight_colour);
}

void draw_list(const list& l)
{
    draw_box(l.top, l.left, l.bottom, l.right, frame_double, reader.box_colour, true);
    int title_length = int(std::strlen(l.title));
    // Centred over the inner width. In a single column the box is made at least as wide as the
    // title.
    put_text(l.top, l.left + 1 + l.inner / 2 - title_length / 2, l.title, reader.box_colour);
    for (int16_t i = l.first; i <= last_shown(l); i++)
        draw_text(l, i, reader.text_colour);
    // The arrows replace cells of the left frame. At either end of the list the frame's own line
    // is drawn there instead, which removes an arrow left from before.
    if (!l.wraps && l.count > l.page) {
        uint8_t vertical = frame_sets[frame_double][0];
        put_char(l.top + 1, l.left, l.first > 0 ? uint8_t(mark_up_arrow) : vertical, reader.box_colour);
        put_char(l.bottom - 1, l.left, last_shown(l) < l.count - 1 ? uint8_t(mark_down_arrow) : vertical,
                 reader.box_colour);
    }
    // Comes last, since drawing the items gives the selected one the plain text colour too.
    mark_selection(l);
}

// Guards the lower end only. Callers must see to it themselves that the start is not too far down.
int16_t bounded_first(const list& l, int first)
{
    if (l.wraps)
        return 0;
    return int16_t(first < 0 ? 0 : first);
}

int16_t end_first(const list& l) { return int16_t(l.count > l.page ? l.count - l.page : 0); }

// One key of the list's own.
void handle_key(list* l, KeyCode key)
{
    int16_t last = int16_t(l->count - 1);
    switch (key) {
    case key_up:
        if (l->sel == 0) {
            if (l->wraps)
                l->sel = last;
        } else {
            // Scrolls by one item while `sel` still stands on the edge; after the move the test
            // would no longer recognise it.
            if (l->sel == l->first)
                l->first = bounded_first(*l, l->first - 1);
            l->sel--;
        }
        return;
    case key_down:
        if (l->sel == last) {
            if (l->wraps)
                l->sel = 0;
        } else {
            if (l->sel == last_shown(*l))
                l->first = bounded_first(*l, l->first + 1);
            l->sel++;
        }
        return;
    case key_left:
        // There is no column to the left, so the selection stays where it is instead of jumping to
        // the first item.
        if (l->columns < 2 || l->sel - l->rows < 0)
            return;
        l->sel = int16_t(l->sel - l->rows);
        if (l->sel < l->first)
            l->first = bounded_first(*l, l->first - l->rows);
        return;
    case key_right: {
        if (l->columns < 2)
            return;
        // Without an item one column on, the selection goes to the last item, but only if that is
        // still off the screen. With 10 rows, 45 items and 0 to 29 shown, going right from 25
        // selects 35 and shows 10 to 39.
        if (l->sel + l->rows <= last)
            l->sel = int16_t(l->sel + l->rows);
        else if (last_shown(*l) < last)
            l->sel = last;
        if (l->sel > last_shown(*l))
            l->first = l->first + l->rows < last ? bounded_first(*l, l->first + l->rows) : end_first(*l);
        return;
    }
    case key_pgup:
        // Moves by one less than a page, so one item of overlap remains: with a page of 10, 25
        // goes to 16. If that lies above the screen, it becomes the first item shown.
        l->sel = int16_t(l->sel - (l->page - 1) > 0 ? l->sel - (l->page - 1) : 0);
        if (l->sel < l->first)
            l->first = bounded_first(*l, l->sel);
        return;
    case key_pgdn:
        l->sel = int16_t(l->sel + (l->page - 1) < last ? l->sel + (l->page - 1) : last);
        // The new selection becomes the last item shown: with a page of 10, going from 5 to 14
        // makes `first` 5.
        if (l->sel > last_shown(*l))
            l->first = bounded_first(*l, l->sel - l->page + 1);
        return;
    case key_home:
        l->sel = 0;
        l->first = 0;
        return;
    case key_end:
        l->sel = last;
        l->first = bounded_first(*l, end_first(*l));
        return;
    default: break;
    }
    // Only codes from 1 to 255 can be a first letter; other keys without a case are ignored.
    if (key <= 0 || key > 255)
        return;
    uint8_t letter = keyword_upper(uint8_t(key));
    // The search starts after the selection and comes round to it last, so repeating a letter
    // steps through all its items. With 5 items and 3 selected the order is 4, 0, 1, 2, 3.
    for (int16_t k = 1; k <= l->count; k++) {
        int16_t i = int16_t((l->sel + k) % l->count);
        const char* text = segment_text(item_of(*l, i).text);
        if (text && keyword_upper(uint8_t(text[0])) == letter) {
            int16_t before = last_shown(*l);
            l->sel = i;
            // A match just below the screen scrolls the list by one item, as the down key would;
            // one further away is placed by centre_start.
            if (l->count <= l->page)
                l->first = 0;
            else if (!shown(*l, i))
                l->first = bounded_first(*l, i == before + 1 ? i + 1 - l->page
                                                               : centre_start(i, l->count, l->page));
            return;
        }
    }
}

}  // namespace

// The box's width follows from its texts, so the right column a caller
// gives is not used: the box ends by column 79 in any case.
int16_t pick_list_from(uint16_t table, int top, int left, int bottom, int /*right*/, int16_t initial,
                       int16_t count, int columns, const char* title)
{
    // Nothing has been saved or drawn yet, so an empty list leaves the screen alone. It gives the
    // same answer as a cancelled one.
    if (count < 1)
        return -1;
    list l;
    l.table = table;
    l.count = count;
    l.title = title ? title : "";
    l.columns = columns < 1 ? 1 : columns;
    int title_length = int(std::strlen(l.title));
    // A box whose frames touch has no room for an item, so it grows by one row where the screen
    // allows.
    if (top + 1 == bottom && bottom < 23)
        bottom++;
    l.rows = bottom - top - 1;
    // A short list needs one column only, and its box shrinks to fit: 4 items from top 5 end at
    // bottom 10. A box of three columns keeps the height it was given.
    if (l.rows >= count) {
        l.rows = count;
        l.wraps = count > 1;
        if (columns != 3)
            bottom = top + count + 1;
    }
    l.page = l.rows * l.columns;
    int longest = 0;
    // Measures the whole list and not just the first page, so the box keeps its width while
    // scrolling.
    for (int16_t i = 0; i < count; i++) {
        int length = item_of(l, i).length;
        longest = length > longest ? length : longest;
    }
    if (l.columns == 1) {
        l.column_width = longest > title_length ? longest : title_length;
        l.inner = l.column_width + 3;
    } else {
        l.column_width = longest > multi_column_width_min ? longest : multi_column_width_min;
        // Texts wider than a column are cut to it.
        int widest = (multi_column_inner - 2 * (l.columns - 1)) / l.columns;
        if (l.column_width > widest)
            l.column_width = widest;
        l.inner = multi_column_inner;
    }
    // A box that would run off the right edge is moved left, at most to column 0; if it is still
    // too wide, its right frame is held at column 79 below.
    if (left + l.inner + 2 > 79)
        left = 79 - l.inner - 2;
    if (left < 0)
        left = 0;
    l.top = top;
    l.left = left;
    l.bottom = bottom;
    l.right = left + l.inner + 2;
    if (l.right > 79)
        l.right = 79;
    // An initial position outside the list is moved to the nearest item, so `sel` is a valid index
    // from the start.
    l.sel = int16_t(initial < 0 ? 0 : initial >= count ? count - 1 : initial);
    l.first = l.wraps ? 0 : int16_t(centre_start(l.sel, count, l.page));

    save_screen(l.top, l.left, l.bottom, l.right, 1);
    draw_list(l);
    for (;;) {
        KeyCode key = read_key(0);
        // Enter returns with the list still on the screen and the saved screen not restored. The
        // ways out that return -1 do restore it.
        if (key == key_enter)
            return l.sel;
        if (key == key_esc || key == key_alt_q || key == key_alt_x || key == key_f10) {
            if (key != key_esc)
                reader.pending_action = action_exit;
            restore_screen(1);
            return -1;
        }
        int16_t first = l.first, sel = l.sel;
        handle_key(&l, key);
        // Scrolling moves all the texts, so the whole list is drawn again. If only the selection
        // moved, repainting the old and new items is enough.
        if (l.first != first) {
            draw_list(l);
        } else if (l.sel != sel) {
            int16_t now = l.sel;
            l.sel = sel;
            draw_text(l, sel, reader.text_colour);
            int row = 0, column = 0;
            place_item(l, sel, &row, &column);
            // The highlight also covered the cells beside the old text, which draw_text does not
            // touch, so they are set back to the screen colour one by one.
            set_attr(row, column - 1, 1, reader.screen_colour);
            PickItem old = item_of(l, sel);
            int length = old.length < l.column_width ? old.length : l.column_width;
            if (column + length < 79)
                set_attr(row, column + length, 1, reader.screen_colour);
            l.sel = now;
            mark_selection(l);
        }
    }
}

int16_t pick_list(int top, int left, int bottom, int right, int16_t initial, int16_t count, int columns,
                  const char* title)
{
    return pick_list_from(data.list_table, top, left, bottom, right, initial, count, columns, title);
}

int16_t list_all_keywords()
{
    group_result all = group_list(0, group_all);
    // Rows 0 to 24 leave 23 for items, so three columns show up to 69 keywords at once. The result
    // is a position in the group, which group_member then turns into the entry.
    int16_t picked = pick_list(0, 0, 24, 79, entry.current_entry, all.count, 3, " List All ");
    return picked < 0 ? -1 : group_member(picked, 0, group_all);
}

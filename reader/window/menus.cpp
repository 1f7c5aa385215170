// The menu bar on row 1 and its pull-down menus: the three command menus
// with an action per item, the four data-file menus and the Also menu with
// one handler each, the live entry fields of the Find... menu, and what the
// command loop asks for before the first menu opens.
//
// A pull-down's box (rows 3 to visible + 4):
//
//   column  left       left + 2          left + width + 3
//           frame      item texts        frame
//
// so its inside is the widest item and a blank on either side. Menus with
// more items than they may show (20 rows) scroll; the others wrap.

#include <cstring>

#include "reader/window/menus_internal.h"
#include "reader/window/window.h"

namespace {

// Runs the menu bar and one pull-down at a time. pull_down places and draws a box, then loops over
// keys: a move shifts the selection, Enter runs the item's action, and the action's result decides
// whether the menu stays, closes or hands an entry to the caller. The live fields of the Find menu
// share menus.fed_key with that loop, passing on the key that ended the editing.
// menus_attach_actions must run before a menu is opened, since it connects items to actions, and
// prepare_menus sets the opening positions for the current entry.
constexpr int16_t menu_chosen_base = 5000;
constexpr int menu_top_row = 3;
constexpr uint8_t mark_single_frame = 0x02;
// Fixed places that must agree with the Find menu's layout: items start on row 4, so item 0 is on
// row 4 and item 3 on row 7. Each column is its field's offset in the item plus 2 (9 + 2 = 11, 13
// + 2 = 15), which fits a box whose left frame is at column 0.
constexpr int keyword_field_row = 4, keyword_field_column = 11;
constexpr int search_field_row = 7, search_field_column = 15;
constexpr int keyword_field_at = 9, previous_field_at = 10, search_field_at = 13;
constexpr int not_found_row = 3, not_found_column = 50;
constexpr int field_blanks = 25;
// The Category and Type menus open with their current item about the
// middle of 20 rows.
constexpr int group_menu_rows = 19, group_menu_middle = 10;

struct menus_state {
    // The key a live field was left with, for the menu to take next.
    KeyCode fed_key = 0;
};
// Shared by pull_down, the field actions and menu_input_field; a fed_key of 0 means that no key is
// waiting.
menus_state menus;

// The pull-down being shown.
struct pull {
    int16_t bar = 0;
    // Points into menu_bar.bars, so what an action changes there is seen by the open menu.
    bar_item* b = nullptr;
    // Item numbers within this menu, counted from 0; visible is a number of rows.
    int16_t sel = 0, top = 0, visible = 0;
    bool scrolls = false;
    int left = 0, right = 0, bottom = 0;
};

// The item table holds one 16-bit word per item, so the text pointer of item 3 is at items + 6.
// Callers check the result for null.
const char* text_of(const bar_item& b, int16_t item)
{
    return segment_text(segment_word(uint16_t(b.items + 2 * item)));
}

// One byte per item, 0 for disabled; a menu without such a table has no disabled items.
bool selectable(const bar_item& b, int16_t item)
{
    return !b.item_selectable || *segment_pointer(uint16_t(b.item_selectable + item)) != 0;
}

// Keys outside 1 to 255 give 0, which begins_with refuses, so a key that is no character selects
// nothing by letter.
uint8_t upper(KeyCode key) { return key > 0 && key < 256 ? keyword_upper(uint8_t(key)) : 0; }

bool begins_with(const char* text, uint8_t letter)
{
    return letter && text && keyword_upper(uint8_t(text[0])) == letter;
}

// Holds for items inside the window: with top 5, item 7 is on row 3 + 1 + 2 = 6.
int row_of(const pull& p, int16_t item) { return menu_top_row + 1 + (item - p.top); }

int inner_width(const pull& p) { return p.right - p.left - 1; }

void draw_item(const pull& p, int16_t item)
{
    const char* text = text_of(*p.b, item);
    if (!text)
        return;
    if (selectable(*p.b, item))
        put_item_text(row_of(p, item), p.left + 2, text, reader.text_colour);
    else
        put_text(row_of(p, item), p.left + 2, text, reader.box_colour);
}

// The arrows take the place of the left frame beside the first and last item rows, and the plain
// frame character returns when there is nothing further that way. Any redrawing of the frame wipes
// them out, so this has to come after it.
void draw_arrows(const pull& p)
{
    if (!p.scrolls)
        return;
    uint8_t vertical = frame_sets[frame_double][0];
    put_char(menu_top_row + 1, p.left, p.top > 0 ? uint8_t(mark_up_arrow) : vertical, reader.box_colour);
    put_char(p.bottom - 1, p.left, p.top + p.visible < p.b->count ? uint8_t(mark_down_arrow) : vertical,
             reader.box_colour);
}

void highlight(const pull& p) { set_attr(row_of(p, p.sel), p.left + 1, inner_width(p), reader.highlight_colour); }

// Changes colours and leaves the characters alone. The whole row goes first, then the initial
// letter gets its note colour back; the other order would lose it.
void unhighlight(const pull& p, int16_t item)
{
    set_attr(row_of(p, item), p.left + 1, inner_width(p), reader.text_colour);
    set_attr(row_of(p, item), p.left + 2, 1, reader.note_colour);
}

void draw_menu(const pull& p)
{
    draw_box(menu_top_row, p.left, p.bottom, p.right, frame_double, reader.box_colour, true);
    for (int16_t i = p.top; i < p.top + p.visible && i < p.b->count; i++)
        draw_item(p, i);
    draw_arrows(p);
    if (p.b->count > 0)
        highlight(p);
}

// Keeps the position in the bar's own record, so that the menu reopens there and an action can
// move the selection by changing current.
void write_back(const pull& p)
{
    p.b->current = p.sel;
    p.b->top = p.top;
}

// A move in a menu whose items can be disabled (the command menus).
int16_t move_selectable(const pull& p, KeyCode key)
{
    const bar_item& b = *p.b;
    int16_t count = b.count;
    // Walks from the given item with wrap-around and stops at the first selectable one. The count
    // is added so that going up from item 0 of 5 gives (0 - 1 + 5) % 5 = 4. The last item tried is
    // the starting one; with none selectable the selection stays.
    auto step = [&](int16_t from, int direction) {
        int16_t i = from;
        for (int16_t k = 0; k < count; k++) {
            i = int16_t((i + direction + count) % count);
            if (selectable(b, i))
                return i;
        }
        return p.sel;
    };
    switch (key) {
    case key_up: return step(p.sel, -1);
    case key_down: return step(p.sel, 1);
    // Starting at the last item and stepping forward tries item 0 first, so Home finds the first
    // selectable item; End mirrors this from item 0 backwards.
    case key_home:
    case key_pgup: return step(int16_t(count - 1), 1);
    case key_end:
    case key_pgdn: return step(0, -1);
    default: break;
    }
    // The scan begins after the selection and ends on it, so pressing a letter again goes round
    // the items that share it.
    uint8_t letter = upper(key);
    for (int16_t k = 1; k <= count; k++) {
        int16_t i = int16_t((p.sel + k) % count);
        if (selectable(b, i) && begins_with(text_of(b, i), letter))
            return i;
    }
    return p.sel;
}

// A move in a data-file menu or Also: may run past either end, which the
// caller wraps or holds.
int16_t move_plain(const pull& p, KeyCode key)
{
    const bar_item& b = *p.b;
    int16_t count = b.count;
    int16_t last = int16_t(count - 1);
    // A page is one less than the window, which keeps one row in common: with 20 rows, PgDn from
    // item 30 goes to 49, or to the last item if that comes sooner.
    int16_t jump = int16_t(p.visible - 1);
    switch (key) {
    case key_home: return 0;
    case key_up: return int16_t(p.sel - 1);
    case key_pgup: return int16_t(p.sel - jump < 0 ? 0 : p.sel - jump);
    case key_down: return int16_t(p.sel + 1);
    case key_pgdn: return int16_t(p.sel + jump > last ? last : p.sel + jump);
    case key_end: return last;
    default: break;
    }
    uint8_t letter = upper(key);
    for (int16_t k = 1; k <= count; k++) {
        int16_t i = int16_t((p.sel + k) % count);
        if (begins_with(text_of(b, i), letter))
            return i;
    }
    return p.sel;
}

void move_to(pull* p, int16_t sel)
{
    int16_t count = p->b->count;
    // A scrolling menu holds at its ends. The window shifts just far enough to show the selection:
    // with 20 rows and top 0, moving to item 20 makes top 1.
    if (p->scrolls) {
        sel = sel < 0 ? 0 : sel >= count ? int16_t(count - 1) : sel;
        int16_t top = p->top;
        if (sel >= top + p->visible)
            top = int16_t(sel - p->visible + 1);
        else if (sel < top)
            top = sel;
        // A shifted window changes every row, so the box is drawn whole, highlight included.
        // Otherwise recolouring two rows is enough.
        if (top != p->top) {
            p->top = top;
            p->sel = sel;
            draw_menu(*p);
            write_back(*p);
            return;
        }
    } else {
        // A menu that fits wraps: -1 becomes the last item, and count becomes 0.
        sel = sel < 0 ? int16_t(count - 1) : sel >= count ? 0 : sel;
    }
    if (sel != p->sel) {
        unhighlight(*p, p->sel);
        p->sel = sel;
        highlight(*p);
    }
    write_back(*p);
}

// Sets up the pull-down of `bar`; false when its box cannot be placed.
bool place(int16_t bar, pull* p)
{
    bar_item& b = menu_bar.bars[bar];
    p->bar = bar;
    p->b = &b;
    // A current item past the menu (an entry without a category) opens the
    // menu on its first item.
    if (b.current < 0 || b.current >= b.count)
        b.current = b.top = 0;
    // Nor does a menu open on an item that has been disabled since.
    if (b.item_selectable && !selectable(b, b.current))
        for (int16_t k = 1; k < b.count; k++) {
            int16_t i = int16_t((b.current + k) % b.count);
            if (selectable(b, i)) {
                b.current = i;
                break;
            }
        }
    // Both limits must be applied before scrolls is worked out, for a menu scrolls exactly when it
    // has more items than the rows left to it.
    p->visible = b.visible > menu_visible_max ? menu_visible_max : b.visible;
    if (p->visible > b.count)
        p->visible = b.count;
    p->scrolls = b.count > p->visible;
    p->sel = b.current;
    p->top = p->scrolls ? b.top : 0;
    if (p->top < 0 || p->top > b.count - p->visible)
        p->top = 0;
    // A selection outside the window is put on its last row: with 20 rows, item 35 gives top 16.
    if (p->scrolls && (p->sel < p->top || p->sel >= p->top + p->visible))
        p->top = int16_t(p->sel - p->visible + 1 > 0 ? p->sel - p->visible + 1 : 0);
    p->left = b.column - b.box_offset;
    p->right = p->left + b.width + 3;
    // A box past column 79 is pushed left: left 60 and width 20 would end at 83, so it becomes 56
    // to 79. A width over 76 leaves left below 0, and the menu is refused.
    if (p->right > 79) {
        p->left -= p->right - 79;
        p->right = 79;
    }
    p->bottom = menu_top_row + p->visible + 1;
    write_back(*p);
    return p->left >= 0;
}

bool ctrl_held()
{
    KeyCode flags = read_key(2);
    return flags < 256 && (flags & shift_ctrl);
}

bool closes_window(KeyCode key) { return key == key_alt_q || key == key_alt_x || key == key_f10; }

// ---- the command menus' actions ---------------------------------------------

int16_t find_keyword_field(int16_t, int16_t, bar_item*)
{
    int16_t result = menu_input_field(keyword_text(), keyword_field_row, keyword_field_column, reader.highlight_colour);
    // Done before the result is examined, so that the item shows what was typed even when the
    // field was left with Esc or an arrow.
    menu_set_field(item_keyword, keyword_field_at, keyword_text());
    if (result != 0)
        return -1;
    int16_t found = reach_lookup(trim_blanks(keyword_text()), false);
    if (found < 0) {
        message_box("* not found *", nullptr, nullptr, message_keep, false, not_found_row, not_found_column);
        // The message stays up until the next key is read, when the reading loop takes it off.
        reader.restore_pending = true;
    }
    // After a search without a result the menu loop takes this Enter and opens the field again.
    // After a hit the menu closes, and the next pull_down clears it.
    menus.fed_key = key_enter;
    return found;
}

// A way back to another file comes first. Otherwise the two entries change places, so choosing the
// item twice returns: with 7 shown and 3 before it, 3 is returned and 7 becomes the previous one.
int16_t find_previous(int16_t, int16_t, bar_item*)
{
    int16_t back = reach_back();
    if (back >= 0)
        return back;
    int16_t previous = entry.previous_entry;
    entry.previous_entry = entry.shown_entry;
    return previous;
}

int16_t find_detail_field(int16_t, int16_t, bar_item*)
{
    int16_t result = menu_input_field(search_text(), search_field_row, search_field_column, reader.highlight_colour);
    menu_set_field(item_detail_text, search_field_at, search_text());
    if (result != 0)
        return -1;
    int16_t hit = search_detail(search_text(), 0);
    // There is a next occurrence to look for only after a hit, so a miss disables that item.
    set_command_item_enabled(item_next_text, hit >= 0);
    if (hit >= 0 && hit == entry.current_entry)
        read_entry(entry.current_entry);
    menus.fed_key = key_enter;
    return hit;
}

int16_t find_next(int16_t, int16_t, bar_item*) { return search_next(); }

// The -2 makes pull_down return at once, while pending_action carries what is to be done after it.
int16_t leave_with(int16_t action)
{
    reader.pending_action = action;
    return -2;
}
int16_t exit_only(int16_t, int16_t, bar_item*) { return leave_with(action_exit); }
int16_t exit_leave_image(int16_t, int16_t, bar_item*) { return leave_with(action_leave_image); }
int16_t exit_syntax_write(int16_t, int16_t, bar_item*) { return leave_with(action_syntax_write); }
int16_t exit_detail_write(int16_t, int16_t, bar_item*) { return leave_with(action_detail_write); }

// Returns -1 whether or not the unload worked; pull_down tells the two apart by reader.ended,
// which it must test before it draws again.
int16_t exit_unload(int16_t, int16_t, bar_item*)
{
    // A refused unload has said why; the menu stays.
    if (reader.resident && shell.unload)
        shell.unload();
    return -1;
}

int16_t option_list_all(int16_t, int16_t, bar_item*) { return list_all_keywords(); }

int16_t option_standards(int16_t, int16_t, bar_item*)
{
    show_standards();
    return -1;
}

int16_t option_print(int16_t, int16_t, bar_item*)
{
    print_selection();
    return -1;
}

int16_t option_file_read(int16_t item, int16_t, bar_item*) { return choose_data_file(item); }

int16_t option_change_key(int16_t, int16_t, bar_item*)
{
    return shell.change_popup_key ? shell.change_popup_key() : -1;
}

// One table for the three command menus, in the order of the item numbers; a new item needs its
// action at the same position. pull_down passes over the null entries.
const bar_action command_actions[command_item_count] = {
    find_keyword_field,           // Keyword:
    find_previous,                // Previous:
    nullptr,                      // separator
    find_detail_field,            // Detail text:
    find_next,                    // Next text occurence
    exit_only,                    // Exit only
    exit_leave_image,             // Leave image
    nullptr,                      // separator
    exit_syntax_write,            // Syntax write
    exit_detail_write,            // Detail write
    nullptr,                      // separator
    exit_unload,                  // Unload
    option_list_all,              // List all keywords
    option_status,                // View KVREAD status
    option_standards,             // Expand standards flag
    option_print,                 // Print current selection
    nullptr,                      // separator
    option_file_read,             // File read
    option_toggle_auto_lookup,    // Auto word look-up
    option_toggle_detail_screen,  // Detail screen
    option_toggle_menus,          // Menus
    option_change_key,            // Change pop-up key
    nullptr,                      // separator
    option_cycle_colour,          // Highlight color
    option_cycle_colour,          // Note color
    option_cycle_colour,          // Text color
    option_cycle_colour,          // Box color
    option_cycle_colour,          // Screen color
    nullptr,                      // separator
    option_save,                  // Options save
};
static_assert(sizeof command_actions / sizeof command_actions[0] == command_item_count, "one action per item");

// ---- the data-file menus' handlers --------------------------------------------

int16_t help_handler(int16_t item, int16_t bar, bar_item*) { return find_reader_help(bar_item_text(bar, item)); }

// Finds the entry by the item's text, so the text itself must be a keyword that can be looked up.
int16_t keyword_handler(int16_t item, int16_t bar, bar_item*)
{
    return reach_item(bar_item_text(bar, item));
}

// The entries of one category or type in a pick list left of the menu.
int16_t group_handler(int16_t item, int16_t bar, bar_item* bars)
{
    group_kind kind = bar == bar_category ? group_category : group_type;
    group_result group = group_list(item, kind);
    const char* text = bar_item_text(bar, item);
    int longest = group.longest;
    int text_length = text ? int(std::strlen(text)) : 0;
    // The list must have room for the longer of its widest member and the menu item's text.
    longest = text_length > longest ? text_length : longest;
    const bar_item& b = bars[bar];
    // Leaves the list's width and 7 columns to the left of the menu: a menu at column 50 with a
    // longest text of 12 gives 31. A negative column becomes 0.
    int left = b.column - b.box_offset - longest - 7;
    int16_t picked = pick_list(6, left < 0 ? 0 : left, 24, 79, 0, group.count, 1, "");
    if (picked < 0)
        return -1;
    // The pick is a position within the group, so it is turned into an entry number with the same
    // item and kind that built the list.
    return group_member(picked, item, kind);
}

void draw_title(int16_t bar)
{
    const bar_item& b = menu_bar.bars[bar];
    const char* title = segment_text(b.title);
    if (!title)
        return;
    if (b.enabled)
        put_item_text(1, b.column, title, reader.text_colour);
    else
        put_text(1, b.column, title, reader.box_colour);
}

}  // namespace

void menus_attach_actions()
{
    menus = menus_state();
    // Each menu gets the table from its own first item on, because pull_down indexes it by the
    // item's place in the menu: item 0 of Options is entry 12 of the table.
    for (int16_t bar = bar_find; bar <= bar_options; bar++)
        menu_bar.bars[bar].actions = &command_actions[bar_first_item[bar]];
    menu_bar.bars[bar_help].handler = help_handler;
    menu_bar.bars[bar_info].handler = keyword_handler;
    menu_bar.bars[bar_category].handler = group_handler;
    menu_bar.bars[bar_type].handler = group_handler;
    menu_bar.bars[bar_also].handler = keyword_handler;
}

void draw_menu_bar()
{
    clear_region(1, 1, 1, 78, reader.screen_colour);
    for (int16_t bar = 0; bar < int16_t(bar_count); bar++)
        draw_title(bar);
    const bar_item& selected = menu_bar.bars[menu_bar.current_bar];
    set_attr(1, selected.column, selected.title_length, reader.highlight_colour);
}

// Takes either an arrow key, which goes to the next enabled bar with wrap-around, or a bar number,
// which is accepted without asking whether that bar is enabled. Other values change nothing.
void select_bar(int16_t n)
{
    int16_t from = menu_bar.current_bar;
    int16_t chosen = from;
    if (n == key_left || n == key_right) {
        int direction = n == key_left ? -1 : 1;
        int16_t i = from;
        for (int16_t k = 1; k < int16_t(bar_count); k++) {
            i = int16_t((i + direction + bar_count) % bar_count);
            if (menu_bar.bars[i].enabled) {
                chosen = i;
                break;
            }
        }
        if (chosen == from)
            return;
    } else if (n >= 0 && n < int16_t(bar_count)) {
        chosen = n;
    } else {
        return;
    }
    menu_bar.current_bar = chosen;
    if (reader.menus_on) {
        // The old title is redrawn before the new one is coloured; when both are the same bar, the
        // highlight has to come last.
        draw_title(menu_bar.last_highlighted);
        const bar_item& b = menu_bar.bars[chosen];
        set_attr(1, b.column, b.title_length, reader.highlight_colour);
    }
    menu_bar.last_highlighted = chosen;
}

// Returns the key for Esc, Alt-H, F1, Left and Right, with the screen under the box restored. An
// entry comes back as its number plus 5000, so entry 12 gives 5012. Results below -1 pass
// unchanged, and a pending action or an ended reader also leaves the loop. A plain -1 from an
// action keeps the menu open.
int16_t pull_down(int16_t bar)
{
    if (bar < 0 || bar >= int16_t(bar_count))
        return key_esc;
    pull p;
    if (!place(bar, &p)) {
        // Items too wide for the screen: the menu stays shut, as after Esc.
        error_tone();
        return key_esc;
    }
    // Must precede the drawing, since area 2 is what the closing keys put back.
    save_screen(menu_top_row, p.left, p.bottom, p.right, 2);
    draw_menu(p);
    // A key left over from an earlier opening would otherwise be taken as the first one here.
    menus.fed_key = 0;
    bool find_menu = bar == bar_find;

    for (;;) {
        KeyCode key;
        // A live field opens as soon as the selection reaches it, by a made-up Enter. Leaving it
        // with Down puts that key in fed_key, which goes first on the next turn and moves the
        // selection on; without that order the field would reopen for ever.
        bool live = find_menu && (p.sel == item_keyword || p.sel == item_detail_text);
        if (live && menus.fed_key == 0) {
            key = key_enter;
        } else if (menus.fed_key != 0) {
            key = menus.fed_key;
            menus.fed_key = 0;
        } else {
            key = read_key(0);
            if (find_menu && reader.restore_pending) {
                restore_screen(1);
                reader.restore_pending = false;
            }
        }

        if (key == key_esc || key == key_alt_h || key == key_f1 || key == key_left || key == key_right) {
            restore_screen(2);
            return key;
        }
        if (closes_window(key)) {
            reader.pending_action = action_exit;
            return -1;
        }
        if (key != key_enter) {
            if (p.b->count > 0)
                move_to(&p, p.b->item_selectable ? move_selectable(p, key) : move_plain(p, key));
            continue;
        }

        if (p.b->count == 0 || !selectable(*p.b, p.sel))
            continue;
        // Data-file menus have one handler for all items, command menus one action for each. The
        // marks below follow the same split, with a single byte or one per item.
        bar_action action = p.b->one_handler ? p.b->handler : p.b->actions ? p.b->actions[p.sel] : nullptr;
        if (!action)
            continue;
        uint8_t mark = *segment_pointer(uint16_t(p.b->item_marks + (p.b->one_handler ? 0 : p.sel)));
        if (mark & mark_single_frame)
            draw_box(menu_top_row, p.left, p.bottom, p.right, frame_single, reader.box_colour, false);
        int16_t result = action(p.sel, bar, menu_bar.bars);
        // Unloaded: the screen is the application's again and the reader's
        // process has ended; nothing more is drawn.
        if (reader.ended)
            return -1;
        // Tested before the base is added, so that negative codes and pending actions reach the
        // caller unshifted.
        if (result < -1 || reader.pending_action != action_none)
            return result;
        if (result >= 0)
            return int16_t(result + menu_chosen_base);
        // The menu stays: the search may have moved the selection (a
        // disabled "Next text occurence" gives it to the item above).
        if (p.b->current != p.sel && p.b->current >= p.top && p.b->current < p.top + p.visible) {
            unhighlight(p, p.sel);
            draw_item(p, p.sel);
            p.sel = p.b->current;
            highlight(p);
        }
        // The action may have changed the item's own text, a field's contents for instance, so it
        // is written again in the highlight colour.
        const char* text = text_of(*p.b, p.sel);
        if (text)
            put_text(row_of(p, p.sel), p.left + 2, text, reader.highlight_colour);
        draw_box(menu_top_row, p.left, p.bottom, p.right, frame_double, reader.box_colour, false);
        draw_arrows(p);
    }
}

// Edits the buffer in place, so leaving with Esc does not bring back the old text. Returns 0 for
// Enter on a text that is not blank, otherwise -1 with either fed_key or pending_action telling
// why.
int16_t menu_input_field(char* buffer, int row, int column, uint8_t colour)
{
    menus.fed_key = 0;
    line_editor editor;
    line_editor_start(&editor, buffer);
    set_cursor_look(true, false);
    int16_t result = -1;
    for (;;) {
        // Blanks go first, so that a text made shorter leaves no old characters behind it; they
        // cover 25 columns.
        put_text(row, column, fill_blanks(' ', field_blanks, scratch_text), colour);
        put_text(row, column, buffer, colour);
        video_set_cursor(row, column + editor.cursor);
        KeyCode key = read_key(0);
        if (reader.restore_pending) {
            restore_screen(1);
            reader.restore_pending = false;
        }
        if (key == key_enter) {
            // Enter on an empty field is ignored and the editing goes on, so a search is not
            // started without a text.
            if (is_blank(buffer))
                continue;
            result = 0;
            break;
        }
        if (key == key_esc || key == key_alt_h || key == key_f1 || key == key_up || key == key_down) {
            menus.fed_key = key;
            break;
        }
        if (closes_window(key)) {
            reader.pending_action = action_exit;
            break;
        }
        // The Ctrl state is asked for just after the key, and for Backspace alone, so that the
        // editor can tell the two uses of that key apart.
        line_editor_key(&editor, key, key == key_backspace && ctrl_held());
    }
    // The ways out of the loop are all breaks, so the cursor look is reset on each of them.
    set_cursor_look(false, false);
    return result;
}

void prepare_menus(int16_t entry_index)
{
    int16_t groups[2] = {entry_category(entry_index), entry_type(entry_index)};
    int16_t bars[2] = {bar_category, bar_type};
    for (int g = 0; g < 2; g++) {
        bar_item& b = menu_bar.bars[bars[g]];
        // No category: the menu opens on its first item.
        int16_t current = groups[g] >= 0 && groups[g] < b.count ? groups[g] : 0;
        // First puts a far item on the last of 20 rows, then scrolls on until it is 10 below the
        // top or the list's end is reached. Item 30 of 100 starts with top 11 and ends with 20; of
        // 35 items, top stops at 15.
        int16_t top = int16_t(current > group_menu_rows ? current - group_menu_rows : 0);
        while (current - top > group_menu_middle && top + group_menu_rows < b.count - 1)
            top++;
        while (current - top < group_menu_middle && top > 0)
            top--;
        b.current = current;
        b.top = top;
    }
    bar_item& options = menu_bar.bars[bar_options];
    // The current item is counted within the menu, hence the subtraction. A disabled Expand
    // standards gives the selection to the item above it, from 2 to 1.
    if (options.current == item_expand_standards - item_list_all && !command_item_enabled(item_expand_standards))
        options.current = item_view_status - item_list_all;
}

void update_previous_item(int16_t previous, int16_t current)
{
    // Emptied first, so that the old keyword is gone on the path below that sets no new one.
    menu_set_field(item_previous, previous_field_at, nullptr);
    // Across a switch "Previous:" names the entry of the other file.
    if (reach_back_open()) {
        set_command_item_enabled(item_previous, true);
        menu_set_field(item_previous, previous_field_at, reach.back_keyword);
        return;
    }
    // Equal entries mean there is nothing to go back to, as just after choose_data_file has loaded
    // a file. The item is disabled, and a selection resting on it moves to the keyword field.
    if (previous == current) {
        set_command_item_enabled(item_previous, false);
        if (menu_bar.bars[bar_find].current == item_previous)
            menu_bar.bars[bar_find].current = item_keyword;
        reader.fresh_data = true;
        return;
    }
    menu_set_field(item_previous, previous_field_at, entry_keyword(previous));
}

// The menu bar's records and the command menus' items, as data in the data
// segment. Loading fills bars 3-6 from the data file, reading an entry fills
// bar 7; the window draws them and runs their actions.

#include <cstring>

#include "reader/core/core.h"

// Builds the menu bar twice over: bar records in menu_bar, and the texts, flags, marks and titles
// they refer to as bytes in the data segment. The records hold 16-bit offsets into that segment
// rather than pointers, so a reader goes from a bar to its slice of the offset table and from
// there to the text. menu_bar_reset copies the constant tables below into both places, and the
// three functions after it read or change the result. segment_reset clears the fixed data, so it
// has to run before menu_bar_reset.
menu_bar_state menu_bar;

namespace {

struct title_row {
    const char* title;
    int16_t column;
    int16_t width;       // the command menus' box widths; data-file menus take theirs from the file
    int16_t first_item;  // first command item of bars 0-2
    int16_t count;
    uint8_t mark;        // the whole menu's mark byte (bars 3-7)
};

// A row's position is its bar number. The first three rows cut the command list into adjoining
// slices: 0-4, 5-11 and 12-29. Adding a command therefore shifts first_item of every later command
// menu.
const title_row titles[bar_count] = {
    {"Find...", 4, 46, 0, 5, 0},
    {"Exit", 14, 21, 5, 7, 0},
    {"Options", 22, 32, 12, 18, 0},
    {"Help", 33, 0, 0, 0, 0},
    {"Info", 41, 0, 0, 0, 0},
    {"Category", 49, 0, 0, 0, 2},
    {"Type", 63, 0, 0, 0, 2},
    {"Also", 73, 0, 0, 0, 0},
};

struct command_row {
    const char* text;  // null: a separator line as wide as its menu
    uint8_t enabled;   // at start
    uint8_t mark;      // bit 1: the box goes single-line before the action
};

// The row position is the command's number throughout: it picks the text slot, the offset word,
// the enabled byte and the mark byte.
const command_row commands[command_item_count] = {
    {"Keyword:                                Ctrl-K", 1, 0},  // 0
    {"Previous:                                Alt-P", 0, 0},  // 1
    {nullptr, 0, 0},                                            // 2
    {"Detail text:                            Ctrl-D", 1, 0},  // 3
    {"Next text occurence                      Alt-N", 0, 0},  // 4
    {"Exit only       Alt-X", 1, 0},                           // 5
    {"Leave image     Alt-I", 1, 0},                           // 6
    {nullptr, 0, 0},                                            // 7
    {"Syntax write    Alt-W", 1, 0},                           // 8
    {"Detail write   Ctrl-W", 1, 0},                           // 9
    {nullptr, 0, 0},                                            // 10
    {"Unload          Alt-U", 1, 0},                           // 11
    {"List all keywords          Alt-L", 1, 2},                // 12
    {"View KVREAD status         Alt-V", 1, 2},                // 13
    {"Expand standards flag     Ctrl-F", 1, 2},                // 14
    {"Print current selection   Ctrl-P", 1, 2},                // 15
    {nullptr, 0, 0},                                            // 16
    {"File read                  Alt-F", 1, 2},                // 17
    {"Auto word look-up          Alt-O", 1, 0},                // 18
    {"Detail screen              Alt-D", 1, 0},                // 19
    {"Menus                      Alt-M", 1, 0},                // 20
    {"Change pop-up key          Alt-K", 1, 2},                // 21
    {nullptr, 0, 0},                                            // 22
    {"Highlight color           Ctrl-H", 1, 0},                // 23
    {"Note color                Ctrl-N", 1, 0},                // 24
    {"Text color                Ctrl-T", 1, 0},                // 25
    {"Box color                 Ctrl-B", 1, 0},                // 26
    {"Screen color              Ctrl-S", 1, 0},                // 27
    {nullptr, 0, 0},                                            // 28
    {"Options save               Alt-S", 1, 2},                // 29
};
static_assert(sizeof commands / sizeof commands[0] == command_item_count, "one row per command item");

constexpr uint8_t separator_character = 0xC4;

// Where each piece of the bar's data sits inside its part of the fixed data.
constexpr uint16_t item_texts_at = segment_bar_at;
// The pieces lie end to end: text slots, two-byte offsets, enabled bytes, mark bytes, one mark
// byte per menu, then titles. Each start is derived from the one before, so a change of size moves
// all that follows.
constexpr uint16_t item_table_at = item_texts_at + command_item_count * command_item_bytes;
constexpr uint16_t enabled_at = item_table_at + command_item_count * 2;
constexpr uint16_t marks_at = enabled_at + command_item_count;
constexpr uint16_t menu_marks_at = marks_at + command_item_count;
constexpr uint16_t titles_at = menu_marks_at + bar_count;
static_assert(titles_at + bar_count * bar_title_bytes == segment_bar_at + segment_bar_bytes,
              "the bar's data fills its part of the fixed data");

}  // namespace

void menu_bar_reset()
{
    menu_bar = menu_bar_state();
    menu_bar.command_items = item_table_at;
    menu_bar.command_enabled = enabled_at;
    menu_bar.command_marks = marks_at;

    for (int16_t i = 0; i < int16_t(command_item_count); i++) {
        uint16_t at = uint16_t(item_texts_at + i * command_item_bytes);
        char* text = segment_text(at);
        // The slot is zeroed first because the separator fill below writes no terminator. A text
        // must be shorter than command_item_bytes, since strcpy does not check.
        std::memset(text, 0, command_item_bytes);
        if (commands[i].text) {
            std::strcpy(text, commands[i].text);
        } else {
            // The limits 5 and 12 repeat first_item of Exit and Options and must change with them.
            // Item 7 falls to Exit and gets 21 line characters; item 16 falls to Options and gets
            // 32.
            int16_t bar = i < 5 ? bar_find : i < 12 ? bar_exit : bar_options;
            std::memset(text, separator_character, size_t(titles[bar].width));
        }
        segment_set_word(uint16_t(item_table_at + 2 * i), at);
        *segment_pointer(uint16_t(enabled_at + i)) = commands[i].enabled;
        *segment_pointer(uint16_t(marks_at + i)) = commands[i].mark;
    }

    for (int16_t b = 0; b < int16_t(bar_count); b++) {
        const title_row& row = titles[b];
        uint16_t title_at = uint16_t(titles_at + b * bar_title_bytes);
        std::strcpy(segment_text(title_at), row.title);
        bar_item& bar = menu_bar.bars[b];
        bar = bar_item();
        bar.title = title_at;
        bar.title_length = int16_t(std::strlen(row.title));
        bar.column = row.column;
        bar.box_offset = 4;
        // Command menus point into the shared arrays at their first item. Options starts at 12, so
        // its offsets begin 24 bytes into the table and its flags 12 bytes into theirs.
        if (b <= bar_options) {
            bar.width = row.width;
            bar.count = row.count;
            bar.visible = row.count;
            bar.items = uint16_t(item_table_at + 2 * row.first_item);
            bar.item_selectable = uint16_t(enabled_at + row.first_item);
            bar.item_marks = uint16_t(marks_at + row.first_item);
        } else {
            // These menus share one mark for all their items, so item_marks leads to a single byte
            // picked by bar number, not to a run of bytes.
            bar.one_handler = 1;
            *segment_pointer(uint16_t(menu_marks_at + b)) = row.mark;
            bar.item_marks = uint16_t(menu_marks_at + b);
        }
    }
    // Also is enabled by the shown entry's references.
    menu_bar.bars[bar_also].enabled = 0;
    menu_bar.bars[bar_also].box_offset = 5;
}

// Here item counts from the top of the given menu, unlike the two functions below. Item 1 of
// Options reads the word at table offset 26, which leads to command 13. A bad bar or item, or a
// menu without an item table, gives null.
const char* bar_item_text(int16_t bar, int16_t item)
{
    if (bar < 0 || bar >= int16_t(bar_count))
        return nullptr;
    const bar_item& b = menu_bar.bars[bar];
    if (item < 0 || item >= b.count || !b.items)
        return nullptr;
    return segment_text(segment_word(uint16_t(b.items + 2 * item)));
}

// Takes the command number over all three menus, not the place within one; the two agree only in
// Find, which starts at 0. A number out of range counts as disabled.
bool command_item_enabled(int16_t item)
{
    if (item < 0 || item >= int16_t(command_item_count))
        return false;
    return *segment_pointer(uint16_t(menu_bar.command_enabled + item)) != 0;
}

// Writes the same byte that the owning bar's item_selectable covers, so the bar record needs no
// update. The text search uses this to switch its next-occurrence item, which search_next tests
// before searching. Numbers out of range are ignored.
void set_command_item_enabled(int16_t item, bool on)
{
    if (item < 0 || item >= int16_t(command_item_count))
        return;
    *segment_pointer(uint16_t(menu_bar.command_enabled + item)) = on ? 1 : 0;
}

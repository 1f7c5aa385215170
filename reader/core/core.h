// The reader's data core: its 64 KiB data segment and heap, loading a data
// file's tables into a fixed memory reserve, noticing a changed file at the
// start of a pop-up, keyword lookup, reading and splitting one entry at a
// time from disk, the category and type lists, the reader's own help, the
// detail text search, and the menu bar's records that these fill.
//
// Everything the core hands to the window lives in the data segment of the
// memory image and is addressed by near pointers: 16-bit offsets into that
// segment, 0 meaning none (nothing is ever placed at offset 0).
//
// Data segment:
//
//   offset                 size    what
//   0                      16      null guard (near pointer 0 is "none")
//   segment_slot_at[0..2]  4000,   save slot buffers 0 and 1 (whole
//                          4000,   screens) and 2 (the largest pull-down)
//                          3520
//   segment_row_at         160     the row of blanks clearing copies
//   segment_dta_at         128     the reader's own disk transfer area
//   segment_handed_at      26      handed-in keyword (24 characters)
//   segment_keyword_at     26      keyword entry line buffer
//   segment_search_at      52      search entry line buffer
//   segment_line_at        220     the search's line buffer
//   segment_stack_at       384     pop-up stack, "TOP_OF_STACK" above it
//   segment_find_at        4088    directory search work area
//   segment_bar_at         ...     menu bar texts, items, enabled bytes
//   segment_heap_base      to 64K  heap: the data tables, on top
//
// The fixed part is segment_fixed_bytes long; format_reader_fixed_bytes
// says the same, so the compiler warns about files whose tables cannot fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/format.h"
#include "platform/dos_file.h"
#include "platform/pc.h"
#include "reader/screen/screen.h"

// ---- data segment and heap (segment.cpp) ---------------------------------

constexpr uint16_t segment_guard_bytes = 16;
constexpr uint16_t segment_dta_bytes = 128;
constexpr uint16_t segment_handed_bytes = 26;
constexpr uint16_t segment_keyword_bytes = 26;
constexpr uint16_t segment_search_bytes = 52;
constexpr uint16_t segment_line_bytes = 220;
constexpr uint16_t segment_stack_bytes = 384;
constexpr uint16_t segment_stack_marker_bytes = 16;  // "TOP_OF_STACK" and padding
constexpr uint16_t find_directory_max = 30;
constexpr uint16_t find_result_max = 29;              // names; the table has one more slot
constexpr uint16_t find_name_bytes = 65;              // 64 characters and the terminator
constexpr uint16_t find_path_bytes = 128;
constexpr uint16_t segment_find_bytes =
    find_directory_max * find_name_bytes + (find_result_max + 1) * find_name_bytes +
    (find_result_max + 1) * 2 + find_path_bytes;

// Command menu items of bars 0-2 (Find..., Exit, Options), their widest text
// with the terminator, and the eight bar titles.
constexpr uint16_t command_item_count = 30;
constexpr uint16_t command_item_bytes = 48;
constexpr uint16_t bar_count = 8;
constexpr uint16_t bar_title_bytes = 10;
constexpr uint16_t segment_bar_bytes = command_item_count * command_item_bytes + command_item_count * 2 +
                                       command_item_count + command_item_count + bar_count +
                                       bar_count * bar_title_bytes;

constexpr uint16_t segment_slot_at[save_slot_count] = {
    segment_guard_bytes, segment_guard_bytes + save_slot_bytes[0],
    segment_guard_bytes + save_slot_bytes[0] + save_slot_bytes[1]};
constexpr uint16_t segment_row_at = segment_slot_at[2] + save_slot_bytes[2];
constexpr uint16_t segment_dta_at = segment_row_at + row_buffer_bytes;
constexpr uint16_t segment_handed_at = segment_dta_at + segment_dta_bytes;
constexpr uint16_t segment_keyword_at = segment_handed_at + segment_handed_bytes;
constexpr uint16_t segment_search_at = segment_keyword_at + segment_keyword_bytes;
constexpr uint16_t segment_line_at = segment_search_at + segment_search_bytes;
constexpr uint16_t segment_stack_at = segment_line_at + segment_line_bytes;
constexpr uint16_t segment_stack_top = segment_stack_at + segment_stack_bytes;
constexpr uint16_t segment_find_at = segment_stack_top + segment_stack_marker_bytes;
constexpr uint16_t segment_bar_at = segment_find_at + segment_find_bytes;
constexpr uint16_t segment_fixed_bytes = uint16_t((segment_bar_at + segment_bar_bytes + 15) & ~15);
constexpr uint16_t segment_heap_base = segment_fixed_bytes;
static_assert(segment_fixed_bytes == format_reader_fixed_bytes, "format/format.h must know the fixed data's size");

constexpr uint16_t segment_block_max = 64;

struct segment_block {
    uint16_t at = 0;    // offset in the data segment
    uint16_t size = 0;  // bytes
    bool in_use = false;
};

// The heap is first fit over a table of blocks in address order; a freed
// block merges with free neighbours and a free block at the end lowers the
// top. Freeing in the reverse order of allocation therefore gives back one
// hole that the same sizes, allocated again in the same order, fill exactly.
struct segment_state {
    uint16_t data_segment = 0;
    segment_block blocks[segment_block_max];
    uint16_t block_count = 0;
    uint32_t heap_top = segment_heap_base;   // end of everything allocated, may be 65536
    uint32_t heap_limit = 0x10000;           // allocations end here at the latest
};
extern segment_state segment;

// Places the data segment at paragraph `data_segment` of the memory image
// (the reader's program block holds 64 KiB there), lays out its fixed data,
// gives the save slots and the clearing row their buffers in it, and
// empties the heap.
void segment_reset(uint16_t data_segment);
// Gives the video state its buffers in the fixed data again (after
// video_reset).
void segment_attach_screen_buffers();
// A block of `size` bytes from the heap; 0 when it does not fit.
uint16_t segment_allocate(uint16_t size);
void segment_free(uint16_t at);
// The end of everything allocated so far, as an offset in the data segment.
uint32_t segment_heap_top();
// Near pointers into the data segment.
inline uint8_t* segment_pointer(uint16_t at) { return pc_pointer(segment.data_segment, at); }
inline far_ptr segment_far(uint16_t at) { return far_ptr{segment.data_segment, at}; }
inline char* segment_text(uint16_t at) { return at ? reinterpret_cast<char*>(segment_pointer(at)) : nullptr; }
inline uint16_t segment_word(uint16_t at) { return format_get_word(segment_pointer(at)); }
inline void segment_set_word(uint16_t at, uint16_t value) { format_put_word(segment_pointer(at), value); }

// ---- the screen's side -----------------------------------------------------

// The screen primitives the core shows its messages with: the screen
// layer's own, unless a test puts recorders in their place. The
// program-wide state the core reads (fresh_data, menu_open,
// restore_pending, detail_screen, the colours, data_path, home_dir,
// start_dir, open_mode) is the screen layer's.
struct core_link {
    int16_t (*message_box)(const char* line1, const char* line2, const char* line3, int flags, bool return_key,
                           int row, int column) = ::message_box;
    void (*error_tone)() = ::error_tone;
    void (*put_text)(int row, int column, const char* text, uint8_t attribute) = ::put_text;
    void (*restore_screen)(int slot) = ::restore_screen;
    // Loads library file `file` in place of the loaded one and makes
    // `entry` of it the current entry, as "File read" does; the entry, or
    // -1 when the file did not load (the window has said so). Filled by
    // the window.
    int16_t (*switch_file)(int file, int16_t entry) = nullptr;
};

// ---- the library's side ----------------------------------------------------

// The library: every data file the reader finds, indexed together outside
// the simulated PC (reader/library). The program fills these with the
// library's functions; a null entry means there is no library, and a
// look-up and a search then see the loaded file alone. Files are numbered
// in library order; `step` walks the look-up order (start at 0).
struct library_link {
    void (*update)(const std::vector<std::string>& names) = nullptr;
    int (*file_count)() = nullptr;
    const char* (*file_name)(int file) = nullptr;
    int (*file_number)(const char* name) = nullptr;
    int (*file_named)(const char* base) = nullptr;
    uint16_t (*requirement)(int file) = nullptr;
    uint16_t (*largest_requirement)() = nullptr;
    bool (*holds)(int file, const char* text, bool whole, int* entry) = nullptr;
    bool (*find)(const char* text, int current, bool whole_only, int* step, int* file, int* entry) = nullptr;
    int (*search)(int file, const char* text, int first, bool (*cancel)(), int* examined, int* hit_line) = nullptr;
    // Holds the library's cache file back while true, writes what is due
    // when false.
    void (*hold_cache)(bool held) = nullptr;
};
extern library_link library_calls;

// ---- the menu bar's records (menus.cpp) ------------------------------------

// An action of a menu item, or the one handler of a data-file menu: called
// with the item index, the bar index and the bar table.
struct bar_item;
typedef int16_t (*bar_action)(int16_t item, int16_t bar, bar_item* bars);

// One bar item. Texts and tables are near pointers into the data segment.
struct bar_item {
    uint16_t title = 0;           // title text
    int16_t enabled = 1;          // Also: the number of see-also references
    int16_t title_length = 0;
    int16_t current = 0;          // current item of the menu
    int16_t column = 0;           // column of the title on row 1
    int16_t width = 0;            // widest item text
    int16_t visible = 0;          // item rows shown, at most 20
    int16_t top = 0;              // first item shown
    int16_t count = 0;            // items
    int16_t box_offset = 4;       // the box starts this far left of `column`
    uint16_t item_selectable = 0; // one byte per item (0: none, data-file menus)
    uint8_t one_handler = 0;      // 1: `handler` serves every item (bars 3-7)
    uint16_t item_marks = 0;      // one mark byte per item, or one for the menu
    uint16_t items = 0;           // table of item text pointers
    const bar_action* actions = nullptr;  // per item (bars 0-2), filled by the window
    bar_action handler = nullptr;         // bars 3-7, filled by the window
};

enum : int16_t {
    bar_find, bar_exit, bar_options, bar_help, bar_info, bar_category, bar_type, bar_also
};
// The command menus' items, by their index in the program's item table:
// Find... holds items 0-4, Exit 5-11, Options 12-29 (bar_first_item).
enum : int16_t {
    item_keyword, item_previous, item_find_separator, item_detail_text, item_next_text,
    item_exit_only, item_leave_image, item_exit_separator_1, item_syntax_write, item_detail_write,
    item_exit_separator_2, item_unload,
    item_list_all, item_view_status, item_expand_standards, item_print, item_options_separator_1,
    item_file_read, item_auto_lookup, item_detail_screen, item_menus, item_change_key,
    item_options_separator_2, item_highlight_colour, item_note_colour, item_text_colour, item_box_colour,
    item_screen_colour, item_options_separator_3, item_options_save,
};
constexpr int16_t bar_first_item[3] = {item_keyword, item_exit_only, item_list_all};
static_assert(item_options_save + 1 == command_item_count, "one name per command item");
constexpr int16_t menu_visible_max = 20;

struct menu_bar_state {
    bar_item bars[bar_count];
    int16_t current_bar = 0;       // the selected bar item
    int16_t last_highlighted = 0;  // the bar item last given the highlight
    uint16_t command_items = 0;    // table of the 30 command item text pointers
    uint16_t command_enabled = 0;  // their enabled bytes
    uint16_t command_marks = 0;    // their mark bytes
};
extern menu_bar_state menu_bar;

// Writes the bar titles, the command item texts with their enabled bytes and
// marks into the data segment and sets the eight records (bars 3-7 empty
// until a file is loaded and an entry read). Needs segment_reset first.
void menu_bar_reset();
// Text of item `item` of bar `bar`, or null past its items.
const char* bar_item_text(int16_t bar, int16_t item);
bool command_item_enabled(int16_t item);
void set_command_item_enabled(int16_t item, bool on);

// ---- the pick list's records -------------------------------------------------

// One record of `list_table`, 7 bytes packed: the category and type lists
// fill in the text, the pick list where it shows it.
//
//   offset  size  field
//   0       2     row
//   2       2     column
//   4       1     text length
//   5       2     text position (near pointer; 0 ends the list)
struct PickItem {
    int16_t row = 0;
    int16_t column = 0;
    uint8_t length = 0;
    uint16_t text = 0;
};
enum : uint16_t { pick_item_row_at = 0, pick_item_column_at = 2, pick_item_length_at = 4, pick_item_text_at = 5 };
constexpr uint16_t pick_item_bytes = 7;

inline uint16_t pick_item_at(uint16_t table, int16_t index) { return uint16_t(table + pick_item_bytes * index); }
inline PickItem pick_item_get(uint16_t table, int16_t index)
{
    uint16_t at = pick_item_at(table, index);
    PickItem item;
    item.row = int16_t(segment_word(uint16_t(at + pick_item_row_at)));
    item.column = int16_t(segment_word(uint16_t(at + pick_item_column_at)));
    item.length = *segment_pointer(uint16_t(at + pick_item_length_at));
    item.text = segment_word(uint16_t(at + pick_item_text_at));
    return item;
}
inline void pick_item_set(uint16_t table, int16_t index, const PickItem& item)
{
    uint16_t at = pick_item_at(table, index);
    segment_set_word(uint16_t(at + pick_item_row_at), uint16_t(item.row));
    segment_set_word(uint16_t(at + pick_item_column_at), uint16_t(item.column));
    *segment_pointer(uint16_t(at + pick_item_length_at)) = item.length;
    segment_set_word(uint16_t(at + pick_item_text_at), item.text);
}

// ---- loading (load.cpp) ----------------------------------------------------

constexpr uint16_t no_handle = 0xFFFF;

// What check_data_file found.
enum check_outcome { check_unchanged, check_reloaded, check_cannot_open, check_altered, check_load_failed };

// The stamp a change check compares: DOS's time and date words, and what
// they cannot tell (the host's size and full modification time).
struct file_stamp_value {
    uint16_t time = 0;
    uint16_t date = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
};

// The loaded file's tables and header scalars.
struct data_state {
    uint16_t memory_reserve = 0;
    uint16_t data_handle = no_handle;
    file_stamp_value file_stamp;

    // Tables in the heap (near pointers), in their order of allocation.
    uint16_t keyword_block = 0;
    uint16_t index = 0;
    uint16_t list_table = 0;
    uint16_t menu_text = 0;
    uint16_t menu_items = 0;
    uint16_t flag_text = 0;
    uint16_t also_items = 0;
    uint16_t entry_buffer = 0;
    uint16_t reserve_pad = 0;
    uint16_t flag_names[format_flag_max] = {};

    // Header scalars.
    uint16_t entry_count = 0;
    uint16_t keyword_text_size = 0;
    uint16_t menu_text_size = 0;
    uint16_t menu_count = 0;
    uint16_t menu_items_total = 0;  // menu_count + item_total
    uint16_t entry_buffer_size = 0;
    uint8_t scramble_key = 0;
    uint16_t also_capacity = 0;
    uint16_t flag_count = 0;
    uint16_t flag_text_size = 0;
    uint16_t default_entry = 0;
    uint16_t version_major = 0, version_minor1 = 0, version_minor2 = 0;

    uint16_t largest_size = 0;
    uint16_t largest_entry = 0;
    char data_notice[format_notice_max + 1] = {};
    uint16_t reader_help_category = 0;
    uint16_t category_count = 0;
    uint16_t type_count = 0;

    // Tables that can be used. Cleared when a load fails after the old
    // tables were freed; the next change check then loads the file again.
    bool tables_loaded = false;
    // A load has allocated tables once: every later load is held to the
    // reserve, loaded now or not.
    bool ever_loaded = false;
    char loaded_path[find_name_bytes] = {};  // the file the tables came from

    // The header read_header read last, with its raw bytes.
    format_header pending;
    uint8_t pending_bytes[format_header_bytes] = {};
    uint64_t pending_file_size = 0;
};
extern data_state data;

// The link to the window and the resident shell.
extern core_link core;

// Forgets the tables (without touching the heap), the selection state and
// the search, and takes `link` (null: the real primitives). The heap and the menu
// bar need segment_reset and menu_bar_reset.
void core_reset(const core_link* link);

// Reads the 256 header bytes at the handle's position and checks them; the
// file's memory requirement, or 0 when it is not a usable data file.
uint16_t read_header(uint16_t handle);
bool load_data_file(const char* name);
// Full names of the matching files of the reader's directories, as near
// pointers into the directory search work area, ended by 0; returns their
// number. The texts stay until the next call.
uint16_t find_data_files(const char* pattern, const uint16_t** names);
// The largest requirement of the data files found (0 when none) and, in
// `best_name` (find_name_bytes), the file that has it. With a library the
// library is brought up to date and its figures are taken.
uint16_t choose_start_file(char* best_name);
// The library's files: every data file of the reader's directories, with
// no limit to their number, in the order find_data_files gives them, the
// loaded file at its own place (first when it lies outside them). Hands
// them to the library and returns the largest requirement among them (0
// without a library). With `scan_again` false the files the last call found
// are taken again: start-up updates the library a second time moments
// after the first, only to put a file named from elsewhere at its head.
uint16_t refresh_library(bool scan_again = true);
// The loaded file's number in the library, -1 when there is none.
int library_current_file();
check_outcome check_data_file();
// Closes data_handle (the pop-up's end).
void close_data_file();

// ---- keyword lookup and entry reading (entry.cpp) ---------------------------

enum group_kind { group_category, group_type, group_all };

struct entry_state {
    int16_t current_entry = 0;
    int16_t shown_entry = 0;
    int16_t previous_entry = 0;

    // What the shown entry holds (near pointers into the entry buffer).
    uint16_t has_output = 0;
    uint16_t protect = 0;
    uint16_t also_count = 0;
    uint16_t also_list = 0;  // the see-also index numbers
    uint16_t syntax_text = 0, action_text = 0, return_text = 0;
    int16_t syntax_length = 0, action_length = 0, return_length = 0;
    uint16_t detail_start = 0;  // 0: no detail text
    uint16_t detail_lines = 0;  // table of line pointers and two zeros
    int16_t detail_last = 0;
    int16_t detail_first = 0;
    int16_t syntax_shift = 0;
    // The shown record was read in full and checked; cleared by a failed read.
    bool entry_valid = false;
};
extern entry_state entry;

struct group_result {
    int16_t count = 0;
    int16_t longest = 0;
};

int16_t find_keyword(const char* text);
// The mark of an entry of the loaded file, read from its record without
// touching the entry buffer; false for an ordinary entry.
bool entry_mark(int16_t index, format_mark* mark);
// Cuts trailing blanks off `text` in place; returns its first non-blank.
char* trim_blanks(char* text);
bool is_blank(const char* text);
void read_entry(int16_t index);
// Reads entry `index` for the search: true with the first detail line and
// the record's end (near pointers), false when it has no detail text or
// cannot be read.
bool read_detail_for_search(int16_t index, uint16_t* detail_start, uint16_t* record_end);
int16_t find_reader_help(const char* item_text);
group_result group_list(int16_t value, group_kind kind);
int16_t group_member(int16_t position, int16_t value, group_kind kind);
int16_t also_list();

// The keyword of an entry, or null for a number outside the index.
const char* entry_keyword(int16_t index);
// The category or type item of an entry, -1 when it has none; its name ("" for none).
int16_t entry_category(int16_t index);
int16_t entry_type(int16_t index);
const char* category_name(int16_t index);
const char* type_name(int16_t index);
uint8_t entry_flags(int16_t index);

// ---- detail text search (search.cpp) ---------------------------------------

struct search_state {
    int16_t hit_line = 0;
    bool hit_centring = false;
    // The library's file where the last search started: the files after
    // it, then those before it, are searched in that order, also by the
    // searches that go on from a hit.
    char origin[find_name_bytes] = {};
};
extern search_state search;

// The entry line buffers, in the fixed data.
inline char* search_text() { return segment_text(segment_search_at); }
inline char* keyword_text() { return segment_text(segment_keyword_at); }

int16_t search_detail(const char* text, int16_t first);
int16_t search_next();

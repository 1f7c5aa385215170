// The reader's screen layer, below everything else of the reader: the
// program-wide state that several layers read (the options, the pop-up
// flags, where the program and its files are), the key codes, the window
// and text-output primitives, the message box, the save slots and the one
// screen copy routine with the video state they need, the error tone and
// the tick wait.
//
// The primitives write straight into text video memory at `screen_base`
// (the visible page, chosen afresh for every pop-up), one
// word per cell; a cell (row, column) is at screen_base + row * 160 +
// column * 2, character then attribute. They work on any memory laid out as
// 25 rows of 80 cells and test no bounds beyond what each says. Rectangles
// (top, left, bottom, right) are inclusive, and every rectangle copy goes
// through `screen_copy`, which can wait for retrace on adapters that show
// snow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bios_keyboard.h"
#include "platform/pc.h"

// ---- program-wide state (state.cpp) ----------------------------------------

// Frame sets: vertical, horizontal, top-left, top-right, bottom-left,
// bottom-right. Style 0 is the double line, style 1 the single line.
enum : int { frame_double = 0, frame_single = 1 };
extern const uint8_t frame_sets[2][6];

// Marks drawn on frames.
enum : uint8_t {
    mark_up_arrow = 0x18,
    mark_down_arrow = 0x19,
    mark_right_arrow = 0x1A,
    mark_left_arrow = 0x1B,
    mark_down_triangle = 0x1F,
};

// Colour defaults (PC text attributes, background high, foreground low).
// The box, text and note colours are always the screen colour plus a
// foreground; a monochrome display gets its own set at start-up.
constexpr uint8_t default_box_colour = 0x1B;
constexpr uint8_t default_text_colour = 0x1E;
constexpr uint8_t default_highlight_colour = 0x2F;
constexpr uint8_t default_screen_colour = 0x10;
constexpr uint8_t default_note_colour = 0x1A;

constexpr size_t data_path_bytes = 65;  // 64 characters and the terminator
constexpr size_t config_path_bytes = 65;

// A key code: the BIOS character when it is not 0, else 256 + the scan
// code (Enter 13, Esc 27, Alt-F1 360; a BIOS answer of 0 is 256), as
// bios_key_code gives it.
typedef int16_t KeyCode;

// The keys the reader's commands use, by their key codes.
enum : KeyCode {
    key_ctrl_b = bios_ctrl_character('B'), key_ctrl_d = bios_ctrl_character('D'),
    key_ctrl_f = bios_ctrl_character('F'),
    key_backspace = bios_character_backspace,  // also Ctrl-H, told apart by the Ctrl shift flag
    key_ctrl_k = bios_ctrl_character('K'), key_enter = bios_character_enter, key_ctrl_n = bios_ctrl_character('N'),
    key_ctrl_p = bios_ctrl_character('P'), key_ctrl_s = bios_ctrl_character('S'),
    key_ctrl_t = bios_ctrl_character('T'), key_ctrl_w = bios_ctrl_character('W'), key_esc = bios_character_esc,
    key_printable_first = 32, key_printable_last = 127,
    key_none = bios_extended_code(0),  // no key waiting (read_key(1)), or Ctrl-Break
    key_alt_q = bios_extended_code(bios_scan_q), key_alt_w = bios_extended_code(bios_scan_w),
    key_alt_t = bios_extended_code(bios_scan_t), key_alt_u = bios_extended_code(bios_scan_u),
    key_alt_i = bios_extended_code(bios_scan_i), key_alt_o = bios_extended_code(bios_scan_o),
    key_alt_p = bios_extended_code(bios_scan_p), key_alt_a = bios_extended_code(bios_scan_a),
    key_alt_s = bios_extended_code(bios_scan_s), key_alt_d = bios_extended_code(bios_scan_d),
    key_alt_f = bios_extended_code(bios_scan_f), key_alt_h = bios_extended_code(bios_scan_h),
    key_alt_k = bios_extended_code(bios_scan_k), key_alt_l = bios_extended_code(bios_scan_l),
    key_alt_x = bios_extended_code(bios_scan_x), key_alt_c = bios_extended_code(bios_scan_c),
    key_alt_v = bios_extended_code(bios_scan_v), key_alt_b = bios_extended_code(bios_scan_b),
    key_alt_n = bios_extended_code(bios_scan_n), key_alt_m = bios_extended_code(bios_scan_m),
    key_f1 = bios_extended_code(bios_scan_f1), key_f2, key_f3, key_f4, key_f5, key_f6, key_f7, key_f8, key_f9,
    key_f10,
    key_home = bios_extended_code(bios_scan_home), key_up = bios_extended_code(bios_scan_up),
    key_pgup = bios_extended_code(bios_scan_page_up), key_left = bios_extended_code(bios_scan_left),
    key_right = bios_extended_code(bios_scan_right), key_end = bios_extended_code(bios_scan_end),
    key_down = bios_extended_code(bios_scan_down), key_pgdn = bios_extended_code(bios_scan_page_down),
    key_ins = bios_extended_code(bios_scan_insert), key_del = bios_extended_code(bios_scan_delete),
    key_alt_f1 = bios_extended_code(bios_scan_alt_f1),
    key_ctrl_left = bios_extended_code(bios_scan_ctrl_left), key_ctrl_right = bios_extended_code(bios_scan_ctrl_right),
    key_ctrl_end = bios_extended_code(bios_scan_ctrl_end), key_ctrl_pgdn = bios_extended_code(bios_scan_ctrl_page_down),
    key_ctrl_home = bios_extended_code(bios_scan_ctrl_home), key_ctrl_pgup = bios_extended_code(bios_scan_ctrl_page_up),
};
static_assert(key_enter == 13 && key_esc == 27 && key_none == 256 && key_alt_q == 272 && key_f10 == 324 &&
                  key_alt_f1 == 360 && key_ctrl_pgup == 388,
              "the key codes the reader documents");
// Bit 2 of the BIOS shift flags: a Ctrl key is held.
constexpr int shift_ctrl = 0x04;

constexpr KeyCode default_popup_key = key_alt_f1;

// What the Exit menu's items and their keys leave for the window's closing.
enum : int16_t {
    action_none = 0,
    action_syntax_write = 1,
    action_exit = 2,
    action_detail_write = 3,
    action_leave_image = 4,
};

struct reader_state {
    // Options: the five colours, auto word look-up, the detail screen
    // (1 shown, 2 not shown), the menu bar on row 1, the pop-up key.
    uint8_t box_colour = default_box_colour;
    uint8_t text_colour = default_text_colour;
    uint8_t highlight_colour = default_highlight_colour;
    uint8_t screen_colour = default_screen_colour;
    uint8_t note_colour = default_note_colour;
    bool auto_lookup = false;
    int16_t detail_screen = 1;
    bool menus_on = true;
    KeyCode popup_key = default_popup_key;

    // The pop-up loop: a pull-down of the bar is open; a message box left
    // on the screen (save slot 1) goes after the next key; the data file
    // was (re)loaded since the window last showed it; keep the window's top
    // on the screen when it closes; the keyword to look up on this pop-up
    // (the -k keyword or the word under the application's cursor; cleared
    // at the end of every pop-up); the action to carry out as the window
    // closes.
    bool menu_open = false;
    bool restore_pending = false;
    bool fresh_data = true;
    bool leave_image = false;
    const char* command_keyword = nullptr;
    int16_t pending_action = action_none;

    // The frame style the window is drawn in now (frame_double while the
    // window is idle, frame_single while a menu or a command window is up).
    int frame_style = frame_double;

    // Start-up: the data file in use; the program's own directory (DOS 3.0
    // and later) and the upper-cased current directory at start-up, none
    // until start-up sets them; the configuration file read at start-up
    // (empty when none was); DOS open mode of the data and configuration
    // files (read, deny write on DOS 3.0 and later; read, compatibility on
    // DOS 2.x).
    char data_path[data_path_bytes] = {};
    const char* home_dir = nullptr;
    const char* start_dir = nullptr;
    char config_path[config_path_bytes] = {};
    // Where "Options save" creates the configuration file when none was
    // read at start-up; empty: CONFIG.KVH in the current directory.
    char config_default[config_path_bytes] = {};
    uint16_t open_mode = 0x20;
    // -g: a display in mode 7 counts as colour. -s: copies to and from
    // video memory wait for horizontal retrace.
    bool force_colour = false;
    bool snow_safe = false;
    // The reader stays resident (not the run-once or launch course).
    bool resident = true;
    // Attribute of the cell under the DOS cursor, taken at start-up and at
    // every pop-up; the console messages use it.
    uint8_t cursor_attr = 0x07;
    // The console messages are lines of console output (DOS standard
    // output, standard error for a failure) instead of text put on the
    // screen at the cursor: in the resident and launch courses, where they
    // land among the application's own lines on a terminal that scrolls.
    bool console_lines = false;

    // The reader's DOS process has ended (a successful unload): every
    // caller on the way out returns at once, without its restore steps.
    bool ended = false;
};

extern reader_state reader;
void reader_reset();

// ---- primitives (primitives.cpp) ------------------------------------------

// Scratch text shared by the window code (blank runs, menu values, plain
// lines).
constexpr size_t scratch_text_bytes = 315;
extern char scratch_text[scratch_text_bytes];

void put_char(int row, int column, uint8_t character, uint8_t attribute);
void set_attr(int row, int column, int count, uint8_t attribute);
// Adds `value` to the attribute of `count` cells, modulo 256 (0x80 marks a
// row).
void add_attr(int row, int column, int count, uint8_t value);
// Writes until the terminator or until the column has passed 78: a text
// started at or left of column 78 never reaches column 79; one started at
// 79 writes that one cell.
void put_text(int row, int column, const char* text, uint8_t attribute);
// As put_text, the first character in the note colour.
void put_item_text(int row, int column, const char* text, uint8_t attribute);
uint8_t read_char(int row, int column);
uint8_t read_attr(int row, int column);

void clear_region(int top, int left, int bottom, int right, uint8_t attribute);
// Moves rows top+1..bottom up one (`up`) or rows top..bottom-1 down one;
// the row that comes free becomes blanks in `attribute`.
void scroll_region(int top, int left, int bottom, int right, bool up, uint8_t attribute);
// With `fill`, the inside is cleared in the screen colour.
void draw_box(int top, int left, int bottom, int right, int frame_set, uint8_t attribute, bool fill);
// Buffers hold the rectangle's rows one after the other, (right - left + 1)
// x 2 bytes each.
void copy_to_buffer(int top, int left, int bottom, int right, far_ptr buffer);
void copy_from_buffer(int top, int left, int bottom, int right, far_ptr buffer);
// Puts the application's screen, as saved in slot 0 at pop-up time, back
// into a rectangle.
void restore_from_saved(int top, int left, int bottom, int right);

// `count` copies of `character` and a terminator; returns `buffer`.
char* fill_blanks(char character, int count, char* buffer);
// The first of `count` items to show so that `selection` sits in the
// middle of a window of `page` items.
int centre_start(int selection, int count, int page);

// BIOS keyboard service `mode` as a KeyCode: 0 waits for a key and takes
// it, 1 looks at the waiting key (256 when there is none), 2 gives the
// shift flags (256 when no shift key is held).
KeyCode read_key(int mode);
void flush_keyboard();

// ---- message box (message_box.cpp) ---------------------------------------

enum : int {
    message_wait = 0x01,  // wait for a key
    message_keep = 0x02,  // leave the box on the screen (restore_pending)
};
constexpr int message_default_row = 3;
constexpr int message_default_column = 27;

// Up to three lines (a null line ends them) in a double frame in the
// highlight colour, saved under it in slot 1. `row` or `column` -1 takes
// the default position. Returns the key read when `return_key` is set,
// else -1.
int16_t message_box(const char* line1, const char* line2, const char* line3, int flags, bool return_key, int row,
                    int column);

// ---- video state, save slots, screen copy (video.cpp) ------------------------------

constexpr int save_slot_count = 3;
// Slot 0 holds the application's whole screen, slot 1 message boxes,
// dialogues and the kept image (rows 3-24): a whole screen each; slot 2
// pull-downs and pick lists, which reach from row 3 to row 24 at most.
constexpr uint16_t save_slot_bytes[save_slot_count] = {4000, 4000, 3520};
// One screen row of blanks that clearing copies from.
constexpr uint16_t row_buffer_bytes = 160;

struct screen_rect {
    int top = 0, left = 0, bottom = 0, right = 0;
};

struct save_slot {
    screen_rect rect;
    int cursor_row = 0, cursor_column = 0;
    // In the memory image (the reader's fixed data); segment 0 means none
    // yet, and such a slot saves nothing.
    far_ptr buffer;
    uint16_t buffer_bytes = 0;
    bool saved = false;
};

// The DOS answers of a critical-error handler (AL).
enum : uint8_t { critical_ignore = 0, critical_retry = 1, critical_terminate = 2, critical_fail = 3 };

struct video_state {
    // Recorded at start-up and at each pop-up.
    int cursor_row = 0, cursor_column = 0;
    int screen_mode = 3, screen_page = 0;
    uint16_t cursor_shape = 0x0607;
    // Decided at start-up only.
    bool colour_display = true;
    bool ega_present = false;
    // Decided at each pop-up.
    uint16_t page_bytes = 4096;
    far_ptr screen_base{pc_colour_video_segment, 0};
    bool lookup_painted = false;
    save_slot slots[save_slot_count];
    far_ptr row_buffer;
    // The upper part of the window that "Leave image" keeps (rows 3 to the
    // row above the detail box, the window's columns); the window sets it
    // when it asks for the image to be kept.
    screen_rect kept_image{3, 0, 8, 79};
    // Set to -1 by the reader's critical-error handler; the data file
    // reading and printing test it.
    int16_t error_number = 0;
    // The handlers in force before the pop-up (24h, 1Bh) and the reader's
    // own, at their far addresses.
    far_ptr saved_critical_vector, saved_break_vector;
    far_ptr critical_handler_at, break_handler_at;
};

extern video_state video;
// Back to the initial state, buffers detached; after every pc_reset (the
// reader's handlers are registered afresh at the next pop-up).
void video_reset();
// Gives a slot its buffer, and the clearing code its row buffer
// (row_buffer_bytes), in the memory image: the reader's fixed data. Until
// the row buffer is there, clearing writes the cells one by one.
void video_attach_slot(int slot, far_ptr buffer, uint16_t bytes);
void video_attach_row_buffer(far_ptr buffer);

// Saves a rectangle and the cursor position into a slot; false (and the
// slot empty) when the slot has no buffer or the rectangle does not fit it.
bool save_screen(int top, int left, int bottom, int right, int slot);
// Copies a slot's rectangle back and puts the cursor where it was.
void restore_screen(int slot);

// The single copy routine for screen rectangles: `count` bytes (even),
// overlapping moves safe, waiting for horizontal retrace per byte when
// `snow_safe` is set.
void screen_copy(far_ptr source, far_ptr destination, uint16_t count);

// show 0 hides the cursor (row 26); show 1 gives it the block or the normal
// shape of this display; the position stays.
void set_cursor_look(bool show, bool block);

// One BIOS video call each, on the active page.
int video_cursor_row();
int video_cursor_column();
uint16_t video_cursor_shape();
void video_set_cursor(int row, int column);
void video_set_cursor_shape(uint16_t shape);
void video_get_mode(int* mode, int* page);
void video_set_mode(int mode);
bool video_ega_test();
// Last row number from the character generator information (24 on a
// 25-row screen).
int video_last_row();

// ---- tone and ticks (tone.cpp) --------------------------------------------

// Three notes on the speaker, a tick each.
void error_tone();
// Waits `ticks` BIOS clock ticks; ends early when the count wraps or is
// reset at midnight.
void wait_ticks(uint16_t ticks);

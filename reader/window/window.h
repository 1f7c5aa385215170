// The reader's window: the state the pop-up screens share, and the window
// and text-output primitives everything on the screen goes through.
//
// The primitives write straight into text video memory at `screen_base`
// (reader/resident: the visible page, chosen afresh for every pop-up), one
// word per cell; a cell (row, column) is at screen_base + row * 160 +
// column * 2, character then attribute. They work on any memory laid out as
// 25 rows of 80 cells and test no bounds beyond what each says. Rectangles
// (top, left, bottom, right) are inclusive, and every rectangle copy goes
// through `screen_copy`, which can wait for retrace on adapters that show
// snow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"

// ---- shared window state (state.cpp) --------------------------------------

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

struct window_state {
    // Options: the five colours, auto word look-up, the detail screen
    // (1 shown, 2 not shown).
    uint8_t box_colour = default_box_colour;
    uint8_t text_colour = default_text_colour;
    uint8_t highlight_colour = default_highlight_colour;
    uint8_t screen_colour = default_screen_colour;
    uint8_t note_colour = default_note_colour;
    bool auto_lookup = false;
    int16_t detail_screen = 1;

    // The pop-up loop: a pull-down of the bar is open; a message box left
    // on the screen (save slot 1) goes after the next key; the data file
    // was (re)loaded since the window last showed it; keep the window's top
    // on the screen when it closes; the keyword to look up on this pop-up
    // (the -k keyword or the word under the application's cursor; cleared
    // at the end of every pop-up).
    bool menu_open = false;
    bool restore_pending = false;
    bool fresh_data = true;
    bool leave_image = false;
    const char* command_keyword = nullptr;

    // The frame style the window is drawn in now (frame_double while the
    // window is idle, frame_single while a menu or a command window is up).
    int frame_style = frame_double;
};

extern window_state window;
void window_reset();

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

// A key code: the BIOS character when it is not 0, else 256 + the scan
// code (Enter 13, Esc 27, Alt-F1 360; a BIOS answer of 0 is 256).
typedef int16_t KeyCode;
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

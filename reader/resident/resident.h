// The reader's resident shell: start-up state, the pop-up key, the video
// state around a pop-up (the wrapper every pop-up goes through, the save
// slots, the one screen copy routine), the hot key's names and the
// dialogue that changes it, the error tone and the tick wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"
#include "reader/window/window.h"

// ---- start-up state (startup.cpp) -----------------------------------------

constexpr size_t data_path_bytes = 65;  // 64 characters and the terminator

struct startup_state {
    // The data file in use.
    char data_path[data_path_bytes] = {};
    // The program's own directory (DOS 3.0 and later), and the upper-cased
    // current directory at start-up; none until start-up sets them.
    const char* home_dir = nullptr;
    const char* start_dir = nullptr;
    // DOS open mode of the data and configuration files: read, deny write
    // on DOS 3.0 and later; read, compatibility on DOS 2.x.
    uint16_t open_mode = 0x20;
    // -g: a display in mode 7 counts as colour. -s: copies to and from
    // video memory wait for horizontal retrace.
    bool force_colour = false;
    bool snow_safe = false;
    // Attribute of the cell under the DOS cursor, taken at start-up and at
    // every pop-up; the console messages use it.
    uint8_t cursor_attr = 0x07;
};

extern startup_state startup;
void startup_reset();

// ---- the pop-up key (hooks.cpp) -------------------------------------------

constexpr KeyCode default_popup_key = 360;  // Alt-F1

struct hooks_state {
    KeyCode popup_key = default_popup_key;
};

extern hooks_state hooks;
void hooks_reset();

// ---- video state around a pop-up (video.cpp) ------------------------------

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

// Start-up (and -g) set-up: cursor, mode and page, colour or monochrome,
// EGA, screen_base; a monochrome display takes the monochrome colours.
void display_setup();

typedef void (*popup_body_routine)();
// The pop-up wrapper: protects the interrupted application around one run
// of `body` (refusing, with the error tone, a colour display that is not
// in an 80-column text mode).
void run_popup(popup_body_routine body);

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

// Places the kept image (in slot 1, saved from rows 3-24) on the
// application's screen and lets the user move it with Home, PgUp, Up,
// End, PgDn and Down until Enter or Esc.
void place_kept_image(const screen_rect& kept);

// The word at or left of (row, column) on the application's screen,
// upper-cased, its cells painted in `attribute`; none when there is no
// word. The result lives in one static buffer.
const char* take_cursor_word(int row, int column, uint8_t attribute);

// ---- hot key (hotkey.cpp) -------------------------------------------------

// The printable name of a key, or none: only named keys can be the pop-up
// key. The name lives in one static buffer, overwritten by each call.
const char* key_name(KeyCode key);
// The dialogue that assigns a new pop-up key; always -1.
int16_t change_popup_key();
// Three notes on the speaker, a tick each.
void error_tone();
// Waits `ticks` BIOS clock ticks; ends early when the count wraps or is
// reset at midnight.
void wait_ticks(uint16_t ticks);

// The reader's resident shell: start-up and the command line, the pop-up
// wrapper every pop-up goes through, the word under the application's
// cursor, and the hot key's names and the dialogue that changes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"
#include "reader/screen/screen.h"

// ---- the pop-up wrapper (popup.cpp) ---------------------------------------

// Start-up (and -g) set-up: cursor, mode and page, colour or monochrome,
// EGA, screen_base; a monochrome display takes the monochrome colours.
void display_setup();

typedef void (*popup_body_routine)();
// The pop-up wrapper: protects the interrupted application around one run
// of `body` (refusing, with the error tone, a colour display that is not
// in an 80-column text mode).
void run_popup(popup_body_routine body);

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

// ---- putting the reader together (assemble.cpp) ---------------------------

// On a booted PC: resets the state of every layer of the reader, places its
// data segment in the program's block, prepares the menu bar and links the
// window to the shell. Start-up and the tests call it before anything else.
void reader_assemble();

// The reader's resident shell: start-up and the command line, the pop-up
// wrapper every pop-up goes through, the word under the application's
// cursor, and the hot key's names and the dialogue that changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- start-up and the command line (startup.cpp) ----------------------------

constexpr int launch_word_max = 8;
constexpr size_t startup_path_bytes = 128;

// Where the program that hosts the reader takes part in start-up: the
// run-once course's window is about to be drawn (false: it cannot be, and
// start-up ends with exit code 1), and it has closed (what it handed out
// is still in the typing state, the kept image in startup.kept_cells).
struct startup_link {
    bool (*window_opens)() = nullptr;
    void (*window_closed)() = nullptr;
};
extern startup_link startup_hooks;

struct startup_state {
    bool launch_mode = false;
    bool popup_at_once = false;
    const char* file_arg = nullptr;
    const char* launch_words[launch_word_max] = {};
    uint16_t launch_count = 0;
    uint16_t resident_size = 0;
    // The top of the pop-up stack, for the hooks.
    uint16_t popup_stack_top = 0;
    // "Leave image" in the run-once course: no application lies under the
    // window, so the kept rows are taken from the window as it closes
    // (rows kept_rows.top..bottom, 160 bytes each, in kept_cells) and
    // nothing is placed on the screen.
    bool image_kept = false;
    screen_rect kept_rows;
    uint8_t kept_cells[25 * 160] = {};
    // The texts reader.home_dir and reader.start_dir point at.
    char home[startup_path_bytes] = {};
    char start[startup_path_bytes] = {};
};
extern startup_state startup;
void startup_reset();

// Start-up with the DOS arguments after the program name (code page 437,
// kept as they are: the option values point into them), then the course
// it chooses. Returns the exit code; the program has ended on the PC then.
int reader_startup(int count, const char* const* arguments);

// Paragraphs kept when going resident: from the program segment prefix to
// the top of the heap.
uint16_t resident_paragraphs();

// The text the window handed out in the run-once course (Syntax write,
// Detail write), each line ended by a CR as typing would deliver it;
// empty when nothing was chosen. Reads the typing state to its end.
void startup_typed_text(std::string* out);

// ---- the resident and launch courses (courses.cpp) --------------------------

// The presence test of a resident copy (private service 45h); when one
// answers, *hot_key gets its pop-up key (service 60h).
bool resident_copy_answers(KeyCode* hot_key);
// Asks the resident copy to unload (service 61h).
void resident_copy_unload();
// Installs the hooks, shows the installed message, pops up at once when
// asked and stays resident. Returns the exit code.
int resident_course(bool popup_at_once);
// Installs the hooks, runs `command` through the command processor and
// leaves again (or stays when the program left hooks behind). Returns the
// exit code.
int launch_course(const char* command);

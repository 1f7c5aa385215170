// The reader's resident shell: start-up and the command line, the pop-up
// wrapper every pop-up goes through, the word under the application's
// cursor, and the hot key's names and the dialogue that changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/format.h"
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
// Gives each cell the last take_cursor_word painted the attribute it had
// before, once; nothing when no word was painted since.
void restore_cursor_word();
void cursor_word_reset();
// The name inside the word take_cursor_word took last: the run of letters,
// digits, '_', '.' and ':' that holds the cursor, else the word's first
// such run ("PRINTF" of `PRINTF("%D\N",`); none when it has none.
const char* cursor_word_name();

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
    // The value of a -f argument that the host edge made from a file it
    // found under its own name (its option takes a file of any name): when
    // it is the -f in effect, that name is the data file as it stands,
    // without ".KVH" added.
    const char* file_as_is = nullptr;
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

// Start-up's steps up to the data file's name, without loading it or
// taking a course: data_path, the reserve and the library are what
// start-up would make of the same command line. False for a usage error
// or an -f that names no file.
bool reader_locate(int count, const char* const* arguments);

// The text the window handed out in the run-once course (Syntax write,
// Detail write), each line ended by a CR as typing would deliver it;
// empty when nothing was chosen. Reads the typing state to its end.
void startup_typed_text(std::string* out);

// ---- going resident and the pop-up trigger (hooks.cpp) --------------------
//
// The reader's handlers sit at far addresses in its own code (the
// paragraphs after its program segment prefix), so that `hooks_intact` and
// the vector table mean what they say, and an address the reader gave back
// is no handler of anyone's.

enum : int16_t { popup_idle = 0, popup_requested = 1, popup_running = 2 };

// The private keyboard services (INT 16h, function in AH).
enum : uint8_t {
    service_presence = 0x45,  // AX = 0060h when resident
    service_hot_key = 0x60,   // AX = the pop-up key
    service_unload = 0x61,    // notes the request; AX = 0061h
    service_popup = 0x62,     // DX:BX a keyword; pops up on it
};
constexpr uint16_t presence_answer = 0x0060;
constexpr uint16_t unload_answer = 0x0061;
constexpr int handed_keyword_max = int(format_keyword_width);

struct resident_state {
    int16_t popup_state = popup_idle;
    bool unload_requested = false;
    uint8_t in_disk_call = 0;
    far_ptr indos_address;
    // The program segment prefix of the reader, taken at install.
    uint16_t psp = 0;
    // As found at install: 09h, 28h, 13h, 16h and Ctrl-Break 1Bh.
    far_ptr saved_key_vector, saved_idle_vector, saved_disk_vector, saved_services_vector, saved_break_vector;
    // The reader's own handlers.
    far_ptr key_hook_at, idle_hook_at, disk_hook_at, services_hook_at;
    bool installed = false;
    // What popup_dispatch found and put back.
    far_ptr interrupted_stack;  // SS:SP
    far_ptr interrupted_dta;
    far_ptr interrupted_key_vector;
    bool dispatched = false;  // a pop-up has been dispatched (its DTA was recorded)
    // Re-entry guards and the services hook's copy of the caller's AX.
    bool key_guard = false, idle_guard = false, services_guard = false;
    uint16_t caller_ax = 0;
    // The body every dispatched pop-up runs (popup_body unless a test sets
    // its own).
    popup_body_routine body = nullptr;
};
extern resident_state resident;
// Back to the start (after every pc_reset); the body becomes popup_body.
void resident_reset();

// Records the vectors, puts the four hooks in, records the DOS busy byte's
// address and shows the installed message.
void install_hooks();
// Vectors 09h, 28h, 13h and 16h each still hold the reader's handler.
bool hooks_intact();
// One pop-up from interrupt level: own stack, own DTA, the key hook as
// 09h while it runs.
void popup_dispatch();
// No hardware interrupt in service, no disk call, and DOS inside its
// waiting loop.
bool idle_popup_allowed();

// ---- unload and launch (unload.cpp, launch.cpp) ---------------------------

// The reader's block is the last of the memory chain (the control block
// after it is the final one).
bool reader_is_last_in_memory();
// Tries to unload: -2 when it refuses. When it succeeds the reader's DOS
// process has ended and reader.ended is set; every caller on the way out
// then returns at once, without its own restore steps.
int16_t unload_reader();
// Vectors back, the reader's memory freed.
void release_resident();

// What DOS's execute (4Bh) runs: the host side of the program in the
// command processor's process, until it ends. `command` is the command
// line given to the command processor (empty: an interactive one).
// The same host also starts the application a resident reader stays over
// (before it goes resident, so that -a pops up over it; false when it
// cannot, and the reader then leaves again), and hears of a launch that was
// refused.
struct launch_runner {
    void* context = nullptr;
    void (*run)(void* context, const char* comspec, const char* command) = nullptr;
    bool (*begin_resident)(void* context) = nullptr;
    void (*refused)(void* context, const char* command) = nullptr;
};
extern launch_runner launcher;
// Runs `command` through COMSPEC with the hooks in place: 0 when it was
// started, -1 when it was not (no COMSPEC, a command of 124 characters or
// more, no memory for the tail or the environment).
int16_t launch_program(const char* command);
// The paragraphs the reader keeps when going resident, and the memory the
// status screen reports: its PSP (recorded at install, since inside a hook
// another program is current) up to the top of its heap.
uint16_t reader_kept_paragraphs();

// ---- the resident and launch courses (courses.cpp) ------------------------

// The presence test of a resident copy (private service 45h); when one
// answers, *hot_key (when given) gets its pop-up key (service 60h).
bool resident_copy_answers(KeyCode* hot_key);
// Asks the resident copy to unload (service 61h).
void resident_copy_unload();
// Installs the hooks (which shows the installed message), starts the
// application the reader stays over, pops up at once when asked and stays
// resident (DOS 31h with the kept paragraphs). Returns the exit code; the
// reader's process has ended then (kept resident, or ended when the
// application could not be started).
int resident_course(bool popup_at_once);
// Installs the hooks, runs `command` through the command processor, then
// leaves (release, the unloaded message, DOS 4Ch) or, when a program hooked
// in after the reader, stays resident. Returns the exit code; the reader's
// process has ended then.
int launch_course(const char* command);

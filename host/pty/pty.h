// The pseudo-terminal bridge: a Linux program (the user's shell, or a
// command) runs as the PC's foreground application in a pseudo-terminal of
// the user's whole terminal.
//
// Output: the application's bytes go to the user's terminal as it wrote
// them, on the terminal's normal screen, so that scrollback, titles and
// every sequence work as without the bridge. Behind them a shadow (see
// host/shadow) keeps the application's screen. The PC screen (80 columns,
// 25, 43 or 50 rows) is a view of it: the rows ending at the application's
// cursor row, and the 80 columns that hold the cursor (kept inside the
// terminal). When the hot key comes, at idle and for a socket request, the
// bridge mirrors the view into video memory (code page 437 and PC
// attributes) and moves the BIOS cursor there; a cell of the view whose
// video memory no longer holds what was mirrored is one the reader drew,
// and it is drawn over the terminal. When the reader no longer covers a
// cell, the shadow's cell goes back, and the application's cursor, pen and
// modes after it. A wide character half covered by the reader shows a
// blank in its other half.
//
// Keys: bytes from the user's terminal reach the application as they came
// and in their order. Each key is decoded into a BIOS key event and raised
// as INT 09h with its bytes, so that the reader's hook sees its hot key;
// the BIOS buffer entry keeps the bytes, and when the application's INT 16h
// takes the entry it gets them. An INT 16h answer that does not come from
// the buffer is text the reader types, encoded by libvterm (as one paste
// where the application enabled bracketed paste). What is not a key
// (pastes, mouse reports, the terminal's answers, sequences the decoder
// does not know) waits until the keys before it have left the buffer. Only
// a possible start of the hot key is held, for at most the hold time.
// While the window is up it takes the keys; the terminal's answers wait for
// the application, and mouse reports and pastes are dropped. The input
// modes the application sets in its output are told to the terminal too.
//
// DOS busy and idle: the InDOS byte is 0 while the bridge delivers events;
// when it has nothing to do it issues INT 28h with InDOS set. While the PC
// waits for a key inside an interrupt (the reader's window is up), the
// application's output is not read, so it waits.
//
// The terminal is put back on every way out: the application's end (its
// output read to the end, then the pseudo-terminal closed, whatever
// background jobs still hold it), a hang-up of the terminal, every signal
// of the terminal's list that ends a program (the application then gets
// its hang-up and the signal ends the program), a fault, and SIGTSTP (put
// back, stopped, taken over again on SIGCONT). The application's output
// reaches libvterm through the guard (guard.h); a fault inside libvterm all
// the same costs that copy of the screen, not the session.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

struct pty_options {
    // The application's argument vector (argv[0] is looked up on PATH).
    std::vector<std::string> command;
    // NAME=value pairs added to the host environment for the application.
    std::vector<std::string> environment;
    // UTF-8 text the application's screen starts with (the reader's
    // start-up lines, each ended by a newline), so that they stay above the
    // application's first output as they would on a screen of its own.
    std::string first_text;
    // Where first_text has been written already, -1 nowhere. When that is
    // the bridge's terminal the lines stand just above its cursor: they are
    // taken off before its screen goes into the scrollback, so that the
    // history holds them once.
    int first_text_written_to = -1;
    // The application draws on the terminal's own screen instead of the
    // alternate one, so that what it wrote stays there when it ends (a
    // command run once); the screen it finds is scrolled up out of the way.
    bool keep_screen = false;
    int escape_delay_ms = 100;
    // How long a byte that may begin the hot key waits for the rest of it.
    int hot_key_hold_ms = 10;
    // Glyphs and colours for the cells the reader draws.
    bool utf8 = true;
    int colours = 1;  // terminal_colours: 0 mono, 1 sixteen, 2 256, 3 direct
};

constexpr size_t pty_watch_descriptors_max = 32;

// A descriptor the top-level loop watches for the program (the resident
// reader's socket): `ready` is called from the loop only, never while the
// PC is inside an interrupt.
struct pty_watch {
    int fd = -1;
    void* context = nullptr;
    void (*ready)(void* context) = nullptr;
    // When given, the descriptors to poll this turn instead of `fd` alone
    // (at most pty_watch_descriptors_max); `ready` when any has an event.
    size_t (*descriptors)(void* context, int* out, size_t capacity) = nullptr;
    // When given and true, `ready` is called on every turn, events or not
    // (connections with deadlines are pending, a request waits for its turn).
    bool (*pending)(void* context) = nullptr;
    // Called on a way out that does not come back to the program (a signal
    // that ends it, a fault), from a signal handler too: it may make only
    // async-signal-safe calls.
    void (*remove_files)(void* context) = nullptr;
};

// Opens the user's terminal (/dev/tty), starts the application in a
// pseudo-terminal of its size, takes the terminal over and makes the bridge
// the PC's outside. False, with a message, when there is no terminal or the
// application cannot be started.
bool pty_begin(const pty_options* options, std::string* error);
// The top-level loop, until the application has ended and its output is
// drawn. Returns its exit status (128 + the signal that ended it).
int pty_run();
// Hangs the application up when it still runs, waits for it, and puts the
// terminal back. Safe to call twice.
void pty_end();
void pty_set_watch(const pty_watch* watch);
// For tests: a write into libvterm for which `faults` answers true faults,
// as a fault in libvterm would, so that the recovery shows (null: none).
void pty_set_shadow_fault(bool (*faults)(const char* bytes, size_t length));

// The host ops the bridge fills (for a PC booted on another bridge, which
// switches to this one).
void pty_fill_ops(host_ops* ops);

// ---- drawing (view.cpp), shared with the tests ---------------------------

// The UTF-8 a cell of the application's screen is drawn with (`capacity`
// bytes at most): its character and combining marks, a control (C0, DEL,
// C1) as a blank or left out.
size_t pty_cell_text(const uint32_t* characters, size_t count, char* out, size_t capacity);

// ---- input (input.cpp), shared with the tests -----------------------------

// What comes from the user's terminal, item by item. Every item carries the
// bytes it came as, which are what the application gets.
enum pty_input_kind {
    pty_input_key,          // a key: to INT 09h, its bytes to the application if it takes it
    pty_input_raw,          // bytes the decoder does not know
    pty_input_text,         // a character with no code page 437 key, or pasted text
    pty_input_paste_start,  // the markers of a bracketed paste
    pty_input_paste_end,
    pty_input_mouse,        // a mouse report
    pty_input_report,       // the terminal's answer to a query, or a focus event
};

// The kitty keyboard protocol's event types, when the terminal reports them.
enum pty_key_event : uint8_t { pty_key_press = 1, pty_key_repeat = 2, pty_key_release = 3 };

struct pty_input {
    pty_input_kind kind = pty_input_key;
    host_event key;
    pty_key_event key_event = pty_key_press;
    std::string bytes;        // as they came
    int mouse_button = 0;     // mouse (SGR form): 0 move, 1-3, 4/5 wheel
    bool mouse_pressed = false;
    int mouse_row = 0, mouse_column = 0;
    int mouse_modifiers = 0;  // VTermModifier bits
};

// The reports the terminal may send now, from what the application asked
// for in its output. A report that could also be a key (a cursor position
// report is Ctrl-F3's sequence with other numbers; an OSC or DCS answer
// begins as Alt-] or Alt-P; the old mouse form ESC [ M is followed by any
// three bytes) is taken as one only while it is expected.
struct pty_input_expect {
    int cursor_reports = 0;  // cursor position queries outstanding
    int string_reports = 0;  // OSC and DCS queries outstanding
    bool mouse = false;      // a mouse mode is on
    bool focus = false;      // focus events are on
};

// Splits terminal bytes into input items. `final` says no more bytes are
// coming soon (a lone Esc is an Esc). `in_paste` carries the state between
// calls; `expect` (may be null: nothing is expected) loses the reports it
// finds. Returns the bytes used; what is left is an unfinished sequence.
size_t pty_split_input(const uint8_t* bytes, size_t length, bool final, bool* in_paste,
                       std::vector<pty_input>* out, pty_input_expect* expect = nullptr);

// ---- the hot key's hold (hold.cpp), shared with the tests -----------------

// Every byte sequence the key decoder reads as `key` (a KeyCode: a
// character, or 256 + a scan code), in every encoding it knows.
std::vector<std::string> pty_key_sequences(int key);
// Whether `bytes` may be the start of one of `sequences` without being one
// already (so that a byte must be held for what follows).
bool pty_may_begin(const std::vector<std::string>& sequences, const uint8_t* bytes, size_t length);
// The hold time from KELVO_HOTKEY_HOLD_MS (0 to 1000), else 10.
int pty_hot_key_hold_ms();

// ---- the application's input modes (modes.cpp), shared with the tests ----

// What the application asked of the terminal's input, read from its output.
struct pty_input_modes {
    std::vector<int> private_modes_on;  // of 1, 9, 66, 1000-1006, 1015, 1016, 2004
    bool keypad_application = false;
    int kitty_pushes = 0;               // CSI > flags u pushed and not popped
    bool bracketed_paste = false;
    pty_input_expect expect;
    uint64_t asked_at_ms = 0;           // the last query (answers come soon or never)
};

// Reads the application's output for input modes and queries; what the
// user's terminal must also be told (the mode sequences themselves) is
// appended to `to_terminal`. Keeps a sequence cut between calls.
void pty_scan_output(const char* bytes, size_t length, std::string* to_terminal);
const pty_input_modes& pty_current_input_modes();
void pty_reset_input_modes();

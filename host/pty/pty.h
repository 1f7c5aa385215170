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
// Keys: bytes from the user's terminal are decoded into BIOS key events and
// queued with what the decoder does not know (passed on untouched), text
// that has no code page 437 key (written as UTF-8 in its turn), pasted text
// (through libvterm's paste calls) and mouse reports (re-encoded with
// libvterm, reported by the user's terminal only while the application asks
// for the mouse). The next queued item goes out only when the BIOS buffer
// is empty; keys go in as INT 09h, and the application's keys are taken
// back with INT 16h through the vector chain and written to it as libvterm
// encodes them for the modes it has set.
//
// DOS busy and idle: the InDOS byte is 0 while the bridge delivers events;
// when it has nothing to do it issues INT 28h with InDOS set. While the PC
// waits for a key inside an interrupt (the reader's window is up), the
// application's output is not read, so it waits.
//
// The terminal is put back on every way out: the application's end, a
// hang-up of the terminal, SIGTERM, SIGINT, SIGHUP and SIGQUIT (the
// application then gets its hang-up and the signal ends the program), and
// SIGTSTP (put back, stopped, taken over again on SIGCONT).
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
    // The application draws on the terminal's own screen instead of the
    // alternate one, so that what it wrote stays there when it ends (a
    // command run once); the screen it finds is scrolled up out of the way.
    bool keep_screen = false;
    int escape_delay_ms = 100;
    // Glyphs and colours for the cells the reader draws.
    bool utf8 = true;
    int colours = 1;  // terminal_colours: 0 mono, 1 sixteen, 2 256, 3 direct
};

// A descriptor the top-level loop watches for the program (the resident
// reader's socket): `ready` is called from the loop only, never while the
// PC is inside an interrupt.
struct pty_watch {
    int fd = -1;
    void* context = nullptr;
    void (*ready)(void* context) = nullptr;
};

// Opens the user's terminal (/dev/tty), starts the application in a
// pseudo-terminal of its size, takes the terminal over and makes the bridge
// the PC's outside. False, with a message, when there is no terminal or the
// application cannot be started.
bool pty_begin(const pty_options* options, std::string* error);
bool pty_active();
// The top-level loop, until the application has ended and its output is
// drawn. Returns its exit status (128 + the signal that ended it).
int pty_run();
// Hangs the application up when it still runs, waits for it, and puts the
// terminal back. Safe to call twice.
void pty_end();
void pty_set_watch(const pty_watch* watch);

// The host ops the bridge fills (for a PC booted on another bridge, which
// switches to this one).
void pty_fill_ops(host_ops* ops);

// ---- encoding (keys.cpp), shared with the tests -------------------------

enum pty_input_kind { pty_input_key, pty_input_raw, pty_input_text, pty_input_paste_start, pty_input_paste_end,
                      pty_input_mouse };

struct pty_input {
    pty_input_kind kind = pty_input_key;
    host_event key;
    std::string bytes;        // raw: passed on as they came; text/paste: UTF-8
    int mouse_button = 0;     // mouse: 0 move, 1-3, 4/5 wheel
    bool mouse_pressed = false;
    int mouse_row = 0, mouse_column = 0;
    int mouse_modifiers = 0;  // VTermModifier bits
};

// Splits terminal bytes into input items. `final` says no more bytes are
// coming soon (a lone Esc is an Esc). `in_paste` carries the state between
// calls. Returns the bytes used; what is left is an unfinished sequence.
size_t pty_split_input(const uint8_t* bytes, size_t length, bool final, bool* in_paste,
                       std::vector<pty_input>* out);

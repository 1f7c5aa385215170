// The real terminal as the PC's outside, in one of two modes.
//
// Console mode serves line-oriented programs (kvbuild compile): DOS
// standard output goes to the host's standard output, a cursor move (to a
// progress field) returns to the start of the line, the keyboard check
// reads keys from the terminal without waiting, and Ctrl-C stays SIGINT.
//
// Screen mode shows the PC screen on the controlling terminal (or a given
// one): its alternate screen in raw mode, the visible text page drawn at
// its top-left (a terminal of 24 rows shows the first 24 of 25) in code page 437 glyphs
// and the PC's colours (changed cells only, a frame in one write), keys
// decoded into BIOS key words, the speaker as the terminal bell. Ctrl-C,
// Ctrl-S, Ctrl-Q and Ctrl-Z arrive as keys. The terminal is put back on
// every way out: normal end, exit(), and the signals that end a program.
//
// Both modes send the printer (DOS handle 4) to a destination: a command
// fed each job on its standard input, or a file appended to.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bios_video.h"
#include "platform/host.h"

struct terminal_console_options {
    // Whether DOS standard output reaches the host's (off when it is not a
    // terminal, so that progress text never lands in a file).
    bool show_output = true;
    // How long a lone Esc waits for the rest of a key sequence; the
    // ESCDELAY variable sets it, as for other terminal programs.
    int escape_delay_ms = 100;
};

// Fills `ops` for console mode and puts a terminal standard input into
// non-canonical, no-echo mode until terminal_console_end (and on SIGTERM,
// SIGHUP, SIGQUIT and normal exit). Signals the program was started with
// ignored stay ignored.
void terminal_console_begin(const terminal_console_options* options, host_ops* ops);
void terminal_console_end();
// True once SIGINT arrived while console mode was on; it is also delivered
// to the PC as an Esc key, so that a running job stops as Esc stops it.
bool terminal_console_interrupted();

// ---- key decoding (shared by both modes) ---------------------------------

enum terminal_decode_result { terminal_decode_key, terminal_decode_partial, terminal_decode_skip };

// Decodes the terminal bytes at `bytes` into one BIOS key event. `final`
// says no more bytes are coming soon (the Esc delay passed), so a lone Esc
// is an Esc. Sets *used to the bytes taken. A sequence not known as a key is
// skipped whole.
terminal_decode_result terminal_decode(const uint8_t* bytes, size_t length, bool final, host_event* event,
                                       size_t* used);

// Bytes read from the terminal and not yet decoded, and the one read-and-
// decode loop both modes use. `wait_for_input` waits up to timeout_ms (<0:
// for ever) until standard input can be read; each mode brings its own (the
// screen redraws on a resize while it waits).
struct terminal_key_buffer {
    uint8_t bytes[256];
    size_t length = 0;
};
// The next key: decodes what was read, reading more as needed; a sequence cut
// short waits escape_delay_ms for its rest, then its bytes stand alone (a
// lone Esc). False when no key came within timeout_ms.
bool terminal_next_key(terminal_key_buffer* buffer, int timeout_ms, int escape_delay_ms,
                       bool (*wait_for_input)(int timeout_ms), host_event* event);

// Writes all of `bytes` to a descriptor, going on after interruptions;
// false when the descriptor takes no more.
bool terminal_write_all(int fd, const void* bytes, size_t length);

// The escape delay from ESCDELAY, or the default.
int terminal_escape_delay_ms();

// ---- signals (signals.cpp) -------------------------------------------------

// The signals that end a program by default and can be caught, in the one
// list that every course changing the terminal catches (console mode, the
// run-once window, the resident reader's pseudo-terminal): each puts the
// terminal back before the signal does what it would have done.
enum terminal_signal_kind : uint8_t {
    terminal_signal_request,  // asked to end: SIGTERM, SIGHUP, SIGINT, SIGQUIT
    terminal_signal_other,    // ends a program all the same: SIGUSR1, SIGALRM...
    terminal_signal_fault,    // the program went wrong: SIGSEGV, SIGABRT...
    terminal_signal_write_limit,  // SIGXFSZ: a write past the file-size limit, ignored
};
struct terminal_signal {
    int number;
    terminal_signal_kind kind;
};
extern const terminal_signal terminal_signals[];
extern const size_t terminal_signal_count;

// The handler for each kind (null: left alone) and the signals the course
// handles itself (bit n for signal n).
struct terminal_signal_handlers {
    void (*on_request)(int) = nullptr;
    void (*on_other)(int) = nullptr;
    void (*on_fault)(int) = nullptr;
    uint64_t own_mask = 0;
};
// What a course replaced, put back at its end.
struct terminal_caught_signals {
    bool caught[64] = {};
    struct sigaction saved[64];
};
// A signal the program was started with ignored stays ignored; a fault
// whose handler is not the default (a sanitizer's) keeps it. The file-size
// signal is ignored in every course, so that a write past the limit fails
// and is reported instead of ending the program in the middle of a file.
void terminal_catch_signals(const terminal_signal_handlers* handlers, terminal_caught_signals* caught);
void terminal_release_signals(terminal_caught_signals* caught);

// ---- screen mode (screen.cpp) ---------------------------------------------

enum terminal_colours : uint8_t {
    terminal_colours_mono,    // NO_COLOR: normal, bright, underline, reverse
    terminal_colours_16,      // the terminal's own 16 colours
    terminal_colours_256,     // the nearest of the 256-colour cube
    terminal_colours_direct,  // the PC's exact colours
};

struct terminal_look {
    terminal_colours colours = terminal_colours_16;
    // Code page 437 glyphs as Unicode in UTF-8, else ASCII look-alikes.
    bool utf8 = true;
};

struct terminal_screen_options {
    terminal_look look;
    int escape_delay_ms = 100;
    // Ctrl-C means "cancel": it arrives as Esc and terminal_screen_cancelled
    // turns true. Otherwise it is the key Ctrl-C.
    bool ctrl_c_cancels = false;
    // Ctrl-Z suspends the program as in a shell (the terminal is given back
    // and taken again, redrawn, on fg). Otherwise it is the key Ctrl-Z.
    bool ctrl_z_suspends = false;
    // The part of the PC screen at its top-left that must be seen (0: all
    // of it). A terminal that holds it shows that part; a smaller one
    // shows a message.
    int needed_rows = 0, needed_columns = 0;
    // While the message shows, keys other than the leaving keys are
    // dropped, so that nothing is chosen unseen.
    bool keys_need_view = false;
    // The key the program leaves on (a pick list's Esc, the reader
    // window's Alt-X). While the message shows instead of the PC screen,
    // Esc, q, Ctrl-C and Alt-X, the keys the message names, all arrive as
    // this key.
    host_event leave_key = {host_event_key, 0x01, 0x1B, 0, 0};
    // Where the printer's jobs go (see terminal_printer_begin).
    std::string printer_destination;
    // The terminal drawn on and read from (open for reading and writing);
    // -1: the controlling terminal, /dev/tty, so that standard input and
    // output stay free for the program's own use.
    int terminal_fd = -1;
};

// The options the environment asks for: NO_COLOR (monochrome), COLORTERM
// and TERM (how many colours), the locale (UTF-8 or not), ESCDELAY and
// KELVO_PRINTER.
terminal_screen_options terminal_screen_environment();
// The display the PC gets: a monochrome adapter in mode 7 for
// terminal_colours_mono, else a VGA in mode 3.
bios_video_config terminal_screen_video(const terminal_screen_options* options);

// Fills `ops` for screen mode and takes over the terminal; false (and
// nothing changed) when there is no terminal to take (no controlling
// terminal, or a terminal_fd that is not one).
bool terminal_screen_begin(const terminal_screen_options* options, host_ops* ops);
// Hands pending printer output over and puts the terminal back.
void terminal_screen_end();
bool terminal_screen_cancelled();

// ---- drawing (render.cpp) -------------------------------------------------

// The SGR sequence (ESC [ ... m) of a PC text attribute. Bit 7 is a bright
// background, not blinking. The _text form writes it into `out` and returns
// its length: the frame's drawing puts it in place.
constexpr size_t terminal_sgr_max = 48;
std::string terminal_attribute_sgr(uint8_t attribute, terminal_colours colours);
size_t terminal_attribute_sgr_text(uint8_t attribute, terminal_colours colours, char out[terminal_sgr_max]);
// The terminal's picture of a cell's character (UTF-8 or ASCII, no
// terminator); monochrome attributes that show nothing give a blank.
size_t terminal_glyph(uint8_t character, bool utf8, char out[4]);

// What the terminal shows now, so that each frame sends only the changes.
struct terminal_canvas {
    int width = 0, height = 0;  // the terminal's size in cells
    int needed_rows = 0, needed_columns = 0;  // see terminal_screen_options
    bool valid = false;         // false: clear and draw everything next time
    int rows = 0, columns = 0;  // the PC screen last drawn
    uint16_t cells[50 * 80];    // read only while valid, so never before written
    bool attribute_known = false;
    uint8_t attribute = 0;
    bool showing_message = false;
    bool cursor_known = false;
    bool cursor_shown = false;
    int cursor_row = -1, cursor_column = -1;
    int cursor_style = 0;
};

// Appends to `out` what brings the terminal from `canvas` to the page in
// `view` (`cells` points at its first cell): changed cells, the cursor, or
// a message when the terminal is too small or the PC is in a graphics mode.
// A terminal smaller than the page but holding the canvas's needed part
// shows the page's top-left, cut at the terminal's edges.
void terminal_render(terminal_canvas* canvas, const terminal_look& look, const bios_video_view& view,
                     const uint8_t* cells, std::string* out);

// ---- printer (printer.cpp) ------------------------------------------------

// `destination`: empty for the default (the system's lp, which honours
// LPDEST and PRINTER, when it is on PATH, else the file kelvo-printer.txt
// in the current directory); "|command" for a command run by /bin/sh with
// each job on its standard input; anything else a file to append to.
void terminal_printer_begin(const std::string& destination);
// Collects bytes for the current job; a form feed ends the job. False
// when the destination cannot take output (the printer is "not ready").
bool terminal_printer_write(const uint8_t* bytes, size_t length, uint64_t now_ms);
// Ends a job that has been idle for a second.
void terminal_printer_poll(uint64_t now_ms);
// Ends the current job, if any, and forgets the destination.
void terminal_printer_end();
// Milliseconds until the current job goes idle, or -1 when there is none.
int terminal_printer_idle_in(uint64_t now_ms);
// Jobs handed over so far (a job of NUL bytes alone is dropped, not sent).
unsigned terminal_printer_jobs_sent();

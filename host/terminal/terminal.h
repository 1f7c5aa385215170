// The real terminal as the PC's outside. Console mode serves line-oriented
// programs (kvbuild compile): DOS standard output goes to the host's
// standard output, a cursor move (to a progress field) returns to the start
// of the line, the keyboard check reads keys from the terminal without
// waiting, and Ctrl-C stays SIGINT.
#pragma once

#include <cstddef>
#include <cstdint>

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
// non-canonical, no-echo mode until terminal_console_end (and on SIGINT,
// SIGTERM, SIGHUP and normal exit).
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

// The escape delay from ESCDELAY, or the default.
int terminal_escape_delay_ms();

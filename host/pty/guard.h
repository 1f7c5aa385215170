// A guard in front of libvterm's parser. libvterm 0.1.4 writes past its
// table on a CSI of more than 16 parameters and sub-parameters (any program
// can print one: a log line, a file shown by mistake), and loops for ever on
// REP (CSI Pn b) when the last character it put has no width. The guard
// passes the application's output on as libvterm can take it:
//
//   - a CSI keeps its first 16 parameters and sub-parameters; the ones
//     after them are dropped, with their separators;
//   - REP becomes the character it repeats, that many times (at most the
//     screen's cells, `repeat_limit`), after a cancel (CAN) that ends the
//     sequence in libvterm with nothing done; with no character before it,
//     only the cancel is left.
//
// libvterm keeps a run of text on its stack, 4 bytes a character, so it is
// given the guard's output in pieces of at most pty_guard_piece_bytes.
//
//   - a DCS string (Esc P up to its ST) is dropped, the Esc cancelled:
//     libvterm reads one only to answer a status request (DECRQSS), and
//     0.1.4 faults on some of those; the user's terminal answers them;
//   - a C1 control in UTF-8 (C2 80 to C2 9F) is dropped: libvterm takes it
//     as a character of no width, and in insert mode the next character
//     then moves a negative count of cells.
//
// libvterm also faults on a wide character in a screen of one column: its
// screen is given at least pty_guard_columns_min.
//
// Only what libvterm reads is changed: the user's terminal gets the bytes
// the application wrote. Bytes go on as they come; only a C2 byte is held
// until the next. The guard
// reads sequences the way libvterm does, and where it cannot tell (a byte
// libvterm may or may not take as the sequence's end) it takes the sequence
// to go on, which at worst drops a separator from text.
//
// If libvterm still faults, the fault need not end the program: a call made
// through pty_guard_run comes back false from a fault inside it, provided
// the program's fault handler calls pty_guard_recover first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t pty_guard_parameters_max = 16;
constexpr int pty_guard_columns_min = 2;
constexpr unsigned pty_guard_repeat_max = 65535;
constexpr size_t pty_guard_piece_bytes = 16384;

struct pty_guard {
    enum state_kind : uint8_t { text, escape, escape_intermediate, csi, dropped_string } state = text;
    bool dropped_escape = false;  // an Esc inside a dropped string, until the next byte
    size_t separators = 0;        // of the CSI, kept or dropped
    bool csi_plain = true;        // digits and separators only: may be REP
    bool first_parameter = true;  // still in the first parameter
    uint64_t repeat = 0;          // the first parameter's value
    unsigned repeat_limit = pty_guard_repeat_max;  // set to the screen's cells
    bool in_string = false;       // inside OSC, DCS, APC, PM or SOS text
    bool held_c1_lead = false;    // a C2 byte, until the next tells a C1 control
    // The last character put on the screen (UTF-8), and the one being read.
    char last[4] = {};
    uint8_t last_length = 0;
    char partial[4] = {};
    uint8_t partial_length = 0, partial_need = 0;
};

void pty_guard_reset(pty_guard* guard);
// Appends to `out` what libvterm may read of `bytes`; a sequence cut at the
// end is held for the next call.
void pty_guard_filter(pty_guard* guard, const char* bytes, size_t length, std::string* out);

// Runs work(context); false when a fault inside it was recovered from.
bool pty_guard_run(void (*work)(void* context), void* context);
// From a fault handler: back to the pty_guard_run running, if any (never
// returns then); else returns, and the handler goes on.
void pty_guard_recover();

// The pseudo-terminal bridge's own parts: its state, and what its files
// (pty.cpp: the loop, the terminal, the application; view.cpp: the PC view
// and the overlay; keys.cpp: keys to the application) call of each other.
#pragma once

#include <signal.h>
#include <termios.h>
#include <vterm.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/pty/guard.h"
#include "host/pty/pty.h"
#include "host/shadow/shadow.h"
#include "host/terminal/terminal.h"
#include "platform/pc.h"

namespace pty_detail {

// The PC screen's place on the application's screen.
struct pc_view {
    int top = 0, left = 0;
    int rows = 25;  // the PC's rows
    bool valid = false;
};

// A cell of the view that shows the reader's cell on the terminal: the
// video memory word there, with this bit set (0 where the terminal shows
// the application's own cell).
constexpr uint32_t overlay_shown_bit = 0x10000;

struct bridge_state {
    pty_options options;
    bool active = false;
    bool terminal_taken = false;
    bool screen_scrolled = false;  // the user's screen went into the scrollback once
    int tty = -1;
    termios saved_termios;
    bool termios_saved = false;
    int master = -1;
    pid_t child = -1;
    bool child_ended = false;
    int child_status = 0;
    bool master_closed = false;
    int width = 80, height = 25;

    // The application's screen as the terminal shows it, parsed behind the
    // writer; `vt` is the shadow's, for encoding keys in the application's
    // modes (only while the feeder is idle).
    shadow_state shadow;
    shadow_feeder* feeder = nullptr;
    shadow_modes modes;          // read from the bytes as they are written
    std::string held;            // an unfinished sequence, written with what follows it
    uint64_t string_wait_since_ms = 0;  // the hot key waits for a long string's end since then
    VTerm* vt = nullptr;
    // The shadow's thread reads the application's bytes through the guard;
    // after a fault inside libvterm it starts a new shadow and says so here.
    pty_guard guard;
    std::string guarded;
    unsigned shadows_rebuilt = 0;  // copies of libvterm abandoned after a fault
    bool shadow_lost = false;  // set on the shadow's thread, read once it has caught up

    // Keys and text from the user, in order.
    std::deque<pty_input> queue;
    uint8_t input[4096];
    size_t input_length = 0;
    bool in_paste = false;
    size_t paste_end_cut = 0;  // bytes of a paste's end marker already gone on as text
    uint64_t partial_since_ms = 0;
    uint64_t held_since_us = 0;  // a rest that may begin the hot key waits since then
    // The terminal's answers and focus events that came while the window
    // was up, for the application after the close.
    std::string answers_waiting;
    // Typed text is going to the application as a paste.
    bool typing_in_paste = false;

    std::string to_application;  // bytes waiting for the pseudo-terminal
    std::string frame;           // bytes for the user's terminal, kept to reuse

    pc_view view;
    std::vector<uint16_t> mirror;          // the cells last mirrored into video memory
    uint64_t mirrored_changes = ~uint64_t(0);  // the shadow's count then
    std::vector<uint32_t> overlay_shown;   // per view cell: what the terminal shows of the reader
    // The terminal is in the overlay's drawing modes (the application's are
    // put back when the window is down).
    bool overlay_drawing = false;
    int shown_cursor_row = -1, shown_cursor_column = -1;
    int shown_cursor_visible = -1;
    // The terminal may show something else than the shadow (a resize it
    // reflowed): the next close redraws the whole screen.
    bool screen_uncertain = false;
    // While the window is up and the terminal is too small for it, a notice
    // stands in for it and keys wait.
    bool window_hidden = false;

    // Set while the bridge's own loop is inside a PC call: the PC's polls
    // from there get no events, as the loop hands them out itself. Cleared
    // once the PC waits for a key, which only the reader's window does.
    bool loop_call = false;
    bool reader_waiting = false;
    // The reader waited for a key inside the last PC call: a pop-up ran.
    bool popup_ran = false;
    bool pc_too_small = false;

    pty_watch watch;
    int signal_pipe[2] = {-1, -1};
    terminal_caught_signals signals;
    struct sigaction saved_pipe;
    bool signals_caught = false;
    volatile sig_atomic_t quit_signal = 0;
};

extern bridge_state bridge;

// pty.cpp
uint64_t now_ms();
void write_terminal(const std::string& bytes);

void on_output(const char* bytes, size_t length, void*);
// Waits until the shadow has parsed all that was written (then it, and
// libvterm's keyboard calls on it, are the loop's alone).
void quiet_shadow();

// view.cpp
int pc_rows_for(int height);
void sync_view();
// Draws what the reader changed in video memory over the terminal and puts
// back what it no longer covers.
void render();
// Redraws the whole terminal from the shadow and the reader's cells.
void redraw_screen();
// After a pop-up: the cursor word's repaint is the reader's own business.
void absorb_cursor_word();

// modes.cpp: the application's input modes as the terminal must have them
// (undo: what puts the terminal back; redo: what takes it over again).
pty_input_modes* input_modes();
std::string input_modes_undo();
std::string input_modes_redo();

// hold.cpp: the hot key's sequences while the reader is loaded (none after
// an unload), kept for the key they were made for.
const std::vector<std::string>& hot_key_sequences();
// The hot key as last asked, for where the reader cannot be asked (inside
// its window, its services answer only the window).
bool is_last_known_hot_key(const host_event& event);
bool hot_key_of_reader(const host_event& event);

// keys.cpp
void send_char(uint32_t c, int mod);
void send_key_word(uint16_t word, uint8_t shift_flags);
void take_application_keys();

}  // namespace pty_detail

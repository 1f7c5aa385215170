// The pseudo-terminal bridge's own parts: its state, and what its files
// (pty.cpp: the loop, the terminal, the application; view.cpp: the PC view
// and the frames; keys.cpp: keys to the application) call of each other.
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
#include "host/terminal/terminal.h"
#include "platform/pc.h"

namespace pty_detail {

// What the terminal shows in one cell, so that a frame sends only changes.
// The style is packed (style_of below); its SGR text is made only when a
// frame needs it.
struct shown_cell {
    uint64_t style = 0;
    char glyph[24] = {};  // UTF-8 (a character and its combining marks)
    uint8_t glyph_length = 0;  // 0 for the right half of a wide character
    uint8_t width = 1;
    bool valid = false;
};

// Styles: bit 63 marks a cell the reader drew (its PC attribute in the low
// byte); otherwise the application's attributes (bits 52-58) and its two
// colours (26 bits each: 2 bits of kind, 24 of value).
constexpr uint64_t style_pc = uint64_t(1) << 63;

// The PC screen's place on the application's screen.
struct pc_view {
    int top = 0, left = 0;
    int rows = 25;  // the PC's rows
    bool valid = false;
};

struct bridge_state {
    pty_options options;
    bool active = false;
    bool terminal_taken = false;
    bool screen_scrolled = false;  // keep_screen: the user's screen is scrolled away once
    int tty = -1;
    termios saved_termios;
    bool termios_saved = false;
    int master = -1;
    pid_t child = -1;
    bool child_ended = false;
    int child_status = 0;
    bool master_closed = false;
    int width = 80, height = 25;

    VTerm* vt = nullptr;
    pty_guard guard;            // in front of libvterm's parser
    unsigned shadows_rebuilt = 0;  // copies of libvterm abandoned after a fault
    VTermScreen* screen = nullptr;
    VTermPos cursor{0, 0};
    bool cursor_visible = true;
    int mouse_mode = 0;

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
    std::string frame;           // bytes for the user's terminal

    pc_view view;
    std::vector<uint16_t> mirror;  // the cells last mirrored into video memory
    std::vector<uint8_t> last_video;
    std::vector<shown_cell> shown;
    std::vector<bool> dirty_rows;
    // Rows the application changed since they were drawn (the others keep
    // its cells as the terminal shows them).
    std::vector<bool> app_dirty_rows;
    bool full_redraw = true;
    int shown_cursor_row = -1, shown_cursor_column = -1;
    int shown_cursor_visible = -1;
    uint64_t current_style = 0;
    bool current_style_known = false;

    // Set while the bridge's own loop is inside a PC call: the PC's polls
    // from there get no events, as the loop hands them out itself. Cleared
    // once the PC waits for a key, which only the reader's window does.
    bool loop_call = false;
    // The application's cells or cursor changed since the view was last
    // mirrored; the last frame was drawn at this time.
    bool app_changed = true;
    std::vector<bool> mirror_rows;  // application rows changed since then
    uint64_t last_render_ms = 0;
    bool output_streaming = false;
    bool reader_waiting = false;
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

// view.cpp
bool app_cell(int row, int column, VTermScreenCell* cell);
int pc_rows_for(int height);
void sync_view();
void render();
void mark_all_dirty();
void note_video_changes();
extern const VTermScreenCallbacks screen_callbacks;
void on_output(const char* bytes, size_t length, void*);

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

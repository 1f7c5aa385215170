// A tmux pane read back as PC cells, for comparing what the terminal bridge
// drew with a golden screen from the headless bridge.
//
// The pane's characters and colours come from one `capture-pane -p -e -N`:
// its SGR sequences are read into a terminal style and turned back into a PC
// attribute through the bridge's own colour mapping, run in reverse. That is
// exact only where no two attributes draw alike, which holds for the 16-colour,
// 256-colour and direct-colour looks and not for monochrome. The cursor comes
// from tmux's "#{cursor_x},#{cursor_y},#{cursor_flag}".
#pragma once

#include <cstdint>
#include <string>

#include "host/terminal/terminal.h"
#include "tests/e2e/tmux_session.h"

struct pane_screen {
    static constexpr int rows = 25, columns = 80;
    // The code point each cell shows; 0 where the pane had no cell.
    uint32_t characters[rows][columns] = {};
    // The PC attribute, or -1 where the cell's style is none that a PC
    // attribute draws (or there was no cell).
    int attributes[rows][columns] = {};
    int cursor_row = 0, cursor_column = 0;
    bool cursor_shown = false;
};

// Reads a golden screen file's text. The cursor is shown as on the PC: its
// start line without bit 5 (which hides it) and its place on the screen.
bool pane_read_golden(const std::string& text, pane_screen* screen, std::string* error);

// Whether the bridge draws every attribute differently in `colours`, so
// that a pane's colours give back the attributes.
bool pane_colours_exact(terminal_colours colours);

// Reads the output of capture-pane -p -e -N and of the cursor format above.
// `colours` is the look the bridge drew with (it must be exact).
bool pane_read_capture(const std::string& captured, const std::string& cursor, terminal_colours colours,
                       pane_screen* screen, std::string* error);

// Empty when both screens are the same; else, row by row (the first six
// rows that differ), the characters of both with the differing cells marked,
// the attributes of the differing span in hex; then the cursors.
std::string pane_difference(const pane_screen& golden, const pane_screen& pane);

// Waits up to five seconds for the pane `target` of the test's tmux server
// to hold the golden screen in `golden_path`. Empty once it does; else what
// differed last, or why the golden file could not be read.
std::string pane_wait_for_golden(const tmux_session& tmux, const std::string& target, const std::string& golden_path,
                                 terminal_colours colours);

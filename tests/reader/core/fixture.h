// A simulated PC with the reader's core set up on it, for the core's tests,
// the fuzz target's seeds and the benchmark; the data files they load come
// from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/core/core.h"
#include "tests/support/data_file.h"

// What the core showed through the window's primitives.
struct shown_message {
    std::string line1, line2, line3;
    int flags = 0;
    int row = 0, column = 0;
};
struct core_screen_log {
    std::vector<shown_message> boxes;
    std::vector<std::string> texts;  // put_text calls, "row,column,attribute:text"
    std::vector<int> restored;       // restore_screen slots
    int tones = 0;
};
extern core_screen_log screen_log;

// Boots the PC (PATH from `path`, a host search path, when given), places
// the data segment, resets the core, the window and start-up state, and
// links the core to the recording primitives above.
void fixture_boot(const char* path = nullptr);

// A small reference: CLOSE, Keys, OPEN (twice: an ordinary one and the
// reader's own), PRINT, PRINTER, PRIVATE and "Using KVREAD", with menus,
// two flag names, see-also lists and detail texts.
fixture_file sample_file();
// Loads a file as start-up does and opens it as a pop-up would, so that
// entries can be read; false when the load fails.
bool fixture_load(const std::string& dos_name);

/*
 * Holds the frame character table and the window's single shared state, which a reset replaces
 * with defaults.
 */
#include "reader/window/window.h"

const uint8_t frame_sets[2][6] = {
    {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC},  // double line
    {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9},  // single line
};
static_assert(sizeof frame_sets == 12, "two frame sets of six characters");

window_state window;

void window_reset() { window = window_state(); }

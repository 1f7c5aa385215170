/*
 * Holds the frame characters and the one reader state that the layers share.
 */
#include "reader/screen/screen.h"

const uint8_t frame_sets[2][6] = {
    {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC},  // double line
    {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9},  // single line
};
static_assert(sizeof frame_sets == 12, "two frame sets of six characters");

reader_state reader;

// Pointers such as `home_dir` become null without being freed.
void reader_reset() { reader = reader_state(); }

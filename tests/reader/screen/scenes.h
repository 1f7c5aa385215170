// Scenes that the golden screen tests draw on the headless bridge and that
// the screen demo draws on the terminal bridge, so that both draw the very
// same screen from the same code. Nothing here depends on a bridge or on
// the test framework: the PC is booted and its display set up by the
// caller.
#pragma once

#include "platform/bios_video.h"

// The reader's program-wide and video state as at start-up, with save slot
// buffers and the row buffer in the memory image (where the reader's fixed
// data would be: far above anything the tests allocate). `config` is the
// display the PC was set up with.
void scene_prepare(const bios_video_config& config);

// A recognisable application screen on the visible page: rows of letters
// in three attributes, a blank every ninth column.
void scene_application_screen();

// What the pop-up tests start from once the resident shell has set the
// display up (display_setup): the application screen, the cursor at row 10,
// column 20 in lines 5 to 7.
void scene_popup_background();

// The pop-up body's window: a keyword line, a selection box and a text box,
// all framed double in the box colour.
void scene_popup_window();
// Asks the wrapper to leave the selection box (rows 3 to 8) on the screen.
void scene_keep_popup_image();

// Message boxes left on the screen.
void scene_message_box_one_line();
void scene_message_box_three_lines();

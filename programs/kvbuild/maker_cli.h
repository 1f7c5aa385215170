// What kvbuild's commands for the maker's routines (call, show, colors,
// pick) share at the host edge: the maker's heap option, the PC on the
// terminal's screen for the pick list, and text between code page 437 and
// the terminal's character set.
#pragma once

#include <string>

#include "programs/kvbuild/commands.h"

// ---- the PC on the screen -------------------------------------------------

// Boots the PC on the terminal's screen mode, drawn on the terminal itself
// (/dev/tty) so that standard output can go to a pipe or a file. Ctrl-C
// cancels: it arrives as Esc and maker_screen_cancelled turns true; Ctrl-Z
// suspends. A terminal holding the top-left `needed_rows` x
// `needed_columns` of the screen (0: all of it) is enough; while it is
// smaller, keys other than Esc are not acted on. False, with a message on
// standard error, when there is no terminal to draw on (kvbuild_no_terminal).
bool maker_screen_begin(const kvbuild_globals* globals, const char* command, int needed_rows = 0,
                        int needed_columns = 0);
void maker_screen_end();
bool maker_screen_cancelled();
// Whether the PC got a colour display (false with NO_COLOR).
bool maker_screen_colour();

// ---- text -----------------------------------------------------------------

// A command-line text for the maker: valid UTF-8 becomes code page 437 (as
// compile converts sources, with plain look-alikes for what it lacks),
// anything else is taken as code page 437 already. False, with *message
// naming the character, when there is neither.
bool maker_text_from_host(const std::string& text, std::string* out, std::string* message);
// Code page 437 text for people: UTF-8 glyphs on a UTF-8 terminal, ASCII
// look-alikes elsewhere; tab and line ends stay.
std::string maker_text_for_host(const std::string& text);


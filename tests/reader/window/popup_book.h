// The small book the pop-up window's tests open: entries chosen to show
// every part of the entry display, and helpers that run one pop-up over it
// with scripted keys and keep the screens it showed.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/reader/window/window_fixture.h"

// ALPHA (every line, standards flags, 30 detail lines with "needle" in line
// 20), BARE (no syntax, action or return), KEYS (the reader's own),
// LONGSYN (a syntax line of 100 characters), SHORTACT (an action line of 3
// characters), WRITE (an output section).
constexpr int book_alpha = 0, book_bare = 1, book_keys = 2, book_longsyn = 3, book_shortact = 4,
              book_write = 5;

// Compiles the book into `dir` (BOOK.KVH); KVM's status.
int popup_book_compile(const fixture_directory& dir);
// Compiles the book into `dir` and starts the reader on it.
bool popup_book_start(const fixture_directory& dir);

// A key to type first in the next popup_book_run, before its own keys (for
// keys with modifiers: Ctrl-H).
void popup_book_type(uint16_t key_word, uint8_t modifiers = 0);

// Characters to type first (code only, "\r" for Enter).
void popup_book_text(const char* text);

// Runs one pop-up on `keyword` (none: the default entry) with `keys`, then
// Alt-X; records every screen shown before a key was read.
void popup_book_run(const char* keyword, std::initializer_list<uint16_t> keys, bool close = true);

// The screen recorded before the n-th key read (negative: from the end).
std::string popup_book_screen(int n);

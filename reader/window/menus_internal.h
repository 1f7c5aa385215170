// What the menus, the options and the file selection share inside the
// window: the item fields and the actions the command menus' table names.
#pragma once

#include "reader/window/window.h"

// Writes a live field's text into a command item from `offset`, over 25
// blanks (at most 24 characters of it).
void menu_set_field(int16_t item, int offset, const char* value);

// The Options menu's own actions (options.cpp).
int16_t option_toggle_auto_lookup(int16_t item, int16_t bar, bar_item* bars);
int16_t option_toggle_detail_screen(int16_t item, int16_t bar, bar_item* bars);
int16_t option_toggle_menus(int16_t item, int16_t bar, bar_item* bars);
int16_t option_cycle_colour(int16_t item, int16_t bar, bar_item* bars);
int16_t option_save(int16_t item, int16_t bar, bar_item* bars);
int16_t option_status(int16_t item, int16_t bar, bar_item* bars);

// The pick list over a table of PickItem records of one's own (pick_list
// takes list_table).
int16_t pick_list_from(uint16_t table, int top, int left, int bottom, int right, int16_t initial, int16_t count,
                       int columns, const char* title);

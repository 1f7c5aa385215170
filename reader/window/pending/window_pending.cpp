// Stand-ins for the menus, options and file selection while they are being
// built: weak, and in a library linked after the window's, so that a real
// definition always wins. This file goes as soon as the real ones are in.

#include "reader/window/window.h"

#define PENDING __attribute__((weak))

PENDING void draw_menu_bar() {}
PENDING void select_bar(int16_t n)
{
    if (n >= 0 && n < int16_t(bar_count))
        menu_bar.current_bar = n;
}
PENDING int16_t pull_down(int16_t) { return 27; }
PENDING int16_t menu_input_field(char*, int, int, uint8_t) { return -1; }
PENDING int16_t list_all_keywords() { return -1; }
PENDING void prepare_menus(int16_t) {}
PENDING void update_previous_item(int16_t, int16_t) {}
PENDING void cycle_colour(colour_kind) {}
PENDING void show_option_state(int16_t) {}
PENDING void save_options() {}
PENDING int16_t show_status() { return -1; }
PENDING int16_t choose_data_file(int16_t) { return -1; }

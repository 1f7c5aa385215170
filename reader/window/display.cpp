#include "reader/window/window.h"

display_state display;

void display_reset() { display = display_state(); }

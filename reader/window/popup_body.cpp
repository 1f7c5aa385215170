#include "reader/window/window.h"

popup_window_state popup_window;

void popup_window_reset() { popup_window = popup_window_state(); }

// Until the loop is built the window closes at once.
void popup_body() {}

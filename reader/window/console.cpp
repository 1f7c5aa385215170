#include "reader/window/window.h"

// A placeholder until the console messages are written: the window's own
// file replaces it whole.
const char console_banner[] = "Kelvo HELP";

void console_message(console_kind, KeyCode) {}

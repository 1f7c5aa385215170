#include "reader/window/window.h"

void menus_attach_actions() {}

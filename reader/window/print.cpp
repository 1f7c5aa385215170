#include "reader/window/window.h"

typing_state typing;

void typing_reset() { typing = typing_state(); }

#include "reader/resident/resident.h"

hooks_state hooks;

void hooks_reset() { hooks = hooks_state(); }

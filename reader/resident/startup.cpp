#include "reader/resident/resident.h"

startup_state startup;

void startup_reset() { startup = startup_state(); }

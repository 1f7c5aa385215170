// A stand-in for the configuration file's reader while it is being built:
// weak, so that the real one wins as soon as it is linked. It reads
// nothing, as for a missing file. This file goes when the real one is in.

#include "reader/window/window.h"

__attribute__((weak)) int16_t read_config(const char*, char*) { return -1; }

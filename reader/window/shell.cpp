/*
 * Defines the link table; a reset sets every entry back to null.
 */
#include "reader/window/window.h"

shell_link shell;

void shell_reset() { shell = shell_link(); }

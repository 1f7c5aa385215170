/*
 * Routes host file calls through one replaceable table of function pointers, filled at start-up
 * from a constant set that a reset copies back whole.
 */
#include "platform/host_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

// A wrapper because open() is variadic, unlike the table's three-argument entry.
static int call_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

static const host_call_table real_calls = {
    call_open, ::read, ::write, ::lseek, ::close, ::ftruncate, ::fstat, ::stat, ::lstat,
    ::unlink, ::rename, ::chmod, ::futimens, ::opendir, ::readdir, ::closedir, ::statvfs,
    ::fchmod, ::flock, ::linkat, ::clock_gettime,
};

host_call_table host_calls = real_calls;

void host_calls_reset() { host_calls = real_calls; }

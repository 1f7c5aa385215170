// The host system calls under the DOS services, as a table that tests can
// override to make the Nth open, read, write or rename fail. Every host file
// operation of the platform goes through `host_calls`.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

struct host_call_table {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*close)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat* info);
    int (*stat)(const char* path, struct stat* info);
    int (*lstat)(const char* path, struct stat* info);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*chmod)(const char* path, mode_t mode);
    int (*futimens)(int fd, const struct timespec times[2]);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*statvfs)(const char* path, struct statvfs* info);
    int (*fchmod)(int fd, mode_t mode);
    int (*flock)(int fd, int operation);
    int (*linkat)(int from_directory, const char* from, int to_directory, const char* to, int flags);
    // The clock that file times are kept on, for the age of a directory listing.
    int (*clock_gettime)(clockid_t clock, struct timespec* now);
};

extern host_call_table host_calls;
// Puts the real system calls back.
void host_calls_reset();

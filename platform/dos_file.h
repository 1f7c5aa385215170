// DOS file services over host files: handles, drives and the current
// directory, and the mapping of DOS path names onto host paths.
//
// Path mapping: drive C: is the host root "/" (other drives by
// dos_map_drive); "\" and "/" both separate names; each name is resolved
// without regard to case, an exact match winning, else the first match in
// byte order. A new file is spelt, in this order: as a front end registered
// it (dos_path_from_host), else in lower case when the DOS name has no
// lower-case letter, else as given.
//
// Handles 0 to 4 are standard input, output, error, auxiliary and printer;
// 5 and up are files. Every function answers a DOS error code (0 on success),
// as INT 21h would put it in AX with the carry flag set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint16_t {
    dos_ok = 0,
    dos_error_function = 0x01,
    dos_error_file_not_found = 0x02,
    dos_error_path_not_found = 0x03,
    dos_error_too_many_open = 0x04,
    dos_error_access_denied = 0x05,
    dos_error_invalid_handle = 0x06,
    dos_error_no_memory = 0x08,
    dos_error_invalid_access = 0x0C,
    dos_error_invalid_drive = 0x0F,
    dos_error_current_directory = 0x10,
    dos_error_not_same_device = 0x11,
    dos_error_no_more_files = 0x12,
    dos_error_write_fault = 0x1D,
    dos_error_read_fault = 0x1E,
    dos_error_file_exists = 0x50,
};

// Access modes of dos_open (low three bits); sharing bits are accepted and
// ignored, since the host has no equivalent.
enum : uint8_t { dos_access_read = 0, dos_access_write = 1, dos_access_read_write = 2 };
enum : uint8_t { dos_share_deny_write = 0x20 };

enum : uint8_t { dos_seek_start = 0, dos_seek_current = 1, dos_seek_end = 2 };

constexpr uint16_t dos_stdin = 0, dos_stdout = 1, dos_stderr = 2, dos_stdaux = 3, dos_stdprn = 4;
constexpr uint16_t dos_handle_max = 20;       // per program, as in the PSP table
constexpr size_t dos_path_max = 128;          // an ASCIIZ path with its terminator
constexpr size_t dos_directory_max = 64;      // current directory, terminator included

// Closes every file, maps C: to "/" and takes the current directory from the
// host's (a directory whose DOS form is longer than 63 characters gets the
// next free drive letter of its own, as SUBST does), and forgets registered
// spellings.
void dos_files_reset();

// ---- drives and directories -----------------------------------------------

// Maps drive `letter` (A to Z) onto a host directory; nullptr unmaps it.
void dos_map_drive(char letter, const char* host_root);
bool dos_drive_mapped(uint8_t drive);  // 0 = A:
uint8_t dos_current_drive();           // 0 = A: (INT 21h 19h)
uint16_t dos_set_current_drive(uint8_t drive);
// Current directory of a drive (0 = current drive, 1 = A:), without drive
// and leading "\" (INT 21h 47h). `out` holds dos_directory_max bytes.
uint16_t dos_get_current_directory(uint8_t drive, char* out);
uint16_t dos_change_directory(const char* path);
// The host directory a drive stands for, or empty.
std::string dos_drive_root(uint8_t drive);

// ---- the host edge --------------------------------------------------------

// Turns a host path given by the user into a DOS path (relative to the DOS
// current directory when it lies inside it, else absolute) and registers its
// host spelling, so that a file created under that name keeps it.
uint16_t dos_path_from_host(const char* host_path, char* dos_out, size_t capacity);
// The host path a DOS name stands for: an existing file or directory found
// without regard to case, else the path a create would make.
uint16_t dos_host_path(const char* dos_path, std::string* host_out);

// ---- handles --------------------------------------------------------------

uint16_t dos_open(const char* path, uint8_t mode, uint16_t* handle);          // 3Dh
uint16_t dos_create(const char* path, uint16_t attributes, uint16_t* handle); // 3Ch
// 5Ah: creates a new file with a unique name in `directory` (a DOS path,
// "\" at its end optional) and gives its full name in `path_out`
// (dos_path_max bytes).
uint16_t dos_create_unique(const char* directory, char* path_out, uint16_t* handle);
uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);  // 3Fh
// 40h. Fewer bytes written than asked, without an error, means the disk is
// full, as on DOS. A count of 0 cuts the file at the current position.
uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
uint16_t dos_seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);  // 42h
uint16_t dos_close(uint16_t handle);                                                  // 3Eh
uint16_t dos_delete(const char* path);                                                // 41h
// 56h: fails with access denied when `to` exists, as on DOS.
uint16_t dos_rename(const char* from, const char* to);
// 57h: packed DOS time and date of the host modification time (local time;
// DOS keeps two-second resolution, so the seconds are halved).
uint16_t dos_get_file_time(uint16_t handle, uint16_t* time, uint16_t* date);
uint16_t dos_set_file_time(uint16_t handle, uint16_t time, uint16_t date);
// 60h: the canonical full name (drive, "\", upper case), following host
// links, so that two names of one file give one answer. `out` holds
// dos_path_max bytes.
uint16_t dos_true_name(const char* path, char* out);

// ---- host extensions (no DOS counterpart) --------------------------------

// What two-second DOS times cannot tell: the host's size and its full
// modification time.
struct dos_host_info {
    uint64_t size = 0;
    int64_t modified_ns = 0;
};
uint16_t dos_host_file_info(uint16_t handle, dos_host_info* info);
// Puts file `from` in the place of `to` in one step: an existing `to` is
// replaced where a link at it points, and the new file takes its
// permissions. Both must be on one drive.
uint16_t dos_replace_file(const char* from, const char* to);
// Whether two DOS names are one host file (both must exist).
bool dos_same_file(const char* a, const char* b);

// Packs and unpacks DOS dates and times.
uint16_t dos_pack_time(int hour, int minute, int second);
uint16_t dos_pack_date(int year, int month, int day);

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
// Handles 0 to 4 are standard input, output, error, auxiliary and printer
// (host_ops.printer_write; a host without one has no printer ready); 5 and
// up are files, and only regular host files: a name that is a pipe, a
// device or a socket is refused with access denied (it would block, or
// take what was meant for a file). Every function answers a DOS error code (0 on success), as
// INT 21h would put it in AX with the carry flag set.
//
// Drives: C: is the host root; A: is a floppy drive with no disk in it, so
// that anything on it raises a critical error (INT 24h, dos_system.h) as a
// PC without a disk does; B: and the rest are not there until mapped. When
// the handler answers fail (or ignore, which cannot make a missing disk
// readable) the call gives dos_error_fail_on_int24.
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
    dos_error_arena_trashed = 0x07,
    dos_error_no_memory = 0x08,
    dos_error_invalid_block = 0x09,
    dos_error_bad_environment = 0x0A,
    dos_error_invalid_access = 0x0C,
    dos_error_invalid_drive = 0x0F,
    dos_error_current_directory = 0x10,
    dos_error_not_same_device = 0x11,
    dos_error_no_more_files = 0x12,
    dos_error_not_ready = 0x15,
    dos_error_write_fault = 0x1D,
    dos_error_read_fault = 0x1E,
    dos_error_general_failure = 0x1F,
    dos_error_file_exists = 0x50,
    dos_error_fail_on_int24 = 0x53,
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
// host's (a directory whose DOS form, "C:\" included, is longer than 63
// characters gets the next free drive letter of its own, as SUBST does), and
// forgets registered spellings.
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
// 3Eh. The handle is released even when the host reports a late write
// fault (dos_error_write_fault).
uint16_t dos_close(uint16_t handle);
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

// 36h. DOS counts in clusters of 16-bit numbers: clusters of 32 KiB in
// 512-byte sectors, so that up to 2 GiB show; more shows as 2 GiB.
struct dos_disk_space {
    uint16_t sectors_per_cluster = 0;
    uint16_t free_clusters = 0;
    uint16_t bytes_per_sector = 0;
    uint16_t total_clusters = 0;
};
// `drive` 0 = current, 1 = A:. Fails with dos_error_invalid_drive for a
// drive that is not there (INT 21h then answers AX = FFFFh).
uint16_t dos_free_space(uint8_t drive, dos_disk_space* space);

// ---- find first and next --------------------------------------------------
//
// The disk transfer area after find first (4Eh) and find next (4Fh):
//
//   offset  size  meaning
//   00h     21    search state (drive, pattern, where the search stands)
//   15h     1     attributes of the file found
//   16h     2     its time, DOS packed
//   18h     2     its date, DOS packed
//   1Ah     4     its size (FFFFFFFFh for a larger file)
//   1Eh     13+   its name, upper-cased (a to z only), ended by a 0; a host
//                 name longer than 12 characters goes on past offset 43,
//                 so a DTA must have dos_find_dta_bytes to take every name
//
// Patterns follow long-name rules: "*" stands for any run of characters,
// "?" for exactly one, case is ignored ("*.KVH" matches every name ending
// in ".kvh"); a pattern ending in ".*" also matches names without a dot.
// Names longer than dos_find_name_max (what the default DTA at PSP:80h
// holds from offset 1Eh) are not reported, nor names holding a "\" (no DOS
// name can reach them). Names that differ only in case are reported once,
// as the one that opening the name reaches. Files come
// in byte order of their host names. The names of a search are taken when
// find first runs; the DTA counts them in a word, so a search reports at
// most dos_find_results_max of them.
enum : uint8_t {
    dos_attribute_read_only = 0x01,
    dos_attribute_hidden = 0x02,
    dos_attribute_system = 0x04,
    dos_attribute_volume = 0x08,
    dos_attribute_directory = 0x10,
    dos_attribute_archive = 0x20,
};
constexpr uint16_t dos_find_attribute_at = 0x15;
constexpr uint16_t dos_find_time_at = 0x16;
constexpr uint16_t dos_find_date_at = 0x18;
constexpr uint16_t dos_find_size_at = 0x1A;
constexpr uint16_t dos_find_name_at = 0x1E;
constexpr size_t dos_find_name_max = 97;
constexpr size_t dos_find_dta_bytes = dos_find_name_at + dos_find_name_max + 1;  // 128
constexpr size_t dos_find_results_max = 0xFFFF;

// 4Eh: the first file matching `pattern` (a DOS path whose last name may
// hold wildcards) with `attributes` (hidden, system and directory add those
// to the normal files), into the current DTA.
uint16_t dos_find_first(const char* pattern, uint16_t attributes);
// 4Fh: the next file of the search in the current DTA.
uint16_t dos_find_next();
// Whether `name` matches `pattern` by the rules above.
bool dos_wildcard_match(const char* pattern, const char* name);

// ---- host extensions (no DOS counterpart) --------------------------------

// Name look-ups and searches read host directories through listings kept
// for the life of the process, each good while the directory keeps its
// device, inode, modification and change times. A listing taken less than
// dos_listing_settled_ns after the directory's last change may miss a
// change made within the file system's clock granularity, which leaves
// those times as they were: it is trusted for dos_listing_recent_trust_ns
// only, then read again. Changes made through these services are seen at
// once.
constexpr int64_t dos_listing_settled_ns = 1000000000;
constexpr int64_t dos_listing_recent_trust_ns = 100000000;

// Names a host directory that the program uses all the time (its data
// and configuration directories, the current directory): names below its
// DOS name are looked up from its host spelling, found once, at its first
// use: the path given here while it is a directory (the edge knows its
// own directories' spelling, so their parents are never read), else what
// the DOS name resolves to. When that spelling no longer leads to a
// directory (it was renamed or removed while a resident copy ran) it is
// found again. dos_files_reset forgets them, and registers the current
// directory.
void dos_known_directory(const char* host_path);
// The host edge made or removed `host_path` itself: its directory's
// listing is read again at the next look-up.
void dos_host_changed(const char* host_path);

// What two-second DOS times cannot tell: the host's size and its full
// modification time.
struct dos_host_info {
    uint64_t size = 0;
    int64_t modified_ns = 0;
};
uint16_t dos_host_file_info(uint16_t handle, dos_host_info* info);
// Puts file `from` in the place of `to` in one step: an existing `to` is
// replaced where a link at it points, and the new file takes its
// permissions. Both must be on one drive. A `to` that is not a regular
// file (a device, a pipe, also through a link) is refused, access denied.
uint16_t dos_replace_file(const char* from, const char* to);
// A private temporary file in the directory of `beside` (a DOS name), for
// a file that is to take the place of `beside` (dos_commit_temporary) or,
// with `scratch`, for work that is thrown away. Where the host allows it
// the file has no name, so nothing is left when the process is killed;
// elsewhere it is named .NAME.RANDOM.tmp, readable by its owner only, and
// (without `scratch`) keeps that name until it is put in place or closed,
// which removes it. Such names beside `beside` that no running process
// holds are removed first (not for `scratch`, which never keeps one). Only host files can be temporaries; DOS never
// names them.
uint16_t dos_create_temporary(const char* beside, bool scratch, uint16_t* handle);
// Puts a temporary in the place of `to` in one step (an existing `to` is
// replaced where a link at it points, and its permissions go over; a new
// one gets a new file's; one that is not a regular file is refused, access
// denied) and closes the handle. A write fault the host
// reports only at the close leaves `to` as it was. On failure the
// temporary is gone.
uint16_t dos_commit_temporary(uint16_t handle, const char* to);
// Whether two DOS names are one host file (both must exist).
bool dos_same_file(const char* a, const char* b);
// Closes the files that the program at `psp` opened (it ended).
void dos_close_owned(uint16_t psp);

// Packs and unpacks DOS dates and times.
uint16_t dos_pack_time(int hour, int minute, int second);
uint16_t dos_pack_date(int year, int month, int day);

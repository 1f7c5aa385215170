// The host edge of kvread: where its files live on Linux, the drive letters
// and DOS search path the reader sees, and the text it hands to the user's
// terminal and standard streams.
#pragma once

#include <string>
#include <vector>

// ---- places (places.cpp) -----------------------------------------------------

constexpr const char* kvread_folder = "kelvo-help";

struct kvread_places {
    // The data directory beside the program's bin/ (share/kelvo-help), found
    // from the running executable with its links followed; empty when the
    // executable cannot be told.
    std::string data_dir;
    // $XDG_CONFIG_HOME/kelvo-help (default ~/.config/kelvo-help) and
    // $XDG_DATA_HOME/kelvo-help (default ~/.local/share/kelvo-help).
    std::string config_dir;
    std::string user_data_dir;
    // The library's index: $XDG_CACHE_HOME/kelvo-help/library.cache
    // (default ~/.cache).
    std::string library_cache;
};

kvread_places kvread_find_places();

// Drive letters of their own for the reader's directories, always mapped
// and always the same letter for the same directory, so that File read
// shows short names and a data file name saved in CONFIG.KVH names it again
// at the next start. C: stays the whole host file system.
constexpr char kvread_user_data_drive = 'D';
constexpr char kvread_config_drive = 'E';
constexpr char kvread_data_drive = 'F';
// The first letter left for other directories (a --file directory or a
// current directory too long for DOS).
constexpr char kvread_free_drive = 'G';
// The letters these directories had when only a name too long for DOS got
// one: mapped as before, so that names saved then still load.
constexpr char kvread_old_data_drive = 'X';
constexpr char kvread_old_config_drive = 'Y';
constexpr char kvread_old_user_data_drive = 'Z';
// A directory whose DOS name is longer than this gets its own drive: a
// name of 12 characters and its backslash still fit after it.
constexpr size_t kvread_directory_dos_max = 51;

// The DOS name a host directory has without a drive of its own ("C:\..."
// upper-cased), for the length test.
std::string kvread_plain_dos_name(const std::string& host_directory);

// Boots the PC on `ops` with the program in the data directory, the
// directories that need one mapped to their drives, and the DOS PATH made
// of the configuration and user data directories alone.
struct host_ops;
void kvread_boot(const host_ops* ops, const kvread_places& places);

// The DOS name --file gives the reader, absolute. A file that is there is
// named as it is (*as_is set): the reader must not add ".KVH" to it. Any
// other path loses a trailing ".kvh", which the reader adds again. A file
// in a directory too long for DOS gets that directory a drive of its own.
// False when it has none.
bool kvread_file_option(const std::string& host_path, std::string* dos_value, bool* as_is);

// The DOS name of CONFIG.KVH in the configuration directory, where
// "Options save" creates it when start-up read none.
std::string kvread_config_file_dos(const kvread_places& places);

// Makes a directory and its parents; false when it cannot be made.
bool kvread_make_directories(const std::string& path);

// ---- text out (output.cpp) ---------------------------------------------------

// Code page 437 text as the terminal shows it: UTF-8 in a UTF-8 locale,
// the screen's ASCII look-alikes elsewhere. CR LF and lone CR become LF.
std::string kvread_terminal_text(const std::string& cp437, bool utf8);
// The user's UTF-8 argument in code page 437 (bytes that are not UTF-8
// pass as they are; a character code page 437 lacks becomes '?').
std::string kvread_dos_text(const std::string& utf8);
// The rows of the visible PC screen that hold anything but blanks, their
// trailing blanks cut, in code page 437.
std::vector<std::string> kvread_screen_lines();

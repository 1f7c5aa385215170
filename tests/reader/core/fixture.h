// Data files for the core's tests, the fuzz target's seeds and the
// benchmark, laid out byte for byte as the compiler writes them, and a
// simulated PC with the core set up on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/core/core.h"

struct fixture_entry {
    std::string keyword;
    uint8_t category = 0xFF;
    uint8_t type = 0xFF;
    uint8_t flags = 0;
    std::string syntax = " ";
    std::string action = " ";
    std::string result = " ";  // the return line
    std::vector<std::string> detail;  // stored lines, without their 0x00
    std::vector<uint16_t> also;
    uint16_t has_output = 0;
    uint16_t protect = 0;
    bool without_detail = false;  // the record ends after its third separator
};

struct fixture_file {
    std::string notice = "Fixture notice";
    std::string comment = "Fixture comment";
    std::vector<std::string> help, info, categories, types, flag_names;
    std::vector<fixture_entry> entries;  // in keyword order
    uint8_t key = 0x5A;
    uint16_t default_entry = 0;
    uint16_t extra_buffer = 0;  // added to the entry buffer size
};

// The bytes of a data file. `index_at` (when not null) gets the file offset
// of the index, `records_at` that of the first record.
std::string build_data_file(const fixture_file& file, size_t* index_at = nullptr, size_t* records_at = nullptr);
// The memory requirement of a file built from `file`.
uint16_t fixture_requirement(const fixture_file& file);
// Puts the header sums right after bytes were changed.
void fix_header_sums(std::string* bytes);
// Stored form of a plain detail line: runs of three or more blanks become
// 0xFF and a count.
std::string stored_line(const std::string& plain);

// A temporary host directory, removed with everything in it.
struct fixture_directory {
    std::string host;  // no trailing '/'
    std::string dos;   // C:\..., upper case
    fixture_directory();
    ~fixture_directory();
    fixture_directory(const fixture_directory&) = delete;
    fixture_directory& operator=(const fixture_directory&) = delete;
    // Writes a file (creating subdirectories) and returns its DOS name.
    std::string write(const std::string& relative, const std::string& bytes) const;
    std::string make_directory(const std::string& relative) const;
    std::string dos_name(const std::string& relative) const;
    std::string host_name(const std::string& relative) const;
};

// What the core showed through the window's primitives.
struct shown_message {
    std::string line1, line2, line3;
    int flags = 0;
    int row = 0, column = 0;
};
struct core_screen_log {
    std::vector<shown_message> boxes;
    std::vector<std::string> texts;  // put_text calls, "row,column,attribute:text"
    std::vector<int> restored;       // restore_screen slots
    int tones = 0;
};
extern core_screen_log screen_log;

// Boots the PC (PATH from `path`, a host search path, when given), places
// the data segment, resets the core, the window and start-up state, and
// links the core to the recording primitives above.
void fixture_boot(const char* path = nullptr);

// A small reference: CLOSE, Keys, OPEN (twice: an ordinary one and the
// reader's own), PRINT, PRINTER, PRIVATE and "Using KVREAD", with menus,
// two flag names, see-also lists and detail texts.
fixture_file sample_file();
// Loads a file as start-up does and opens it as a pop-up would, so that
// entries can be read; false when the load fails.
bool fixture_load(const std::string& dos_name);

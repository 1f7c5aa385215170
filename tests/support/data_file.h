// Test support shared by every test folder: data files laid out byte for
// byte as the compiler writes them, from a description in clear, and a
// scratch directory on the host with the DOS names of its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/format.h"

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
    // The detail's bytes as they are stored, 0x00 line ends included, in
    // place of `detail`: for the maker's tests, which read records back raw.
    // Its 0x00s count as its lines in the entry buffer's size.
    std::optional<std::string> stored_detail;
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
// The same bytes as a byte vector, for tests that damage them in place.
std::vector<uint8_t> fixture_bytes(const fixture_file& file);
// Writes `bytes` to the host file `path`, replacing it.
void fixture_write(const std::string& path, const std::string& bytes);
void fixture_write(const std::string& path, const std::vector<uint8_t>& bytes);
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

// "\n" line ends become CR LF, as the maker writes sources.
std::string support_crlf(const std::string& text);
// Whether `name` is the name the maker gives a temporary that will replace
// `file` in the same directory: ".FILE." then twelve lower-case hex digits,
// then ".tmp".
bool support_temporary_of(const std::string& name, const std::string& file);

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

// ---- configuration files -------------------------------------------------------

// The bytes of a configuration file, laid out here word by word and not by
// the code under test: the block length in words, the check sum, the nine
// option words (pop-up key, auto look-up, detail screen, box, text,
// highlight, screen and note colours, menus), then `path` as given.
std::string support_config_bytes(uint16_t length, uint16_t sum, const uint16_t options[9], const std::string& path);
// The check sum of the first `words` option words.
uint16_t support_config_sum(const uint16_t options[9], int words = 9);
// The reader's built-in settings as option words: pop-up key 360, auto
// look-up 0, detail screen 1, box 1Bh, text 1Eh, highlight 2Fh, screen
// 10h, note 1Ah, menus 1.
extern const uint16_t support_config_defaults[9];
// The 87 bytes of a configuration file of the built-in settings (with its
// text colour) naming `data_file`, zeros after it.
std::string support_config_naming(const std::string& data_file, uint16_t text_colour = 0x1E);

// "\n" line ends become CR LF, as the maker writes sources.
std::string support_crlf(const std::string& text);
// Whether `name` is the name the maker gives a temporary that will replace
// `file` in the same directory: ".FILE." then twelve lower-case hex digits,
// then ".tmp".
bool support_temporary_of(const std::string& name, const std::string& file);

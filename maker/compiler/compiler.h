// The help compiler: KVM turns a help source text file (.KVS, or its
// scrambled form .KVM) and the required-entries source into a data file
// (.KVH) and a compile log (.KVL).
//
// A compilation runs in phases that the progress field names: Pass 1 finds
// the entries of both sources (positions and keywords only), Sorting puts
// them in keyword order, Pass 2 re-reads each entry's tags and notes where
// its values lie, Writing reads each entry a third time and writes its
// record.
// Only the index and one entry are in memory at any time.
//
// The data file is written to a private temporary beside the file it
// replaces (one without a name where the host allows it) and put in place
// only when the compilation succeeds, so a failed or killed compilation
// leaves an older data file as it was and nothing else behind. Every file goes through
// the platform's DOS services; progress goes to DOS standard output at a
// BIOS cursor position; Escape waiting at the BIOS keyboard stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maker/value/value.h"

// The key every required-entries source is scrambled with (the maker's
// `kvbuild scramble` writes such files, KVM reads them).
constexpr uint8_t compiler_required_key = 0xC5;

// The smallest work buffer KVM accepts: the 2,000 bytes of the header
// tags and a terminator.
constexpr size_t compiler_buffer_min = 2001;
// Entries longer than this are cut to it; 32,768 bytes or more stop the run.
constexpr int32_t compiler_entry_max = 16384;

enum compiler_status : int {
    compiler_ok = 0,
    compiler_no_memory = 1,       // also a format limit passed
    compiler_bad_parameters = 2,
    compiler_write_entries = 3,   // writing the data file failed
    compiler_open_data = 4,
    compiler_open_log = 5,
    compiler_open_required = 6,
    compiler_open_primary = 7,
    compiler_open_work = 8,
    compiler_no_keyword = 9,
    compiler_escape = 10,
    compiler_entry_too_long = 11,
    compiler_read_back = 12,
    compiler_write_work = 13,
    compiler_too_many_flags = 14,
};

// KVM: eight positional parameters, returns the status.
//   1 string  primary source name        5 string  key text (first byte = key)
//   2 string  data file name             6 number  progress row
//   3 string  required-entries name      7 number  progress column
//   4 string  work file name: KVM makes  8 string  work buffer; its length
//             a private scratch file in            minus 2 is the Pass 1
//             that name's directory                chunk size
// Names 1 to 4 come back upper-cased. The log is the data file's name with
// its last character replaced by L; a data file name that is its own log
// name is refused with status 2.
int KVM(maker_arguments& arguments);

// A warning or error line KVM wrote to the log, with the place in a source
// where it met the cause, so that a front end can name the source line.
enum compiler_source : int8_t { compiler_no_source = -1, compiler_required_source = 0, compiler_primary_source = 1 };
struct compiler_finding {
    bool error = false;
    compiler_source source = compiler_no_source;
    uint32_t offset = 0;  // file offset in that source (of the bytes as stored)
    std::string text;     // the log line without its line end
};

// What the last KVM call ended with, for a front end's one-line report.
struct compiler_summary {
    int status = compiler_ok;
    uint32_t entry_count = 0;    // entries written (status 0)
    uint32_t primary_count = 0;  // of them, the primary source's
    uint32_t warning_count = 0;  // "Warning" lines in the log
    std::vector<compiler_finding> findings;  // in the order of the log
    // For status 1 from a format limit or a name the format cannot hold,
    // the log line that says which (without its line end).
    std::string error_line;
};
const compiler_summary& compiler_last_summary();

// The result message that ends the log for a status, with "\n" line ends,
// or "" for the statuses that write none (2 and 4 to 8).
std::string compiler_result_message(int status, uint32_t entry_count);

// Scrambles a required-entries source in place with the fixed key (the
// same call unscrambles it).
void compiler_scramble_required(uint8_t* bytes, size_t length);

// The help compiler: KVM turns a help source text file (.KVS, or its
// scrambled form .KVM) and the required-entries source into a data file
// (.KVH) and a compile log (.KVL).
//
// A compilation runs in phases that the progress field names: Pass 1 finds
// the entries of both sources (positions, keywords and the first 2 KiB of
// each, its head), Sorting puts them in keyword order, Pass 2 reads each
// entry's tags from its head and notes where its values lie, Writing reads
// each entry again and writes its record.
// Only the index, the heads (8 MiB of them at most; Pass 2 reads the
// others) and one entry are in memory at any time.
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

// ---- source tags --------------------------------------------------------------

// The tags of a help source. The compiler finds a tag by CR LF, a
// backslash and its word at the start of a line, as a prefix: a line
// starting "\alsoX" is an \also line. Each has two limits: the most of a
// value the compiler keeps, and the length past which the source
// diagnostics warn that it cuts (0 where they do not check; the keyword's
// width has a check of its own).
enum compiler_tag : uint8_t {
    compiler_tag_keyword,  // the entry tags, in the order of the compiler's layout fields
    compiler_tag_category,
    compiler_tag_type,
    compiler_tag_also,
    compiler_tag_flag,
    compiler_tag_pleh,
    compiler_tag_info,
    compiler_tag_protect,
    compiler_tag_syntax,
    compiler_tag_action,
    compiler_tag_return,
    compiler_tag_detail,
    compiler_tag_mark,  // a marked entry's, with no layout field of its own
    compiler_tag_end,
    compiler_tag_notice,  // the header tags
    compiler_tag_version,
    compiler_tag_comment,
    compiler_tag_filename,  // the maker's editor's own, which the compiler passes over
    compiler_tag_deleted,
    compiler_tag_count
};

struct compiler_tag_row {
    const char* text;  // CR LF, the backslash and the word
    size_t length;     // of text
    uint16_t kept;     // longest value kept
    uint16_t warned;   // longest value the diagnostics pass without a warning; 0: not checked
};
extern const compiler_tag_row compiler_tags[compiler_tag_count];
inline const char* compiler_tag_word(compiler_tag tag) { return compiler_tags[tag].text + 3; }

// The compiler reads header tags only in the first bytes of the primary
// source, this many.
constexpr size_t compiler_header_tags_bytes = 2000;
// A flag name is kept to this many characters.
constexpr size_t compiler_flag_name_max = 15;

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

// The author's source as kvbuild compile reads it once more for the
// author: the mistakes the compiler passes over in silence (a lost \end,
// misspelt tags, repeated keywords, values cut to their limits, tabs, text
// that looks like another code page) as warnings tied to source lines, and
// the lines of the compiler's own findings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line of the report on standard error.
struct check_finding {
    unsigned long line = 0;  // from 1; 0 when the finding has no line
    bool error = false;
    std::string text;
};

struct check_request {
    std::string path;          // host path of the bytes the compiler reads
    uint8_t key = 0;           // they are XORed with it (a scrambled source)
    bool taken_as_cp437 = false;  // read as code page 437, not converted from UTF-8
    std::vector<uint32_t> offsets;  // file offsets whose lines are wanted
    bool lines_only = false;        // only the lines of the offsets, no checks
};

struct check_result {
    std::vector<check_finding> findings;  // in line order
    std::vector<unsigned long> lines;     // the line of each offset asked for
    // The ninth distinct flag name and its line, when there is one (a data
    // file holds eight).
    std::string ninth_flag;
    unsigned long ninth_flag_line = 0;
};

// Reads the file once, in blocks. False, with *message, when it cannot be
// read.
bool check_source(const check_request& request, check_result* result, std::string* message);

// The same checks on bytes handed in as another pass reads them (the
// source as it stands, not scrambled): begin, feed the blocks in order,
// end, which fills *result (given at begin) and frees the stream.
struct check_stream;
check_stream* check_begin(bool taken_as_cp437, check_result* result);
void check_feed(check_stream* stream, const uint8_t* bytes, size_t length);
void check_end(check_stream* stream);

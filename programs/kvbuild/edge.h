// The host edge of kvbuild: starting the simulated PC on the console
// bridge, turning host paths into DOS paths, and turning an author's text
// file (UTF-8 or code page 437, LF or CR LF line ends) into the 8-bit CR LF
// text the maker's routines read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/kvbuild/commands.h"

// ---- the PC ---------------------------------------------------------------

// Boots the PC on the terminal's console mode. Progress text reaches
// standard output only when `show_output`. Keys other than Esc are dropped
// as they arrive (kvbuild reads none, and a key waiting in front of an Esc
// would hide it); Ctrl-C, SIGTERM and SIGHUP arrive as Esc.
void edge_boot(const kvbuild_globals* globals, bool show_output);
void edge_end();

// The DOS path of a host path, its spelling registered for new files.
// Prints a message naming the path and returns false when it has none.
bool edge_dos_path(const std::string& host_path, std::string* dos_path);

// The DOS name of a file beside the running program, or false.
bool edge_beside_program(const char* name, std::string* dos_path);

// ---- text -----------------------------------------------------------------

enum edge_encoding : uint8_t { edge_encoding_auto, edge_encoding_cp437, edge_encoding_utf8 };

// Parses "auto", "cp437" or "utf-8" (also "utf8").
bool edge_parse_encoding(const char* text, edge_encoding* encoding);

// What a source needs before the maker reads it, and what its line ends
// were. The maker finds a tag only after CR LF: every LF without a CR
// before it gets one, whatever else the file holds; a lone CR stays.
struct edge_text_plan {
    bool from_utf8 = false;      // decode UTF-8 and store code page 437
    bool fix_line_ends = false;  // some LF has no CR before it
    uint64_t crlf_count = 0, bare_lf_count = 0, lone_cr_count = 0;
    // The first lines (from 1) ending in a bare LF and holding a lone CR.
    std::vector<unsigned long> bare_lf_lines, lone_cr_lines;
    bool needed() const { return from_utf8 || fix_line_ends; }
};

// Sees every block of a file as it is read.
struct edge_text_observer {
    void (*block)(void* context, const uint8_t* bytes, size_t length) = nullptr;
    void* context = nullptr;
};

// Reads a plain source once and decides: with auto, valid UTF-8 that is not
// plain ASCII is converted; with utf-8 it must be valid UTF-8. Returns 0,
// or the exit code with *message set: kvbuild_input_error when it cannot
// be read, kvbuild_text_error ("FILE:LINE: error: ...") when not valid.
int edge_plan_text(const std::string& host_path, edge_encoding encoding, edge_text_plan* plan,
                   std::string* message, const edge_text_observer* observer = nullptr);

// What a conversion met: characters code page 437 lacks, turned into their
// plain look-alikes or refused.
struct edge_text_report {
    uint64_t lookalike_count = 0;             // characters replaced
    unsigned long lookalike_line_count = 0;   // lines holding them
    std::vector<unsigned long> lookalike_lines;  // the first of those lines
    std::vector<uint32_t> lookalike_kinds;       // the first distinct code points
    bool more_lookalike_kinds = false;           // than those
    unsigned long refused_line_count = 0;     // lines holding a refused character
    // The first lines holding one, each with its refused code points.
    std::vector<std::pair<unsigned long, std::vector<uint32_t>>> refused;
    std::string failure;  // a read, write or UTF-8 failure ("FILE:LINE: ...")
    bool failure_is_text = false;  // it is the UTF-8 one
    bool ok() const { return failure.empty() && refused_line_count == 0; }
};

// One finding about a source's text: its line (0 for none) and what.
struct edge_finding {
    unsigned long line = 0;
    bool error = false;
    std::string text;
};
std::vector<edge_finding> edge_text_findings(const edge_text_report& report, bool strict);
// "FILE:LINE: warning: TEXT" or "FILE:LINE: error: TEXT".
std::string edge_finding_line(const std::string& shown_name, const edge_finding& finding);

// The lines of a report as diagnostics, each "FILE:LINE: warning: ..." or
// "FILE:LINE: error: ...", without line ends; a failure first.
std::vector<std::string> edge_text_diagnostics(const std::string& shown_name, const edge_text_report& report,
                                               bool strict);

// Converts by the plan, streaming from `in_path` to `out_path` (or, with
// `out_path` empty, into *out). A character that code page 437 lacks
// becomes its plain look-alike (unicode_lookalike), unless `strict`;
// one without is refused. The whole file is read, so that every refused
// character is reported in one run; false when any was, or on a failure.
bool edge_convert_text(const std::string& in_path, const edge_text_plan& plan, bool strict,
                       const std::string& out_path, std::string* out, edge_text_report* report);

// One code point for the maker's 8-bit text: its code page 437 byte, else
// its plain look-alike (unless strict). False when there is neither.
bool edge_code_point_to_cp437(uint32_t code_point, bool strict, std::string* out, bool* lookalike);
// "U+201C (“)", for messages.
std::string edge_code_point_text(uint32_t code_point);

// Writes `bytes` to a host file through a temporary file beside it, so that
// the old file stays whole until the new one is complete.
bool edge_write_file(const std::string& host_path, const std::string& bytes, std::string* message);

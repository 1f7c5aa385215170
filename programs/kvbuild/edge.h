// The host edge of kvbuild: starting the simulated PC on the console
// bridge, turning host paths into DOS paths, host files, turning an
// author's text file (UTF-8 or code page 437, LF or CR LF line ends) into
// the 8-bit CR LF text the maker's routines read, and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/kvbuild/commands.h"

// ---- the PC (edge.cpp) ------------------------------------------------------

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
// Runs the compiler on DOS names as kvbuild hands them over: the work file
// beside the data file, no progress field, a work buffer of `buffer_bytes`.
// Returns KVM's status.
int edge_run_compiler(const std::string& dos_source, const std::string& dos_data, const std::string& dos_required,
                      uint8_t key, size_t buffer_bytes);

// True once a stop signal arrived after edge_boot.
bool edge_stop_requested();

// ---- messages (messages.cpp) ------------------------------------------------

// A text from a file or the command line made safe for a terminal, as
// visible_utf8 (platform/cp437.h) makes it: control characters and bytes
// that are not UTF-8 become visible escapes (\x1B).
std::string edge_visible(const std::string& text);
// The same for code page 437 text from the maker (a keyword in the log).
std::string edge_visible_cp437(const std::string& text);

// How an edge step ended: done; refused, with a message that says why (a
// source too large, a stream without end); unreadable (the host's reason);
// text that is not valid UTF-8 or holds characters code page 437 lacks;
// no private copy could be made; or stopped by a stop signal (SIGINT,
// SIGTERM, SIGHUP), after which the command ends with the compiler's
// status for a stop.
enum edge_result : uint8_t { edge_done, edge_refused, edge_stopped, edge_unreadable, edge_bad_text, edge_no_copy };
// The exit code of a step that ended so (0 for edge_done).
int edge_exit_code(edge_result result);

// Why KVH_FOPEN refused the file it was last given, which check and where:
// "not a data file: the keyword block ends past the end of the file
// (offset 4,112 of 4,096)". Empty when it refused no file (its arguments,
// or one open already).
std::string edge_open_refusal_text();
// A number with its thousands grouped by commas, as the messages give them.
std::string edge_grouped(uint64_t number);

// ---- host files (host_files.cpp) -------------------------------------------

// The largest source the maker can address, and the most read from a pipe
// or a device into a private copy.
constexpr uint64_t edge_source_max_bytes = 0x7FFFFFFF;
constexpr uint64_t edge_stream_max_bytes = uint64_t(256) << 20;

// A source opened once. A regular file is read where it is; a pipe, FIFO
// or device can be read only once, so it is read into a private copy
// first. Private copies have no name that could outlive the process.
struct edge_source {
    int fd = -1;
    bool copy = false;
    std::string path;   // the host path of a source read where it is
    std::string name;   // a private copy's name where it could not go without
    std::string shown;  // the name messages use
};
edge_result edge_open_source(const std::string& host_path, edge_source* source, std::string* message);
// The host path by which the maker opens the source (a private copy through
// /proc/self/fd).
std::string edge_source_host_path(const edge_source& source);
void edge_close_source(edge_source* source);

// Writes `bytes` to a host file through a private temporary beside it, put
// in place when whole, so that the old file stays until the new one is
// complete and nothing is left if the run is killed. Needs the PC booted.
bool edge_write_file(const std::string& host_path, const std::string& bytes, std::string* message);

// ---- text (text.cpp) -------------------------------------------------------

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

// Reads a plain source and decides: with auto, valid UTF-8 that is not
// plain ASCII is converted; with utf-8 it must be valid UTF-8 (else
// edge_bad_text with "FILE:LINE: error: ..." in *message). The observer
// sees every block as it is read.
edge_result edge_plan_text(const edge_source& source, edge_encoding encoding, edge_text_plan* plan,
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

// Converts by the plan into a new private copy *copy (or, with `copy`
// null, into *out). A character that code page 437 lacks becomes its plain
// look-alike (unicode_lookalike), unless `strict`; one without is refused.
// The whole source is read, so that every refused character is reported
// in one run (edge_bad_text); what went wrong is in *report.
edge_result edge_convert_text(const edge_source& source, const edge_text_plan& plan, bool strict, edge_source* copy,
                              std::string* out, edge_text_report* report);

// One code point for the maker's 8-bit text: its code page 437 byte, else
// its plain look-alike (unless strict). False when there is neither.
bool edge_code_point_to_cp437(uint32_t code_point, bool strict, std::string* out, bool* lookalike);
// "U+201C (“)", for messages.
std::string edge_code_point_text(uint32_t code_point);

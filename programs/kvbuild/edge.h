// The host edge of kvbuild: starting the simulated PC on the console
// bridge, turning host paths into DOS paths, and turning an author's text
// file (UTF-8 or code page 437, LF or CR LF line ends) into the 8-bit CR LF
// text the maker's routines read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- messages ---------------------------------------------------------------

// A text from a file or the command line made safe for a terminal: valid
// UTF-8 stays, control characters (C0, DEL, C1) and bytes that are not
// UTF-8 become visible escapes (\x1B), so that a name or a keyword cannot
// retitle or clear the terminal it is shown on.
std::string edge_visible(const std::string& text);
// The same for code page 437 text from the maker (a keyword in the log):
// its characters as UTF-8, control bytes as escapes.
std::string edge_visible_cp437(const std::string& text);

// ---- text -----------------------------------------------------------------

enum edge_encoding : uint8_t { edge_encoding_auto, edge_encoding_cp437, edge_encoding_utf8 };

// Parses "auto", "cp437" or "utf-8" (also "utf8").
bool edge_parse_encoding(const char* text, edge_encoding* encoding);

// What a source needs before the maker reads it.
struct edge_text_plan {
    bool from_utf8 = false;  // decode UTF-8 and store code page 437
    bool add_cr = false;     // no CR at all: each LF becomes CR LF
    bool needed() const { return from_utf8 || add_cr; }
};

// How an edge step ended: done, refused (a message says why), or stopped
// by a stop signal (SIGINT, SIGTERM, SIGHUP), after which the command ends
// with the compiler's status for a stop.
enum edge_result : uint8_t { edge_done, edge_refused, edge_stopped };

// The largest source the maker can address, and the most read from a pipe
// or a device into a private copy.
constexpr uint64_t edge_source_max_bytes = 0x7FFFFFFF;
constexpr uint64_t edge_stream_max_bytes = uint64_t(256) << 20;

// True once a stop signal arrived after edge_boot.
bool edge_stop_requested();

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

// Reads a plain source and decides: with auto, valid UTF-8 that is not
// plain ASCII is converted; with utf-8 it must be valid UTF-8. Refused with
// *message set ("FILE:LINE: ...") when it cannot be read or is not valid.
edge_result edge_plan_text(const edge_source& source, edge_encoding encoding, edge_text_plan* plan,
                           std::string* message);

// Converts by the plan into a new private copy *copy (or, with `copy`
// null, into *out). A character that code page 437 cannot hold refuses it
// with *message naming its line.
edge_result edge_convert_text(const edge_source& source, const edge_text_plan& plan, edge_source* copy,
                              std::string* out, std::string* message);

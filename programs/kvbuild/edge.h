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

// Reads a plain source once and decides: with auto, valid UTF-8 that is not
// plain ASCII is converted; with utf-8 it must be valid UTF-8. False with
// *message set ("FILE:LINE: ...") when it cannot be read or is not valid.
bool edge_plan_text(const std::string& host_path, edge_encoding encoding, edge_text_plan* plan,
                    std::string* message);

// Converts by the plan, streaming from `in_path` to `out_path` (or, with
// `out_path` empty, into *out). A character that code page 437 cannot hold
// stops it with *message naming its line.
bool edge_convert_text(const std::string& in_path, const edge_text_plan& plan, const std::string& out_path,
                       std::string* out, std::string* message);

// Writes `bytes` to a host file through a temporary file beside it, so that
// the old file stays whole until the new one is complete.
bool edge_write_file(const std::string& host_path, const std::string& bytes, std::string* message);

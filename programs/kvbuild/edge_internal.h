// What the edge's files share among themselves (host_files.cpp defines
// them): host errors as messages, reads that go on after interruptions,
// and private files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "programs/kvbuild/edge.h"

// Sources are read and copied in blocks of this size.
constexpr size_t edge_block_bytes = 65536;

// "PATH: the host's reason", from errno.
std::string edge_system_error(const std::string& path);
// The same as a diagnostic line: "PATH: error: the host's reason".
std::string edge_failure_text(const std::string& path);
// Reads up to `count` bytes at `offset`, going on after interruptions that
// are not a stop; -1 on an error, -2 on a stop.
ssize_t edge_read_at(int fd, void* buffer, size_t count, uint64_t offset);
// A private file that nothing outlives: unnamed where the file system can,
// else given a readable name that is removed at once. Only the descriptor
// reaches it; the maker opens it again through /proc/self/fd.
bool edge_make_private_file(const std::string& label, edge_source* file, std::string* message);
// The last part of a host path, "source" when it has none.
std::string edge_base_of(const std::string& path);

// Host files at kvbuild's edge: sources opened once (a pipe or a device read
// into a private copy first), private files nothing outlives, and files
// written whole through a temporary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/terminal/terminal.h"
#include "platform/dos_file.h"
#include "programs/kvbuild/edge_internal.h"

// Opens sources, keeps private copies of streams and writes results through the DOS layer. A
// regular file stays open under its own path, while anything else but a directory is drained into
// a private file whose descriptor, or leftover name, becomes the source. The caller then owns that
// source: it asks edge_source_host_path where the maker can open it, and releases it with
// edge_close_source. Long reads and writes poll edge_stop_requested, so a stop signal ends them
// early.
std::string edge_system_error(const std::string& path)
{
    return path + ": " + std::strerror(errno);
}

std::string edge_failure_text(const std::string& path)
{
    return path + ": error: " + std::strerror(errno);
}

// Reads by offset and leaves the descriptor's own position alone. The result may be shorter than
// `count`, and 0 means the end of the file, so a caller wanting more must ask again.
ssize_t edge_read_at(int fd, void* buffer, size_t count, uint64_t offset)
{
    for (;;) {
        ssize_t got = pread(fd, buffer, count, off_t(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
        if (edge_stop_requested())
            return -2;
    }
}

bool edge_make_private_file(const std::string& label, edge_source* file, std::string* message)
{
    // An empty TMPDIR counts as unset.
    const char* variable = std::getenv("TMPDIR");
    std::string directory = variable && *variable ? variable : "/tmp";
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string name;
    // These errors mean that unnamed files are not supported here. Others, such as a missing
    // directory or no permission, would defeat a named file too and go straight to the message.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        name = directory + "/." + label + ".XXXXXX.tmp";
        // The 4 is the length of ".tmp"; the call fills in the X's inside `name`, which then holds
        // the real path.
        fd = mkostemps(&name[0], 4, O_CLOEXEC);  // 0600
    }
    if (fd < 0) {
        *message = "cannot make a private copy in " + directory + ": " + std::strerror(errno);
        return false;
    }
    // The name can go only if /proc/self/fd offers another way to open the file. Otherwise it
    // stays in file->name for edge_close_source to remove.
    if (!name.empty() && access("/proc/self/fd", X_OK) == 0) {
        unlink(name.c_str());
        name.clear();
    }
    *file = edge_source();
    file->fd = fd;
    file->copy = true;
    file->name = name;
    return true;
}

std::string edge_base_of(const std::string& path)
{
    // "/a/b.txt" gives "b.txt"; "a/" leaves nothing after the slash and gives "source".
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.empty() ? std::string("source") : base;
}

edge_result edge_open_source(const std::string& host_path, edge_source* source, std::string* message)
{
    *source = edge_source();
    source->shown = host_path;
    source->path = host_path;
    int fd = -1;
    // A named pipe waits here for its writer; a stop signal ends the wait.
    while ((fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR)
        if (edge_stop_requested())
            return edge_stopped;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        *message = edge_system_error(host_path);
        if (fd >= 0)
            close(fd);
        return edge_unreadable;
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        *message = host_path + ": a directory, not a source";
        return edge_refused;
    }
    if (S_ISREG(info.st_mode)) {
        if (uint64_t(info.st_size) > edge_source_max_bytes) {
            close(fd);
            *message = host_path + ": " + std::to_string(uint64_t(info.st_size)) +
                       " bytes; the maker reads sources of at most " + std::to_string(edge_source_max_bytes);
            return edge_refused;
        }
        // The descriptor stays open for the caller, and copy stays false, so the maker gets the
        // original path.
        source->fd = fd;
        return edge_done;
    }
    // A pipe, a FIFO or a device can be read only once: into a private copy,
    // which the maker then reads as often as it needs.
    edge_source copy;
    if (!edge_make_private_file(edge_base_of(host_path), &copy, message)) {
        close(fd);
        return edge_no_copy;
    }
    copy.shown = host_path;
    std::vector<char> block(edge_block_bytes);
    uint64_t total = 0;
    edge_result result = edge_done;
    for (;;) {
        ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR && !edge_stop_requested())
            continue;
        // Checked after successful reads as well, so that a stream which keeps delivering can
        // still be stopped.
        if (edge_stop_requested()) {
            result = edge_stopped;
            break;
        }
        if (got < 0) {
            *message = edge_system_error(host_path);
            result = edge_unreadable;
            break;
        }
        if (got == 0)
            break;
        total += uint64_t(got);
        // Tested before the write, so the copy itself never grows past the limit.
        if (total > edge_stream_max_bytes) {
            *message = host_path + ": more than " + std::to_string(edge_stream_max_bytes) +
                       " bytes from a stream; save it in a file first";
            result = edge_refused;
            break;
        }
        if (!terminal_write_all(copy.fd, block.data(), size_t(got))) {
            *message = std::string("cannot keep a copy of ") + host_path + ": " + std::strerror(errno);
            result = edge_no_copy;
            break;
        }
    }
    close(fd);
    // On failure the copy is released here, and *source keeps its names but no descriptor.
    if (result != edge_done) {
        edge_close_source(&copy);
        return result;
    }
    *source = copy;
    return edge_done;
}

std::string edge_source_host_path(const edge_source& source)
{
    if (!source.copy)
        return source.path;
    // A name is left only where /proc/self/fd could not be used, so it takes precedence over the
    // descriptor path.
    if (!source.name.empty())
        return source.name;
    return "/proc/self/fd/" + std::to_string(source.fd);
}

// Resetting to the defaults (fd -1, no copy) makes a second call harmless.
void edge_close_source(edge_source* source)
{
    if (source->fd >= 0)
        close(source->fd);
    if (source->copy && !source->name.empty())
        unlink(source->name.c_str());
    *source = edge_source();
}

bool edge_write_file(const std::string& host_path, const std::string& bytes, std::string* message)
{
    // A private temporary put in place when whole, so that the old file
    // stays until then and nothing is left if the run is killed.
    std::string dos_path;
    char true_name[dos_path_max];
    uint16_t handle = 0;
    // Each step feeds the next: host path, DOS path, true name, then the temporary made from it.
    // The first failure ends the chain.
    if (!edge_dos_path(host_path, &dos_path) || dos_true_name(dos_path.c_str(), true_name) != dos_ok ||
        dos_create_temporary(true_name, false, &handle) != dos_ok) {
        *message = host_path + ": cannot be written there";
        return false;
    }
    for (size_t at = 0; at < bytes.size();) {
        // DOS counts a write in 16 bits, hence pieces of at most 32,768 bytes: 100,000 bytes go as
        // three full pieces and one of 1,696.
        uint16_t piece = uint16_t(std::min<size_t>(bytes.size() - at, 0x8000)), done = 0;
        // A full disk shows as a short count with a successful status, so both are compared.
        if (dos_write(handle, bytes.data() + at, piece, &done) != dos_ok || done != piece) {
            dos_close(handle);
            *message = host_path + ": the disk is full";
            return false;
        }
        at += piece;
    }
    // The last chance for a stop to leave the old file in place; after the commit the new one has
    // replaced it.
    if (edge_stop_requested()) {
        dos_close(handle);
        *message = host_path + ": stopped";
        return false;
    }
    if (dos_commit_temporary(handle, dos_path.c_str()) != dos_ok) {
        *message = host_path + ": cannot be put in place";
        return false;
    }
    return true;
}

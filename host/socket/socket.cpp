#include "host/socket/socket.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

const uint8_t magic[4] = {'K', 'V', 'R', '1'};
const char socket_name[] = "resident";
const char directory_prefix[] = "kvread-";
// A directory or socket younger than this may be a reader's that is
// starting now (between mkdtemp and listen).
constexpr time_t stale_after_seconds = 10;

bool known_service(uint8_t service) { return service == 0x45 || service == 0x60 || service == 0x61 || service == 0x62; }

// The monotonic clock keeps deadlines right when the time of day is set.
uint64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

bool peer_is_user(int fd)
{
    ucred credentials;
    socklen_t size = sizeof credentials;
    bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials;
    // When the lookup fails, the 0 passed for the user is only a filler: known is false, and that
    // alone refuses the peer, even if the caller runs as user 0.
    return resident_judge_peer(known, known ? credentials.uid : 0, getuid());
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, uint64_t deadline)
{
    // The deadline is a point in time, so a signal does not extend the wait: with 200 ms to go and
    // a signal after 50, the next poll gets 150.
    for (;;) {
        uint64_t now = now_ms();
        if (now >= deadline)
            return false;
        pollfd p = {fd, events, 0};
        int got = poll(&p, 1, int(deadline - now));
        // A hang-up or error also wakes poll; without the wanted event it counts as not ready.
        if (got > 0)
            return (p.revents & events) != 0;
        if (got == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool fill_address(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path must fit with its ending zero; a longer one is refused, since a cut path would name
    // another socket.
    if (path.size() + 1 > sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

resident_path_verdict check_directory(const std::string& directory)
{
    struct stat info;
    // lstat looks at the name itself, so a symbolic link is seen as a link and not as the
    // directory it leads to.
    bool exists = lstat(directory.c_str(), &info) == 0;
    return resident_judge_directory(exists, exists ? info.st_mode : 0, exists ? info.st_uid : 0, getuid());
}

// /a/b/resident gives /a/b, /resident gives / and a name without a slash gives the current
// directory.
std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The caller's request is written only after every check has passed, so a refused message leaves
// it as it was.
bool resident_parse_request(const uint8_t* bytes, size_t length, resident_request* out)
{
    if (length != resident_request_bytes || std::memcmp(bytes, magic, 4) != 0)
        return false;
    uint8_t service = bytes[4];
    size_t keyword_length = bytes[5];
    // The keyword length is limited here, before it is used to copy and to place the ending zero.
    if (!known_service(service) || bytes[6] != 0 || bytes[7] != 0 || keyword_length > resident_keyword_max)
        return false;
    if (service != 0x62 && keyword_length != 0)
        return false;
    // With length 3, bytes 8-10 must not be zero and bytes 11-71 must be. Each keyword thus has
    // one valid form, and its C string length equals the length sent.
    for (size_t i = 0; i < resident_keyword_max; i++) {
        uint8_t c = bytes[8 + i];
        if (i < keyword_length ? c == 0 : c != 0)
            return false;
    }
    *out = resident_request();
    out->service = service;
    std::memcpy(out->keyword, bytes + 8, keyword_length);
    out->keyword[keyword_length] = 0;
    return true;
}

void resident_format_request(const resident_request& request, uint8_t out[resident_request_bytes])
{
    // Clearing first gives the spare bytes and the space after the keyword the zeros that the
    // parser insists on.
    std::memset(out, 0, resident_request_bytes);
    std::memcpy(out, magic, 4);
    out[4] = request.service;
    // Other services send length 0 even if a keyword is set, because the parser refuses one there.
    // strnlen stops at 64 if no zero comes earlier.
    size_t length = request.service == 0x62 ? strnlen(request.keyword, resident_keyword_max) : 0;
    out[5] = uint8_t(length);
    std::memcpy(out + 8, request.keyword, length);
}

// Bytes 34h 12h at offset 4 give AX 1234h. On false, the caller's value is left alone.
bool resident_parse_reply(const uint8_t* bytes, size_t length, uint16_t* ax)
{
    if (length != resident_reply_bytes || std::memcmp(bytes, magic, 4) != 0 || bytes[6] != 0 || bytes[7] != 0)
        return false;
    *ax = uint16_t(bytes[4] | (bytes[5] << 8));
    return true;
}

void resident_format_reply(uint16_t ax, uint8_t out[resident_reply_bytes])
{
    std::memset(out, 0, resident_reply_bytes);
    std::memcpy(out, magic, 4);
    out[4] = uint8_t(ax);
    out[5] = uint8_t(ax >> 8);
}

resident_path_verdict resident_judge_directory(bool exists, mode_t mode, uid_t owner, uid_t user)
{
    if (!exists)
        return resident_path_missing;
    if (S_ISLNK(mode))
        return resident_path_link;
    if (!S_ISDIR(mode))
        return resident_path_wrong_type;
    if (owner != user)
        return resident_path_wrong_owner;
    // The comparison is exact and includes the set-id and sticky bits: 0750 fails, and so does
    // 1700.
    if ((mode & 07777) != 0700)
        return resident_path_wrong_mode;
    return resident_path_ok;
}

// The socket's own mode is not judged; access is limited by the 0700 directory around it.
resident_path_verdict resident_judge_socket(bool exists, mode_t mode, uid_t owner, uid_t user)
{
    if (!exists)
        return resident_path_missing;
    if (S_ISLNK(mode))
        return resident_path_link;
    if (!S_ISSOCK(mode))
        return resident_path_wrong_type;
    if (owner != user)
        return resident_path_wrong_owner;
    return resident_path_ok;
}

bool resident_judge_peer(bool known, uid_t peer, uid_t user) { return known && peer == user; }

const char* resident_verdict_text(resident_path_verdict verdict)
{
    switch (verdict) {
    case resident_path_ok: return "ok";
    case resident_path_missing: return "missing";
    case resident_path_wrong_type: return "of the wrong type";
    case resident_path_link: return "a symbolic link";
    case resident_path_wrong_owner: return "owned by another user";
    case resident_path_wrong_mode: return "open to other users";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

namespace {

// Whether anybody listens on the socket at `path`: only a refusal counts as
// nobody (a full backlog, or any other failure, is somebody).
bool socket_answers(const std::string& path)
{
    sockaddr_un address;
    if (!fill_address(path, &address))
        return true;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    close(fd);
    return !refused;
}

bool is_reader_directory_name(const char* name)
{
    size_t prefix = sizeof directory_prefix - 1;
    return std::strncmp(name, directory_prefix, prefix) == 0 && std::strlen(name) == prefix + 6;
}

}  // namespace

void resident_remove_stale(const char* base)
{
    DIR* listing = opendir(base);
    if (!listing)
        return;
    int base_fd = dirfd(listing);
    time_t now = time(nullptr);
    while (dirent* entry = readdir(listing)) {
        if (!is_reader_directory_name(entry->d_name))
            continue;
        struct stat info;
        if (fstatat(base_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            resident_judge_directory(true, info.st_mode, info.st_uid, getuid()) != resident_path_ok ||
            now - info.st_mtime < stale_after_seconds)
            continue;
        int directory = openat(base_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0)
            continue;
        struct stat opened, socket_info;
        bool same = fstat(directory, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino;
        bool has_socket = same && fstatat(directory, socket_name, &socket_info, AT_SYMLINK_NOFOLLOW) == 0;
        bool stale = same;
        if (has_socket) {
            std::string path = std::string(base) + "/" + entry->d_name + "/" + socket_name;
            stale = resident_judge_socket(true, socket_info.st_mode, socket_info.st_uid, getuid()) == resident_path_ok &&
                    now - socket_info.st_mtime >= stale_after_seconds && !socket_answers(path);
            if (stale)
                unlinkat(directory, socket_name, 0);
        }
        close(directory);
        // Fails, and leaves it, when the directory holds anything else.
        if (stale)
            unlinkat(base_fd, entry->d_name, AT_REMOVEDIR);
    }
    closedir(listing);
}

bool resident_server_open(resident_server* server, std::string* error)
{
    *server = resident_server();
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (!base || !*base || check_directory(base) != resident_path_ok) {
        // The runtime directory is the user's own; a temporary directory is
        // shared, but the directory made in it is not.
        base = std::getenv("TMPDIR");
        if (!base || !*base)
            base = "/tmp";
    }
    resident_remove_stale(base);
    std::string pattern = std::string(base) + "/" + directory_prefix + "XXXXXX";
    std::string made = pattern;
    if (!mkdtemp(&made[0])) {
        *error = "cannot make a directory for the socket in " + std::string(base) + ": " + std::strerror(errno);
        return false;
    }
    chmod(made.c_str(), 0700);
    resident_path_verdict verdict = check_directory(made);
    if (verdict != resident_path_ok) {
        *error = "the socket's directory " + made + " is " + resident_verdict_text(verdict);
        rmdir(made.c_str());
        return false;
    }
    std::string path = made + "/" + socket_name;
    sockaddr_un address;
    if (!fill_address(path, &address)) {
        *error = "the socket's path is too long: " + path;
        rmdir(made.c_str());
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        rmdir(made.c_str());
        return false;
    }
    server->fd = fd;
    server->directory = made;
    server->path = path;
    return true;
}

size_t resident_server_descriptors(const resident_server* server, int* out, size_t capacity)
{
    size_t count = 0;
    if (server->fd >= 0 && server->pending_count < resident_pending_max && count < capacity)
        out[count++] = server->fd;
    for (size_t i = 0; i < server->pending_count && count < capacity; i++)
        out[count++] = server->pending[i].fd;
    return count;
}

void resident_server_serve(resident_server* server, uint16_t (*answer)(void* context, const resident_request& request),
                           void* context)
{
    while (server->fd >= 0 && server->pending_count < resident_pending_max) {
        int connection = accept4(server->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            break;
        if (!peer_is_user(connection)) {
            close(connection);
            continue;
        }
        server->pending[server->pending_count++] = {connection, now_ms() + resident_request_deadline_ms};
    }
    uint64_t now = now_ms();
    size_t kept = 0;
    for (size_t i = 0; i < server->pending_count; i++) {
        resident_pending connection = server->pending[i];
        // One byte more than a request, so that a longer one shows.
        uint8_t message[resident_request_bytes + 1];
        ssize_t got = recv(connection.fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && now < connection.deadline_ms) {
            server->pending[kept++] = connection;
            continue;
        }
        resident_request request;
        if (got > 0 && resident_parse_request(message, size_t(got), &request)) {
            uint8_t reply[resident_reply_bytes];
            resident_format_reply(answer(context, request), reply);
            send(connection.fd, reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        close(connection.fd);
    }
    server->pending_count = kept;
}

void resident_server_close(resident_server* server)
{
    for (size_t i = 0; i < server->pending_count; i++)
        close(server->pending[i].fd);
    if (server->fd >= 0) {
        close(server->fd);
        unlink(server->path.c_str());
        rmdir(server->directory.c_str());
    }
    *server = resident_server();
}

void resident_server_remove_files(const resident_server* server)
{
    if (server->fd < 0)
        return;
    unlink(server->path.c_str());
    rmdir(server->directory.c_str());
}

bool resident_client_ask(const char* socket_path, const resident_request& request, uint16_t* ax, int deadline_ms)
{
    if (!socket_path || !*socket_path || socket_path[0] != '/')
        return false;
    std::string path = socket_path;
    if (check_directory(parent_of(path)) != resident_path_ok)
        return false;
    struct stat info;
    bool exists = lstat(path.c_str(), &info) == 0;
    if (resident_judge_socket(exists, exists ? info.st_mode : 0, exists ? info.st_uid : 0, getuid()) !=
        resident_path_ok)
        return false;
    sockaddr_un address;
    if (!fill_address(path, &address))
        return false;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    uint64_t deadline = now_ms() + uint64_t(deadline_ms);
    bool ok = false;
    // A full backlog (many asking at once) refuses with EAGAIN: asked
    // again until the deadline.
    int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EAGAIN && now_ms() + 5 < deadline) {
        usleep(5000);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (connected == 0 || (errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline))) {
        uint8_t message[resident_request_bytes];
        resident_format_request(request, message);
        if (peer_is_user(fd) && send(fd, message, sizeof message, MSG_NOSIGNAL) == ssize_t(sizeof message) &&
            wait_for(fd, POLLIN, deadline)) {
            uint8_t reply[resident_reply_bytes + 1];
            ssize_t got = recv(fd, reply, sizeof reply, MSG_DONTWAIT | MSG_TRUNC);
            ok = got > 0 && resident_parse_reply(reply, size_t(got), ax);
        }
    }
    close(fd);
    return ok;
}

// The resident reader's private services across processes: a Unix socket
// (SOCK_SEQPACKET) in a directory only the user can reach, whose path the
// application finds in its environment (KVREAD_SOCKET). One connection
// carries one request and one reply.
//
// Request (72 bytes):
//
//   offset  size  meaning
//   0       4     "KVR1"
//   4       1     the service: 45h presence, 60h hot key, 61h unload,
//                 62h pop up on a keyword
//   5       1     keyword length, 0-64 (0 unless the service is 62h)
//   6       2     zero
//   8       64    the keyword, zero after its length
//
// Reply (8 bytes):
//
//   0       4     "KVR1"
//   4       2     AX as the service answered it (little-endian)
//   6       2     zero
//
// Both sides check: the directory with lstat (a directory, no link, owned
// by the user, mode 0700), the socket (a socket owned by the user), the
// peer's user on every connection (SO_PEERCRED), and every message's
// length and form. Connections are non-blocking with a deadline, and the
// resident side polls them in its loop with everything else, so that a
// peer that never answers stalls nothing; a socket nobody answers is "not
// resident".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* resident_socket_variable = "KVREAD_SOCKET";
constexpr size_t resident_request_bytes = 72;
constexpr size_t resident_reply_bytes = 8;
constexpr size_t resident_keyword_max = 64;

struct resident_request {
    uint8_t service = 0;
    char keyword[resident_keyword_max + 1] = {};
};

// ---- messages ---------------------------------------------------------------

bool resident_parse_request(const uint8_t* bytes, size_t length, resident_request* out);
void resident_format_request(const resident_request& request, uint8_t out[resident_request_bytes]);
bool resident_parse_reply(const uint8_t* bytes, size_t length, uint16_t* ax);
void resident_format_reply(uint16_t ax, uint8_t out[resident_reply_bytes]);

// ---- checks -------------------------------------------------------------------

enum resident_path_verdict {
    resident_path_ok,
    resident_path_missing,
    resident_path_wrong_type,   // not a directory (or not a socket)
    resident_path_link,
    resident_path_wrong_owner,
    resident_path_wrong_mode,   // a directory others can reach
};

// The decisions on what lstat gave (`mode` is st_mode), apart from the
// calls so that a table can test them.
resident_path_verdict resident_judge_directory(bool exists, mode_t mode, uid_t owner, uid_t user);
resident_path_verdict resident_judge_socket(bool exists, mode_t mode, uid_t owner, uid_t user);
bool resident_judge_peer(bool known, uid_t peer, uid_t user);
const char* resident_verdict_text(resident_path_verdict verdict);

// ---- the resident side ----------------------------------------------------------

// Connections accepted and waiting for their request; past the cap the
// listening socket is left alone (new peers wait in its backlog).
constexpr size_t resident_pending_max = 16;
// How long an accepted connection has to send its request.
constexpr int resident_request_deadline_ms = 200;

struct resident_pending {
    int fd = -1;
    uint64_t deadline_ms = 0;  // on the monotonic clock
};

struct resident_server {
    int fd = -1;
    std::string directory;
    std::string path;
    resident_pending pending[resident_pending_max];
    size_t pending_count = 0;
};

// Removes what earlier readers of this user left in `base` (killed with
// SIGKILL, the machine stopped): each kvread-XXXXXX directory that passes
// the checks (no link, the user's own, mode 0700) and whose socket nobody
// listens on, or that is empty. Nothing younger than a few seconds (a
// reader starting now) and nothing that holds anything else is touched.
void resident_remove_stale(const char* base);
// Makes the directory (mkdtemp under $XDG_RUNTIME_DIR, else $TMPDIR, else
// /tmp), after removing stale ones there, and listens on a socket in it,
// non-blocking.
bool resident_server_open(resident_server* server, std::string* error);
// The descriptors a loop polls for the server: the listening socket while
// there is room for another connection, and each pending connection.
size_t resident_server_descriptors(const resident_server* server, int* out, size_t capacity);
// Serves what is ready now and never waits: accepts new connections, and
// each pending one whose request has come gets answer(context, request) as
// its reply. A peer of another user, a malformed or oversized message, and
// one that has not come by its deadline are dropped with their connection.
void resident_server_serve(resident_server* server, uint16_t (*answer)(void* context, const resident_request& request),
                           void* context);
void resident_server_close(resident_server* server);
// Removes the socket and its directory, leaving the rest as it is: for a
// way out through a signal handler (async-signal-safe calls only).
void resident_server_remove_files(const resident_server* server);

// ---- the other side ----------------------------------------------------------------

// Asks the resident reader at `socket_path`; false when nobody there
// answers within `deadline_ms` or the path fails a check.
bool resident_client_ask(const char* socket_path, const resident_request& request, uint16_t* ax, int deadline_ms);

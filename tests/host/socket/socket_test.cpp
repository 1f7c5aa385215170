// The resident reader's socket: the message forms, the checks on the
// directory, the socket and the peer, and a real server and client in one
// process, with peers that send what they should not.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "host/socket/socket.h"

namespace {

// Tests the socket between a resident reader and its clients from the message bytes up. The first
// tests format and parse messages and put plain values to the path and peer checks, with no socket
// involved. The fixture tests open a real server and run its loop on the test's thread, while a
// client asks from a second thread because its call blocks until an answer or its timeout. The
// remaining tests build directories and sockets as ended readers leave them, then check what the
// cleanup removes and when the client gives up.
std::string request_bytes(uint8_t service, const std::string& keyword)
{
    resident_request r;
    r.service = service;
    std::snprintf(r.keyword, sizeof r.keyword, "%s", keyword.c_str());
    uint8_t out[resident_request_bytes];
    resident_format_request(r, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Fills out whether or not the parse succeeds, so a caller should look at it only after a true
// result.
bool parses(const std::string& bytes, resident_request* out = nullptr)
{
    resident_request r;
    bool ok = resident_parse_request(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &r);
    if (out)
        *out = r;
    return ok;
}

TEST(SocketMessages, RequestsRoundTripAndMalformedOnesAreRefused)
{
    resident_request r;
    ASSERT_TRUE(parses(request_bytes(0x62, "printf"), &r));
    EXPECT_EQ(r.service, 0x62);
    EXPECT_STREQ(r.keyword, "printf");
    // 64 characters is the longest keyword a request carries, and the field still has room for the
    // terminator after it.
    ASSERT_TRUE(parses(request_bytes(0x62, std::string(64, 'k')), &r));
    EXPECT_EQ(std::string(r.keyword), std::string(64, 'k'));
    EXPECT_TRUE(parses(request_bytes(0x45, "")));

    // A request is 72 bytes: the magic in 0 to 3, the service in 4, the keyword's length in 5, a
    // reserved byte in 6, and the keyword from 8, padded with zeros.
    std::string good = request_bytes(0x62, "abc");
    // Each row but the empty one spoils a single thing in the good request. A length of 5 over
    // "abc" would take in two zero bytes, and a z at 8 + 10 lies past the keyword's end, where
    // zeros must stand.
    struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"short", good.substr(0, 71)},
        {"long", good + "x"},
        {"magic", "XVR1" + good.substr(4)},
        {"service", [&] { std::string b = good; b[4] = 0x00; return b; }()},
        {"length past 64", [&] { std::string b = good; b[5] = 65; return b; }()},
        {"length beyond the text", [&] { std::string b = good; b[5] = 5; return b; }()},
        {"bytes after the keyword", [&] { std::string b = good; b[8 + 10] = 'z'; return b; }()},
        {"keyword for 45h", [&] { std::string b = good; b[4] = 0x45; return b; }()},
        {"reserved", [&] { std::string b = good; b[6] = 1; return b; }()},
        {"empty", ""},
    };
    for (const auto& c : bad)
        EXPECT_FALSE(parses(c.bytes)) << c.name;

    uint8_t reply[resident_reply_bytes];
    resident_format_reply(0x0060, reply);
    uint16_t ax = 0;
    EXPECT_TRUE(resident_parse_reply(reply, sizeof reply, &ax));
    EXPECT_EQ(ax, 0x0060);
    // One byte short is refused, though the bytes that are there are valid.
    EXPECT_FALSE(resident_parse_reply(reply, sizeof reply - 1, &ax));
}

TEST(SocketChecks, DirectorySocketAndPeerDecisions)
{
    // The checks take the mode and the owner as values, so another user can be tried without
    // having one on the system.
    const uid_t me = 1000, other = 1001;
    // The mode must be exactly 0700: 0500 is refused as well as 0750. The link has open
    // permissions too, yet the verdict is the link, so the type is settled before the mode.
    struct {
        const char* name;
        bool exists;
        mode_t mode;
        uid_t owner;
        resident_path_verdict verdict;
    } directories[] = {
        {"ours, 0700", true, S_IFDIR | 0700, me, resident_path_ok},
        {"missing", false, 0, me, resident_path_missing},
        {"a link", true, S_IFLNK | 0777, me, resident_path_link},
        {"a file", true, S_IFREG | 0700, me, resident_path_wrong_type},
        {"another user's", true, S_IFDIR | 0700, other, resident_path_wrong_owner},
        {"group can read", true, S_IFDIR | 0750, me, resident_path_wrong_mode},
        {"sticky and open", true, S_IFDIR | 01777, me, resident_path_wrong_mode},
        {"0500", true, S_IFDIR | 0500, me, resident_path_wrong_mode},
    };
    for (const auto& c : directories)
        EXPECT_EQ(resident_judge_directory(c.exists, c.mode, c.owner, me), c.verdict) << c.name;

    // Unlike the directory, a socket with mode 0755 passes; its type and owner decide.
    EXPECT_EQ(resident_judge_socket(true, S_IFSOCK | 0755, me, me), resident_path_ok);
    EXPECT_EQ(resident_judge_socket(true, S_IFREG | 0600, me, me), resident_path_wrong_type);
    EXPECT_EQ(resident_judge_socket(true, S_IFSOCK | 0755, other, me), resident_path_wrong_owner);
    EXPECT_EQ(resident_judge_socket(true, S_IFLNK | 0777, me, me), resident_path_link);
    EXPECT_EQ(resident_judge_socket(false, 0, me, me), resident_path_missing);

    EXPECT_TRUE(resident_judge_peer(true, me, me));
    EXPECT_FALSE(resident_judge_peer(true, other, me));
    // The ids match here, and the false first argument alone is enough to refuse the peer.
    EXPECT_FALSE(resident_judge_peer(false, me, me));
}

// What the handler has seen. It runs inside serve_for on the test's thread and the client threads
// never touch this, so it needs no lock.
struct served_state {
    int calls = 0;
    resident_request last;
};

// Two different replies, so that a test can tell from ax which kind of request was answered.
uint16_t answer(void* context, const resident_request& request)
{
    served_state* s = static_cast<served_state*>(context);
    s->calls++;
    s->last = request;
    return request.service == 0x45 ? 0x0060 : 0x1234;
}

struct SocketServer : ::testing::Test {
    resident_server server;
    served_state served;
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(resident_server_open(&server, &error)) << error;
    }
    void TearDown() override { resident_server_close(&server); }

    // The server's loop, beside a client on another thread.
    void serve_for(int ms)
    {
        // Counts rounds of up to 10 ms each. A poll that finds something ready returns sooner, so
        // ms is the longest time spent waiting in poll, not an exact duration.
        for (int waited = 0; waited < ms; waited += 10) {
            // One place for each peer that may be pending and one for the listening socket.
            int fds[resident_pending_max + 1];
            // Asked for again in every round, because peers come and go and the listening socket
            // is not always among them.
            size_t count = resident_server_descriptors(&server, fds, resident_pending_max + 1);
            pollfd p[resident_pending_max + 1];
            for (size_t i = 0; i < count; i++)
                p[i] = {fds[i], POLLIN, 0};
            poll(p, nfds_t(count), 10);
            // Called even when poll timed out, since a silent peer's deadline passes without any
            // descriptor becoming ready.
            resident_server_serve(&server, answer, &served);
        }
    }
    int connect_raw()
    {
        // A SOCK_SEQPACKET socket keeps message boundaries, so one send arrives as one message and
        // a wrong size shows at once.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server.path.c_str());
        // The connection succeeds once it is in the backlog, so a test can connect before the
        // server's loop runs on the same thread.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
};

TEST_F(SocketServer, TheDirectoryIsTheUsersAloneAndARequestIsAnswered)
{
    struct stat info;
    ASSERT_EQ(lstat(server.directory.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits as well, so none of them may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());

    uint16_t ax = 0;
    bool ok = false;
    std::thread client([&] {
        resident_request r;
        r.service = 0x62;
        std::snprintf(r.keyword, sizeof r.keyword, "strlen");
        ok = resident_client_ask(server.path.c_str(), r, &ax, 2000);
    });
    serve_for(300);
    // After the join ok and ax can be read without a lock, as the thread that writes them has
    // ended.
    client.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(ax, 0x1234);
    EXPECT_STREQ(served.last.keyword, "strlen");
}

TEST_F(SocketServer, MalformedOversizedAndSilentPeersAreDroppedWithoutStalling)
{
    int silent = connect_raw();  // connects and never writes
    int oversized = connect_raw();
    std::string big(200, 'x');
    // 200 bytes in one message, where a request has 72.
    send(oversized, big.data(), big.size(), 0);
    int malformed = connect_raw();
    std::string bad = request_bytes(0x62, "abc");
    bad[0] = 'Z';
    send(malformed, bad.data(), bad.size(), 0);
    serve_for(50);
    EXPECT_EQ(served.calls, 0);
    for (int fd : {silent, oversized, malformed}) {
        char byte;
        // recv gives 0 at a closed connection and -1 when nothing is there, so either way no reply
        // byte came. MSG_DONTWAIT keeps the test from hanging here.
        EXPECT_LE(recv(fd, &byte, 1, MSG_DONTWAIT), 0);  // closed, no reply
        close(fd);
    }
    // And a good request still gets through afterwards.
    uint16_t ax = 0;
    bool ok = false;
    std::thread client([&] {
        resident_request r;
        r.service = 0x45;
        ok = resident_client_ask(server.path.c_str(), r, &ax, 2000);
    });
    serve_for(300);
    client.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(ax, 0x0060);
}

TEST_F(SocketServer, SilentPeersPastTheCapDelayNoRequest)
{
    // More silent peers than the server keeps: they take its places, the
    // rest wait in the backlog, and each place comes free at its deadline.
    std::vector<int> silent;
    for (size_t i = 0; i < resident_pending_max + 4; i++) {
        // Non-blocking, so that a connect against a full backlog returns instead of stopping the
        // test.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server.path.c_str());
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        silent.push_back(fd);
    }
    serve_for(20);
    EXPECT_EQ(server.pending_count, resident_pending_max);
    int fds[resident_pending_max + 1];
    // One less than the array could hold. A listening socket with connections waiting would make
    // every poll return at once while no place is free to accept them.
    EXPECT_EQ(resident_server_descriptors(&server, fds, resident_pending_max + 1), resident_pending_max)
        << "the listening socket is left alone while the places are full";

    uint16_t ax = 0;
    bool ok = false;
    std::thread client([&] {
        resident_request r;
        r.service = 0x60;
        ok = resident_client_ask(server.path.c_str(), r, &ax, 1500);
    });
    // Time for two generations of silent peers: the first fill every place until their deadline,
    // then those from the backlog take places for one deadline more. The client's 1500 ms has to
    // cover its wait behind them.
    serve_for(2 * resident_request_deadline_ms + 300);
    client.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(ax, 0x1234);
    EXPECT_EQ(server.pending_count, 0u) << "every silent peer is gone past its deadline";
    for (int fd : silent)
        close(fd);
}

// A base directory of the test's own, with what earlier readers may have
// left in it.
struct StaleDirectories : ::testing::Test {
    std::string base;
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X characters, so this must be an array that
        // can be changed.
        char made[] = "/tmp/kelvo-stale-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        base = made;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + base + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string make(const char* name, mode_t mode, bool old)
    {
        std::string path = base + "/" + name;
        mkdir(path.c_str(), mode);
        // The umask can take bits away from the mode given to mkdir; chmod sets exactly what the
        // case asks for.
        chmod(path.c_str(), mode);
        if (old)
            age(path);
        return path;
    }
    static void age(const std::string& path)
    {
        // Access and modification time both become second 1,000,000,000 of Unix time, in 2001.
        // lutimes would change a link itself, not its target.
        timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        lutimes(path.c_str(), old_times);
    }
    // A socket bound there: listening (a live reader) or not (its reader
    // was killed).
    int bind_socket(const std::string& directory, bool listening)
    {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/resident", directory.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Closing a bound socket leaves its name in the directory with nobody listening, just as a
        // killed reader does.
        if (listening)
            listen(fd, 4);
        else
            close(fd);
        // The bind adds an entry and so renews the directory's time; the ageing has to come after
        // it.
        age(directory + "/resident");
        age(directory);
        // The caller closes the descriptor of a live socket; for a dead one there is none.
        return listening ? fd : -1;
    }
    bool exists(const char* name)
    {
        struct stat info;
        // lstat looks at the link itself, so a link counts as existing whatever has become of its
        // target.
        return lstat((base + "/" + name).c_str(), &info) == 0;
    }
};

TEST_F(StaleDirectories, OnlyTheUsersOwnThatNobodyAnswersInAreRemoved)
{
    bind_socket(make("kvread-killed", 0700, true), false);
    int live = bind_socket(make("kvread-living", 0700, true), true);
    make("kvread-emptyo", 0700, true);
    make("kvread-young1", 0700, false);  // a reader starting now
    bind_socket(make("kvread-opened", 0755, true), false);
    std::string other = make("kvread-filled", 0700, false);
    bind_socket(other, false);
    // The temporary stream closes at the end of this statement. The new file renews the
    // directory's time, so the directory is aged once more afterwards.
    std::ofstream(other + "/notes") << "kept";
    age(other);
    // A link to a stale directory elsewhere is not followed.
    std::string elsewhere = make("elsewhere", 0700, true);
    bind_socket(elsewhere, false);
    ASSERT_EQ(symlink(elsewhere.c_str(), (base + "/kvread-linked").c_str()), 0);
    // A name that is not a reader's.
    bind_socket(make("kvread-other-name", 0700, true), false);

    resident_remove_stale(base.c_str());
    // The reader names here have six characters after "kvread-"; kvread-other-name has more and is
    // left alone. The socket in elsewhere is checked to show that the cleanup did not reach it
    // through the link.
    struct {
        const char* name;
        bool kept;
    } expected[] = {
        {"kvread-killed", false}, {"kvread-living", true}, {"kvread-emptyo", false},
        {"kvread-young1", true},  {"kvread-opened", true}, {"kvread-filled", true},
        {"kvread-linked", true},  {"elsewhere/resident", true}, {"kvread-other-name", true},
        {"kvread-filled/notes", true},
    };
    for (const auto& e : expected)
        EXPECT_EQ(exists(e.name), e.kept) << e.name;
    close(live);
}

TEST(SocketClient, NobodyAnsweringIsNotResident)
{
    resident_request r;
    r.service = 0x45;
    uint16_t ax = 0;
    // No path, a relative path, a missing one.
    EXPECT_FALSE(resident_client_ask("", r, &ax, 100));
    EXPECT_FALSE(resident_client_ask("relative/socket", r, &ax, 100));
    EXPECT_FALSE(resident_client_ask("/nonexistent/kvread/resident", r, &ax, 100));

    // A stale socket: its server is gone.
    resident_server stale;
    std::string error;
    ASSERT_TRUE(resident_server_open(&stale, &error)) << error;
    std::string path = stale.path, directory = stale.directory;
    // Closing just the descriptor leaves the socket's name and its directory behind, which
    // resident_server_close is not called to remove. That is why both paths are copied first.
    close(stale.fd);
    EXPECT_FALSE(resident_client_ask(path.c_str(), r, &ax, 200));

    // A socket whose directory others can reach is passed over.
    chmod(directory.c_str(), 0755);
    EXPECT_FALSE(resident_client_ask(path.c_str(), r, &ax, 200));
    // The socket goes first, since rmdir takes only an empty directory.
    unlink(path.c_str());
    rmdir(directory.c_str());

    // A server that never answers: the deadline ends the wait.
    resident_server mute;
    ASSERT_TRUE(resident_server_open(&mute, &error)) << error;
    // Nothing runs this server's loop, so the connection waits in the backlog and the 200 ms limit
    // ends the call.
    EXPECT_FALSE(resident_client_ask(mute.path.c_str(), r, &ax, 200));
    resident_server_close(&mute);
}

}  // namespace

// The resident reader's bridge against its peers, each on a pseudo-terminal
// of 80 x 25 that this program reads as the user's terminal would:
//
//   pop-up   hot key in to the last byte of the window's first frame out,
//            against a program in raw mode that answers a key with a frame
//            of as many bytes;
//   pass     cat of a large file until cat has ended and the last screen
//            is out, against the same in tmux and on the bare terminal;
//   echo     a key in to its echo out, against the same in tmux, and with
//            a hundred silent peers on the reader's socket against none;
//   bare     a key in to its echo out, against the same on a bare
//            pseudo-terminal (the host's own cost), and a lone Esc, which
//            may begin the hot key, against the hold time;
//   rss      peak resident memory of the reader against an idle tmux server.
//
//   resident_bench DEMO FILE [SAMPLES]
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct running {
    pid_t pid = -1;
    int master = -1;
    std::string seen;
};

running spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment = {})
{
    running r;
    winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    r.pid = forkpty(&r.master, nullptr, nullptr, &size);
    if (r.pid == 0) {
        for (const std::string& e : environment)
            putenv(const_cast<char*>(e.c_str()));
        setenv("TERM", "xterm-256color", 1);
        std::vector<char*> argv;
        for (const std::string& w : command)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    fcntl(r.master, F_SETFL, fcntl(r.master, F_GETFL) | O_NONBLOCK);
    return r;
}

// Reads until `done` holds for what was seen, or the time-out; true when
// it held. Output stays readable so that the program never blocks.
template <typename Done>
bool read_until(running* r, Done done, double timeout_ms)
{
    double start = now_ms();
    char buffer[65536];
    while (!done(r->seen)) {
        double left = timeout_ms - (now_ms() - start);
        if (left <= 0)
            return false;
        pollfd p = {r->master, POLLIN, 0};
        if (poll(&p, 1, int(left) + 1) <= 0)
            continue;
        ssize_t n = read(r->master, buffer, sizeof buffer);
        if (n > 0)
            r->seen.append(buffer, size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return done(r->seen);
    }
    return true;
}

// Reads until nothing more comes for `quiet_ms`; the time of the last byte.
double read_until_quiet(running* r, double quiet_ms, double limit_ms)
{
    double start = now_ms(), last = now_ms();
    char buffer[65536];
    while (now_ms() - start < limit_ms) {
        pollfd p = {r->master, POLLIN, 0};
        if (poll(&p, 1, int(quiet_ms)) <= 0)
            break;
        ssize_t n = read(r->master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        r->seen.append(buffer, size_t(n));
        last = now_ms();
    }
    return last;
}

void send(running* r, const std::string& bytes)
{
    ssize_t ignored = write(r->master, bytes.data(), bytes.size());
    (void)ignored;
}

// Drains the output until the program has ended; the time it took.
double drain_until_exit(running* r)
{
    double start = now_ms();
    char buffer[65536];
    for (;;) {
        pollfd p = {r->master, POLLIN, 0};
        int got = poll(&p, 1, 50);
        if (got > 0) {
            ssize_t n = read(r->master, buffer, sizeof buffer);
            if (n > 0)
                continue;
            if (n < 0 && errno == EAGAIN)
                continue;
        }
        int status;
        if (waitpid(r->pid, &status, WNOHANG) == r->pid) {
            // What is still in the pipe is the last screen.
            while (read(r->master, buffer, sizeof buffer) > 0) {
            }
            break;
        }
    }
    double took = now_ms() - start;
    close(r->master);
    return took;
}

void finish(running* r)
{
    if (r->pid > 0) {
        kill(r->pid, SIGHUP);
        kill(r->pid, SIGTERM);
        waitpid(r->pid, nullptr, 0);
    }
    if (r->master >= 0)
        close(r->master);
    r->pid = -1;
    r->master = -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long peak_rss_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool tmux_present() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::vector<std::string> in_tmux(const std::string& socket, const std::string& command)
{
    return {"tmux", "-L", socket, "-f", "/dev/null", "new-session", "-x", "80", "-y", "25", command};
}

const char* const alt_f1 = "\x1b[1;3P";
const char* const window_corner = "\xe2\x95\x9d";  // the window's bottom-right corner

// The floor: raw mode, and a frame of `bytes` bytes for each key.
int floor_program(size_t bytes)
{
    termios raw;
    tcgetattr(0, &raw);
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    std::string frame(bytes, 'x');
    std::memcpy(&frame[frame.size() - 3], window_corner, 3);
    char c;
    ssize_t ignored = write(1, "ready\n", 6);
    (void)ignored;
    while (read(0, &c, 1) == 1) {
        if (c == 'q')
            return 0;
        if (c == 0x1B) {
            // The rest of the key's sequence came in the same write.
            char rest[8];
            int flags = fcntl(0, F_GETFL);
            fcntl(0, F_SETFL, flags | O_NONBLOCK);
            ignored = read(0, rest, sizeof rest);
            fcntl(0, F_SETFL, flags);
            ignored = write(1, frame.data(), frame.size());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--floor") == 0)
        return floor_program(size_t(std::atol(argv[2])));
    if (argc < 3) {
        std::fprintf(stderr, "Usage: resident_bench DEMO FILE [SAMPLES]\n");
        return 2;
    }
    std::string demo = argv[1], file = argv[2];
    int samples = argc > 3 ? std::atoi(argv[3]) : 21;
    char self[4096];
    ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    self[self_length > 0 ? self_length : 0] = 0;
    std::string shell_env = "SHELL=/bin/sh";
    std::string socket = "kelvo-bench-" + std::to_string(getpid());
    bool tmux = tmux_present();

    // ---- pop-up latency ------------------------------------------------------
    // A lone Esc closes the window once the key wait has passed.
    running reader = spawn({demo}, {shell_env, "ENV=/dev/null", "PS1=$ ", "LANG=C.UTF-8", "ESCDELAY=10"});
    read_until(&reader, [](const std::string& s) { return s.find("$ ") != std::string::npos; }, 5000);
    read_until_quiet(&reader, 100, 1000);
    std::vector<double> popup;
    size_t frame_bytes = 0;
    for (int i = 0; i < samples; i++) {
        reader.seen.clear();
        double start = now_ms();
        send(&reader, alt_f1);
        read_until(&reader, [](const std::string& s) { return s.find(window_corner) != std::string::npos; }, 5000);
        double last = read_until_quiet(&reader, 30, 2000);
        popup.push_back(last - start);
        frame_bytes = std::max(frame_bytes, reader.seen.size());
        send(&reader, "\x1b");
        read_until_quiet(&reader, 100, 2000);
    }
    long reader_rss = peak_rss_kb(reader.pid);
    finish(&reader);

    running floor = spawn({self, "--floor", std::to_string(frame_bytes)});
    read_until(&floor, [](const std::string& s) { return s.find("ready") != std::string::npos; }, 5000);
    std::vector<double> floor_times;
    for (int i = 0; i < samples; i++) {
        floor.seen.clear();
        double start = now_ms();
        send(&floor, alt_f1);
        read_until(&floor, [](const std::string& s) { return s.find(window_corner) != std::string::npos; }, 5000);
        floor_times.push_back(now_ms() - start);
    }
    send(&floor, "q");
    finish(&floor);
    std::printf("pop-up: %.2f ms median (%zu bytes), floor %.2f ms: %.2f x the floor (aim: at most 3)\n",
                median(popup), frame_bytes, median(floor_times), median(popup) / std::max(0.01, median(floor_times)));

    // ---- pass-through ------------------------------------------------------------
    std::string cat = "cat '" + file + "'";
    std::vector<double> bare, inside, in_tmux_times;
    int pass_samples = std::max(3, samples / 7);
    for (int i = 0; i < pass_samples; i++) {
        running b = spawn({"sh", "-c", cat});
        bare.push_back(drain_until_exit(&b));
        running k = spawn({demo, "-p", cat}, {shell_env});
        inside.push_back(drain_until_exit(&k));
        if (tmux) {
            running t = spawn(in_tmux(socket, cat));
            in_tmux_times.push_back(drain_until_exit(&t));
        }
    }
    std::printf("pass-through: kvread %.0f ms, tmux %.0f ms, bare %.0f ms: %.2f x tmux (aim: at most 1)\n",
                median(inside), median(in_tmux_times), median(bare),
                tmux ? median(inside) / std::max(0.01, median(in_tmux_times)) : 0.0);

    // ---- key echo ------------------------------------------------------------------
    auto echo_times = [&](running* r) {
        std::vector<double> times;
        read_until_quiet(r, 200, 3000);
        for (int i = 0; i < samples; i++) {
            r->seen.clear();
            double start = now_ms();
            send(r, "k");
            read_until(r, [](const std::string& s) { return s.find('k') != std::string::npos; }, 3000);
            times.push_back(now_ms() - start);
        }
        return times;
    };
    // The reader's socket in a directory of the run's own, for the peers
    // below.
    char socket_base[] = "/tmp/kvbench-socket-XXXXXX";
    std::string base = mkdtemp(socket_base) ? socket_base : "/tmp";
    std::string tmpdir_env = "TMPDIR=" + base;
    running echo_reader = spawn({demo, "-p", "cat"}, {shell_env, tmpdir_env, "XDG_RUNTIME_DIR="});
    std::vector<double> echo_inside = echo_times(&echo_reader);

    // ---- key echo with silent peers ------------------------------------------------
    // A hundred connections to the reader's socket that never send their
    // request: they wait beside the terminal, and the echo does not.
    std::vector<int> peers;
    std::string socket_path;
    if (DIR* listing = opendir(base.c_str())) {
        while (dirent* entry = readdir(listing))
            if (std::strncmp(entry->d_name, "kvread-", 7) == 0)
                socket_path = base + "/" + entry->d_name + "/resident";
        closedir(listing);
    }
    for (int i = 0; i < 100 && !socket_path.empty(); i++) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        peers.push_back(fd);
    }
    std::vector<double> echo_peers = echo_times(&echo_reader);
    for (int fd : peers)
        close(fd);
    finish(&echo_reader);
    rmdir(base.c_str());
    std::printf("key echo with %zu silent peers: %.3f ms, idle %.3f ms: %+.3f ms (aim: within 1 ms)\n", peers.size(),
                median(echo_peers), median(echo_inside), median(echo_peers) - median(echo_inside));
    std::vector<double> echo_tmux;
    long tmux_rss = -1;
    if (tmux) {
        running t = spawn(in_tmux(socket, "cat"));
        echo_tmux = echo_times(&t);
        std::string server = "tmux -L " + socket + " display -p '#{pid}'";
        FILE* p = popen(server.c_str(), "r");
        int pid = 0;
        if (p && std::fscanf(p, "%d", &pid) == 1)
            tmux_rss = peak_rss_kb(pid);
        if (p)
            pclose(p);
        finish(&t);
        std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
    }
    std::printf("key echo: kvread %.3f ms, tmux %.3f ms: %.2f x tmux (aim: at most 1)\n", median(echo_inside),
                median(echo_tmux), tmux ? median(echo_inside) / std::max(0.001, median(echo_tmux)) : 0.0);
    std::printf("peak RSS: kvread %ld KiB, tmux server %ld KiB\n", reader_rss, tmux_rss);

    // ---- key echo against a bare pseudo-terminal -------------------------------------
    // The reader under the user's shell, so that the hot key is held as it
    // is every day; the line discipline echoes an Esc as ^[.
    auto echo_of = [&](running* r, const std::string& key, const std::string& echo) {
        std::vector<double> times;
        read_until_quiet(r, 200, 3000);
        for (int i = 0; i < samples * 3; i++) {
            r->seen.clear();
            double start = now_ms();
            send(r, key);
            read_until(r, [&](const std::string& s) { return s.find(echo) != std::string::npos; }, 3000);
            times.push_back(now_ms() - start);
        }
        send(r, "\x15");  // Ctrl-U: the line is empty again
        return median(times);
    };
    std::vector<std::string> quiet_shell = {shell_env, "ENV=/dev/null", "PS1=$ "};
    running bare_cat = spawn({"cat"});
    double bare_key = echo_of(&bare_cat, "k", "k"), bare_escape = echo_of(&bare_cat, "\x1b", "^[");
    finish(&bare_cat);
    running reader_cat = spawn({demo, "-p", "cat"}, quiet_shell);
    double reader_key = echo_of(&reader_cat, "k", "k"), reader_escape = echo_of(&reader_cat, "\x1b", "^[");
    finish(&reader_cat);
    std::printf("key echo: kvread %.3f ms, bare pseudo-terminal %.3f ms: %+.3f ms (aim: within 0.1 ms)\n",
                reader_key, bare_key, reader_key - bare_key);
    std::printf("Esc echo: kvread %.3f ms, bare pseudo-terminal %.3f ms: the hold adds %.3f ms to the key echo "
                "(aim: at most the hold, 10 ms)\n",
                reader_escape, bare_escape, reader_escape - reader_key);
    return 0;
}

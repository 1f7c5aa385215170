// The resident reader's bridge against its peers, each on a pseudo-terminal
// of 80 x 25 that this program reads as the user's terminal would:
//
//   pop-up   hot key in to the last byte of the window's first frame out,
//            idle and while output streams, against a program in raw mode
//            that answers a key with a frame of as many bytes;
//   pass     cat of each stream file, then an end mark, until the mark is
//            out, on the bare terminal and through kvread, tmux, screen
//            and dvtm (a peer that is not installed is skipped and named);
//   shadow   the shadow alone parsing each stream in memory, against the
//            bare terminal's pass and libvterm's screen layer;
//   echo     a key in to its echo out, against the same in tmux, and with
//            a hundred silent peers on the reader's socket against none;
//   bare     a key in to its echo out, against the same on a bare
//            pseudo-terminal (the host's own cost), and a lone Esc, which
//            may begin the hot key, against the hold time;
//   rss      peak resident memory of the reader, idle and after a stream,
//            against tmux's server.
//
//   resident_bench DEMO SAMPLES STREAM_FILE...
//   resident_bench --make-stream mixed|colour|redraw MEGABYTES FILE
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

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/shadow/shadow.h"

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

bool installed(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> in_tmux(const std::string& socket, const std::string& command)
{
    return {"tmux", "-L", socket, "-f", "/dev/null", "new-session", "-x", "80", "-y", "25", command};
}

const char* const end_mark = "KELVO-BENCH-END";

// Reads until the end mark is out; the time it took. The program is then
// ended (a multiplexer would stay).
double until_mark(running* r)
{
    double start = now_ms();
    char buffer[65536];
    std::string tail;
    for (;;) {
        pollfd p = {r->master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = read(r->master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        tail.append(buffer, size_t(n));
        if (tail.find(end_mark) != std::string::npos)
            break;
        if (tail.size() > 64)
            tail.erase(0, tail.size() - 64);
    }
    return now_ms() - start;
}

// ---- the streams ------------------------------------------------------------------

struct random_bits {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    unsigned next(unsigned below)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return unsigned((state >> 33) % below);
    }
};

const char* const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "café", "naïve",
                             "日本語", "Ωmega", "—", "résumé", "0123456789", "stream", "output", "über"};

// Mixed text: words with UTF-8 among them, lines of 5 to 200 columns, so
// that many wrap.
void mixed_line(random_bits* random, std::string* out)
{
    unsigned length = 5 + random->next(196), used = 0;
    while (used < length) {
        const char* w = words[random->next(sizeof words / sizeof *words)];
        *out += w;
        *out += ' ';
        used += unsigned(std::strlen(w)) + 1;
    }
    *out += '\n';
}

// Dense SGR: nearly every word in colours of its own.
void colour_line(random_bits* random, std::string* out)
{
    unsigned count = 6 + random->next(12);
    for (unsigned i = 0; i < count; i++) {
        switch (random->next(4)) {
        case 0: *out += "\x1b[" + std::to_string(30 + random->next(8)) + "m"; break;
        case 1: *out += "\x1b[1;" + std::to_string(90 + random->next(8)) + "m"; break;
        case 2: *out += "\x1b[38;5;" + std::to_string(random->next(256)) + "m"; break;
        default: *out += "\x1b[48;5;" + std::to_string(random->next(256)) + ";38;2;1;2;3m"; break;
        }
        *out += words[random->next(sizeof words / sizeof *words)];
        *out += "\x1b[0m ";
    }
    *out += '\n';
}

// A full-screen program's redraw: every row placed and written, some
// colour, the rest of the line erased.
void redraw_frame(random_bits* random, std::string* out)
{
    *out += "\x1b[H";
    for (int row = 1; row <= 25; row++) {
        *out += "\x1b[" + std::to_string(row) + ";1H";
        unsigned used = 0;
        while (used < 70) {
            if (random->next(4) == 0)
                *out += "\x1b[" + std::to_string(31 + random->next(7)) + "m";
            const char* w = words[random->next(sizeof words / sizeof *words)];
            *out += w;
            *out += ' ';
            used += 8;
        }
        *out += "\x1b[0m\x1b[K";
    }
}

int make_stream(const char* kind, long megabytes, const char* path)
{
    void (*piece)(random_bits*, std::string*) = std::strcmp(kind, "colour") == 0   ? colour_line
                                                : std::strcmp(kind, "redraw") == 0 ? redraw_frame
                                                                                   : mixed_line;
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return 1;
    random_bits random;
    std::string chunk;
    size_t total = size_t(megabytes) << 20, written = 0;
    while (written < total) {
        chunk.clear();
        while (chunk.size() < 65536)
            piece(&random, &chunk);
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        written += chunk.size();
    }
    std::fclose(file);
    return 0;
}

// ---- the shadow alone --------------------------------------------------------------

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double shadow_parse_ms(const std::string& bytes)
{
    shadow_state shadow;
    shadow_open(&shadow, 25, 80);
    double start = now_ms();
    for (size_t at = 0; at < bytes.size(); at += 65536)
        shadow_feed(&shadow, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
    double took = now_ms() - start;
    shadow_close(&shadow);
    return took;
}

int count_damage(VTermRect, void* user)
{
    ++*static_cast<long*>(user);
    return 1;
}

// libvterm's screen layer as the first bridge ran it: damage merged by
// scrolls, a callback for each.
double screen_layer_ms(const std::string& bytes)
{
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks = {};
    callbacks.damage = count_damage;
    long damage = 0;
    vterm_screen_set_callbacks(screen, &callbacks, &damage);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    double start = now_ms();
    for (size_t at = 0; at < bytes.size(); at += 32768) {
        vterm_input_write(vt, bytes.data() + at, std::min<size_t>(32768, bytes.size() - at));
        vterm_screen_flush_damage(screen);
    }
    double took = now_ms() - start;
    vterm_free(vt);
    return took;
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

double pop_up_ms(running* reader, size_t* frame_bytes)
{
    reader->seen.clear();
    double start = now_ms();
    send(reader, alt_f1);
    read_until(reader, [](const std::string& seen) { return seen.find(window_corner) != std::string::npos; }, 5000);
    double last = read_until_quiet(reader, 30, 2000);
    *frame_bytes = std::max(*frame_bytes, reader->seen.size());
    send(reader, "\x1b");
    read_until_quiet(reader, 100, 2000);
    return last - start;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--make-stream") == 0)
        return make_stream(argv[2], std::atol(argv[3]), argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "--floor") == 0)
        return floor_program(size_t(std::atol(argv[2])));
    if (argc < 4) {
        std::fprintf(stderr, "Usage: resident_bench DEMO SAMPLES STREAM_FILE...\n");
        return 2;
    }
    std::string demo = argv[1];
    int samples = std::max(1, std::atoi(argv[2]));
    std::vector<std::string> streams(argv + 3, argv + argc);
    char self[4096];
    ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    self[self_length > 0 ? self_length : 0] = 0;
    std::string shell_env = "SHELL=/bin/sh";
    std::string socket = "kelvo-bench-" + std::to_string(getpid());
    bool tmux = installed("tmux"), screen = installed("screen"), dvtm = installed("dvtm");
    for (const char* missing : {tmux ? "" : "tmux", screen ? "" : "screen", dvtm ? "" : "dvtm"})
        if (*missing)
            std::printf("peer skipped: %s is not installed\n", missing);
    std::vector<std::string> reader_env = {shell_env, "ENV=/dev/null", "PS1=$ ", "LANG=C.UTF-8", "ESCDELAY=10"};

    // ---- pop-up latency ------------------------------------------------------
    // A lone Esc closes the window once the key wait has passed.
    running reader = spawn({demo}, reader_env);
    read_until(&reader, [](const std::string& seen) { return seen.find("$ ") != std::string::npos; }, 5000);
    read_until_quiet(&reader, 100, 1000);
    std::vector<double> popup, popup_streaming;
    size_t frame_bytes = 0;
    for (int i = 0; i < samples; i++)
        popup.push_back(pop_up_ms(&reader, &frame_bytes));
    long reader_rss_idle = peak_rss_kb(reader.pid);
    // While output streams: the shell prints without end; the window's
    // frame comes out between the application's bytes.
    send(&reader, "yes 'a line of output that streams on and on'\r");
    read_until_quiet(&reader, 5, 300);
    size_t streaming_bytes = 0;
    for (int i = 0; i < std::max(3, samples / 3); i++) {
        popup_streaming.push_back(pop_up_ms(&reader, &streaming_bytes));
        read_until_quiet(&reader, 5, 100);
    }
    send(&reader, "\x03");
    read_until_quiet(&reader, 200, 3000);
    finish(&reader);

    running floor = spawn({self, "--floor", std::to_string(frame_bytes)});
    read_until(&floor, [](const std::string& seen) { return seen.find("ready") != std::string::npos; }, 5000);
    std::vector<double> floor_times;
    for (int i = 0; i < samples; i++) {
        floor.seen.clear();
        double start = now_ms();
        send(&floor, alt_f1);
        read_until(&floor, [](const std::string& seen) { return seen.find(window_corner) != std::string::npos; }, 5000);
        floor_times.push_back(now_ms() - start);
    }
    send(&floor, "q");
    finish(&floor);
    double floor_ms = std::max(0.01, median(floor_times));
    std::printf("pop-up idle: %.2f ms median (%zu bytes), floor %.2f ms: %.2f x the floor (aim: at most 1.3)\n",
                median(popup), frame_bytes, floor_ms, median(popup) / floor_ms);
    std::printf("pop-up while output streams: %.2f ms median: %.2f x the idle floor\n", median(popup_streaming),
                median(popup_streaming) / floor_ms);

    // ---- pass-through and the shadow alone -----------------------------------------
    int pass_samples = std::max(3, samples / 7);
    long reader_rss_stream = -1, tmux_rss_stream = -1;
    for (const std::string& file : streams) {
        // The mark is made by printf, so that a multiplexer's title showing
        // the command never holds it.
        std::string command = "cat '" + file + "'; printf 'KELVO-BENCH-%s\\n' END";
        std::string name = file.substr(file.find_last_of('/') + 1);
        std::vector<double> bare, inside, t, sc, dv;
        for (int i = 0; i < pass_samples; i++) {
            running b = spawn({"sh", "-c", command});
            bare.push_back(until_mark(&b));
            finish(&b);
            running k = spawn({demo, "-p", command}, {shell_env});
            inside.push_back(until_mark(&k));
            if (file == streams.front())
                reader_rss_stream = std::max(reader_rss_stream, peak_rss_kb(k.pid));
            finish(&k);
            if (tmux) {
                running m = spawn(in_tmux(socket, command + "; sleep 30"));
                t.push_back(until_mark(&m));
                std::string server = "tmux -L " + socket + " display -p '#{pid}'";
                FILE* p = popen(server.c_str(), "r");
                int pid = 0;
                if (p && std::fscanf(p, "%d", &pid) == 1 && file == streams.front())
                    tmux_rss_stream = std::max(tmux_rss_stream, peak_rss_kb(pid));
                if (p)
                    pclose(p);
                std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
                finish(&m);
            }
            if (screen) {
                running m = spawn({"screen", "-q", "-c", "/dev/null", "sh", "-c", command + "; sleep 30"});
                sc.push_back(until_mark(&m));
                finish(&m);
            }
            if (dvtm) {
                running m = spawn({"dvtm", command + "; sleep 30"});
                dv.push_back(until_mark(&m));
                finish(&m);
            }
        }
        double bare_ms = std::max(0.01, median(bare)), kv = median(inside);
        std::printf("pass-through %s: bare %.0f ms, kvread %.0f ms (%.2f x bare, aim at most 1.25)", name.c_str(),
                    bare_ms, kv, kv / bare_ms);
        if (tmux)
            std::printf(", tmux %.0f ms (kvread %.2f x tmux, target under 1)", median(t), kv / std::max(0.01, median(t)));
        if (screen)
            std::printf(", screen %.0f ms", median(sc));
        if (dvtm)
            std::printf(", dvtm %.0f ms", median(dv));
        std::printf("\n");
        std::string bytes = read_whole(file);
        std::vector<double> alone, layer;
        for (int i = 0; i < pass_samples; i++) {
            alone.push_back(shadow_parse_ms(bytes));
            layer.push_back(screen_layer_ms(bytes));
        }
        std::printf("shadow alone %s: %.0f ms (%.2f x the bare pass, target at most 1), libvterm's screen layer %.0f ms\n",
                    name.c_str(), median(alone), median(alone) / bare_ms, median(layer));
    }

    // ---- key echo ------------------------------------------------------------------
    auto echo_times = [&](running* r) {
        std::vector<double> times;
        read_until_quiet(r, 200, 3000);
        for (int i = 0; i < samples; i++) {
            r->seen.clear();
            double start = now_ms();
            send(r, "k");
            read_until(r, [](const std::string& seen) { return seen.find('k') != std::string::npos; }, 3000);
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
    std::printf("peak RSS: kvread %ld KiB idle, %ld KiB after a stream; tmux server %ld KiB idle, %ld KiB after a stream\n",
                reader_rss_idle, reader_rss_stream, tmux_rss, tmux_rss_stream);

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

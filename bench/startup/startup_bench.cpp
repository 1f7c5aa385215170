// kvread's start-up on a pseudo-terminal of 80 x 25, against two peers run
// the same way, interleaved in the same run: the floor (/bin/echo of one
// line: what exec and a pseudo-terminal cost at all) and less showing the
// first page of a file. kvread runs twice: with one data file (--file), and
// without one over a library of data files in its user data directory (the
// one kvbuild import-man makes), where start-up chooses among them.
//
// Each time runs from fork to the moment the program's first complete
// screen has been read back from the terminal. The terminal bridge sends
// each frame in one write that ends with its cursor sequence (ESC [ ?25 h
// or l), so the first such sequence after the entry's keyword closes the
// first complete frame of the window (over the library, the frame that
// holds the window's entry line); less has drawn its first page when
// its prompt (in standout) follows it. Peak resident memory comes from
// wait4.
//
//   startup_bench --kvread PATH --data FILE --keyword WORD --page FILE
//                 [--library-home DIR --library-keyword WORD] [--runs N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct measured {
    double ms = -1;
    long peak_kb = 0;
};

// Starts `argv` on a new pseudo-terminal of 80 x 25 that becomes its
// controlling terminal. `done` is asked after every read whether the time
// is up; with `until_end` the time runs to the program's end instead.
// `after` (when set) is written to the terminal once the time is up, and
// the program then gets SIGTERM unless it ends by itself within a second.
measured run_on_pty(const std::vector<std::string>& argv, const std::string& home,
                    bool (*done)(const std::string& output, const void* context), const void* context,
                    bool until_end, const char* after)
{
    int master = -1, slave = -1;
    struct winsize size = {25, 80, 0, 0};
    measured m;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return m;
    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2)
            close(slave);
        unsetenv("TMUX");
        setenv("TERM", "xterm-256color", 1);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        setenv("MANPAGER", "cat", 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(slave);
    std::string output;
    bool reached = false;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        char buffer[65536];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EIO: the program's end closed the terminal
        output.append(buffer, size_t(got));
        if (!until_end && done(output, context)) {
            m.ms = now_ms() - start;
            reached = true;
            break;
        }
    }
    if (until_end) {
        m.ms = now_ms() - start;
        reached = true;
    }
    if (after && reached)
        (void)!write(master, after, std::strlen(after));
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    for (int waited = 0; waited < 100; waited++) {
        // Keep the terminal drained so that the program can finish.
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buffer[65536];
            if (read(master, buffer, sizeof buffer) < 0) {
            }
        }
        if (wait4(child, &status, WNOHANG, &usage) == child)
            goto ended;
    }
    kill(child, SIGTERM);
    wait4(child, &status, 0, &usage);
ended:
    close(master);
    m.peak_kb = usage.ru_maxrss;
    if (!reached)
        m.ms = -1;
    return m;
}

bool frame_shown(const std::string& output, const void* context)
{
    const std::string& keyword = *static_cast<const std::string*>(context);
    size_t at = output.find(keyword);
    if (at == std::string::npos)
        return false;
    return output.find("\x1b[?25", at) != std::string::npos &&
           output.find_first_of("lh", output.find("\x1b[?25", at) + 5) != std::string::npos;
}

bool line_shown(const std::string& output, const void* context)
{
    return output.find(static_cast<const char*>(context)) != std::string::npos;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One program timed in every round.
struct timed {
    const char* name;
    std::vector<std::string> argv;
    std::string home;
    bool (*done)(const std::string& output, const void* context);
    const void* context;
    const char* after;  // what ends it once the time is taken
    std::vector<double> times;
    long peak_kb = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string kvread, data, keyword, page, library_home, library_keyword;
    int runs = 61;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--kvread")
            kvread = argv[i + 1];
        else if (option == "--data")
            data = argv[i + 1];
        else if (option == "--keyword")
            keyword = argv[i + 1];
        else if (option == "--page")
            page = argv[i + 1];
        else if (option == "--library-home")
            library_home = argv[i + 1];
        else if (option == "--library-keyword")
            library_keyword = argv[i + 1];
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    if (kvread.empty() || data.empty() || keyword.empty() || page.empty() || runs < 1 ||
        library_home.empty() != library_keyword.empty()) {
        std::fprintf(stderr, "usage: startup_bench --kvread PATH --data FILE --keyword WORD --page FILE\n"
                             "                     [--library-home DIR --library-keyword WORD] [--runs N]\n");
        return 2;
    }
    char home_template[] = "/tmp/kvbench.XXXXXX";
    const char* home = mkdtemp(home_template);
    if (!home)
        return 1;

    std::vector<timed> programs;
    programs.push_back({"/bin/echo (floor)", {"/bin/echo", "one line of the floor"}, home, line_shown,
                        "one line of the floor\r\n", nullptr, {}, 0});
    programs.push_back({"less, first page", {"less", page}, home, line_shown, "\x1b[7m", "q", {}, 0});
    programs.push_back({"kvread, one file", {kvread, "-r", "-k" + keyword, "--file", data}, home, frame_shown, &keyword,
                        "\x1bx", {}, 0});
    // Which file of the library start-up opens is its choice: the frame is
    // known by the window's entry line.
    const std::string entry_line = "Selection:";
    if (!library_home.empty())
        programs.push_back({"kvread, library", {kvread, "-r", "-k" + library_keyword}, library_home, frame_shown,
                            &entry_line, "\x1bx", {}, 0});
    for (int i = 0; i < runs; i++) {
        // Interleaved, so that a slow moment of the machine hits all of them.
        for (timed& t : programs) {
            measured m = run_on_pty(t.argv, t.home, t.done, t.context, false, t.after);
            if (m.ms < 0) {
                std::fprintf(stderr, "startup_bench: %s did not show its first screen\n", t.name);
                return 1;
            }
            t.times.push_back(m.ms);
            t.peak_kb = std::max(t.peak_kb, m.peak_kb);
        }
    }
    rmdir(home);

    double floor = median(programs[0].times), less = median(programs[1].times);
    std::printf("start-up to the first complete screen (80 x 25, %d interleaved runs, medians):\n", runs);
    for (const timed& t : programs) {
        double ms = median(t.times);
        std::printf("  %-18s %7.3f ms  %6ld KiB peak", t.name, ms, t.peak_kb);
        if (&t != &programs[0])
            std::printf("   / echo %.2f   / less %.2f", ms / floor, ms / less);
        std::printf("\n");
    }
    std::printf("kvread / echo: target at most 1.3, aim 1.1; kvread / less: aim at most 1\n");
    return 0;
}

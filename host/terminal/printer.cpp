#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"

// A print job is what the PC sends the printer between two hand-overs: a
// form feed ends it (a page is out), and so does a second without output,
// as a printer spooler would time it out. A job of NUL bytes alone (what a
// printer test writes) is dropped.
//
// A job the destination refuses (a command that fails, `lp` among them, or
// a file that cannot take it) is a printer that failed: the write that
// handed it over fails, or, for a job handed over when it timed out, the
// next write.

namespace {

constexpr uint64_t idle_ms = 1000;
constexpr char default_file[] = "kelvo-printer.txt";

struct printer_state {
    // No destination given: lp when it is on PATH, else the default file,
    // looked for at the first print rather than at every start.
    bool default_pending = false;
    bool command = false;   // true: `target` is a shell command
    std::string target;     // the command, or the file's path
    std::vector<uint8_t> job;
    uint64_t last_write_ms = 0;
    unsigned jobs_sent = 0;
    bool refused = false;  // a job handed over at a time-out was refused
};

printer_state printer;

bool on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string directories = path;
    size_t start = 0;
    for (;;) {
        size_t end = directories.find(':', start);
        std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (directory.empty())
            directory = ".";
        std::string candidate = directory + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool send_to_command(const std::vector<uint8_t>& job)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return false;
    pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return false;
    }
    if (child == 0) {
        // The command's own messages ("request id is ...") would land on
        // the PC screen: they go nowhere.
        int nowhere = open("/dev/null", O_WRONLY);
        dup2(pipe_ends[0], STDIN_FILENO);
        if (nowhere >= 0) {
            dup2(nowhere, STDOUT_FILENO);
            dup2(nowhere, STDERR_FILENO);
        }
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/bin/sh", "sh", "-c", printer.target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[0]);
    // A command that stops reading must not end this program.
    struct sigaction ignore, saved;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    bool written = terminal_write_all(pipe_ends[1], job.data(), job.size());
    close(pipe_ends[1]);
    sigaction(SIGPIPE, &saved, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool send_to_file(const std::vector<uint8_t>& job)
{
    int fd = open(printer.target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = terminal_write_all(fd, job.data(), job.size());
    close(fd);
    return written;
}

// False when the destination refused the job.
bool hand_over()
{
    std::vector<uint8_t> job;
    job.swap(printer.job);
    bool only_nul = true;
    for (uint8_t b : job)
        if (b != 0) {
            only_nul = false;
            break;
        }
    if (job.empty() || only_nul || printer.target.empty())
        return true;
    if (!(printer.command ? send_to_command(job) : send_to_file(job)))
        return false;
    printer.jobs_sent++;
    return true;
}

}  // namespace

void terminal_printer_begin(const std::string& destination)
{
    printer = printer_state();
    if (destination.empty()) {
        printer.default_pending = true;
    } else if (destination[0] == '|') {
        printer.command = true;
        printer.target = destination.substr(1);
    } else {
        printer.target = destination;
    }
}

// Whether `path` can be appended to: an existing file writable by us, or a
// new one in a directory we may write.
static bool file_writable(const std::string& path)
{
    if (access(path.c_str(), F_OK) == 0)
        return access(path.c_str(), W_OK) == 0;
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    return access(directory.c_str(), W_OK) == 0;
}

bool terminal_printer_write(const uint8_t* bytes, size_t length, uint64_t now_ms)
{
    if (printer.default_pending) {
        printer.default_pending = false;
        printer.command = on_path("lp");
        printer.target = printer.command ? "lp" : default_file;
    }
    if (printer.target.empty())
        return false;
    if (!printer.command && printer.job.empty()) {
        // A file that cannot be appended to (or created) is a printer that
        // is not ready; find out before taking the job, without creating the
        // file: a probe of the printer must leave nothing behind.
        if (!file_writable(printer.target))
            return false;
    }
    terminal_printer_poll(now_ms);
    if (printer.refused) {
        printer.refused = false;
        return false;
    }
    printer.last_write_ms = now_ms;
    for (size_t i = 0; i < length; i++) {
        printer.job.push_back(bytes[i]);
        // The rest of a refused write is not taken either.
        if (bytes[i] == 0x0C && !hand_over()) {
            printer.refused = false;
            return false;
        }
    }
    return true;
}

void terminal_printer_poll(uint64_t now_ms)
{
    if (!printer.job.empty() && now_ms >= printer.last_write_ms + idle_ms && !hand_over())
        printer.refused = true;
}

int terminal_printer_idle_in(uint64_t now_ms)
{
    if (printer.job.empty())
        return -1;
    if (now_ms >= printer.last_write_ms + idle_ms)
        return 0;
    return int(printer.last_write_ms + idle_ms - now_ms);
}

void terminal_printer_end()
{
    hand_over();
    unsigned sent = printer.jobs_sent;
    printer = printer_state();
    printer.jobs_sent = sent;
}

unsigned terminal_printer_jobs_sent() { return printer.jobs_sent; }

bool terminal_write_all(int fd, const void* bytes, size_t length)
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t put = ::write(fd, at, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        length -= size_t(put);
    }
    return true;
}

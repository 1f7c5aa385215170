// kvlookup WORD: looks a word up in the reader. Inside a terminal session
// of a resident reader it asks that reader to pop up on the word; anywhere
// else it runs the reader once on it (kvread -r --keyword WORD), so that one
// editor binding works everywhere. Either way it first asks the reader's
// own look-up (kvread --where WORD) whether any data file holds the word,
// and when none does it says so instead of popping up.
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/socket/socket.h"
#include "platform/cp437.h"

namespace {

// The keyword the reader takes is 24 characters at most.
constexpr size_t keyword_max = 24;
constexpr int ask_deadline_ms = 1500;

int usage()
{
    std::fprintf(stderr,
                 "Usage: kvlookup WORD\n"
                 "Opens the reader's window on WORD: the resident reader of this terminal, else\n"
                 "kvread -r. When no data file holds WORD (kvread --where WORD finds nothing),\n"
                 "says \"kvlookup: no data file holds WORD\" and exits 1.\n");
    return 2;
}

// The kvread beside this program, else the one on PATH.
std::string reader_program()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string path = self;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            std::string beside = path.substr(0, slash + 1) + "kvread";
            if (access(beside.c_str(), X_OK) == 0)
                return beside;
        }
    }
    return "kvread";
}

bool ask(const char* socket, uint8_t service, const char* keyword, uint16_t* ax)
{
    resident_request request;
    request.service = service;
    if (keyword)
        std::snprintf(request.keyword, sizeof request.keyword, "%.*s", int(keyword_max), keyword);
    return resident_client_ask(socket, request, ax, ask_deadline_ms);
}

// kvread --where WORD: 0 when some data file holds the word, 1 when none
// does, -1 when the reader could not be asked.
int where(const std::string& reader, const std::string& keyword)
{
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        char* const arguments[] = {const_cast<char*>(reader.c_str()), const_cast<char*>("--where"),
                                   const_cast<char*>(keyword.c_str()), nullptr};
        execvp(arguments[0], arguments);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (!WIFEXITED(status))
        return -1;
    int code = WEXITSTATUS(status);
    return code == 0 || code == 1 ? code : -1;
}

// Whether the controlling terminal has another process group in front.
bool in_background()
{
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return false;  // no terminal at all: the reader says so itself
    pid_t front = tcgetpgrp(tty);
    close(tty);
    return front > 0 && front != getpgrp();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !argv[1][0] || std::strcmp(argv[1], "--help") == 0)
        return usage();
    const char* word = argv[1];
    std::string reader = reader_program();
    std::string keyword = std::string(word).substr(0, keyword_max);
    if (where(reader, keyword) == 1) {
        std::fprintf(stderr, "kvlookup: no data file holds %s\n", visible_utf8(word).c_str());
        return 1;
    }
    const char* socket = std::getenv(resident_socket_variable);
    uint16_t ax = 0;
    if (socket && *socket && ask(socket, 0x45, nullptr, &ax) && ax == 0x0060) {
        if (ask(socket, 0x62, word, &ax))
            return 0;
        std::fprintf(stderr, "kvlookup: the resident reader did not answer\n");
        return 1;
    }
    // The reader run once takes the terminal over: from a background job
    // it would only be stopped (SIGTTOU), so it is not run there.
    if (in_background()) {
        std::fprintf(stderr, "kvlookup: no terminal for the reader (this is a background job)\n");
        return 1;
    }
    char* const arguments[] = {const_cast<char*>(reader.c_str()), const_cast<char*>("-r"),
                               const_cast<char*>("--keyword"), const_cast<char*>(keyword.c_str()), nullptr};
    execvp(arguments[0], arguments);
    std::fprintf(stderr, "kvlookup: cannot run %s: %s\n", visible_utf8(reader).c_str(), std::strerror(errno));
    return 1;
}

// kvbuild, the maker: kvbuild [OPTIONS] COMMAND [ARGUMENTS]. Options of
// kvbuild itself come before the command's name.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "maker/compiler/compiler.h"
#include "programs/kvbuild/commands.h"
#include "programs/kvbuild/edge.h"

extern char** environ;

namespace {

void print_help()
{
    std::printf("usage: kvbuild [--help] [--version] [--heap BYTES] COMMAND [ARGUMENTS]\n\n"
                "  --heap BYTES  size of the maker's heap, which the maker's routines\n"
                "                allocate from (default 262144; K and M suffixes)\n"
                "  --version     the version of kvbuild\n\ncommands:\n");
    for (const kvbuild_command& command : kvbuild_commands)
        std::printf("  %-10s %s\n", command.name, command.summary);
    std::printf("\n'kvbuild COMMAND --help' tells more about a command.\n"
                "Required-entries files are scrambled with the maker's fixed key 0x%02X;\n"
                "data files get the key 0x%02X unless compile's --key says otherwise.\n"
                "\nExit status, for every command:\n",
                unsigned(compiler_required_key), unsigned(kvbuild_default_key));
    for (const kvbuild_exit_code& row : kvbuild_exit_codes)
        std::printf("  %3d  %s\n", row.code, row.meaning);
}

void print_version()
{
    std::printf("kvbuild (Kelvo HELP) %s\n", KELVO_VERSION);
}

// The running program's own host path, for the program path DOS puts after
// the environment.
std::string program_path(const char* argv0)
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = 0;
        return path;
    }
    if (argv0 && realpath(argv0, path))
        return path;
    return std::string();
}

// A command's output that did not reach its file (a full disk, a closed
// pipe) is a failure, as for the standard tools: one line on standard
// error, when that still works, and an exit code that says so. A command
// that failed already keeps its own code.
int checked_exit(int code)
{
    bool out_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int out_error = errno;
    bool err_failed = std::fflush(stderr) != 0 || std::ferror(stderr);
    if (out_failed) {
        std::fprintf(stderr, "kvbuild: cannot write standard output: %s\n", std::strerror(out_error));
        std::fflush(stderr);
    }
    if ((out_failed || err_failed) && code == 0)
        return kvbuild_output_failed;
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        if (std::strcmp(argv[at], "--help") == 0 || std::strcmp(argv[at], "-h") == 0) {
            print_help();
            return checked_exit(0);
        }
        if (std::strcmp(argv[at], "--version") == 0) {
            print_version();
            return checked_exit(0);
        }
        if (std::strcmp(argv[at], "--heap") == 0) {
            if (!kvbuild_heap_option(++at < argc ? argv[at] : nullptr))
                return kvbuild_usage_error;
            continue;
        }
        std::fprintf(stderr, "kvbuild: unknown option '%s' (see kvbuild --help)\n", edge_visible(argv[at]).c_str());
        return kvbuild_usage_error;
    }
    if (at >= argc) {
        print_help();
        return kvbuild_usage_error;
    }
    std::string path = program_path(argv[0]);
    kvbuild_globals globals;
    globals.program_path = path.empty() ? nullptr : path.c_str();
    globals.environment = environ;
    for (const kvbuild_command& command : kvbuild_commands)
        if (std::strcmp(argv[at], command.name) == 0)
            return checked_exit(command.run(argc - at, argv + at, &globals));
    std::fprintf(stderr, "kvbuild: unknown command '%s' (see kvbuild --help)\n", edge_visible(argv[at]).c_str());
    return kvbuild_usage_error;
}

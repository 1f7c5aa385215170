// kvbuild colors: the reader's five colours from CONFIG.KVH, as READCONFIG
// gives them to the maker.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "maker/access/access.h"
#include "programs/kvbuild/edge.h"
#include "programs/kvbuild/maker_cli.h"

namespace {

// The exit statuses in this text are typed out by hand, so a change to the kvbuild_ constants in
// commands.h has to be repeated here.
void print_help()
{
    std::printf(
        "usage: kvbuild colors CONFIG\n"
        "\n"
        "Prints the reader's five colours from its configuration file CONFIG (the\n"
        "CONFIG.KVH that the reader saves) as the maker reads them: box, text, note,\n"
        "highlight and screen colour, each as foreground/background, for example\n"
        "BG+/B,GR+/B,G+/B,W+/G,N/B. The names are N B G BG R BR GR W; + is a bright\n"
        "foreground, * a bright (or blinking) background.\n"
        "\n"
        "Exit status: 0; 7 when the file cannot be opened; 17 when it is shorter\n"
        "than 22 bytes or its check sum is wrong; 2 for a usage error; 21 when the\n"
        "output could not be written (the table is in kvbuild --help).\n");
}

}  // namespace

int kvbuild_colors(int argc, char** argv, const kvbuild_globals* globals)
{
    // Looked at before the argument count, so --help followed by further words still prints the
    // help and gives 0.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_help();
        return 0;
    }
    // argv[0] is the subcommand's name, so one file makes argc 2; an argc of 1 asks which file, 3
    // or more says that one is wanted.
    if (argc != 2) {
        std::fprintf(stderr, "kvbuild colors: %s (see kvbuild colors --help)\n",
                     argc < 2 ? "which configuration file?" : "one configuration file");
        return kvbuild_usage_error;
    }
    edge_boot(globals, false);
    std::string dos_path;
    if (!edge_dos_path(argv[1], &dos_path)) {
        edge_end();
        return kvbuild_usage_error;
    }
    // READCONFIG takes the DOS form of the path, not argv[1]; its text goes into a string of our
    // own, which stays valid after edge_end.
    maker_arguments read = {maker_make_string(dos_path)};
    std::string colours = READCONFIG(read).text;
    edge_end();
    // An empty text is the only sign of failure and gives no cause, so the host path is opened
    // once more to tell status 7 from 17.
    if (colours.empty()) {
        // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
        int probe = open(argv[1], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) {
            std::fprintf(stderr, "kvbuild colors: %s: %s\n", edge_visible(argv[1]).c_str(), std::strerror(errno));
            return kvbuild_input_error;
        }
        close(probe);
        std::fprintf(stderr, "kvbuild colors: %s: no colours (shorter than 22 bytes, or check sum wrong)\n",
                     edge_visible(argv[1]).c_str());
        return kvbuild_content_error;
    }
    std::printf("%s\n", colours.c_str());
    return 0;
}

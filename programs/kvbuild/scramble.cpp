// kvbuild scramble: a plain help source in, a required-entries file out
// (the same text conversions as compile, then the maker's fixed key).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "maker/compiler/compiler.h"
#include "programs/kvbuild/edge.h"

namespace {

// Turns a plain help source into a scrambled required-entries file. The command line is parsed and
// checked before edge_boot; scramble_on_pc then opens the source, plans and makes the text
// conversion in memory, scrambles the result in place and hands it to edge_write_file. That write
// is reached only when each earlier step has succeeded. The source is closed on every path through
// scramble_on_pc, and edge_end follows edge_boot on success and failure alike.
const char usage_head[] =
    "usage: kvbuild scramble PLAIN -o FILE [--encoding auto|cp437|utf-8]\n"
    "\n"
    "Writes the required-entries file FILE from the plain help source PLAIN:\n"
    "after the line-end and text conversions of kvbuild compile, every byte is\n"
    "scrambled with the maker's fixed key, ";
const char usage_tail[] =
    ".\n"
    "kvbuild compile merges the entries of such a file into every data file.\n";

int refuse(const std::string& message)
{
    std::fprintf(stderr, "kvbuild scramble: %s\n", edge_visible(message).c_str());
    return kvbuild_usage_error;
}

int stopped()
{
    std::fprintf(stderr, "kvbuild scramble: stopped\n");
    return compiler_escape;
}

int scramble_on_pc(const std::string& plain, const std::string& output, edge_encoding encoding)
{
    std::string message, text;
    edge_source source;
    edge_text_plan plan;
    edge_result result = edge_open_source(plain, &source, &message);
    if (result == edge_done)
        result = edge_plan_text(source, encoding, &plan, &message);
    // The close also runs when the open itself failed, so both failures share this one way out.
    if (result != edge_done) {
        edge_close_source(&source);
        if (result == edge_stopped)
            return stopped();
        std::fprintf(stderr, "kvbuild scramble: %s\n", edge_visible(message).c_str());
        return edge_exit_code(result);
    }
    edge_text_report report;
    result = edge_convert_text(source, plan, false, nullptr, &text, &report);
    edge_close_source(&source);
    if (result == edge_stopped)
        return stopped();
    // The diagnostics go out before the result is tested, so the lines about a failed conversion
    // are shown too, and the failure return below needs no message of its own.
    for (const std::string& line : edge_text_diagnostics(plain, report, false))
        std::fprintf(stderr, "%s\n", edge_visible(line).c_str());
    if (result != edge_done)
        return edge_exit_code(result);
    // Scrambling comes last because the conversions have to read plain text; it works within the
    // buffer, so the length stays the same.
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&text[0]), text.size());
    if (!edge_write_file(output, text, &message))
        return edge_stop_requested() ? stopped() : refuse(message);
    return 0;
}

}  // namespace

int kvbuild_scramble(int argc, char** argv, const kvbuild_globals* globals)
{
    std::string plain, output;
    edge_encoding encoding = edge_encoding_auto;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            // The key is printed from the constant itself, between the two halves of the text, so
            // the help follows any change of it.
            std::printf("%s0x%02X%s", usage_head, unsigned(compiler_required_key), usage_tail);
            return 0;
        }
        if (argument == "-o" || argument.compare(0, 2, "-o") == 0) {
            if (argument.size() > 2)
                output = argument.substr(2);
            else if (i + 1 < argc)
                output = argv[++i];
            else
                return refuse("-o needs a file name");
        } else if (argument == "--encoding" || argument.compare(0, 11, "--encoding=") == 0) {
            // "--encoding" is 10 characters, so anything longer has its "=" at index 10 and its
            // value from index 11: "--encoding=utf-8" gives "utf-8".
            const char* value = argument.size() > 10 ? argv[i] + 11 : (i + 1 < argc ? argv[++i] : "");
            if (!edge_parse_encoding(value, &encoding))
                return refuse("--encoding takes auto, cp437 or utf-8");
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" is not an option here; it passes on as a file name.
            return refuse("unknown option '" + argument + "' (see kvbuild scramble --help)");
        } else if (plain.empty()) {
            plain = argument;
        } else {
            return refuse("one PLAIN source only (also got '" + argument + "')");
        }
    }
    if (plain.empty() || output.empty())
        return refuse("usage: kvbuild scramble PLAIN -o FILE");

    // An output that is there must be a regular file other than PLAIN.
    struct stat out_info, in_info;
    if (stat(output.c_str(), &out_info) == 0) {
        if (!S_ISREG(out_info.st_mode))
            return refuse(output + " is not a regular file");
        // Device and inode are compared, not names, so a link or another spelling of the source's
        // path is caught as well.
        if (stat(plain.c_str(), &in_info) == 0 && in_info.st_dev == out_info.st_dev && in_info.st_ino == out_info.st_ino)
            return refuse(output + " is the source itself; name another with -o");
    }

    edge_boot(globals, false);
    int code = scramble_on_pc(plain, output, encoding);
    edge_end();
    return code;
}

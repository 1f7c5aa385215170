// kvbuild compile: host paths and text in, KVM on the simulated PC, its
// status out as the exit code.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "maker/compiler/compiler.h"
#include "platform/dos_file.h"
#include "programs/kvbuild/edge.h"

namespace {

constexpr size_t default_buffer = 32768;
constexpr size_t buffer_min = 16385;  // the largest entry and a terminator
constexpr size_t buffer_max = size_t(1) << 24;

const char usage[] =
    "usage: kvbuild compile SOURCE [-o DATA] [--required FILE] [--key KEY]\n"
    "                              [--buffer BYTES] [--encoding auto|cp437|utf-8]\n"
    "\n"
    "Compiles the help source SOURCE and the required entries into the data\n"
    "file DATA and its compile log, whose name is DATA's with the last letter\n"
    "replaced by l (book.kvh gives book.kvl).\n"
    "\n"
    "  -o DATA          data file; default: SOURCE with the extension .kvh\n"
    "                   (.KVH when SOURCE's name is in upper case); a name\n"
    "                   ending in l is refused, since the log would be itself\n"
    "  --required FILE  required-entries file (made by kvbuild scramble);\n"
    "                   default: required.kvr beside kvbuild\n"
    "  --key KEY        scramble key of the data file: 0-255, decimal or 0x hex,\n"
    "                   or one character for its code; default 0xB3; 0 leaves\n"
    "                   the text in clear. A SOURCE whose name ends in m is\n"
    "                   read scrambled with the same key\n"
    "  --buffer BYTES   work buffer, at least 16385; default 32768\n"
    "  --encoding E     auto (default): a SOURCE that is valid UTF-8 and not\n"
    "                   plain ASCII is converted to code page 437; utf-8:\n"
    "                   always converted; cp437: the bytes as they are\n"
    "\n"
    "A SOURCE without any CR byte is read as if each LF were CR LF. Progress\n"
    "shows when standard output is a terminal.\n"
    "\n"
    "Exit status: the compiler's status. 0 success; 1 out of memory or a format\n"
    "limit passed; 3 writing the data file failed; 4 to 8 the data file, log,\n"
    "required entries, source or work file could not be opened; 9 an entry\n"
    "without keyword; 10 stopped; 11 an entry of 32768 bytes or more; 12 a file\n"
    "could not be read back; 13 the work file could not be written; 14 more\n"
    "than 8 flag names; 2 a command line refused before compiling; 21 the\n"
    "messages could not be written.\n"
    "\n"
    "A SOURCE that is a pipe or a device is read once into a private copy (at\n"
    "most 256 MiB); outputs must be regular files. Esc, Ctrl-C, SIGTERM and\n"
    "SIGHUP stop every phase with status 10, leaving the old data file.\n";

struct compile_options {
    std::string source;
    std::string data;
    std::string required;
    uint8_t key = kvbuild_default_key;
    size_t buffer = default_buffer;
    edge_encoding encoding = edge_encoding_auto;
};

int refuse(const std::string& message)
{
    std::fprintf(stderr, "kvbuild compile: %s\n", edge_visible(message).c_str());
    return kvbuild_usage_error;
}

bool parse_key(const char* text, uint8_t* key)
{
    size_t length = std::strlen(text);
    if (length == 0)
        return false;
    if (text[0] >= '0' && text[0] <= '9') {
        char* end = nullptr;
        errno = 0;
        unsigned long value = std::strtoul(text, &end, (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10);
        if (errno || *end || value > 255)
            return false;
        *key = uint8_t(value);
        return true;
    }
    if (length == 1) {
        *key = uint8_t(text[0]);
        return true;
    }
    return false;
}

bool parse_size(const char* text, size_t* size)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-')
        return false;
    *size = size_t(value);
    return true;
}

bool is_upper_name(const std::string& name)
{
    bool upper = false;
    for (char c : name) {
        if (c >= 'a' && c <= 'z')
            return false;
        upper |= c >= 'A' && c <= 'Z';
    }
    return upper;
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// SOURCE with the extension .kvh, or .KVH for a name in upper case.
std::string default_data_name(const std::string& source)
{
    std::string name = base_name(source);
    std::string directory = source.substr(0, source.size() - name.size());
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return directory + name + (is_upper_name(base_name(source)) ? ".KVH" : ".kvh");
}

// The log's host name: the data file's with its last character replaced by
// an l of the same case.
std::string log_name_of(const std::string& data)
{
    std::string log = data;
    char last = log.back();
    bool upper = (last >= 'A' && last <= 'Z') || (!(last >= 'a' && last <= 'z') && is_upper_name(base_name(data)));
    log.back() = upper ? 'L' : 'l';
    return log;
}

// 0 when the options were read, else the exit code.
int parse_options(int argc, char** argv, compile_options* options, bool* help)
{
    bool have_source = false;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        auto value = [&](const char* name, std::string* out) {
            std::string prefix = std::string(name) + "=";
            if (argument.compare(0, prefix.size(), prefix) == 0) {
                *out = argument.substr(prefix.size());
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        auto is_option = [&](const char* name) {
            std::string prefix = std::string(name) + "=";
            return argument == name || argument.compare(0, prefix.size(), prefix) == 0;
        };
        std::string text;
        if (options_done || argument.empty() || argument[0] != '-' || argument == "-") {
            if (have_source)
                return refuse("one SOURCE only (also got '" + argument + "')");
            options->source = argument;
            have_source = true;
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "-h" || argument == "--help") {
            *help = true;
            return 0;
        } else if (argument == "-o" || argument.compare(0, 2, "-o") == 0) {
            if (argument.size() > 2)
                text = argument.substr(2);
            else if (i + 1 < argc)
                text = argv[++i];
            else
                return refuse("-o needs a file name");
            options->data = text;
        } else if (is_option("--required")) {
            if (!value("--required", &options->required))
                return refuse("--required needs a file name");
        } else if (is_option("--key")) {
            if (!value("--key", &text) || !parse_key(text.c_str(), &options->key))
                return refuse("--key takes a number 0-255 (decimal or 0x hex) or one character");
        } else if (is_option("--buffer")) {
            if (!value("--buffer", &text) || !parse_size(text.c_str(), &options->buffer) ||
                options->buffer < buffer_min || options->buffer > buffer_max)
                return refuse("--buffer takes a number of bytes from " + std::to_string(buffer_min) + " to " +
                              std::to_string(buffer_max));
        } else if (is_option("--encoding")) {
            if (!value("--encoding", &text) || !edge_parse_encoding(text.c_str(), &options->encoding))
                return refuse("--encoding takes auto, cp437 or utf-8");
        } else {
            return refuse("unknown option '" + argument + "' (see kvbuild compile --help)");
        }
    }
    if (!have_source)
        return refuse("no SOURCE given (see kvbuild compile --help)");
    return 0;
}

std::string one_line(const std::string& message)
{
    std::string out;
    for (char c : message)
        out += c == '\n' ? ' ' : c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void report(int status, const compile_options& options, const std::string& log, const std::string& source_shown)
{
    const compiler_summary& summary = compiler_last_summary();
    std::string message;
    switch (status) {
    case compiler_ok:
        message = one_line(compiler_result_message(status, summary.entry_count));
        if (summary.warning_count)
            message += " " + std::to_string(summary.warning_count) +
                       (summary.warning_count == 1 ? " warning." : " warnings.");
        break;
    case compiler_open_log:
        std::fprintf(stderr, "kvbuild compile: %s: cannot create the log\n", edge_visible(log).c_str());
        return;
    case compiler_open_data: message = "ERROR: Can't open file " + options.data; break;
    case compiler_open_required:
        message = "ERROR: Can't open file " + (options.required.empty() ? std::string(kvbuild_required_file) + " beside kvbuild"
                                                                        : options.required) +
                  " (the required entries; see --required)";
        break;
    case compiler_open_primary: message = "ERROR: Can't open file " + source_shown; break;
    case compiler_open_work: message = "ERROR: Can't make a work file beside " + options.data; break;
    case compiler_no_keyword: message = "ERROR: an entry has no keyword."; break;
    case compiler_no_memory:
        // The log's line is code page 437 text holding what the source held.
        message = summary.error_line.empty() ? one_line(compiler_result_message(status, 0))
                                             : edge_visible_cp437(summary.error_line);
        std::fprintf(stderr, "%s: %s\n", edge_visible(log).c_str(), message.c_str());
        return;
    default: message = one_line(compiler_result_message(status, 0)); break;
    }
    std::fprintf(stderr, "%s: %s\n", edge_visible(log).c_str(), edge_visible(message).c_str());
}

// The sources a compile reads, each opened once, and what became of them.
struct compile_inputs {
    edge_source source;     // as named on the command line
    edge_source converted;  // its converted copy, when it needed one
    edge_source required;
    ~compile_inputs()
    {
        edge_close_source(&converted);
        edge_close_source(&source);
        edge_close_source(&required);
    }
};

int stopped()
{
    std::fprintf(stderr, "kvbuild compile: stopped\n");
    return compiler_escape;
}

// A step at the edge that did not end in `edge_done`: its exit code.
int edge_failure(edge_result result, const std::string& message)
{
    return result == edge_stopped ? stopped() : refuse(message);
}

// Everything after the PC is up; *compiled tells whether KVM ran.
int compile_on_pc(compile_options& options, const std::string& log, bool* compiled)
{
    std::string dos_source, dos_data, dos_log, dos_required;
    if (!edge_dos_path(options.source, &dos_source) || !edge_dos_path(options.data, &dos_data) ||
        !edge_dos_path(log, &dos_log))
        return kvbuild_usage_error;
    std::string required_host = options.required;
    if (options.required.empty()) {
        if (!edge_beside_program(kvbuild_required_file, &dos_required))
            return refuse("cannot tell where kvbuild is installed; name the required entries with --required");
        if (dos_host_path(dos_required.c_str(), &required_host) != dos_ok)
            required_host.clear();
    } else if (!edge_dos_path(options.required, &dos_required)) {
        return kvbuild_usage_error;
    }

    const std::string* outputs[2][2] = {{&dos_data, &options.data}, {&dos_log, &log}};
    for (const auto& output : outputs) {
        if (dos_same_file(output[0]->c_str(), dos_source.c_str()))
            return refuse(*output[1] + " is the source itself; name another with -o");
        if (dos_same_file(output[0]->c_str(), dos_required.c_str()))
            return refuse(*output[1] + " is the required-entries file; name another with -o");
    }

    compile_inputs inputs;
    std::string message;
    // Each source is opened once here: a pipe or a device is read into a
    // private copy, which the compiler then reads as often as it needs.
    if (edge_result result = edge_open_source(options.source, &inputs.source, &message))
        return edge_failure(result, message);
    struct stat required_info;
    if (!required_host.empty() && stat(required_host.c_str(), &required_info) == 0 && !S_ISREG(required_info.st_mode) &&
        !S_ISDIR(required_info.st_mode)) {
        if (edge_result result = edge_open_source(required_host, &inputs.required, &message))
            return edge_failure(result, message);
        if (inputs.required.copy && !edge_dos_path(edge_source_host_path(inputs.required), &dos_required))
            return kvbuild_usage_error;
    }

    char last = options.source.back();
    bool scrambled = last == 'm' || last == 'M';
    std::string primary = dos_source;
    const edge_source* read_from = &inputs.source;
    if (!scrambled) {
        edge_text_plan plan;
        if (edge_result result = edge_plan_text(inputs.source, options.encoding, &plan, &message))
            return edge_failure(result, message);
        if (plan.needed()) {
            if (edge_result result = edge_convert_text(inputs.source, plan, &inputs.converted, nullptr, &message))
                return edge_failure(result, message);
            read_from = &inputs.converted;
        }
    } else if (options.encoding == edge_encoding_utf8) {
        return refuse("a scrambled source (" + options.source + ") is read as it stands; --encoding does not apply");
    }
    // The compiler reads a scrambled source by the last letter of its name,
    // so a copy of one keeps that letter.
    if (read_from->copy) {
        std::string path = edge_source_host_path(*read_from);
        if (!edge_dos_path(path, &primary))
            return kvbuild_usage_error;
        if (scrambled)
            return refuse(options.source + ": a scrambled source is read from a file, not a stream");
    }
    if (edge_stop_requested())
        return stopped();

    // The work file is made beside the data file, without a name.
    size_t cut = dos_data.find_last_of("\\:");
    std::string dos_work = (cut == std::string::npos ? std::string() : dos_data.substr(0, cut + 1)) + "KVBUILD.WRK";

    maker_arguments arguments = {
        maker_make_string(primary),
        maker_make_string(dos_data),
        maker_make_string(dos_required),
        maker_make_string(dos_work),
        maker_make_string(std::string(1, char(options.key))),
        maker_make_number(0),
        maker_make_number(0),
        maker_make_string(std::string(options.buffer, ' ')),
    };
    *compiled = true;
    return KVM(arguments);
}

// An output name that is there must be a regular file (or a link to one):
// a device would be replaced by a file, a FIFO would block.
bool output_refused(const std::string& name, int* code)
{
    struct stat info;
    if (stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return false;
    *code = refuse(name + (S_ISDIR(info.st_mode) ? " names a directory, not a data file"
                                                 : " is not a regular file; name a file with -o"));
    return true;
}

}  // namespace

int kvbuild_compile(int argc, char** argv, const kvbuild_globals* globals)
{
    compile_options options;
    bool help = false;
    if (int code = parse_options(argc, argv, &options, &help))
        return code;
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (options.data.empty())
        options.data = default_data_name(options.source);
    char last = options.data.back();
    if (last == 'l' || last == 'L')
        return refuse("the data file's name may not end in l: its log (the name with the last letter replaced "
                      "by l) would be the data file itself");
    // (Its log would be a file beside the directory, named after it.)
    if (base_name(options.data).empty() || options.data.back() == '/')
        return refuse(options.data + " names a directory, not a data file");
    std::string log = log_name_of(options.data);
    int code = 0;
    if (output_refused(options.data, &code) || output_refused(log, &code))
        return code;

    bool terminal = isatty(STDOUT_FILENO);
    edge_boot(globals, terminal);
    bool compiled = false;
    int status = compile_on_pc(options, log, &compiled);
    edge_end();
    if (terminal && compiled) {
        // The progress field's line is given back empty.
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
    }
    if (compiled)
        report(status, options, log, options.source);
    return status;
}

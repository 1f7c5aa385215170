// kvbuild compile: host paths and text in, KVM on the simulated PC, its
// status out as the exit code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maker/compiler/compiler.h"
#include "platform/dos_file.h"
#include "platform/cp437.h"
#include "programs/kvbuild/check/check.h"
#include "programs/kvbuild/edge.h"
#include "programs/kvbuild/maker_cli.h"

namespace {

constexpr size_t default_buffer = 32768;
constexpr size_t buffer_min = 16385;  // the largest entry and a terminator
constexpr size_t buffer_max = size_t(1) << 24;

const char usage[] =
    "usage: kvbuild compile SOURCE [-o DATA] [--required FILE] [--key KEY]\n"
    "                              [--buffer BYTES] [--encoding auto|cp437|utf-8]\n"
    "                              [--strict-text] [--quiet] [--warnings-as-errors]\n"
    "\n"
    "Compiles the help source SOURCE and the required entries into the data\n"
    "file DATA and its compile log, whose name is DATA's with the last letter\n"
    "replaced by l (book.kvh gives book.kvl).\n"
    "\n"
    "  -o DATA          data file; default: SOURCE with the extension .kvh\n"
    "                   (.KVH when SOURCE's name is in upper case); a name\n"
    "                   ending in l is refused, since the log would be itself\n"
    "  --required FILE  required-entries file (made by kvbuild scramble);\n"
    "                   default: share/kelvo-help/required.kvr beside kvbuild's bin/\n"
    "  --key KEY        scramble key of the data file: 0-255, decimal or 0x hex,\n"
    "                   or one character for its code; default 0xB3; 0 leaves\n"
    "                   the text in clear. A SOURCE whose name ends in .kvm\n"
    "                   (any case) is read scrambled with the same key; any\n"
    "                   other SOURCE is plain text\n"
    "  --buffer BYTES   work buffer, at least 16385; default 32768\n"
    "  --encoding E     auto (default): a SOURCE that is valid UTF-8 and not\n"
    "                   plain ASCII is converted to code page 437; utf-8:\n"
    "                   always converted; cp437: the bytes as they are\n"
    "  --strict-text    refuse characters that code page 437 lacks even where\n"
    "                   they have a plain look-alike\n"
    "  --quiet, -q      print errors only\n"
    "  --warnings-as-errors\n"
    "                   exit with 16 when there were warnings (the data file\n"
    "                   is written all the same)\n"
    "\n"
    "In a plain SOURCE every LF is a line end, with or without a CR before it;\n"
    "a CR alone is not. Characters that code page 437 lacks become their plain\n"
    "look-alikes (quotes, dashes, the ellipsis, EUR, (c), TM); one without is\n"
    "an error, and every line that holds one is named.\n"
    "\n"
    "Findings go to standard error as FILE:LINE: warning: TEXT (or error:), the\n"
    "form that editors jump to, and the last line counts the entries: yours\n"
    "and those of the reader's help. The log holds the compiler's own lines.\n"
    "Progress shows when standard output is a terminal; Esc or Ctrl-C stops.\n"
    "\n"
    "A SOURCE that is a pipe or a device is read once into a private copy (at\n"
    "most 256 MiB); outputs must be regular files. Esc, Ctrl-C, SIGTERM and\n"
    "SIGHUP stop every phase with status 10, leaving the old data file.\n"
    "\n"
    "Exit status: 0 success; otherwise the table in 'kvbuild --help' (1 and 3\n"
    "to 14 are the compiler's statuses; 2 a refused command line; 7 a source\n"
    "that cannot be opened; 15 text that cannot be converted; 16 warnings\n"
    "with --warnings-as-errors; 21 the messages could not be written).\n";

struct compile_options {
    std::string source;
    std::string data;
    std::string required;
    uint8_t key = kvbuild_default_key;
    size_t buffer = default_buffer;
    edge_encoding encoding = edge_encoding_auto;
    bool quiet = false;
    bool warnings_as_errors = false;
    bool strict_text = false;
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

char fold_case(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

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
        } else if (argument == "-q" || argument == "--quiet") {
            options->quiet = true;
        } else if (argument == "--warnings-as-errors") {
            options->warnings_as_errors = true;
        } else if (argument == "--strict-text") {
            options->strict_text = true;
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

// What one compilation met at the edge and in the compiler, for the report.
struct compile_run {
    // Kept open to the report, which reads the source again for the lines
    // of the compiler's findings.
    compile_inputs inputs;
    std::string kvm_input;     // host path of the primary source as the compiler reads it
    uint8_t input_key = 0;     // its scramble key
    bool scrambled = false;    // the source's name ends in .kvm
    bool taken_as_cp437 = false;
    bool compiled = false;     // KVM ran
    std::vector<check_finding> findings;   // the edge's, with lines of the source
    // The author's checks made while the source was first read, when the
    // compiler reads it as it stands; else they are made afterwards.
    bool checked_early = false;
    check_result early;
    std::vector<std::string> edge_errors;  // lines of an error found at the edge
};

// Why a file could not be created, as the host tells it, or "".
std::string creation_reason(const std::string& path)
{
    std::string name = base_name(path);
    std::string directory = path.substr(0, path.size() - name.size());
    if (directory.empty())
        directory = ".";
    struct stat info;
    if (stat(directory.c_str(), &info) != 0)
        return directory + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return directory + ": " + std::strerror(ENOTDIR);
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        return directory + ": " + std::strerror(errno);
    if (stat(path.c_str(), &info) == 0 && access(path.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return std::string();
}

// Why a file cannot be opened for reading, as the host tells it, or "".
std::string open_reason(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    return std::string();
}

// A diagnostic for the log, which holds code page 437: what UTF-8 the line
// holds is turned back, '?' where there is no form.
std::string log_text(const std::string& line)
{
    std::string out;
    utf8_decoder decoder;
    for (char c : line) {
        uint32_t code = 0;
        int result = decoder.feed(uint8_t(c), &code);
        if (result < 0) {
            decoder = utf8_decoder();
            out += '?';
        } else if (result > 0) {
            bool lookalike = false;
            if (!edge_code_point_to_cp437(code, false, &out, &lookalike))
                out += '?';
        }
    }
    return out;
}

// An error found at the edge after the output names passed their checks:
// the log is replaced by one that says so, so that an older "Compile
// successful." never stands beside a failed compilation.
void write_error_log(const std::string& log, const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += "ERROR: " + log_text(line) + "\r\n";
    bytes += char(0x1A);
    std::string message;
    if (!edge_write_file(log, bytes, &message))
        std::fprintf(stderr, "kvbuild compile: %s\n", edge_visible(message).c_str());
}

int edge_error(const std::string& log, compile_run* run, const std::vector<std::string>& lines, int code)
{
    run->edge_errors = lines;
    write_error_log(log, lines);
    return code;
}

int stopped()
{
    std::fprintf(stderr, "kvbuild compile: stopped\n");
    return compiler_escape;
}

// A step at the edge that did not end in edge_done: a stop leaves the log
// as it was; anything else replaces it with the error.
int edge_failure(const std::string& log, compile_run* run, edge_result result, const std::vector<std::string>& lines)
{
    return result == edge_stopped ? stopped() : edge_error(log, run, lines, edge_exit_code(result));
}

bool ends_with_kvm(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = fold_case(c);
    return tail == ".KVM";
}

void note_line_ends(const edge_text_plan& plan, compile_run* run)
{
    auto lines = [](const std::vector<unsigned long>& first, uint64_t count) {
        std::string out;
        for (unsigned long line : first)
            out += (out.empty() ? "" : ", ") + std::to_string(line);
        if (count > first.size())
            out += " and " + std::to_string(count - first.size()) + " more";
        return out;
    };
    if (plan.crlf_count > 0 && plan.bare_lf_count > 0)
        run->findings.push_back(
            {plan.bare_lf_lines.front(), false,
             std::to_string(plan.bare_lf_count) + (plan.bare_lf_count == 1 ? " line ends" : " lines end") +
                 " in a bare LF where " + std::to_string(plan.crlf_count) + " end in CR LF (" +
                 (plan.bare_lf_lines.size() == 1 && plan.bare_lf_count == 1 ? "line " : "lines ") +
                 lines(plan.bare_lf_lines, plan.bare_lf_count) + "); each LF is read as a line end"});
    if (plan.lone_cr_count > 0)
        run->findings.push_back(
            {plan.lone_cr_lines.front(), false,
             std::string("a CR without an LF after it (") + (plan.lone_cr_count == 1 ? "line " : "lines ") +
                 lines(plan.lone_cr_lines, plan.lone_cr_count) +
                 ") is not a line end: a tag after it is not read, and a value ends at it"});
}

// Everything after the PC is up. Returns the exit code.
int compile_on_pc(compile_options& options, const std::string& log, compile_run* run)
{
    std::string dos_source, dos_data, dos_log, dos_required;
    if (!edge_dos_path(options.source, &dos_source) || !edge_dos_path(options.data, &dos_data) ||
        !edge_dos_path(log, &dos_log))
        return kvbuild_usage_error;
    std::string required_host = options.required;
    if (options.required.empty()) {
        if (!edge_beside_program(kvbuild_required_place, &dos_required))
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

    // Each source is opened once here: a pipe or a device is read into a
    // private copy, which the compiler then reads as often as it needs.
    compile_inputs& inputs = run->inputs;
    std::string message;
    if (edge_result result = edge_open_source(options.source, &inputs.source, &message))
        return edge_failure(log, run, result, {message});
    struct stat required_info;
    if (!required_host.empty() && stat(required_host.c_str(), &required_info) == 0 && !S_ISREG(required_info.st_mode) &&
        !S_ISDIR(required_info.st_mode)) {
        if (edge_result result = edge_open_source(required_host, &inputs.required, &message))
            return edge_failure(log, run, result, {message});
        if (inputs.required.copy && !edge_dos_path(edge_source_host_path(inputs.required), &dos_required))
            return kvbuild_usage_error;
    }

    // Only a name ending in .kvm is a scrambled source. The compiler takes
    // any name ending in m for one, so another such source goes to it as a
    // copy under a name of its own.
    bool scrambled = ends_with_kvm(options.source);
    if (scrambled && options.encoding == edge_encoding_utf8)
        return refuse("a scrambled source (" + options.source + ") is read as it stands; --encoding does not apply");
    std::string primary = dos_source;
    const edge_source* read_from = &inputs.source;
    run->input_key = scrambled ? options.key : 0;
    run->scrambled = scrambled;
    if (!scrambled) {
        edge_text_plan plan;
        // The checks look at the bytes as the plan reads them; they count
        // only if the compiler gets those very bytes.
        check_stream* stream = check_begin(options.encoding == edge_encoding_auto, &run->early);
        edge_text_observer observer;
        observer.block = [](void* context, const uint8_t* bytes, size_t length) {
            check_feed(static_cast<check_stream*>(context), bytes, length);
        };
        observer.context = stream;
        edge_result planned = edge_plan_text(inputs.source, options.encoding, &plan, &message, &observer);
        check_end(stream);
        if (planned)
            return edge_failure(log, run, planned, {message});
        note_line_ends(plan, run);
        run->taken_as_cp437 = !plan.from_utf8 && options.encoding == edge_encoding_auto;
        char last = options.source.back();
        // A private copy's name never ends in m.
        if (plan.needed() || ((last == 'm' || last == 'M') && !inputs.source.copy)) {
            edge_text_report report;
            edge_result converted =
                edge_convert_text(inputs.source, plan, options.strict_text, &inputs.converted, nullptr, &report);
            if (converted) {
                std::vector<std::string> errors;
                if (!report.failure.empty())
                    errors.push_back(report.failure);
                for (const edge_finding& finding : edge_text_findings(report, options.strict_text))
                    if (finding.error)
                        errors.push_back(edge_finding_line(options.source, finding));
                return edge_failure(log, run, converted, errors);
            }
            for (const edge_finding& finding : edge_text_findings(report, options.strict_text))
                run->findings.push_back({finding.line, finding.error, finding.text});
            read_from = &inputs.converted;
        } else {
            run->checked_early = true;
        }
    }
    // The compiler reads a scrambled source by the last letter of its name,
    // so a copy of one would not be read as one.
    if (read_from->copy) {
        if (scrambled)
            return refuse(options.source + ": a scrambled source is read from a file, not a stream");
        if (!edge_dos_path(edge_source_host_path(*read_from), &primary))
            return kvbuild_usage_error;
    }
    run->kvm_input = edge_source_host_path(*read_from);
    if (edge_stop_requested())
        return stopped();

    // The work file is made beside the data file, without a name.
    run->compiled = true;
    return edge_run_compiler(primary, dos_data, dos_required, options.key, options.buffer);
}

std::string plural(uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The log line of a finding without its "Warning: " or "ERROR: ".
std::string finding_text(const std::string& text)
{
    for (const char* prefix : {"Warning: ", "ERROR: "})
        if (text.compare(0, std::strlen(prefix), prefix) == 0)
            return text.substr(std::strlen(prefix));
    return text;
}

struct shown_finding {
    std::string file;
    unsigned long line = 0;
    bool error = false;
    std::string text;
};

// Prints the findings and the result; returns the exit code.
int report(int status, const compile_options& options, const std::string& log, compile_run* run)
{
    const compiler_summary& summary = compiler_last_summary();
    std::vector<shown_finding> shown;
    for (const check_finding& f : run->findings)
        shown.push_back({options.source, f.line, f.error, f.text});

    // The compiler's own findings and the edge's checks, lines counted in
    // the text the compiler read (which keeps the source's lines).
    check_request request;
    request.path = run->kvm_input;
    request.key = run->input_key;
    request.taken_as_cp437 = run->taken_as_cp437;
    request.lines_only = run->checked_early;
    for (const compiler_finding& f : summary.findings)
        if (f.source == compiler_primary_source)
            request.offsets.push_back(f.offset);
    check_result checked;
    std::string message;
    bool read = request.lines_only && request.offsets.empty() ? true : check_source(request, &checked, &message);
    if (run->checked_early) {
        std::vector<unsigned long> lines = std::move(checked.lines);
        checked = std::move(run->early);
        checked.lines = std::move(lines);
    }
    if (read) {
        for (const check_finding& f : checked.findings)
            shown.push_back({options.source, f.line, f.error, maker_text_for_host(f.text)});
        if (status == compiler_too_many_flags && checked.ninth_flag_line)
            shown.push_back({options.source, checked.ninth_flag_line, true,
                             "the flag name " + maker_text_for_host(checked.ninth_flag) +
                                 " is the ninth; a data file holds 8"});
    }
    size_t next = 0;
    std::string required_shown =
        options.required.empty() ? "share/kelvo-help/" + std::string(kvbuild_required_file) : options.required;
    for (const compiler_finding& f : summary.findings) {
        shown_finding s;
        s.error = f.error;
        s.text = maker_text_for_host(finding_text(f.text));
        if (f.source == compiler_primary_source) {
            s.file = options.source;
            s.line = next < checked.lines.size() ? checked.lines[next] : 0;
            next++;
        } else {
            s.file = f.source == compiler_required_source ? required_shown : options.source;
        }
        shown.push_back(s);
    }
    // A plain file named .kvm reads as noise when unscrambled.
    if (status == compiler_ok && run->scrambled && summary.primary_count == 0)
        shown.push_back({options.source, 0, false,
                         "no entry found: a name ending in .kvm is read scrambled with the key (--key); a plain "
                         "source wants another name, such as .kvs"});
    // In line order, those without a line last; a line the compiler
    // writes twice for one cause is shown once.
    std::stable_sort(shown.begin(), shown.end(), [](const shown_finding& a, const shown_finding& b) {
        unsigned long la = a.line ? a.line : ~0ul, lb = b.line ? b.line : ~0ul;
        return la < lb;
    });
    std::vector<shown_finding> once;
    for (const shown_finding& s : shown) {
        bool repeat = false;
        for (size_t i = once.size(); i > 0 && once[i - 1].line == s.line && !repeat; i--)
            repeat = once[i - 1].file == s.file && once[i - 1].error == s.error && once[i - 1].text == s.text;
        if (!repeat)
            once.push_back(s);
    }
    shown.swap(once);
    uint64_t warnings = 0;
    for (const shown_finding& s : shown) {
        warnings += s.error ? 0 : 1;
        if (options.quiet && !s.error)
            continue;
        std::string place = s.file + (s.line ? ":" + std::to_string(s.line) : std::string());
        std::fprintf(stderr, "%s: %s: %s\n", edge_visible(place).c_str(), s.error ? "error" : "warning",
                     edge_visible(s.text).c_str());
    }

    std::string result;
    switch (status) {
    case compiler_ok:
        result = plural(summary.primary_count, "entry", "entries") + " (and " +
                 std::to_string(summary.entry_count - summary.primary_count) + " of the reader's help), " +
                 plural(warnings, "warning", "warnings");
        if (!options.quiet)
            std::fprintf(stderr, "%s: %s\n", edge_visible(options.data).c_str(), result.c_str());
        if (options.warnings_as_errors && warnings > 0) {
            std::fprintf(stderr, "%s: the warnings count as errors (--warnings-as-errors)\n",
                         edge_visible(options.data).c_str());
            return kvbuild_warnings_error;
        }
        return status;
    case compiler_open_log: {
        std::string reason = creation_reason(log);
        std::fprintf(stderr, "kvbuild compile: %s: cannot create the log%s\n", edge_visible(log).c_str(),
                     edge_visible(reason.empty() ? "" : ": " + reason).c_str());
        return status;
    }
    case compiler_open_data: {
        std::string reason = creation_reason(options.data);
        result = "ERROR: Can't open file " + options.data + (reason.empty() ? "" : ": " + reason);
        break;
    }
    case compiler_open_required: {
        std::string reason = options.required.empty() ? std::string() : open_reason(options.required);
        result = "ERROR: Can't open file " +
                 (options.required.empty() ? "share/kelvo-help/" + std::string(kvbuild_required_file) + " beside kvbuild's bin/"
                                         : options.required) +
                 (reason.empty() ? "" : ": " + reason) + " (the required entries; see --required)";
        break;
    }
    case compiler_open_primary: {
        std::string reason = open_reason(options.source);
        result = "ERROR: Can't open file " + options.source + (reason.empty() ? "" : ": " + reason);
        break;
    }
    case compiler_open_work: result = "ERROR: Can't make a work file beside " + options.data; break;
    case compiler_no_keyword: result = "ERROR: an entry has no keyword."; break;
    case compiler_no_memory:
        // The log's line is code page 437 text holding what the source held.
        if (!summary.error_line.empty()) {
            std::fprintf(stderr, "%s: %s\n", edge_visible(log).c_str(), edge_visible_cp437(summary.error_line).c_str());
            return status;
        }
        result = one_line(compiler_result_message(status, 0));
        break;
    default: result = one_line(compiler_result_message(status, 0)); break;
    }
    // The names in it are the host's own text.
    std::fprintf(stderr, "%s: %s\n", edge_visible(log).c_str(), edge_visible(result).c_str());
    return status;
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
    // A source that is not there is told before anything is made. Only a
    // regular file is opened to see: a FIFO opened and closed here would
    // let its writer go before the one read that takes its data.
    struct stat info;
    int probe = -1;
    if (stat(options.source.c_str(), &info) != 0 ||
        (S_ISREG(info.st_mode) && (probe = open(options.source.c_str(), O_RDONLY | O_CLOEXEC)) < 0)) {
        std::fprintf(stderr, "kvbuild compile: %s: %s\n", edge_visible(options.source).c_str(), std::strerror(errno));
        return kvbuild_input_error;
    }
    if (probe >= 0)
        close(probe);
    std::string log = log_name_of(options.data);
    int code = 0;
    if (output_refused(options.data, &code) || output_refused(log, &code))
        return code;

    bool terminal = isatty(STDOUT_FILENO);
    edge_boot(globals, terminal);
    compile_run run;
    int status = compile_on_pc(options, log, &run);
    edge_end();
    if (terminal && run.compiled) {
        // The progress field's line is given back empty.
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
    }
    for (const std::string& line : run.edge_errors)
        std::fprintf(stderr, "%s\n",
                     edge_visible(line.find(": error: ") != std::string::npos ? line : "kvbuild compile: " + line).c_str());
    if (run.compiled)
        status = report(status, options, log, &run);
    return status;
}

// Rendering pages with the system's formatter and turning its output into
// detail lines. `man` is started without a shell, on an absolute path, with
// an environment of its own; its output is text to convert, nothing more.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "import/import.h"

extern char** environ;

namespace {

constexpr size_t output_bytes_max = size_t(32) << 20;  // a page's rendering, far above any real one

enum cell_look : uint8_t { look_plain, look_bold, look_underline };

struct cell {
    uint32_t code_point;
    cell_look look;
};

// Code page 437 bytes that may not stand in a source line: the line ends,
// the terminator, the tab, the end-of-file mark, Esc and 0xFF (a blank run
// in stored detail text).
bool storable(uint8_t byte)
{
    return byte >= 0x20 ? byte != 0xFF && byte != 0x7F
                        : byte != 0 && byte != '\t' && byte != '\n' && byte != '\r' && byte != 0x1A && byte != 0x1B;
}

// One code point as code page 437 text.
void append_cp437(std::string* out, uint32_t code_point, man_text_counts* counts)
{
    if (code_point == '\t' || code_point == 0xA0 || code_point == 0x2007 || code_point == 0x202F) {
        out->push_back(' ');
        return;
    }
    if (code_point < 0x20 || code_point == 0x7F) {
        out->push_back(' ');
        return;
    }
    if (code_point < 0x80) {
        out->push_back(char(code_point));
        return;
    }
    uint8_t byte = unicode_to_cp437(code_point, 0);
    if (byte && storable(byte)) {
        out->push_back(char(byte));
        return;
    }
    if (const char* lookalike = unicode_lookalike(code_point)) {
        out->append(lookalike);
        return;
    }
    if (code_point == 0x00AD || code_point == 0x200B || code_point == 0xFEFF)
        return;  // soft hyphen, zero-width space, byte order mark: nothing to show
    out->push_back('?');
    if (counts)
        counts->unmapped++;
}

std::vector<uint32_t> decode_line(const std::string& line)
{
    std::vector<uint32_t> code_points;
    utf8_decoder decoder;
    for (unsigned char byte : line) {
        uint32_t code = 0;
        int result = decoder.feed(byte, &code);
        if (result > 0) {
            code_points.push_back(code);
        } else if (result < 0) {
            code_points.push_back(0xFFFD);
            decoder = utf8_decoder();
        }
    }
    if (decoder.need > 0)
        code_points.push_back(0xFFFD);
    return code_points;
}

// Overstrikes to cells: X BS X is bold, _ BS X underlined; SGR sequences
// (a formatter set to use them) are dropped.
std::vector<cell> line_cells(const std::vector<uint32_t>& code_points)
{
    std::vector<cell> cells;
    for (size_t i = 0; i < code_points.size(); i++) {
        uint32_t c = code_points[i];
        if (c == 0x1B) {
            // ESC [ parameters final
            size_t j = i + 1;
            if (j < code_points.size() && code_points[j] == '[') {
                j++;
                while (j < code_points.size() && code_points[j] >= 0x20 && code_points[j] < 0x40)
                    j++;
            }
            i = j;
            continue;
        }
        if (c == '\b') {
            if (cells.empty() || i + 1 >= code_points.size())
                continue;
            uint32_t next = code_points[++i];
            cell& last = cells.back();
            if (last.code_point == next) {
                if (last.look == look_plain)
                    last.look = look_bold;
            } else if (last.code_point == '_') {
                last.code_point = next;
                last.look = look_underline;
            } else if (next == '_') {
                last.look = look_underline;
            } else {
                last.code_point = next;
            }
            continue;
        }
        if (c == '\t') {
            size_t to = (cells.size() / 8 + 1) * 8;
            while (cells.size() < to)
                cells.push_back({' ', look_plain});
            continue;
        }
        cells.push_back({c, look_plain});
    }
    while (!cells.empty() && cells.back().code_point == ' ')
        cells.pop_back();
    return cells;
}

struct converted_line {
    std::string text;   // with display codes
    std::string plain;  // without, for finding the synopsis
    size_t shown = 0;   // columns on screen
};

converted_line convert_cells(const std::vector<cell>& cells, man_text_counts* counts)
{
    converted_line line;
    cell_look open = look_plain;
    for (size_t i = 0; i < cells.size(); i++) {
        const cell& c = cells[i];
        cell_look look = c.look;
        if (c.code_point == ' ' && open != look_plain) {
            // A blank between two words of one look keeps the look, which
            // spares a pair of codes.
            size_t j = i;
            while (j < cells.size() && cells[j].code_point == ' ')
                j++;
            if (j < cells.size() && cells[j].look == open)
                look = open;
        }
        if (look != open) {
            // From one look straight to the other: a code right after \E
            // would be counted as a character by the compiler's width check.
            if (look == look_plain)
                line.text += "\\E";
            if (look == look_bold)
                line.text += "\\H";
            else if (look == look_underline)
                line.text += "\\N";
            open = look;
        }
        std::string shown;
        append_cp437(&shown, c.code_point, counts);
        line.plain += shown;
        line.shown += shown.size();
        for (char byte : shown) {
            if (byte == '\\')
                line.text += "\\\\";
            else
                line.text.push_back(byte);
        }
    }
    if (open != look_plain)
        line.text += "\\E";
    return line;
}

// Columns each cell takes on screen: a look-alike may take several.
std::vector<size_t> cell_widths(const std::vector<cell>& cells)
{
    std::vector<size_t> width(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
        std::string shown;
        append_cp437(&shown, cells[i].code_point, nullptr);
        width[i] = shown.size();
    }
    return width;
}

// Where a line of code may break so that what Detail write types is still
// code: the last blank, within `limit` columns, outside a string or
// character literal and before any // comment. 0 when there is none.
size_t code_break(const std::vector<cell>& cells, const std::vector<size_t>& width, size_t limit)
{
    size_t used = 0, found = 0;
    uint32_t quote = 0;
    size_t lead = 0;
    while (lead < cells.size() && cells[lead].code_point == ' ')
        lead++;
    for (size_t i = 0; i < cells.size() && used <= limit; used += width[i], i++) {
        uint32_t c = cells[i].code_point;
        if (quote) {
            if (c == '\\' && i + 1 < cells.size())
                used += width[i], i++;  // the escaped character
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '/' && i + 1 < cells.size() && cells[i + 1].code_point == '/')
            break;
        else if (c == ' ' && i > lead)
            found = i;  // the line before it takes `used` columns
    }
    return found;
}

// A line wider than the window shows (tables and long declarations pass
// the formatter's 77 columns) is broken to fit. In the page's text it
// breaks at its last blank within the width, or at the width when there is
// none, and the rest starts with the continuation mark, indented as the
// line was. In the output section it breaks where code may (a # line with
// a backslash at its end) and the rest goes on without a mark; a line with
// no such blank follows the text rule.
std::vector<converted_line> fit_width(const std::vector<cell>& cells, bool code, man_text_counts* counts)
{
    std::vector<converted_line> lines;
    converted_line whole = convert_cells(cells, counts);
    if (whole.shown <= man_detail_width) {
        lines.push_back(whole);
        return lines;
    }
    size_t indent = 0;
    while (indent < cells.size() && cells[indent].code_point == ' ')
        indent++;
    if (indent > man_detail_width / 2)
        indent = 0;
    bool directive = code && indent < cells.size() && cells[indent].code_point == '#';
    std::vector<cell> rest = cells;
    for (;;) {
        std::vector<size_t> width = cell_widths(rest);
        size_t total = 0;
        for (size_t w : width)
            total += w;
        if (total <= man_detail_width) {
            lines.push_back(convert_cells(rest, nullptr));
            break;
        }
        size_t lead = 0;
        while (lead < rest.size() && rest[lead].code_point == ' ')
            lead++;
        bool marked = true;
        size_t cut = 0;
        if (code) {
            cut = code_break(rest, width, man_detail_width - (directive ? 2 : 0));
            marked = cut == 0;
        }
        if (marked) {
            size_t fit = 0, used = 0;
            while (fit < rest.size() && used + width[fit] <= man_detail_width)
                used += width[fit++];
            cut = fit;
            // A blank right after what fits counts: the line before it fits.
            for (size_t i = std::min(fit + 1, rest.size()); i > lead + 1; i--)
                if (rest[i - 1].code_point == ' ') {
                    cut = i - 1;
                    break;
                }
            if (cut == 0)
                cut = 1;
        }
        if (cut <= indent + 1)
            indent = 0;  // the indentation would leave no room: the rest starts at the margin
        std::vector<cell> head(rest.begin(), rest.begin() + long(cut));
        while (!head.empty() && head.back().code_point == ' ')
            head.pop_back();
        if (!marked && directive) {
            head.push_back({' ', look_plain});
            head.push_back({'\\', look_plain});
        }
        lines.push_back(convert_cells(head, nullptr));
        size_t skip = cut;
        while (skip < rest.size() && rest[skip].code_point == ' ')
            skip++;
        std::vector<cell> next(indent, cell{' ', look_plain});
        if (marked)
            next.push_back({man_continuation_mark, look_plain});
        next.insert(next.end(), rest.begin() + long(skip), rest.end());
        rest = next;
    }
    return lines;
}

}  // namespace

std::string man_to_cp437(const std::string& utf8, man_text_counts* counts)
{
    std::string out;
    for (uint32_t code_point : decode_line(utf8))
        append_cp437(&out, code_point, counts);
    return out;
}

namespace {

// The detail lines of a rendering, each handed to `put` as it is made.
void detail_lines(const std::string& rendered, man_text_counts* counts, const std::function<void(std::string&&)>& put)
{
    // Two passes over the lines: the first notes of each line only what
    // finding the synopsis needs, the second breaks each to fit by the rule
    // of where it stands. A line's cells live only while it is looked at.
    enum : uint8_t { line_empty = 1, line_unindented = 2, line_synopsis = 4, line_feature_macros = 8 };
    std::vector<uint8_t> notes;
    std::vector<std::pair<size_t, size_t>> spans;  // where each line is in `rendered`
    size_t start = 0;
    while (start < rendered.size()) {
        size_t end = rendered.find('\n', start);
        if (end == std::string::npos)
            end = rendered.size();
        std::string text;
        for (const cell& c : line_cells(decode_line(rendered.substr(start, end - start))))
            append_cp437(&text, c.code_point, nullptr);
        uint8_t note = 0;
        if (text.empty())
            note |= line_empty;
        else if (text[0] != ' ')
            note |= line_unindented;
        if (text == "SYNOPSIS")
            note |= line_synopsis;
        if (text.find("Feature Test Macro Requirements") != std::string::npos)
            note |= line_feature_macros;
        notes.push_back(note);
        spans.push_back({start, end - start});
        start = end + 1;
    }
    while (!notes.empty() && (notes.back() & line_empty)) {
        notes.pop_back();
        spans.pop_back();
    }

    // The synopsis: from the line after an unindented "SYNOPSIS" to the
    // next unindented line or the feature test macros, blank lines at its
    // ends left outside.
    size_t heading = notes.size();
    for (size_t i = 0; i < notes.size(); i++)
        if (notes[i] & line_synopsis) {
            heading = i;
            break;
        }
    size_t first = heading + 1, last = heading;  // [first, last)
    if (heading < notes.size()) {
        size_t i = first;
        for (; i < notes.size(); i++) {
            if (notes[i] & line_unindented)
                break;
            if (notes[i] & line_feature_macros)
                break;
        }
        last = i;
        while (first < last && (notes[first] & line_empty))
            first++;
        while (last > first && (notes[last - 1] & line_empty))
            last--;
    }
    for (size_t i = 0; i < notes.size(); i++) {
        bool output = i >= first && i < last;
        if (i == first && first < last)
            put("Begin output");
        std::vector<cell> cells = line_cells(decode_line(rendered.substr(spans[i].first, spans[i].second)));
        for (converted_line& line : fit_width(cells, output, counts))
            put(std::move(line.text));
        if (i + 1 == last && first < last)
            put("End output");
    }
}

}  // namespace

std::vector<std::string> man_detail_lines(const std::string& rendered, man_text_counts* counts)
{
    std::vector<std::string> out;
    detail_lines(rendered, counts, [&](std::string&& line) { out.push_back(std::move(line)); });
    return out;
}

std::string man_detail_text(const std::string& rendered, man_text_counts* counts, uint32_t* line_count)
{
    std::string text;
    *line_count = 0;
    detail_lines(rendered, counts, [&](std::string&& line) {
        text += line;
        text += "\r\n";
        ++*line_count;
    });
    return text;
}

namespace {

struct running_job {
    size_t bytes = 0;  // of its page files
    pid_t pid = -1;
    int out = -1, err = -1;
    std::vector<size_t> jobs;  // one page, or a batch rendered by one man
    std::string output;
    std::string error;
    bool too_long = false;
};

// Small pages go to man several at a time, which spares a formatter's
// start-up for each; a page of its own when it is large or its header is
// not known.
constexpr size_t batch_pages_max = 8;
constexpr size_t batch_bytes_max = 6000;  // of page files, mostly compressed
// Of page files rendering at once, past the first: the largest pages come
// first, and their renderings are held whole until they end.
constexpr size_t running_bytes_max = 256 * 1024;
constexpr size_t batch_header_max = 24;   // "title(section)" that the header line shows whole

// The characters of a line's start without its overstrikes.
bool line_starts_with(const std::string& text, size_t at, const std::string& prefix)
{
    size_t matched = 0;
    while (at < text.size() && text[at] != '\n' && matched < prefix.size()) {
        if (at + 1 < text.size() && text[at + 1] == '\b') {
            at += 2;  // the first of an overstruck pair
            continue;
        }
        if (text[at] != prefix[matched])
            return false;
        matched++;
        at++;
    }
    return matched == prefix.size();
}

std::vector<std::string> render_environment()
{
    std::vector<std::string> environment;
    const char* path = std::getenv("PATH");
    environment.push_back(std::string("PATH=") + (path && *path ? path : "/usr/bin:/bin"));
    if (const char* home = std::getenv("HOME"))
        environment.push_back(std::string("HOME=") + home);
    environment.push_back("LC_ALL=C.UTF-8");
    environment.push_back("MANWIDTH=77");
    // Keep the formatter's bold and underline when its output is a pipe,
    // as overstrikes rather than colour sequences.
    environment.push_back("MAN_KEEP_FORMATTING=1");
    environment.push_back("GROFF_NO_SGR=1");
    environment.push_back("MANPAGER=cat");
    environment.push_back("PAGER=cat");
    return environment;
}

bool start_job(const std::vector<std::string>& pages, const std::vector<std::string>& environment, running_job* job,
               std::string* message)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        *message = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        *message = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The formatter runs in a process group of its own, so that a stop
    // ends it with everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> arguments = {"man", "--nh", "--nj", "-l", "--"};
    arguments.insert(arguments.end(), pages.begin(), pages.end());
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<std::string> environment_copy = environment;
    for (std::string& variable : environment_copy)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, "man", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (result != 0) {
        *message = std::string("cannot start man: ") + std::strerror(result);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return false;
    }
    job->pid = pid;
    job->out = out_pipe[0];
    job->err = err_pipe[0];
    return true;
}

}  // namespace

bool man_split_rendering(const std::string& output, const std::vector<std::string>& headers,
                         std::vector<std::string>* pieces)
{
    pieces->clear();
    if (headers.empty())
        return false;
    // The first page starts the output; each next one at its header.
    std::vector<size_t> starts = {0};
    size_t at = output.find('\n');
    at = at == std::string::npos ? output.size() : at + 1;
    for (size_t page = 1; page < headers.size(); page++) {
        std::string expected = headers[page] + " ";
        bool found = false;
        while (at < output.size()) {
            if (line_starts_with(output, at, expected)) {
                found = true;
                break;
            }
            size_t end = output.find('\n', at);
            if (end == std::string::npos)
                return false;
            at = end + 1;
        }
        if (!found)
            return false;
        starts.push_back(at);
        size_t end = output.find('\n', at);
        at = end == std::string::npos ? output.size() : end + 1;
    }
    starts.push_back(output.size());
    for (size_t page = 0; page < headers.size(); page++) {
        std::string piece = output.substr(starts[page], starts[page + 1] - starts[page]);
        size_t first_end = piece.find('\n');
        if (first_end == std::string::npos || first_end + 1 >= piece.size()) {
            pieces->clear();
            return false;  // a header and nothing else
        }
        pieces->push_back(std::move(piece));
    }
    return true;
}

bool man_render_all(std::vector<man_render_job>* jobs, unsigned parallel,
                    const std::function<void(size_t, size_t)>& progress,
                    const volatile int* stop, std::string* message)
{
    if (parallel == 0)
        parallel = 1;
    std::vector<std::string> environment = render_environment();
    // The work, in the jobs' order: batches of small pages with known headers.
    std::deque<std::vector<size_t>> work;
    std::vector<size_t> batch;
    size_t batch_bytes = 0;
    for (size_t j = 0; j < jobs->size(); j++) {
        const man_render_job& job = (*jobs)[j];
        // A long title is cut short in the header line, which could then not be found.
        bool batchable = !job.header.empty() && job.header.size() <= batch_header_max && job.bytes <= batch_bytes_max;
        if (!batch.empty() && (!batchable || batch.size() >= batch_pages_max || batch_bytes + job.bytes > batch_bytes_max)) {
            work.push_back(batch);
            batch.clear();
            batch_bytes = 0;
        }
        if (!batchable) {
            work.push_back({j});
            continue;
        }
        batch.push_back(j);
        batch_bytes += job.bytes;
    }
    if (!batch.empty())
        work.push_back(batch);

    std::vector<running_job> running;
    size_t done = 0;
    char block[65536];
    while (done < jobs->size()) {
        while (running.size() < parallel && !work.empty() && !*stop) {
            size_t running_bytes = 0;
            for (const running_job& other : running)
                running_bytes += other.bytes;
            auto bytes_of = [&](const std::vector<size_t>& pages_of_job) {
                size_t bytes = 0;
                for (size_t j : pages_of_job)
                    bytes += (*jobs)[j].bytes;
                return bytes;
            };
            // The largest that leaves the renderings held within bounds.
            auto pick = work.begin();
            while (!running.empty() && pick != work.end() && running_bytes + bytes_of(*pick) > running_bytes_max)
                ++pick;
            if (pick == work.end())
                break;
            running_job job;
            job.jobs = *pick;
            job.bytes = bytes_of(job.jobs);
            work.erase(pick);
            std::vector<std::string> pages;
            for (size_t j : job.jobs)
                pages.push_back((*jobs)[j].path);
            if (!start_job(pages, environment, &job, message)) {
                for (running_job& other : running) {
                    kill(-other.pid, SIGTERM);
                    close(other.out);
                    close(other.err);
                    waitpid(other.pid, nullptr, 0);
                }
                return false;
            }
            running.push_back(job);
        }
        if (running.empty())
            break;
        std::vector<pollfd> watched;
        for (const running_job& job : running) {
            if (job.out >= 0)
                watched.push_back({job.out, POLLIN, 0});
            if (job.err >= 0)
                watched.push_back({job.err, POLLIN, 0});
        }
        int ready = poll(watched.data(), watched.size(), 200);
        if (ready < 0 && errno != EINTR) {
            *message = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (*stop) {
            for (running_job& job : running)
                kill(-job.pid, SIGTERM);
        }
        // Which descriptors poll found ready, in the order they were watched.
        size_t watch = 0;
        for (size_t r = 0; r < running.size();) {
            running_job& job = running[r];
            for (int* fd : {&job.out, &job.err}) {
                if (*fd < 0)
                    continue;
                bool is_ready = ready > 0 && watch < watched.size() && watched[watch].fd == *fd && watched[watch].revents;
                watch++;
                if (!is_ready)
                    continue;
                ssize_t got = read(*fd, block, sizeof block);
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (got <= 0) {
                    close(*fd);
                    *fd = -1;
                } else if (fd == &job.out) {
                    if (job.output.size() + size_t(got) > output_bytes_max) {
                        job.too_long = true;
                        kill(-job.pid, SIGTERM);
                    } else {
                        job.output.append(block, size_t(got));
                    }
                } else if (job.error.size() < 4096) {
                    job.error.append(block, size_t(got));
                }
            }
            if (job.out >= 0 || job.err >= 0) {
                r++;
                continue;
            }
            int status = 0;
            while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
            }
            bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !job.output.empty() && !job.too_long;
            std::vector<size_t> finished = job.jobs;
            if (finished.size() > 1) {
                std::vector<std::string> headers, pieces;
                for (size_t j : finished)
                    headers.push_back((*jobs)[j].header);
                if (!ok || !man_split_rendering(job.output, headers, &pieces)) {
                    // One of them fails, or they cannot be told apart: each
                    // page again on its own.
                    for (size_t j : finished)
                        work.push_front({j});
                    running.erase(running.begin() + long(r));
                    continue;
                }
                for (size_t p = 0; p < finished.size(); p++) {
                    (*jobs)[finished[p]].output = std::move(pieces[p]);
                    (*jobs)[finished[p]].ok = true;
                }
            } else {
                man_render_job& target = (*jobs)[finished[0]];
                target.ok = ok;
                if (ok) {
                    target.output = std::move(job.output);
                } else {
                    std::string line = job.error.substr(0, job.error.find('\n'));
                    target.empty = WIFEXITED(status) && WEXITSTATUS(status) == 0 && job.output.empty();
                    target.error = job.too_long ? "its rendering is too long"
                                   : !line.empty() ? line
                                   : WIFEXITED(status) ? "man ended with status " + std::to_string(WEXITSTATUS(status))
                                                       : "man was stopped by a signal";
                }
            }
            running.erase(running.begin() + long(r));
            for (size_t j : finished) {
                done++;
                progress(done, j);
            }
        }
    }
    return !*stop;
}

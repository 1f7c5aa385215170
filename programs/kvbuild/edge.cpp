#include "programs/kvbuild/edge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/terminal/terminal.h"
#include "platform/cp437.h"
#include "platform/platform.h"

namespace {

struct edge_state {
    host_ops console;  // the bridge as console mode filled it
    bool booted = false;
    bool stop_delivered = false;
    struct sigaction saved_term, saved_hup;
};

edge_state edge;
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

bool keep_escape_only(void* context, int timeout_ms, host_event* event)
{
    // SIGTERM and SIGHUP stop a job as Esc does, so that it cleans up.
    if (stop_requested && !edge.stop_delivered) {
        edge.stop_delivered = true;
        *event = host_event();
        event->kind = host_event_key;
        event->scan = 0x01;
        event->character = 0x1B;
        return true;
    }
    while (edge.console.next_event(context, timeout_ms, event)) {
        if (event->kind != host_event_key || event->character == 0x1B)
            return true;
        timeout_ms = 0;
    }
    return false;
}

std::string system_error(const std::string& path)
{
    return path + ": " + std::strerror(errno);
}

// Code page 437 bytes that stand for control characters in a text file, not
// for the glyphs they show: the line ends and the tab.
bool storable(uint8_t character)
{
    return character != 0 && character != '\t' && character != '\n' && character != '\r';
}

constexpr size_t block_bytes = 65536;

bool stopping() { return stop_requested || terminal_console_interrupted(); }

// Reads up to `count` bytes at `offset`, going on after interruptions that
// are not a stop; -1 on an error, -2 on a stop.
ssize_t read_at(int fd, void* buffer, size_t count, uint64_t offset)
{
    for (;;) {
        ssize_t got = pread(fd, buffer, count, off_t(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
        if (stopping())
            return -2;
    }
}

bool write_all(int fd, const void* bytes, size_t length)
{
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t put = write(fd, at, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        length -= size_t(put);
    }
    return true;
}

// The line (from 1) that holds the byte at `offset` of a source.
unsigned long line_at(int fd, uint64_t offset)
{
    unsigned long line = 1;
    std::vector<char> block(block_bytes);
    uint64_t at = 0;
    while (at < offset) {
        ssize_t got = read_at(fd, block.data(), size_t(std::min<uint64_t>(offset - at, block.size())), at);
        if (got <= 0)
            break;
        line += unsigned(std::count(block.begin(), block.begin() + got, '\n'));
        at += uint64_t(got);
    }
    return line;
}

// A private file that nothing outlives: unnamed where the file system can,
// else given a readable name that is removed at once. Only the descriptor
// reaches it; the maker opens it again through /proc/self/fd.
bool make_private_file(const std::string& label, edge_source* file, std::string* message)
{
    const char* variable = std::getenv("TMPDIR");
    std::string directory = variable && *variable ? variable : "/tmp";
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string name;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        name = directory + "/." + label + ".XXXXXX.tmp";
        fd = mkostemps(&name[0], 4, O_CLOEXEC);  // 0600
    }
    if (fd < 0) {
        *message = "cannot make a private copy in " + directory + ": " + std::strerror(errno);
        return false;
    }
    if (!name.empty() && access("/proc/self/fd", X_OK) == 0) {
        unlink(name.c_str());
        name.clear();
    }
    *file = edge_source();
    file->fd = fd;
    file->copy = true;
    file->name = name;
    return true;
}

std::string base_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.empty() ? std::string("source") : base;
}

std::string character_text(uint32_t code_point)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", unsigned(code_point));
    char utf8[4];
    size_t length = unicode_to_utf8(code_point, utf8);
    return std::string(name) + " (" + std::string(utf8, length) + ")";
}

}  // namespace

// ---- the PC -----------------------------------------------------------------

void edge_boot(const kvbuild_globals* globals, bool show_output)
{
    terminal_console_options options;
    options.show_output = show_output;
    options.escape_delay_ms = terminal_escape_delay_ms();
    terminal_console_begin(&options, &edge.console);
    stop_requested = 0;
    edge.stop_delivered = false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // A signal the program was started with ignored (nohup) stays ignored.
    sigaction(SIGTERM, nullptr, &edge.saved_term);
    sigaction(SIGHUP, nullptr, &edge.saved_hup);
    if (edge.saved_term.sa_handler != SIG_IGN)
        sigaction(SIGTERM, &action, nullptr);
    if (edge.saved_hup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    host_ops ops = edge.console;
    ops.next_event = keep_escape_only;
    pc_boot(&ops, globals->environment, globals->program_path);
    edge.booted = true;
}

void edge_end()
{
    if (edge.booted) {
        sigaction(SIGTERM, &edge.saved_term, nullptr);
        sigaction(SIGHUP, &edge.saved_hup, nullptr);
        terminal_console_end();
    }
    edge.booted = false;
}

bool edge_dos_path(const std::string& host_path, std::string* dos_path)
{
    char dos[dos_path_max];
    if (dos_path_from_host(host_path.c_str(), dos, sizeof dos) != dos_ok) {
        std::fprintf(stderr, "kvbuild: %s: the path is too long for the maker (at most %zu characters in DOS form)\n",
                     edge_visible(host_path).c_str(), dos_path_max - 1);
        return false;
    }
    *dos_path = dos;
    return true;
}

bool edge_beside_program(const char* name, std::string* dos_path)
{
    char program[dos_path_max];
    if (!dos_program_path(program, sizeof program))
        return false;
    std::string path = program;
    size_t cut = path.find_last_of("\\:");
    path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    path += name;
    if (path.size() >= dos_path_max)
        return false;
    *dos_path = path;
    return true;
}

// ---- messages ---------------------------------------------------------------

namespace {

void append_escape(std::string* out, uint8_t byte)
{
    static const char hex[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += hex[byte >> 4];
    *out += hex[byte & 15];
}

}  // namespace

std::string edge_visible(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t byte = uint8_t(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            i++;
            continue;
        }
        // A whole UTF-8 sequence of a character that is not a control.
        utf8_decoder decoder;
        uint32_t code = 0;
        size_t end = i;
        int result = 0;
        while (end < text.size() && (result = decoder.feed(uint8_t(text[end]), &code)) == 0)
            end++;
        if (result > 0 && byte >= 0x80 && code >= 0xA0) {
            out.append(text, i, end + 1 - i);
            i = end + 1;
            continue;
        }
        append_escape(&out, byte);
        i++;
    }
    return out;
}

std::string edge_visible_cp437(const std::string& text)
{
    std::string out;
    for (char c : text) {
        uint8_t byte = uint8_t(c);
        if (byte < 0x20 || byte == 0x7F) {
            append_escape(&out, byte);
        } else if (byte < 0x80) {
            out += c;
        } else {
            char glyph[4];
            out.append(glyph, cp437_to_utf8(byte, glyph));
        }
    }
    return out;
}

// ---- text -----------------------------------------------------------------

bool edge_parse_encoding(const char* text, edge_encoding* encoding)
{
    if (std::strcmp(text, "auto") == 0)
        *encoding = edge_encoding_auto;
    else if (std::strcmp(text, "cp437") == 0)
        *encoding = edge_encoding_cp437;
    else if (std::strcmp(text, "utf-8") == 0 || std::strcmp(text, "utf8") == 0)
        *encoding = edge_encoding_utf8;
    else
        return false;
    return true;
}

bool edge_stop_requested() { return stopping(); }

edge_result edge_open_source(const std::string& host_path, edge_source* source, std::string* message)
{
    *source = edge_source();
    source->shown = host_path;
    source->path = host_path;
    int fd = -1;
    // A named pipe waits here for its writer; a stop signal ends the wait.
    while ((fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR)
        if (stopping())
            return edge_stopped;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        *message = system_error(host_path);
        if (fd >= 0)
            close(fd);
        return edge_refused;
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        *message = host_path + ": a directory, not a source";
        return edge_refused;
    }
    if (S_ISREG(info.st_mode)) {
        if (uint64_t(info.st_size) > edge_source_max_bytes) {
            close(fd);
            *message = host_path + ": " + std::to_string(uint64_t(info.st_size)) +
                       " bytes; the maker reads sources of at most " + std::to_string(edge_source_max_bytes);
            return edge_refused;
        }
        source->fd = fd;
        return edge_done;
    }
    // A pipe, a FIFO or a device can be read only once: into a private copy,
    // which the maker then reads as often as it needs.
    edge_source copy;
    if (!make_private_file(base_of(host_path), &copy, message)) {
        close(fd);
        return edge_refused;
    }
    copy.shown = host_path;
    std::vector<char> block(block_bytes);
    uint64_t total = 0;
    edge_result result = edge_done;
    for (;;) {
        ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR && !stopping())
            continue;
        if (stopping()) {
            result = edge_stopped;
            break;
        }
        if (got < 0) {
            *message = system_error(host_path);
            result = edge_refused;
            break;
        }
        if (got == 0)
            break;
        total += uint64_t(got);
        if (total > edge_stream_max_bytes) {
            *message = host_path + ": more than " + std::to_string(edge_stream_max_bytes) +
                       " bytes from a stream; save it in a file first";
            result = edge_refused;
            break;
        }
        if (!write_all(copy.fd, block.data(), size_t(got))) {
            *message = std::string("cannot keep a copy of ") + host_path + ": " + std::strerror(errno);
            result = edge_refused;
            break;
        }
    }
    close(fd);
    if (result != edge_done) {
        edge_close_source(&copy);
        return result;
    }
    *source = copy;
    return edge_done;
}

std::string edge_source_host_path(const edge_source& source)
{
    if (!source.copy)
        return source.path;
    if (!source.name.empty())
        return source.name;
    return "/proc/self/fd/" + std::to_string(source.fd);
}

void edge_close_source(edge_source* source)
{
    if (source->fd >= 0)
        close(source->fd);
    if (source->copy && !source->name.empty())
        unlink(source->name.c_str());
    *source = edge_source();
}

edge_result edge_plan_text(const edge_source& source, edge_encoding encoding, edge_text_plan* plan,
                           std::string* message)
{
    *plan = edge_text_plan();
    const std::string& host_path = source.shown;
    bool has_cr = false, has_high = false, valid = true;
    uint64_t offset = 0, bad_offset = 0;  // file offset of the block, of the first bad byte
    utf8_decoder decoder;
    // One block: true while there is more to learn.
    auto scan = [&](const uint8_t* bytes, size_t got) {
        if (!has_cr && std::memchr(bytes, '\r', got))
            has_cr = true;
        if (valid) {
            // Only bytes from 0x80 up need the decoder; ASCII is passed
            // over 32 bytes at a time.
            size_t i = 0;
            while (i < got) {
                if (decoder.need == 0) {
                    while (i + 32 <= got) {
                        uint64_t words[4];
                        std::memcpy(words, bytes + i, 32);
                        if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull)
                            break;
                        i += 32;
                    }
                    while (i < got && bytes[i] < 0x80)
                        i++;
                    if (i >= got)
                        break;
                }
                has_high = true;
                uint32_t code = 0;
                if (decoder.feed(bytes[i], &code) < 0) {
                    valid = false;
                    bad_offset = offset + i;
                    break;
                }
                i++;
            }
        }
        offset += got;
        return valid || !has_cr;
    };
    // Read, not mapped: a file that shrinks while it is read must give a
    // short read, not a bus error.
    std::vector<uint8_t> block(256 * 1024);
    for (;;) {
        if (stopping())
            return edge_stopped;
        ssize_t got = read_at(source.fd, block.data(), block.size(), offset);
        if (got == -2)
            return edge_stopped;
        if (got < 0) {
            *message = system_error(host_path);
            return edge_refused;
        }
        if (got == 0 || !scan(block.data(), size_t(got)))
            break;
    }
    if (valid && decoder.need > 0) {
        valid = false;
        bad_offset = offset;
    }
    if (encoding == edge_encoding_utf8 && !valid) {
        *message = host_path + ":" + std::to_string(line_at(source.fd, bad_offset)) +
                   ": not valid UTF-8 (try --encoding cp437)";
        return edge_refused;
    }
    plan->from_utf8 = encoding == edge_encoding_utf8 || (encoding == edge_encoding_auto && valid && has_high);
    plan->add_cr = !has_cr;
    return edge_done;
}

edge_result edge_convert_text(const edge_source& source, const edge_text_plan& plan, edge_source* copy,
                              std::string* out, std::string* message)
{
    const std::string& in_path = source.shown;
    if (copy && !make_private_file(base_of(in_path), copy, message))
        return edge_refused;
    std::vector<uint8_t> block(block_bytes);
    std::string converted;
    utf8_decoder decoder;
    unsigned long line = 1;
    bool first = true, ok = true;
    uint64_t at = 0, total = 0;
    edge_result result = edge_done;
    for (;;) {
        if (stopping()) {
            result = edge_stopped;
            break;
        }
        ssize_t got = read_at(source.fd, block.data(), block.size(), at);
        if (got == -2) {
            result = edge_stopped;
            break;
        }
        if (got < 0) {
            *message = system_error(in_path);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        at += uint64_t(got);
        converted.clear();
        for (size_t i = 0; i < size_t(got) && ok; i++) {
            uint8_t c = block[i];
            if (plan.from_utf8) {
                uint32_t code = 0;
                int feed = decoder.feed(c, &code);
                if (feed == 0)
                    continue;
                if (feed < 0) {
                    *message = in_path + ":" + std::to_string(line) + ": not valid UTF-8";
                    ok = false;
                    break;
                }
                bool leading_mark = first && code == 0xFEFF;  // a byte order mark says nothing here
                first = false;
                if (leading_mark)
                    continue;
                if (code >= 0x80) {
                    uint8_t mapped = unicode_to_cp437(code, 0);
                    if (!storable(mapped)) {
                        *message = in_path + ":" + std::to_string(line) + ": " + character_text(code) +
                                   " has no code page 437 form";
                        ok = false;
                        break;
                    }
                    c = mapped;
                } else {
                    c = uint8_t(code);
                }
            }
            if (c == '\n') {
                line++;
                if (plan.add_cr)
                    converted += '\r';
            }
            converted += char(c);
        }
        if (!ok)
            break;
        total += converted.size();
        if (total > edge_source_max_bytes) {
            *message = in_path + ": more than " + std::to_string(edge_source_max_bytes) +
                       " bytes once converted; the maker reads no more";
            ok = false;
            break;
        }
        if (copy) {
            if (!write_all(copy->fd, converted.data(), converted.size())) {
                *message = std::string("cannot keep the converted copy of ") + in_path + ": " + std::strerror(errno);
                ok = false;
            }
        } else {
            *out += converted;
        }
    }
    if (ok && result == edge_done && plan.from_utf8 && decoder.need > 0) {
        *message = in_path + ":" + std::to_string(line) + ": not valid UTF-8";
        ok = false;
    }
    if (!ok && result == edge_done)
        result = edge_refused;
    if (result != edge_done && copy)
        edge_close_source(copy);
    else if (copy)
        copy->shown = in_path;
    return result;
}

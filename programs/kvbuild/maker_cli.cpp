/*
 * Moves standard input and output onto the terminal for the length of one screen, converts text to
 * and from code page 437, and turns a heap option into a heap size. The screen functions share one
 * session object, so one screen can be open at a time. A caller begins the screen, runs a maker's
 * routine, asks whether it was cancelled and then ends the screen, as pick does, before printing
 * its result to the restored output. The text and heap functions do not touch the session.
 */
#include "programs/kvbuild/maker_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/terminal/terminal.h"
#include "maker/utility/utility.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "programs/kvbuild/edge.h"

namespace {

// The standard input and output the screen took over, put back at its end.
struct screen_session {
    // Set only once the screen has fully started, so ending a screen that never began does
    // nothing.
    bool active = false;
    bool colour = true;
    // -1 means that no copy is held.
    int saved_input = -1;
    int saved_output = -1;
};

screen_session session;

void restore_descriptors()
{
    if (session.saved_input >= 0) {
        dup2(session.saved_input, STDIN_FILENO);
        close(session.saved_input);
    }
    if (session.saved_output >= 0) {
        dup2(session.saved_output, STDOUT_FILENO);
        close(session.saved_output);
    }
    // Forgetting the closed numbers keeps a second call from closing descriptors that have since
    // been reused.
    session.saved_input = session.saved_output = -1;
}

// The decoder answers below 0 for a bad byte, above 0 when a code point is complete, and 0 while
// it needs more bytes. On false, *out may hold the code points before the fault.
bool utf8_decode(const std::string& text, std::vector<uint32_t>* out)
{
    utf8_decoder decoder;
    for (char c : text) {
        uint32_t code;
        int result = decoder.feed(uint8_t(c), &code);
        if (result < 0)
            return false;
        if (result > 0)
            out->push_back(code);
    }
    // Text that stops inside a sequence, such as a lone C3h byte, is not UTF-8 either.
    return decoder.need == 0;
}

}  // namespace

bool maker_screen_begin(const kvbuild_globals* globals, const char* command, int needed_rows, int needed_columns)
{
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        std::fprintf(stderr, "kvbuild %s: no terminal to draw on (/dev/tty: %s)\n", command, std::strerror(errno));
        return false;
    }
    // Text still buffered for the old output would otherwise come out on the terminal after the
    // switch.
    std::fflush(stdout);
    session.saved_input = dup(STDIN_FILENO);
    session.saved_output = dup(STDOUT_FILENO);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    close(tty);

    terminal_screen_options options = terminal_screen_environment();
    options.ctrl_c_cancels = true;
    options.ctrl_z_suspends = true;
    options.keys_need_view = true;
    options.needed_rows = needed_rows;
    options.needed_columns = needed_columns;
    host_ops ops;
    if (!terminal_screen_begin(&options, &ops)) {
        restore_descriptors();
        std::fprintf(stderr, "kvbuild %s: the terminal cannot show the screen\n", command);
        return false;
    }
    // The boot needs the operations that terminal_screen_begin filled in, so it cannot come
    // earlier.
    pc_boot(&ops, globals->environment, globals->program_path);
    bios_video_config video = terminal_screen_video(&options);
    bios_video_setup(&video);
    session.colour = options.look.colours != terminal_colours_mono;
    session.active = true;
    return true;
}

void maker_screen_end()
{
    if (!session.active)
        return;
    // The screen is closed while descriptors 0 and 1 still lead to the terminal.
    terminal_screen_end();
    restore_descriptors();
    session.active = false;
}

bool maker_screen_cancelled() { return terminal_screen_cancelled(); }
bool maker_screen_colour() { return session.colour; }

bool maker_text_from_host(const std::string& text, std::string* out, std::string* message)
{
    std::vector<uint32_t> codes;
    if (!utf8_decode(text, &codes)) {
        *out = text;
        return true;
    }
    out->clear();
    for (uint32_t code : codes) {
        // As compile converts sources: code page 437's own character, else
        // a plain look-alike.
        bool lookalike = false;
        if (!edge_code_point_to_cp437(code, false, out, &lookalike)) {
            *message = "code page 437 has no character " + edge_code_point_text(code) + " nor a plain look-alike";
            return false;
        }
    }
    return true;
}

std::string maker_text_for_host(const std::string& text)
{
    // Looked up at the first call and kept for the rest of the run.
    static const bool utf8 = terminal_screen_environment().look.utf8;
    std::string out;
    for (char c : text) {
        uint8_t b = uint8_t(c);
        if ((b >= 0x20 && b < 0x7F) || c == '\t' || c == '\n' || c == '\r') {
            out += c;
        } else if (utf8) {
            char glyph[4];
            // The glyph has no terminating zero; the returned length says how many bytes to
            // append.
            out.append(glyph, cp437_to_utf8(b, glyph));
        } else {
            out += cp437_to_ascii(b);
        }
    }
    return out;
}

bool kvbuild_heap_option(const char* value)
{
    if (!value) {
        std::fprintf(stderr, "kvbuild: --heap wants a number of bytes\n");
        return false;
    }
    // A whole number of bytes, or of kibibytes or mebibytes with K or M.
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    unsigned long long bytes = std::strtoull(value, &end, 10);
    // strtoull accepts a minus sign and wraps the value, turning -1 into the largest number.
    if (end == value || errno == ERANGE || value[0] == '-') {
        std::fprintf(stderr, "kvbuild: --heap wants a number of bytes, not '%s'\n", edge_visible(value).c_str());
        return false;
    }
    unsigned long long unit = 1;
    if (*end == 'K' || *end == 'k')
        unit = 1024, end++;
    else if (*end == 'M' || *end == 'm')
        unit = 1024 * 1024, end++;
    // Compared before multiplying, so that a huge count cannot wrap to a small heap.
    if (*end != 0 || bytes > maker_heap_max_bytes / unit) {
        std::fprintf(stderr, "kvbuild: --heap wants at most %zu bytes (%zuM), not '%s'\n", maker_heap_max_bytes,
                     maker_heap_max_bytes >> 20, edge_visible(value).c_str());
        return false;
    }
    // For 512K, bytes is 512 and unit 1024, giving 524288; 4KB has already failed, because a B is
    // left after the suffix.
    maker_heap_reset(size_t(bytes * unit));
    return true;
}

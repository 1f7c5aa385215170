#include "programs/kvread/resident_host.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/pty/pty.h"
#include "host/socket/socket.h"
#include "host/terminal/terminal.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "reader/resident/resident.h"

namespace {

// Where a keyword from the socket is put for service 62h: the DOS
// communication area at 0050:0000, which nothing else uses.
constexpr far_ptr handed_area{0x0050, 0x0000};
// A request to another process waits this long for its answer.
constexpr int ask_deadline_ms = 1500;
// How long a keyword from the socket waits for the application to take
// bracketed paste back before the window opens all the same (a program
// that never asks for it).
constexpr uint64_t handed_wait_ms = 500;

struct host_state {
    resident_server server;
    bool resident_started = false;
    bool begin_failed = false;
    far_ptr client_at;
    far_ptr previous_services;
    std::string session_socket;
    // A keyword from the socket, answered and not yet handed to the reader.
    bool keyword_held = false;
    char held_keyword[resident_keyword_max + 1] = {};
    uint64_t held_until_ms = 0;
    void (*before_application)(std::string* shown) = nullptr;
    void (*after_application)() = nullptr;
};

host_state host;

std::string user_shell()
{
    const char* shell = std::getenv("SHELL");
    return shell && *shell ? shell : "/bin/sh";
}

uint64_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

void call_services(uint8_t service, const char* keyword, pc_registers* r)
{
    r->set_ah(service);
    if (service == 0x62) {
        size_t length = strnlen(keyword, resident_keyword_max);
        std::memcpy(pc_pointer(handed_area), keyword, length);
        pc_write8(far_ptr{handed_area.segment, uint16_t(handed_area.offset + length)}, 0);
        r->dx = handed_area.segment;
        r->bx = handed_area.offset;
    }
    pc_interrupt(0x16, r);
}

// A request from another process, as the INT 16h call it stands for. A
// keyword to pop up on is answered before the window opens: the asker (a
// kvlookup run from a shell's prompt) ends at once, so that when the window
// closes the shell is back at its prompt with its modes, and what the
// window types reaches it as a paste, not as lines run one by one. The
// service leaves AX as it was, and so does the answer.
uint16_t answer_request(void*, const resident_request& request)
{
    pc_registers r;
    if (request.service != 0x62) {
        call_services(request.service, request.keyword, &r);
        return r.ax;
    }
    std::memcpy(host.held_keyword, request.keyword, sizeof host.held_keyword);
    host.keyword_held = true;
    host.held_until_ms = now_ms() + handed_wait_ms;
    r.set_ah(0x62);
    return r.ax;
}

// The held keyword goes to the reader once the asker's shell has taken
// bracketed paste back (it turns it off while a command runs), or when the
// wait is over.
void hand_held_keyword()
{
    if (!host.keyword_held)
        return;
    if (!pty_current_input_modes().bracketed_paste && now_ms() < host.held_until_ms)
        return;
    host.keyword_held = false;
    pc_registers r;
    call_services(0x62, host.held_keyword, &r);
}

void serve_socket(void*)
{
    resident_server_serve(&host.server, answer_request, nullptr);
    hand_held_keyword();
}
void remove_socket_files(void*) { resident_server_remove_files(&host.server); }
bool socket_pending(void*) { return host.server.pending_count > 0 || host.keyword_held; }
size_t socket_descriptors(void*, int* out, size_t capacity)
{
    return resident_server_descriptors(&host.server, out, capacity);
}

bool start_application(const std::vector<std::string>& command, bool keep_screen, std::string* error)
{
    pty_options options;
    options.command = command;
    options.keep_screen = keep_screen;
    options.escape_delay_ms = terminal_escape_delay_ms();
    options.hot_key_hold_ms = pty_hot_key_hold_ms();
    terminal_screen_options look = terminal_screen_environment();
    options.utf8 = look.look.utf8;
    options.colours = int(look.look.colours);
    if (host.server.fd < 0 && !resident_server_open(&host.server, error))
        return false;
    options.environment.push_back(std::string(resident_socket_variable) + "=" + host.server.path);
    pty_watch watch;
    watch.fd = host.server.fd;
    watch.ready = serve_socket;
    watch.remove_files = remove_socket_files;
    watch.descriptors = socket_descriptors;
    watch.pending = socket_pending;
    pty_set_watch(&watch);
    if (host.before_application)
        host.before_application(&options.first_text);
    options.first_text_written_to = STDOUT_FILENO;
    return pty_begin(&options, error);
}

bool begin_resident(void*)
{
    std::string error;
    if (!start_application({user_shell()}, false, &error)) {
        std::fprintf(stderr, "kvread: %s\n", visible_utf8(error).c_str());
        resident_server_close(&host.server);
        host.begin_failed = true;
        // The error is the one message: the installed one start-up has put
        // on the PC screen never held.
        if (host.after_application)
            host.after_application();
        return false;
    }
    host.resident_started = true;
    return true;
}

// DOS's execute from the launch course: `$SHELL -c command`, or an
// interactive shell for an empty command, until it ends.
void run_launched(void*, const char*, const char* command)
{
    std::vector<std::string> words = {user_shell()};
    if (*command) {
        words.push_back("-c");
        words.push_back(command);
    }
    std::string error;
    // What a command run once wrote stays on the terminal after it.
    if (!start_application(words, true, &error)) {
        std::fprintf(stderr, "kvread: %s\n", visible_utf8(error).c_str());
        resident_server_close(&host.server);
        return;
    }
    pty_run();
    pty_end();
    resident_server_close(&host.server);
    if (host.after_application)
        host.after_application();
}

void launch_refused(void*, const char* command)
{
    size_t length = std::strlen(command);
    // A length of 124 gets this message; 123 falls to the other one.
    if (length >= 124)
        std::fprintf(stderr, "kvread: the command is %zu characters long; 123 at most can be run\n", length);
    else
        std::fprintf(stderr, "kvread: the command cannot be run (no COMSPEC, or no memory for it)\n");
}

// Inside a session the private services go to its resident reader; when
// nobody answers there, the call goes on as if there were none.
void client_services(pc_registers* r, void*)
{
    uint8_t service = r->ah();
    if (service == 0x45 || service == 0x60 || service == 0x61 || service == 0x62) {
        resident_request request;
        request.service = service;
        if (service == 0x62) {
            size_t n = 0;
            // Stops at a zero or at the limit; n is then both the keyword's length and the place
            // of its terminator, so an empty keyword stores only the zero.
            for (; n < resident_keyword_max; n++) {
                uint8_t c = pc_read8(far_ptr{r->dx, uint16_t(r->bx + n)});
                if (!c)
                    break;
                request.keyword[n] = char(c);
            }
            request.keyword[n] = 0;
        }
        uint16_t ax = 0;
        // An answer changes AX alone; without one, control falls through to the previous handler
        // with the registers untouched.
        if (resident_client_ask(host.session_socket.c_str(), request, &ax, ask_deadline_ms)) {
            r->ax = ax;
            return;
        }
    }
    pc_call(host.previous_services, r);
}

}  // namespace

void resident_host_prepare(void (*before_application)(std::string*), void (*after_application)())
{
    // Starts from a fresh record, so this must come before anything is stored in it.
    host = host_state();
    host.before_application = before_application;
    host.after_application = after_application;
    launcher.context = nullptr;
    launcher.run = run_launched;
    launcher.begin_resident = begin_resident;
    launcher.refused = launch_refused;
    const char* session = std::getenv(resident_socket_variable);
    if (session && *session) {
        host.session_socket = session;
        // Read before the vector is replaced: read afterwards, it would lead to client_services
        // itself, and the call passed on would never end.
        host.previous_services = pc_get_vector(0x16);
        host.client_at = pc_rom_address();
        pc_set_handler(host.client_at, client_services, nullptr);
        pc_set_vector(0x16, host.client_at);
    }
}

int resident_host_finish(int code)
{
    if (host.begin_failed)
        return 1;
    if (!host.resident_started)
        return code;
    // Cleared first, so that a second call returns its code instead of running the pseudo-terminal
    // again.
    host.resident_started = false;
    pty_run();
    pty_end();
    resident_server_close(&host.server);
    if (host.after_application)
        host.after_application();
    return 0;
}

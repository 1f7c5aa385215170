// The PC on the terminal's console mode, stop signals, DOS paths and the
// compiler run as kvbuild hands it over.
#include "programs/kvbuild/edge.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/terminal/terminal.h"
#include "maker/compiler/compiler.h"
#include "platform/dos_file.h"
#include "platform/platform.h"

namespace {

// Runs the simulated PC with its keyboard source wrapped, so that a stop signal reaches the
// program as one Esc key. The signal handler merely sets a flag; the wrapper, asked for the next
// event, turns that flag into the key and otherwise passes on what the console bridge gives. The
// shared state keeps the bridge's own functions and the signal actions found at boot, which
// edge_end puts back. The remaining functions form DOS paths and the maker's argument list.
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
        // One Esc per boot: without this mark each later call would return another and the console
        // would no longer be read.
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
        // After a dropped key, take just what is already waiting, so that a run of keys cannot
        // stretch the caller's timeout.
        timeout_ms = 0;
    }
    return false;
}

}  // namespace

// ---- the PC -----------------------------------------------------------------

void edge_boot(const kvbuild_globals* globals, bool show_output)
{
    terminal_console_options options;
    options.show_output = show_output;
    options.escape_delay_ms = terminal_escape_delay_ms();
    terminal_console_begin(&options, &edge.console);
    // Cleared before the handlers go in, so that a signal arriving right after them is not lost.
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
    // A copy, because the wrapper calls edge.console.next_event: replaced in place, it would call
    // itself without end.
    host_ops ops = edge.console;
    ops.next_event = keep_escape_only;
    pc_boot(&ops, globals->environment, globals->program_path);
    edge.booted = true;
}

void edge_end()
{
    // Without a boot the saved actions are zeros, and restoring them would overwrite the process's
    // real ones.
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
    // Cuts after the last backslash or colon: C:\BIN\A.EXE with B.DAT gives C:\BIN\B.DAT, and
    // C:A.EXE gives C:B.DAT.
    size_t cut = path.find_last_of("\\:");
    path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    path += name;
    if (path.size() >= dos_path_max)
        return false;
    *dos_path = path;
    return true;
}

bool edge_stop_requested() { return stop_requested || terminal_console_interrupted(); }

int edge_run_compiler(const std::string& dos_source, const std::string& dos_data, const std::string& dos_required,
                      uint8_t key, size_t buffer_bytes)
{
    size_t cut = dos_data.find_last_of("\\:");
    std::string dos_work = (cut == std::string::npos ? std::string() : dos_data.substr(0, cut + 1)) + "KVBUILD.WRK";
    // KVM takes these by position. The key is a string built with an explicit length, so that a
    // zero byte still counts as one character.
    maker_arguments arguments = {
        maker_make_string(dos_source),
        maker_make_string(dos_data),
        maker_make_string(dos_required),
        maker_make_string(dos_work),
        maker_make_string(std::string(1, char(key))),
        maker_make_number(0),
        maker_make_number(0),
        maker_make_string(std::string(buffer_bytes, ' ')),
    };
    return KVM(arguments);
}

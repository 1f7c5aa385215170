#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/terminal/terminal.h"

namespace {

struct console_state {
    terminal_console_options options;
    bool active = false;
    bool input_is_terminal = false;
    bool termios_saved = false;
    struct termios saved_termios;
    terminal_key_buffer keys;
    struct sigaction saved_int;
    terminal_caught_signals signals;
};

console_state console;
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t interrupt_delivered = 0;

void restore_terminal()
{
    if (console.termios_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &console.saved_termios);
    // Clearing the flag makes repeat calls harmless: terminal_console_end, a fatal signal and the
    // exit hook can all come here.
    console.termios_saved = false;
}

void on_interrupt(int) { interrupted = 1; }

void on_fatal_signal(int number)
{
    restore_terminal();
    // The signal is blocked while its handler runs, so the raised one takes its default action
    // once this returns, and the parent sees a death by that signal.
    signal(number, SIG_DFL);
    raise(number);
}

void console_write(void*, int handle, const uint8_t* bytes, size_t length)
{
    if (handle == 2) {
        terminal_write_all(STDERR_FILENO, bytes, length);
        return;
    }
    if (console.options.show_output)
        terminal_write_all(STDOUT_FILENO, bytes, length);
}

// In console mode the only place the cursor is sent to is the progress
// field, which is the start of the line the job began on.
void console_place_cursor(void*, int, int, uint8_t, uint8_t)
{
    if (console.options.show_output)
        terminal_write_all(STDOUT_FILENO, reinterpret_cast<const uint8_t*>("\r"), 1);
}

uint64_t console_clock_ms(void*)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 5 s and 250000000 ns give 5250.
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

bool wait_for_input(int timeout_ms)
{
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    // A signal makes poll return -1, which counts as no input, so Ctrl-C cuts a wait short.
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

bool console_next_event(void*, int timeout_ms, host_event* event)
{
    // Must use the same clock as console_printer_write, as the printer compares the two times to
    // find an idle job.
    terminal_printer_poll(console_clock_ms(nullptr));
    // Ctrl-C arrives as a single Esc key. `interrupted` stays set afterwards for
    // terminal_console_interrupted, and further Ctrl-Cs add no key until the next begin.
    if (interrupted && !interrupt_delivered) {
        interrupt_delivered = 1;
        *event = host_event();
        event->kind = host_event_key;
        event->scan = 0x01;
        event->character = 0x1B;
        return true;
    }
    if (!console.input_is_terminal) {
        if (timeout_ms != 0) {
            // Nothing will ever arrive; wait as asked so callers do not spin.
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return false;
    }
    // Bytes read but not yet decoded stay in console.keys for the next call.
    return terminal_next_key(&console.keys, timeout_ms, console.options.escape_delay_ms, wait_for_input, event);
}

bool console_printer_write(void* context, const uint8_t* bytes, size_t length)
{
    return terminal_printer_write(bytes, length, console_clock_ms(context));
}

// A signal the program was started with ignored (SIGINT for a job started
// in the background by a script, SIGHUP under nohup) stays ignored: the
// Ctrl-C meant for the program in front must not stop this one.
void catch_signal(int number, void (*handler)(int), struct sigaction* saved)
{
    // Filled in even when the signal stays ignored, so terminal_console_end can restore it
    // unconditionally.
    sigaction(number, nullptr, saved);
    if (saved->sa_handler == SIG_IGN)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

}  // namespace

void terminal_console_begin(const terminal_console_options* options, host_ops* ops)
{
    console = console_state();
    console.options = options ? *options : terminal_console_options();
    console.active = true;
    interrupted = 0;
    interrupt_delivered = 0;
    console.input_is_terminal = isatty(STDIN_FILENO);
    if (console.input_is_terminal && tcgetattr(STDIN_FILENO, &console.saved_termios) == 0) {
        console.termios_saved = true;
        struct termios raw = console.saved_termios;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // Ctrl-\ (SIGQUIT) also comes from the keyboard here, and ends the
    // program: the terminal is put back first.
    catch_signal(SIGINT, on_interrupt, &console.saved_int);
    terminal_signal_handlers handlers;
    handlers.on_request = on_fatal_signal;
    handlers.own_mask = uint64_t(1) << SIGINT;
    // The others only while the terminal is changed.
    if (console.termios_saved) {
        handlers.on_other = on_fatal_signal;
        handlers.on_fault = on_fatal_signal;
    }
    terminal_catch_signals(&handlers, &console.signals);
    static bool registered = false;
    if (!registered) {
        std::atexit(restore_terminal);
        registered = true;
    }

    *ops = host_ops();
    ops->next_event = console_next_event;
    ops->place_cursor = console_place_cursor;
    ops->clock_ms = console_clock_ms;
    ops->console_write = console_write;
    ops->printer_write = console_printer_write;
    const char* printer = std::getenv("KELVO_PRINTER");
    terminal_printer_begin(printer ? printer : "");
}

void terminal_console_end()
{
    if (!console.active)
        return;
    terminal_printer_end();
    restore_terminal();
    sigaction(SIGINT, &console.saved_int, nullptr);
    terminal_release_signals(&console.signals);
    console.active = false;
}

bool terminal_console_interrupted() { return interrupted != 0; }

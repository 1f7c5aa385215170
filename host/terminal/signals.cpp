#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/terminal/terminal.h"

// Every signal whose default action ends the program, as Linux has them,
// less the real-time ones: nothing sends those to a program it did not
// start for them, and catching each costs a call at every start.
const terminal_signal terminal_signals[] = {
    {SIGTERM, terminal_signal_request},
    {SIGHUP, terminal_signal_request},    // also the terminal going away
    {SIGINT, terminal_signal_request},
    {SIGQUIT, terminal_signal_request},
    {SIGUSR1, terminal_signal_other},
    {SIGUSR2, terminal_signal_other},
    {SIGPIPE, terminal_signal_other},
    {SIGALRM, terminal_signal_other},
    {SIGVTALRM, terminal_signal_other},
    {SIGPROF, terminal_signal_other},
    {SIGXCPU, terminal_signal_other},
    {SIGXFSZ, terminal_signal_write_limit},
    {SIGIO, terminal_signal_other},        // also SIGPOLL
    {SIGPWR, terminal_signal_other},
    {SIGSTKFLT, terminal_signal_other},
    {SIGSEGV, terminal_signal_fault},
    {SIGBUS, terminal_signal_fault},
    {SIGFPE, terminal_signal_fault},
    {SIGILL, terminal_signal_fault},
    {SIGABRT, terminal_signal_fault},
    {SIGTRAP, terminal_signal_fault},
    {SIGSYS, terminal_signal_fault},
};
const size_t terminal_signal_count = sizeof terminal_signals / sizeof terminal_signals[0];
static_assert(sizeof terminal_signals / sizeof terminal_signals[0] == 15 + 7, "fifteen that end a program, seven faults");

void terminal_catch_signals(const terminal_signal_handlers* handlers, terminal_caught_signals* caught)
{
    // Only what was caught is read back: the saved actions stay untouched
    // (ten kilobytes of them) until a signal is caught.
    std::memset(caught->caught, 0, sizeof caught->caught);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < terminal_signal_count; i++) {
        int number = terminal_signals[i].number;
        if (number >= 64 || (handlers->own_mask & (uint64_t(1) << number)))
            continue;
        terminal_signal_kind kind = terminal_signals[i].kind;
        // The file-size signal is ignored: the write past the limit fails
        // (EFBIG), and the program says so instead of ending in the middle
        // of a file.
        void (*handler)(int) = kind == terminal_signal_request ? handlers->on_request
                               : kind == terminal_signal_other ? handlers->on_other
                               : kind == terminal_signal_fault ? handlers->on_fault
                                                               : SIG_IGN;
        if (!handler)
            continue;
        // One call sets and reads back what was there. A signal the program
        // was started with ignored (SIGINT for a job a script put in the
        // background, SIGHUP under nohup) is put back as it was: the Ctrl-C
        // meant for the program in front must not end this one. So is a
        // fault's handler installed before the program's own (a
        // sanitizer's, which reports the fault).
        struct sigaction& saved = caught->saved[number];
        action.sa_handler = handler;
        if (sigaction(number, &action, &saved) != 0)
            continue;
        bool keep = kind == terminal_signal_fault ? saved.sa_handler != SIG_DFL || (saved.sa_flags & SA_SIGINFO)
                    : kind == terminal_signal_write_limit ? false
                                                          : saved.sa_handler == SIG_IGN && !(saved.sa_flags & SA_SIGINFO);
        if (keep) {
            sigaction(number, &saved, nullptr);
            continue;
        }
        caught->caught[number] = true;
    }
}

void terminal_release_signals(terminal_caught_signals* caught)
{
    for (int number = 1; number < 64; number++)
        if (caught->caught[number]) {
            sigaction(number, &caught->saved[number], nullptr);
            caught->caught[number] = false;
        }
}

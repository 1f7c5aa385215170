// The one list of signals that end a program, as the courses that change
// the terminal catch it: what each signal gets, and that everything is put
// back as it was at the end.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "host/terminal/terminal.h"

namespace {

void on_request(int) {}
void on_other(int) {}
void on_fault(int) {}
void earlier_fault_handler(int) {}  // as a sanitizer's would be

void (*handler_of(int number))(int)
{
    struct sigaction now;
    sigaction(number, nullptr, &now);
    return now.sa_handler;
}

void set_handler(int number, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

TEST(TerminalSignals, EachSignalOfTheListGetsWhatItsKindCallsFor)
{
    // Started with SIGUSR2 ignored (as under nohup) and a fault handler of
    // the sanitizer's in place.
    set_handler(SIGUSR2, SIG_IGN);
    set_handler(SIGBUS, earlier_fault_handler);
    // Under a sanitizer its own fault handlers are in place already, and
    // they stay too.
    void (*before[NSIG])(int) = {};
    for (size_t i = 0; i < terminal_signal_count; i++)
        before[terminal_signals[i].number] = handler_of(terminal_signals[i].number);
    auto fault = [&](int number) { return before[number] == SIG_DFL ? on_fault : before[number]; };
    terminal_signal_handlers handlers;
    handlers.on_request = on_request;
    handlers.on_other = on_other;
    handlers.on_fault = on_fault;
    handlers.own_mask = uint64_t(1) << SIGPIPE;
    terminal_caught_signals caught;
    terminal_catch_signals(&handlers, &caught);
    const struct {
        int number;
        void (*expected)(int);
        const char* why;
    } cases[] = {
        {SIGTERM, on_request, "a request to end"},
        {SIGINT, on_request, "a request to end"},
        {SIGUSR1, on_other, "ends the program all the same"},
        {SIGALRM, on_other, "ends the program all the same"},
        {SIGPWR, on_other, "ends the program all the same"},
        {SIGIO, on_other, "ends the program all the same"},
        {SIGUSR2, SIG_IGN, "ignored at the start, ignored still"},
        {SIGPIPE, SIG_DFL, "the course's own"},
        {SIGXFSZ, SIG_IGN, "a write past the limit fails instead"},
        {SIGSEGV, fault(SIGSEGV), "a fault"},
        {SIGABRT, fault(SIGABRT), "a fault"},
        {SIGBUS, earlier_fault_handler, "a handler before the program's own stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handler_of(c.number), c.expected) << strsignal(c.number) << ": " << c.why;
    terminal_release_signals(&caught);
    for (size_t i = 0; i < terminal_signal_count; i++) {
        int number = terminal_signals[i].number;
        EXPECT_EQ(handler_of(number), before[number]) << strsignal(number) << " is put back";
    }
    set_handler(SIGUSR2, SIG_DFL);
    set_handler(SIGBUS, SIG_DFL);
}

}  // namespace

// Console mode on a pseudo-terminal: the terminal modes it changes come back
// however the program ends, and signals it was started with ignored stay
// ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/terminal/terminal.h"

namespace {

// Runs console mode on a fresh pseudo-terminal in a child process, lets a signal end the child,
// and checks from the parent that the terminal's modes are back. The parent keeps its own
// descriptor open, so it can read the modes after the child is gone. The second test stays in this
// process, and so must put back the SIGINT handling it changes.
TEST(ConsoleMode, ASignalThatEndsTheProgramPutsTheTerminalBack)
{
    for (int number : {SIGQUIT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        struct termios before;
        ASSERT_EQ(tcgetattr(terminal, &before), 0);
        // The terminal has to start in line mode, or finding it so afterwards would prove nothing.
        ASSERT_TRUE(before.c_lflag & ICANON);

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGQUIT dumps core by default; the limit stops each run from leaving a file.
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            dup2(terminal, STDIN_FILENO);
            terminal_console_options options;
            options.show_output = false;
            host_ops ops;
            terminal_console_begin(&options, &ops);
            struct termios during;
            tcgetattr(STDIN_FILENO, &during);
            // The child reports by exit code and uses _exit, so that it does not run the test
            // program's exit handlers or flush its copied buffers.
            if (during.c_lflag & (ICANON | ECHO))
                _exit(3);  // console mode did not take the terminal
            raise(number);
            _exit(4);  // the signal did not end the program
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die of the signal itself: a handler that restored the modes and then
        // exited normally would fail here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        struct termios after;
        ASSERT_EQ(tcgetattr(terminal, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
        close(terminal);
        close(master);
    }
}

TEST(ConsoleMode, AnInterruptIgnoredAtStartStaysIgnored)
{
    struct sigaction ignore, saved, during;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved);
    terminal_console_options options;
    options.show_output = false;
    host_ops ops;
    terminal_console_begin(&options, &ops);
    // Read while console mode is active, to show that it left SIG_IGN in place; the raise then
    // checks that no interrupt is recorded either.
    sigaction(SIGINT, nullptr, &during);
    raise(SIGINT);
    bool interrupted = terminal_console_interrupted();
    terminal_console_end();
    sigaction(SIGINT, &saved, nullptr);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    EXPECT_FALSE(interrupted) << "a Ctrl-C meant for the program in front";
}

}  // namespace

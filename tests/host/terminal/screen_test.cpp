// Screen mode on a pseudo-terminal that is not the program's controlling
// terminal, so that its going away brings no SIGHUP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "host/terminal/terminal.h"

namespace {

TEST(ScreenMode, ATerminalThatGoesAwayEndsTheProgramInsteadOfASpin)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(master);
        dup2(terminal, STDIN_FILENO);
        dup2(terminal, STDOUT_FILENO);
        close(terminal);
        terminal_screen_options options;
        options.terminal_fd = STDIN_FILENO;
        host_ops ops;
        if (!terminal_screen_begin(&options, &ops))
            _exit(3);
        // What the BIOS does while a program waits for a key: ask again
        // each time the bridge comes back without one.
        for (long asked = 0; asked < 1000000; asked++) {
            host_event event;
            ops.next_event(ops.context, -1, &event);
        }
        _exit(4);  // a million empty answers: the wait spins
    }
    close(terminal);
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    close(master);  // the terminal hangs up
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

}  // namespace

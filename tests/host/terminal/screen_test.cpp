// Screen mode on a pseudo-terminal that is not the program's controlling
// terminal, so that its going away brings no SIGHUP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>

#include "host/terminal/terminal.h"
#include "platform/platform.h"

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

// Everything the terminal has been sent so far.
std::string drain(int master)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            return out;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            return out;
        out.append(buffer, size_t(got));
    }
}

// Taking the terminal sends nothing yet; a PC screen of blanks (just after
// a mode set) is not drawn, so the first write is the first frame that shows
// something, the alternate screen entered and cleared at its head. A run
// that never drew leaves the user's screen as it was.
TEST(ScreenMode, TheFirstFrameIsTheFirstThatShowsSomething)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    struct winsize size = {25, 80, 0, 0};
    ioctl(terminal, TIOCSWINSZ, &size);

    host_ops startup_ops;
    pc_boot(&startup_ops, nullptr, nullptr);
    bios_video_config adapter;
    bios_video_setup(&adapter);
    terminal_screen_options options;
    options.terminal_fd = terminal;
    host_ops ops;
    ASSERT_TRUE(terminal_screen_begin(&options, &ops));
    pc_registers r;
    r.ax = 0x0003;  // mode 3, video memory cleared
    pc_interrupt(0x10, &r);
    ops.present(ops.context);
    EXPECT_EQ(drain(master), "") << "nothing before something is drawn";

    uint8_t* cells = pc_pointer(0xB800, 0);
    cells[0] = 'K';
    cells[1] = 0x1F;
    ops.present(ops.context);
    std::string frame = drain(master);
    EXPECT_EQ(frame.rfind("\x1b[?1049h\x1b[H\x1b[2J", 0), 0u) << "the alternate screen first, in the same write";
    EXPECT_NE(frame.find('K'), std::string::npos);
    EXPECT_NE(frame.find("\x1b[?25"), std::string::npos) << "with its cursor";

    // Once something was drawn, a blank screen is drawn as well.
    cells[0] = ' ';
    cells[1] = 0x07;
    ops.present(ops.context);
    EXPECT_FALSE(drain(master).empty());
    terminal_screen_end();
    EXPECT_NE(drain(master).find("\x1b[?1049l"), std::string::npos) << "the user's screen back";

    ASSERT_TRUE(terminal_screen_begin(&options, &ops));
    r.ax = 0x0003;
    pc_interrupt(0x10, &r);
    ops.present(ops.context);
    terminal_screen_end();
    EXPECT_EQ(drain(master), "") << "a run that drew nothing";
    close(terminal);
    close(master);
}

}  // namespace

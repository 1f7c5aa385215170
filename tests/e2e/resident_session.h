// The fixture of the resident reader's end-to-end tests: kvread runs in a
// tmux pane over the bundled reference and keeps a shell in its
// pseudo-terminal; keys go in with send-keys and the screen comes back with
// capture-pane. KVREAD names the program under test.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/pane.h"
#include "tests/e2e/tmux_session.h"

class Resident : public ::testing::Test {
protected:
    std::string directory;
    tmux_session tmux{"resident"};

    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        char made[] = "/tmp/kelvo-resident-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        directory = made;
        // A shell without start-up files, so that every run looks the same.
        std::ofstream shell(directory + "/shell");
        shell << "#!/bin/sh\nPS1='sh$ ' exec bash --norc --noprofile \"$@\"\n";
        shell.close();
        chmod((directory + "/shell").c_str(), 0755);
        // The reader's configuration and data directories of its own.
        mkdir((directory + "/home").c_str(), 0700);
    }
    void TearDown() override
    {
        tmux.kill_server();
        if (!directory.empty())
            shell_output("rm -rf '" + directory + "'");
    }

    // The environment of a run: a home of its own, the test's shell, and
    // no session around it.
    std::string environment() const
    {
        // The socket's directory is made in the test's own.
        return "env -u KVREAD_SOCKET -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME='" + directory +
               "/home' TMPDIR='" + directory + "' TERM=tmux-256color ESCDELAY=50 LANG=C.UTF-8 SHELL='" + directory +
               "/shell'";
    }

    // The pane's shell runs kvread (in the test's directory, so that the
    // scan finds the bundled reference only), then says how it ended and
    // shows whether the terminal is back in its normal modes; the modes
    // before and after go to stty.before and stty.after.
    void start(const std::string& arguments = "", int width = 100, int height = 30)
    {
        // A server of its own for every run, so that none meets the last
        // one's end.
        tmux.restart();
        // No core file from the fault case.
        std::string command = "ulimit -c 0; cd '" + directory + "'; stty -a > stty.before; " + environment() + " '" +
                              KVREAD + "' " + arguments +
                              "; echo reader exited \\$?; stty -a > stty.after; stty -a | grep -o ' icanon ' ; sleep 60";
        ASSERT_TRUE(tmux.start("r", command, width, height));
    }

    std::string screen() { return tmux.screen("r"); }
    void keys(const std::string& k) { tmux.keys("r", k); }
    void type(const std::string& text) { tmux.type("r", text); }
    void line(const std::string& text)
    {
        type(text);
        keys("Enter");
    }

    bool wait_for(const std::string& text, int timeout_ms = 5000) { return tmux.wait_for("r", text, timeout_ms); }
    bool wait_for_gone(const std::string& text) { return tmux.wait_for_gone("r", text); }
    void ready()
    {
        ASSERT_TRUE(wait_for("sh$")) << screen();
    }
    // The window is up (its menu bar shows), or has gone.
    bool window_up() { return wait_for("Find...   Exit    Options"); }
    bool window_gone() { return wait_for_gone("Find...   Exit    Options"); }
    // Auto look-up on, from inside the window: the hot key then opens on
    // the word under the shell's cursor.
    void auto_lookup_on()
    {
        keys("M-F1");
        ASSERT_TRUE(window_up()) << screen();
        keys("M-o");
        ASSERT_TRUE(wait_for("Auto look-up is  ON")) << screen();
        keys("M-x");
        ASSERT_TRUE(window_gone()) << screen();
    }
    // A pane "p" beside the reader's on the same server, running `command`
    // without the reader: what a run should look like.
    void start_plain(const std::string& command, int width = 100, int height = 30)
    {
        ASSERT_TRUE(tmux.start("p", environment() + " sh -c '" + command + "'; sleep 60", width, height));
    }
    // The pane's cells with their colours and attributes, and the terminal
    // flags tmux keeps for it.
    std::string cells(const std::string& target) { return tmux.run("capture-pane -p -e -N -t " + target); }
    std::string flags(const std::string& target)
    {
        return tmux.run("display -p -t " + target +
                        " 'cursor #{cursor_x},#{cursor_y} shown #{cursor_flag} insert #{insert_flag}"
                        " origin #{origin_flag} wrap #{wrap_flag} region #{scroll_region_upper}-"
                        "#{scroll_region_lower} alternate #{alternate_on}'");
    }
    bool wait_in(const std::string& target, const std::string& text) { return tmux.wait_for(target, text); }
    // Detail write in a window open on the entry "Detail write": its line
    // stands on the shell's command line, unrun, until Enter runs it.
    void detail_write_waits_for_enter()
    {
        keys("C-w");
        ASSERT_TRUE(wait_for("sh$ Kelvo HELP typed this line.")) << screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(screen().find("command not found"), std::string::npos) << screen();
        keys("Enter");
        EXPECT_TRUE(wait_for("Kelvo: command not found")) << screen();
    }
    pid_t reader_pid()
    {
        // The reader is the child of this pane's shell (other tests run
        // readers of their own at the same time).
        std::string pane = tmux.run("display -p -t r '#{pane_pid}'");
        int shell = std::atoi(pane.c_str());
        if (shell <= 0)
            return 0;
        std::string pid = shell_output("pgrep -P " + std::to_string(shell) + " -x kvread");
        return pid_t(std::atoi(pid.c_str()));
    }
};


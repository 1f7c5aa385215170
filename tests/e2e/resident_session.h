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

class Resident : public ::testing::Test {
protected:
    std::string base, socket, directory;
    bool started = false;
    int runs = 0;

    void SetUp() override
    {
        if (!tmux_installed())
            GTEST_SKIP() << "tmux is not installed";
        base = "kelvo-resident-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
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
        if (started)
            shell_output(tmux() + " kill-server");
        if (!directory.empty())
            shell_output("rm -rf '" + directory + "'");
    }

    std::string tmux() const { return "tmux -L '" + socket + "' -f /dev/null"; }

    // The environment of a run: a home of its own, the test's shell, and
    // no session around it.
    std::string environment() const
    {
        return "env -u KVREAD_SOCKET -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + directory +
               "/home' TERM=tmux-256color ESCDELAY=50 LANG=C.UTF-8 SHELL='" + directory + "/shell'";
    }

    // The pane's shell runs kvread (in the test's directory, so that the
    // scan finds the bundled reference only), then says how it ended and
    // shows whether the terminal is back in its normal modes.
    void start(const std::string& arguments = "", int width = 100, int height = 30)
    {
        // A server of its own for every run, so that none meets the last
        // one's end.
        if (started)
            shell_output(tmux() + " kill-server");
        socket = base + "-" + std::to_string(++runs);
        // No core file from the fault case.
        std::string command = "ulimit -c 0; cd '" + directory + "'; " + environment() + " '" + KVREAD + "' " +
                              arguments + "; echo reader exited \\$?; stty -a | grep -o ' icanon ' ; sleep 60";
        shell_output(tmux() + " -u new-session -d -s r -x " + std::to_string(width) + " -y " +
                     std::to_string(height) + " \"" + command + "\"");
        started = true;
    }

    std::string screen() { return shell_output(tmux() + " capture-pane -p -t r"); }
    // A pane "p" beside the reader's on the same server, running `command`
    // without the reader: what a run should look like.
    void start_plain(const std::string& command, int width = 100, int height = 30)
    {
        shell_output(tmux() + " -u new-session -d -s p -x " + std::to_string(width) + " -y " + std::to_string(height) +
                     " \"" + environment() + " sh -c '" + command + "'; sleep 60\"");
    }
    // The pane's cells with their colours and attributes, trailing blanks
    // kept, and the terminal flags tmux keeps for it.
    std::string cells(const std::string& target)
    {
        return shell_output(tmux() + " capture-pane -p -e -N -t " + target);
    }
    std::string flags(const std::string& target)
    {
        return shell_output(tmux() + " display -p -t " + target +
                            " 'cursor #{cursor_x},#{cursor_y} shown #{cursor_flag} insert #{insert_flag}"
                            " origin #{origin_flag} wrap #{wrap_flag} region #{scroll_region_upper}-"
                            "#{scroll_region_lower} alternate #{alternate_on}'");
    }
    bool wait_in(const std::string& target, const std::string& text, int tries = 100)
    {
        for (int i = 0; i < tries; i++) {
            if (shell_output(tmux() + " capture-pane -p -t " + target).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void keys(const std::string& k) { shell_output(tmux() + " send-keys -t r " + k); }
    // Text typed as it is (single quotes in it survive the shell).
    void type(const std::string& text)
    {
        std::string quoted;
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        keys("-l '" + quoted + "'");
    }
    void line(const std::string& text)
    {
        type(text);
        keys("Enter");
    }

    bool wait_for(const std::string& text, int tries = 100)
    {
        for (int i = 0; i < tries; i++) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_gone(const std::string& text)
    {
        for (int i = 0; i < 100; i++) {
            if (screen().find(text) == std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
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
    pid_t reader_pid()
    {
        // The reader is the child of this pane's shell (other tests run
        // readers of their own at the same time).
        std::string pane = shell_output(tmux() + " display -p -t r '#{pane_pid}'");
        int shell = std::atoi(pane.c_str());
        if (shell <= 0)
            return 0;
        std::string pid = shell_output("pgrep -P " + std::to_string(shell) + " -x kvread");
        return pid_t(std::atoi(pid.c_str()));
    }
};


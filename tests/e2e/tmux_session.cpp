/*
 * Drives a tmux server by running one tmux command line per request and reading what it prints.
 * Sessions, keys and captures all pass through run(), which adds the current socket and hands the
 * line to shell_output(). The waits capture the pane again and again until a condition holds or
 * time runs out. The socket path and the started flag are the shared state: a restart changes the
 * first, and the second decides whether there is a server to kill.
 */
#include "tests/e2e/tmux_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

constexpr int poll_ms = 25;

// Polls `holds` until it is true or `timeout_ms` has passed.
template <class Condition>
bool wait_until(int timeout_ms, Condition holds)
{
    // The condition is tried before the time is checked, so even a timeout of 0 gets one look.
    // Only the sleeps are counted: 2000 ms means 80 sleeps and 81 looks, plus whatever the looks
    // themselves take.
    for (int waited = 0;; waited += poll_ms) {
        if (holds())
            return true;
        if (waited >= timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

}  // namespace

std::string shell_output(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

bool tmux_installed() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

tmux_session::tmux_session(const std::string& name)
{
    // mkdtemp replaces the six X's in place, so this must be a writable array.
    char made[] = "/tmp/kelvo-tmux-XXXXXX";
    if (mkdtemp(made))
        socket_directory = made;
    EXPECT_FALSE(socket_directory.empty()) << "no directory for the tmux socket";
    base = socket_directory + "/" + name;
    socket = base;
}

tmux_session::~tmux_session()
{
    kill_server();
    if (!socket_directory.empty())
        std::filesystem::remove_all(socket_directory);
}

std::string tmux_session::tmux() const { return "tmux -S '" + socket + "' -f /dev/null"; }

std::string tmux_session::run(const std::string& arguments) const { return shell_output(tmux() + " " + arguments); }

bool tmux_session::start(const std::string& target, const std::string& command, int columns, int rows,
                         const std::string& directory)
{
    std::string arguments = "-u new-session -d -s '" + target + "' -x " + std::to_string(columns) + " -y " +
                            std::to_string(rows) + (directory.empty() ? "" : " -c '" + directory + "'") + " \"" +
                            command + "\" >/dev/null 2>&1 && echo started";
    // Set before the first try, so that the destructor also cleans up after a start that failed.
    started = true;
    // Only a successful new-session prints the word, since tmux's own output is discarded; a
    // refusal leaves the output empty and is tried again.
    return wait_until(2000, [&] { return run(arguments) == "started\n"; });
}

void tmux_session::restart()
{
    kill_server();
    socket = base + "-" + std::to_string(++runs);
}

void tmux_session::kill_server()
{
    if (started)
        run("kill-server");
    started = false;
}

void tmux_session::keys(const std::string& target, const std::string& names) const
{
    run("send-keys -t '" + target + "' " + names);
}

void tmux_session::type(const std::string& target, const std::string& text) const
{
    std::string quoted;
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes it'\''s.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    keys(target, "-l '" + quoted + "'");
}

std::string tmux_session::screen(const std::string& target) const { return run("capture-pane -p -t '" + target + "'"); }

bool tmux_session::wait_for(const std::string& target, const std::string& text, int timeout_ms) const
{
    return wait_until(timeout_ms, [&] { return screen(target).find(text) != std::string::npos; });
}

bool tmux_session::wait_for_gone(const std::string& target, const std::string& text, int timeout_ms) const
{
    return wait_until(timeout_ms, [&] { return screen(target).find(text) == std::string::npos; });
}

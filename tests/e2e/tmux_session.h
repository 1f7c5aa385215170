// A tmux server of a test's own, for every test that drives a program in a
// real terminal: its socket in a directory of its own (so that no other
// test or tmux user on the machine, whatever its process numbers, ever
// meets it), no configuration file, keys in, the pane's text out, and on
// the way out the kill of that one server only.
#pragma once

#include <string>

// Runs a shell command; its standard output (standard error is dropped).
std::string shell_output(const std::string& command);
bool tmux_installed();

struct tmux_session {
    // The socket is named from `name` in a new temporary directory.
    explicit tmux_session(const std::string& name);
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // The command that reaches this server, for arguments after it.
    std::string tmux() const;
    // Runs `tmux ARGUMENTS` on this server; its standard output.
    std::string run(const std::string& arguments) const;

    // Starts a session named `target` running the shell command `command`
    // in a window of `columns` x `rows` (in `directory` when not empty).
    // A server that is still going away refuses a new session for a
    // moment; a few tries ride that out.
    bool start(const std::string& target, const std::string& command, int columns = 80, int rows = 25,
               const std::string& directory = "");
    // Kills this server and moves to a socket of the next number, so that
    // the next start meets nothing of the last one's end.
    void restart();
    // Kills this server, if one was started; nothing else is touched.
    void kill_server();

    // `names` are send-keys arguments (key names, or -l and quoted text).
    void keys(const std::string& target, const std::string& names) const;
    // Text typed as it is, single quotes included.
    void type(const std::string& target, const std::string& text) const;
    std::string screen(const std::string& target) const;
    // Wait up to `timeout_ms` for the pane to show `text`, or to stop
    // showing it.
    bool wait_for(const std::string& target, const std::string& text, int timeout_ms = 5000) const;
    bool wait_for_gone(const std::string& target, const std::string& text, int timeout_ms = 5000) const;

    std::string socket_directory, base, socket;
    int runs = 0;
    bool started = false;
};

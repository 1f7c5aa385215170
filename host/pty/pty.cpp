#include "host/pty/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/pty/guard.h"
#include "host/pty/pty_internal.h"
#include "host/terminal/terminal.h"
#include "platform/platform.h"

extern char** environ;

namespace pty_detail {

// There is one instance, at namespace scope, because signal handlers and the exit handler get no
// context argument and must reach the descriptors and the child's pid.
bridge_state bridge;

// Uses the monotonic clock, so a change of the wall clock cannot stretch or cut short an escape
// delay or a frame interval. For example, 5 s and 250000000 ns give 5250.
uint64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// ---- signals ---------------------------------------------------------------

// The signals the bridge serves in its loop: the pipe wakes it up.
void note_signal(int number)
{
    int saved = errno;
    uint8_t byte = uint8_t(number);
    if (bridge.signal_pipe[1] >= 0) {
        ssize_t ignored = ::write(bridge.signal_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// A signal that ends the program: the loop puts everything right, then
// lets it do what it would have done.
void note_quit(int number)
{
    bridge.quit_signal = number;
    note_signal(number);
}

// A fault ends the program at once; the terminal, the application and the
// program's files are put right first with calls a signal handler may make.
void on_fault(int number)
{
    // A fault inside libvterm costs the shadow, not the session.
    pty_guard_recover();
    static const char restore[] = "\x1b[0m\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[?25h\x1b[?1049l";
    if (bridge.terminal_taken && bridge.tty >= 0) {
        ssize_t ignored = ::write(bridge.tty, restore, sizeof restore - 1);
        (void)ignored;
        if (bridge.termios_saved)
            tcsetattr(bridge.tty, TCSAFLUSH, &bridge.saved_termios);
    }
    if (bridge.watch.remove_files)
        bridge.watch.remove_files(bridge.watch.context);
    if (bridge.child > 0 && !bridge.child_ended)
        kill(bridge.child, SIGHUP);
    signal(number, SIG_DFL);
    raise(number);
}

// The bridge's own signals come first, then every signal of the list that
// ends a program. A broken pipe is a write's error here (a peer of the
// socket gone), never the program's end.
const int bridge_signals[] = {SIGWINCH, SIGCHLD, SIGTSTP, SIGCONT};

void catch_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int number : bridge_signals)
        sigaction(number, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, &bridge.saved_pipe);
    terminal_signal_handlers handlers;
    handlers.on_request = note_quit;
    handlers.on_other = note_quit;
    handlers.on_fault = on_fault;
    handlers.own_mask = uint64_t(1) << SIGPIPE;
    terminal_catch_signals(&handlers, &bridge.signals);
}

void release_signals()
{
    terminal_release_signals(&bridge.signals);
    for (int number : bridge_signals)
        signal(number, SIG_DFL);
    sigaction(SIGPIPE, &bridge.saved_pipe, nullptr);
}

// ---- the user's terminal ------------------------------------------------------

// A terminal that stops reading (stopped output, a hung window) blocks the
// write: a signal that ends the program then ends the write too, so that the
// program can go.
void stop_waiting_for_terminal()
{
    if (bridge.tty >= 0)
        fcntl(bridge.tty, F_SETFL, fcntl(bridge.tty, F_GETFL) | O_NONBLOCK);
}

void write_terminal_bytes(const char* bytes, size_t length)
{
    while (bridge.tty >= 0 && length > 0) {
        // A signal may end a blocked write early with what it wrote so far.
        if (bridge.quit_signal)
            stop_waiting_for_terminal();
        ssize_t put = ::write(bridge.tty, bytes, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        bytes += put;
        length -= size_t(put);
    }
}

void write_terminal(const std::string& bytes) { write_terminal_bytes(bytes.data(), bytes.size()); }

void read_size()
{
    winsize size;
    // A failed call or a zero dimension leaves the earlier size standing, at first 80 by 25, so
    // width and height stay above zero for the code that allocates and scrolls by them.
    if (ioctl(bridge.tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        bridge.width = size.ws_col;
        bridge.height = size.ws_row;
    }
}

// The rows `text` took on the terminal at `descriptor` when that is the
// bridge's own, the controlling terminal (the only one whose session
// tcgetsid gives): every line at least one, a longer one as many as it
// wrapped into (a character is a column: the start-up lines hold no wide
// ones).
int rows_already_shown(const std::string& text, int descriptor)
{
    if (descriptor < 0 || text.empty() || !isatty(descriptor) || tcgetsid(descriptor) < 0)
        return 0;
    int rows = 0, columns = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            rows += columns == 0 ? 1 : (columns + bridge.width - 1) / bridge.width;
            columns = 0;
        } else if ((c & 0xC0) != 0x80 && c != '\r') {
            columns++;
        }
    }
    return rows;
}

// The terminal stays on its normal screen with the application's own modes:
// taking it over only makes it raw. The first time, what it showed goes into
// its scrollback (line feeds on the bottom row, where a clear would lose
// it) and the screen is cleared, so that the shadow and the terminal start
// from the same blank screen.
void take_terminal()
{
    if (bridge.terminal_taken)
        return;
    termios raw;
    if (tcgetattr(bridge.tty, &raw) == 0) {
        if (!bridge.termios_saved) {
            bridge.saved_termios = raw;
            bridge.termios_saved = true;
        }
        cfmakeraw(&raw);
        tcsetattr(bridge.tty, TCSAFLUSH, &raw);
    }
    if (!bridge.screen_scrolled) {
        // The start-up lines just written stand at the top of the cleared
        // screen instead. Their rows are deleted, not erased: an erase from
        // the top left corner sends the screen into some terminals' history.
        int shown = rows_already_shown(bridge.options.first_text, bridge.options.first_text_written_to);
        if (shown > 0) {
            std::string rows = std::to_string(shown);
            write_terminal("\r\x1b[" + rows + "A\x1b[" + rows + "M");
        }
        write_terminal("\x1b[" + std::to_string(bridge.height) + ";1H" + std::string(size_t(bridge.height), '\n') +
                       "\x1b[H\x1b[2J");
        bridge.screen_scrolled = true;
    }
    // The terminal's input modes are the application's (none at first; after
    // a stop, what it had set).
    write_terminal(input_modes_redo());
    bridge.terminal_taken = true;
}

// What the application left on the terminal stays, as it would without the
// bridge; only the window's own drawing modes and the input modes (which
// the user's shell outside did not ask for) are undone.
void give_terminal_back()
{
    if (!bridge.terminal_taken)
        return;
    write_terminal(input_modes_undo());
    if (bridge.overlay_drawing)
        write_terminal("\x1b[0m\x1b[?25h");
    bridge.overlay_drawing = false;
    // Leaving on a signal, the terminal may take no more output: what it
    // has not taken is dropped rather than waited for.
    if (bridge.quit_signal)
        tcflush(bridge.tty, TCOFLUSH);
    if (bridge.termios_saved)
        tcsetattr(bridge.tty, TCSAFLUSH, &bridge.saved_termios);
    bridge.terminal_taken = false;
}

// Covers a plain exit() that did not pass through pty_end; after pty_end the terminal is no longer
// marked as taken and this does nothing.
void at_exit_restore() { give_terminal_back(); }

// ---- the application ------------------------------------------------------------------

void flush_to_application()
{
    // Writes as much as the pseudo-terminal accepts. A short write removes only the bytes sent: if
    // 300 of 1000 go out, the other 700 stay in front for the next round.
    while (!bridge.to_application.empty() && bridge.master >= 0) {
        ssize_t n = ::write(bridge.master, bridge.to_application.data(), bridge.to_application.size());
        if (n > 0) {
            bridge.to_application.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The application is not reading at present. The rest is kept, and pty_run asks poll for
        // POLLOUT until it is gone.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        bridge.to_application.clear();  // the application is gone
        return;
    }
}

void reap_child()
{
    // Once the child has been waited for, its pid may belong to another process, so child_ended
    // also guards the kill calls elsewhere.
    if (bridge.child <= 0 || bridge.child_ended)
        return;
    int status = 0;
    pid_t got = waitpid(bridge.child, &status, WNOHANG);
    if (got == bridge.child) {
        bridge.child_ended = true;
        // An exit code of 3 is kept as 3, and an end by SIGKILL (9) becomes 137, as shells report
        // it.
        bridge.child_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

// Keys libvterm encoded for the application.
void on_output(const char* bytes, size_t length, void*) { bridge.to_application.append(bytes, length); }

// ---- the shadow ------------------------------------------------------------------------

bool (*shadow_fault)(const char* bytes, size_t length) = nullptr;

struct shadow_call {
    const char* bytes;
    size_t length;
};

void write_shadow_bytes(void* context)
{
    const shadow_call* call = static_cast<const shadow_call*>(context);
    if (shadow_fault && shadow_fault(call->bytes, call->length))
        raise(SIGSEGV);
    shadow_feed(&bridge.shadow, call->bytes, call->length);
}

void open_shadow()
{
    // An abandoned copy is not freed: freeing it could fault again.
    bridge.shadow.vt = nullptr;
    shadow_open(&bridge.shadow, bridge.height, std::max(bridge.width, pty_guard_columns_min));
    bridge.shadow.keyboard_output = on_output;
    bridge.vt = bridge.shadow.vt;
    pty_guard_reset(&bridge.guard);
    bridge.guard.repeat_limit = unsigned(bridge.width * bridge.height);
}

// On the shadow's thread: the application's output into libvterm, through
// the guard. A fault in libvterm all the same leaves its state unknown: that
// copy is abandoned, a new one starts blank, the next pop-up redraws the
// screen from it, and the application's foreground job is asked to redraw
// itself, as after a resize.
void feed_shadow(void*, const char* bytes, size_t length)
{
    std::string& safe = bridge.guarded;
    safe.clear();
    pty_guard_filter(&bridge.guard, bytes, length, &safe);
    if (safe.empty())
        return;
    shadow_call call{safe.data(), safe.size()};
    if (pty_guard_run(write_shadow_bytes, &call))
        return;
    bridge.shadows_rebuilt++;
    open_shadow();
    bridge.shadow_lost = true;
    pid_t job = bridge.master >= 0 ? tcgetpgrp(bridge.master) : -1;
    if (job > 0)
        kill(-job, SIGWINCH);
}

void quiet_shadow()
{
    if (bridge.feeder)
        shadow_feeder_catch_up(bridge.feeder);
}

// The application's bytes go to the terminal as they came, and behind them
// to the shadow. The unfinished tail of a sequence waits for the rest of it,
// so that whatever the bridge draws in between lands outside any sequence.
void pass_output(const char* bytes, size_t length)
{
    // The input side learns the application's input modes and queries from
    // the same bytes; the terminal gets them as they are.
    std::string copied;
    pty_scan_output(bytes, length, &copied);
    size_t unfinished = shadow_modes_feed(&bridge.modes, bytes, length);
    const char* out = bytes;
    size_t out_length = length;
    bool from_held = !bridge.held.empty();
    if (from_held) {
        bridge.held.append(bytes, length);
        out = bridge.held.data();
        out_length = bridge.held.size();
    }
    size_t ready = out_length - std::min(unfinished, out_length);
    if (ready > 0) {
        write_terminal_bytes(out, ready);
        if (bridge.feeder)
            shadow_feeder_push(bridge.feeder, out, ready);
        else
            shadow_feed(&bridge.shadow, out, ready);
    }
    if (from_held)
        bridge.held.erase(0, ready);
    else if (ready < length)
        bridge.held.assign(bytes + ready, length - ready);
}

// Reads what the application wrote; false at its end. `drained` tells
// whether everything there was has been read.
bool read_application(bool* drained, size_t* got)
{
    *drained = false;
    *got = 0;
    if (bridge.master < 0 || bridge.master_closed)
        return false;
    static char buffer[65536];
    for (int rounds = 0; rounds < 16; rounds++) {
        ssize_t n = ::read(bridge.master, buffer, sizeof buffer);
        if (n > 0) {
            pass_output(buffer, size_t(n));
            *got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *drained = true;
            break;
        }
        // EIO: every writer has gone. An unfinished sequence at the very end
        // goes out as it is, as it would have without the bridge.
        bridge.master_closed = true;
        if (!bridge.held.empty()) {
            write_terminal(bridge.held);
            if (bridge.feeder)
                shadow_feeder_push(bridge.feeder, bridge.held.data(), bridge.held.size());
            bridge.held.clear();
        }
        return false;
    }
    return true;
}

// The application has ended: what it wrote is read to its end, then the
// master side is closed. Jobs it left running in the background may hold
// the pseudo-terminal for ever; closing it hangs them up as a terminal
// window that closes does, and the program does not wait for them.
void finish_application()
{
    if (!bridge.child_ended || bridge.master_closed)
        return;
    // A job still writing must not keep the drain going: a bounded number
    // of reads takes what the application itself wrote before its end.
    for (int reads = 0; reads < 64; reads++) {
        bool drained = false;
        size_t got = 0;
        if (!read_application(&drained, &got) || drained)
            break;
    }
    if (!bridge.held.empty()) {
        write_terminal(bridge.held);
        bridge.held.clear();
    }
    if (bridge.master >= 0) {
        close(bridge.master);
        bridge.master = -1;
    }
    bridge.master_closed = true;
    bridge.to_application.clear();
}

// The application gets its new size. The terminal may have reflowed what it
// shows, so the shadow is no longer sure to match it: the next close redraws
// the whole screen. With the window up it is redrawn at once at its place,
// or, below 80 x 24, a notice stands in for it and keys wait.
void resize_application()
{
    read_size();
    winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = uint16_t(bridge.width);
    size.ws_row = uint16_t(bridge.height);
    if (bridge.master >= 0)
        ioctl(bridge.master, TIOCSWINSZ, &size);
    quiet_shadow();
    if (bridge.shadow.height == bridge.height && bridge.shadow.width == bridge.width && !bridge.window_hidden)
        return;
    shadow_resize(&bridge.shadow, bridge.height, std::max(bridge.width, pty_guard_columns_min));
    shadow_modes_resize(&bridge.modes, bridge.height, bridge.width);
    bridge.guard.repeat_limit = unsigned(bridge.width * bridge.height);
    bridge.screen_uncertain = true;
    if (!bridge.reader_waiting) {
        bridge.view.valid = false;
        return;
    }
    bridge.window_hidden = bridge.width < 80 || bridge.height < 24;
    pc_view& v = bridge.view;
    if (v.valid && v.top + v.rows > bridge.height)
        v.top = std::max(0, bridge.height - v.rows);
    if (v.valid && v.left + 80 > bridge.width)
        v.left = std::max(0, bridge.width - 80);
    bridge.overlay_drawing = false;
    redraw_screen();
}

// ---- input from the user --------------------------------------------------------------

void read_terminal_bytes()
{
    // With the buffer full the read would ask for 0 bytes and return 0, which the code below would
    // take for a hang-up.
    if (bridge.input_length >= sizeof bridge.input)
        return;
    ssize_t n = ::read(bridge.tty, bridge.input + bridge.input_length, sizeof bridge.input - bridge.input_length);
    if (n > 0) {
        bridge.input_length += size_t(n);
        // The escape delay counts from the latest bytes, not the first, so a sequence that comes
        // in slowly gets the full delay again after each piece.
        bridge.partial_since_ms = now_ms();
    } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        bridge.quit_signal = SIGHUP;  // the terminal hung up
    }
}

// The terminal's answers come at once or not at all: a query nobody
// answered stops making reports of what could be keys.
constexpr uint64_t answer_wait_ms = 2000;

const char paste_end_marker[] = "\x1b[201~";
constexpr size_t paste_end_bytes = sizeof paste_end_marker - 1;

void take_input(size_t used, std::vector<pty_input>* items)
{
    std::memmove(bridge.input, bridge.input + used, bridge.input_length - used);
    bridge.input_length -= used;
    for (pty_input& item : *items)
        bridge.queue.push_back(item);
    items->clear();
}

pty_input pasted(const uint8_t* bytes, size_t length, pty_input_kind kind)
{
    pty_input item;
    item.kind = kind;
    item.bytes.assign(reinterpret_cast<const char*>(bytes), length);
    return item;
}

// A paste's end marker cut where the bytes could wait no longer (a long
// paste comes in several reads): its first bytes went on as pasted text,
// and the rest, when it comes, still ends the paste.
size_t finish_cut_paste_end(bool final, std::vector<pty_input>* items)
{
    size_t cut = bridge.paste_end_cut;
    if (cut == 0 || !bridge.in_paste || bridge.input_length == 0)
        return 0;
    size_t need = paste_end_bytes - cut, have = std::min(need, bridge.input_length);
    if (std::memcmp(bridge.input, paste_end_marker + cut, have) != 0) {
        bridge.paste_end_cut = 0;
        return 0;
    }
    if (have == need) {
        items->push_back(pasted(bridge.input, have, pty_input_paste_end));
        bridge.in_paste = false;
        bridge.paste_end_cut = 0;
        return have;
    }
    if (!final)
        return 0;
    items->push_back(pasted(bridge.input, have, pty_input_text));
    bridge.paste_end_cut += have;
    return have;
}

void queue_input(bool final)
{
    pty_input_modes* modes = input_modes();
    if (now_ms() - modes->asked_at_ms > answer_wait_ms)
        modes->expect.cursor_reports = modes->expect.string_reports = 0;
    std::vector<pty_input> items;
    size_t at = finish_cut_paste_end(final, &items);
    if (at == 0 && bridge.paste_end_cut > 0 && bridge.in_paste)
        return;  // the marker's rest may still come
    at += pty_split_input(bridge.input + at, bridge.input_length - at, false, &bridge.in_paste, &items,
                          &modes->expect);
    take_input(at, &items);
    if (!final || bridge.input_length == 0)
        return;
    if (bridge.in_paste && bridge.input_length < paste_end_bytes &&
        std::memcmp(bridge.input, paste_end_marker, bridge.input_length) == 0) {
        items.push_back(pasted(bridge.input, bridge.input_length, pty_input_text));
        bridge.paste_end_cut = bridge.input_length;
        take_input(bridge.input_length, &items);
        return;
    }
    take_input(pty_split_input(bridge.input, bridge.input_length, true, &bridge.in_paste, &items, &modes->expect),
               &items);
}

uint64_t now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_nsec) / 1000;
}

// What is left of the hold of the unfinished rest, in microseconds. The
// loop sleeps in whole milliseconds, so the last fraction counts as over,
// and the hold never lasts longer than its time.
uint64_t hold_left_us()
{
    uint64_t hold = uint64_t(bridge.options.hot_key_hold_ms) * 1000, passed = now_us() - bridge.held_since_us;
    return passed + 1000 > hold ? 0 : hold - passed;
}

// While the window is down: what is complete goes on at once, and an
// unfinished rest waits only when it may begin the hot key, and then at
// most the hold time, so that no other byte waits.
void queue_input_held()
{
    const std::vector<std::string>& sequences = hot_key_sequences();
    queue_input(false);
    if (bridge.input_length == 0) {
        bridge.held_since_us = 0;
        return;
    }
    if (bridge.held_since_us == 0)
        bridge.held_since_us = now_us();
    if (hold_left_us() == 0 || !pty_may_begin(sequences, bridge.input, bridge.input_length)) {
        queue_input(true);
        bridge.held_since_us = 0;
    }
}

// How long the loop may sleep before a held rest must go on.
int hold_left_ms(int timeout)
{
    if (bridge.input_length == 0 || bridge.held_since_us == 0)
        return timeout;
    return std::min(timeout, int(hold_left_us() / 1000));
}

bool hot_key_of_reader(const host_event& event)
{
    pc_registers presence;
    presence.set_ah(0x45);
    pc_interrupt(0x16, &presence);
    if (presence.ax != 0x0060)
        return false;
    pc_registers key;
    key.set_ah(0x60);
    pc_interrupt(0x16, &key);
    return int16_t(key.ax) == bios_key_code(bios_key_word(event.scan, event.character));
}

void handle_signals();

// Waits for input from the user (and the signals) only: the reader's
// window is up and the application waits.
bool wait_for_user(int timeout_ms)
{
    pollfd fds[2] = {{bridge.tty, POLLIN, 0}, {bridge.signal_pipe[0], POLLIN, 0}};
    int got = poll(fds, 2, timeout_ms);
    // An interrupted poll counts as nothing received. The handler's byte is still in the pipe, and
    // the next call finds it.
    if (got <= 0)
        return false;
    if (fds[1].revents & POLLIN)
        handle_signals();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        read_terminal_bytes();
    return true;
}

// ---- host ops -----------------------------------------------------------------------------

// What the window does with an input item while it is up: a key goes to
// it (false); the terminal's answers and focus events wait for the
// application; a key's release, the hot key's repeats, mouse reports,
// pastes and other bytes that are not keys are dropped (true for all of
// these).
bool window_takes(const pty_input& item)
{
    if (item.kind == pty_input_key && item.key_event == pty_key_repeat && is_last_known_hot_key(item.key))
        return true;
    if (item.kind == pty_input_key && item.key_event != pty_key_release)
        return false;
    if (item.kind == pty_input_report)
        bridge.answers_waiting += item.bytes;
    return true;
}

bool next_event(void*, int timeout_ms, host_event* event)
{
    if (bridge.loop_call && timeout_ms == 0)
        return false;
    if (timeout_ms != 0) {
        // Only the reader waits for a key inside an interrupt.
        bridge.loop_call = false;
        bridge.reader_waiting = true;
        bridge.popup_ran = true;
    }
    uint64_t start = now_ms();
    for (;;) {
        if (bridge.input_length > 0)
            queue_input(now_ms() - bridge.partial_since_ms >= uint64_t(bridge.options.escape_delay_ms));
        while (!bridge.queue.empty() && !bridge.window_hidden) {
            if (window_takes(bridge.queue.front())) {
                bridge.queue.pop_front();
                continue;
            }
            if (bios_keys_waiting() > 0)
                return false;
            *event = bridge.queue.front().key;
            bridge.queue.pop_front();
            return true;
        }
        render();
        int wait = timeout_ms;
        if (bridge.input_length > 0)
            wait = bridge.options.escape_delay_ms;
        else if (timeout_ms > 0) {
            uint64_t passed = now_ms() - start;
            if (passed >= uint64_t(timeout_ms))
                return false;
            wait = int(uint64_t(timeout_ms) - passed);
        }
        if (timeout_ms == 0 && bridge.input_length == 0) {
            if (!wait_for_user(0))
                return false;
            continue;
        }
        if (!wait_for_user(wait) && bridge.input_length == 0 && timeout_ms >= 0)
            return false;
        if (bridge.quit_signal)
            return false;
    }
}

void present(void*)
{
    if (!bridge.loop_call)
        render();
}

void place_cursor(void*, int, int, uint8_t, uint8_t) {}

void sound(void*, unsigned hertz, unsigned)
{
    if (hertz)
        write_terminal("\a");
}

uint64_t clock_ms(void*) { return now_ms(); }

bool printer_write(void*, const uint8_t* bytes, size_t length)
{
    return terminal_printer_write(bytes, length, now_ms());
}

// The reader's console lines (its messages over the application) are
// output like the application's own: they go in at the application's
// cursor and scroll with its lines.
void console_write(void*, int, const uint8_t* bytes, size_t length)
{
    if (!bridge.vt)
        return;
    std::string text;
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] < 0x20) {
            text += char(bytes[i]);
            continue;
        }
        char glyph[4];
        text.append(glyph, cp437_to_utf8(bytes[i], glyph));
    }
    pass_output(text.data(), text.size());
}

// ---- the loop -----------------------------------------------------------------------------

void hang_up_application()
{
    if (bridge.child > 0 && !bridge.child_ended) {
        kill(bridge.child, SIGHUP);
        // A stopped process does not act on the hang-up until it is continued.
        kill(bridge.child, SIGCONT);
        // Polls 100 times at 10 ms, about a second, for the child to end by itself. After that
        // SIGKILL cannot be caught, so the blocking waitpid can be used.
        for (int i = 0; i < 100 && !bridge.child_ended; i++) {
            reap_child();
            if (!bridge.child_ended)
                usleep(10000);
        }
        if (!bridge.child_ended) {
            kill(bridge.child, SIGKILL);
            waitpid(bridge.child, nullptr, 0);
            bridge.child_ended = true;
        }
    }
}

void quit_on_signal(int number)
{
    // From here on nothing waits for a terminal that takes no output.
    stop_waiting_for_terminal();
    hang_up_application();
    pty_end();
    if (bridge.watch.remove_files)
        bridge.watch.remove_files(bridge.watch.context);
    signal(number, SIG_DFL);
    raise(number);
    _exit(128 + number);
}

void handle_signals()
{
    uint8_t bytes[64];
    ssize_t n = ::read(bridge.signal_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; i++) {
        switch (bytes[i]) {
        case SIGWINCH:
            resize_application();
            break;
        case SIGCHLD:
            reap_child();
            break;
        case SIGTSTP:
            give_terminal_back();
            kill(getpid(), SIGSTOP);
            break;
        case SIGCONT:
            take_terminal();
            resize_application();
            redraw_screen();
            break;
        default:
            break;
        }
    }
    if (bridge.quit_signal)
        quit_on_signal(bridge.quit_signal);
}

// What a PC call drew goes over the terminal; after a pop-up, the screen is
// put back (or redrawn whole when the terminal may show something else).
void after_pc_call()
{
    bool popup = bridge.popup_ran;
    bridge.loop_call = false;
    bridge.reader_waiting = false;
    bridge.popup_ran = false;
    bridge.window_hidden = false;
    if (popup)
        absorb_cursor_word();
    if (popup && bridge.screen_uncertain)
        redraw_screen();
    else
        render();
}

// The program's descriptors for this turn of the loop.
size_t watched_descriptors(pollfd* out)
{
    int fds[pty_watch_descriptors_max];
    size_t count = 0;
    if (bridge.watch.descriptors)
        count = bridge.watch.descriptors(bridge.watch.context, fds, pty_watch_descriptors_max);
    else if (bridge.watch.fd >= 0)
        fds[count++] = bridge.watch.fd;
    for (size_t i = 0; i < count; i++)
        out[i] = {fds[i], POLLIN, 0};
    return count;
}

void idle_call()
{
    sync_view();
    bridge.loop_call = true;
    far_ptr indos = dos_indos_address();
    pc_write8(indos, 1);
    pc_registers r;
    pc_interrupt(0x28, &r);
    pc_write8(indos, 0);
    after_pc_call();
}

// A key's repeat or release reported by the terminal: the hot key's go
// with it; another key's release reaches the application as it came.
void deliver_key_event(const pty_input& item)
{
    if (hot_key_of_reader(item.key))
        return;
    if (item.key_event == pty_key_release)
        bridge.to_application += item.bytes;
    else
        bios_deliver_key_bytes(item.key, item.bytes.data(), item.bytes.size());
}

// A string that does not end within this time is cut off in the terminal
// (CAN ends it there, and in the shadow), and the window comes.
constexpr uint64_t string_wait_ms = 1000;

bool string_wait_over()
{
    if (bridge.string_wait_since_ms == 0)
        bridge.string_wait_since_ms = now_ms();
    if (now_ms() - bridge.string_wait_since_ms < string_wait_ms)
        return false;
    pass_output("\x18", 1);
    return true;
}

// Hands out queued input in order while the BIOS buffer is empty: keys
// through INT 09h with their bytes, everything else as it came.
void deliver_input()
{
    // A resize that came with the keys is passed on before them.
    if (!bridge.queue.empty())
        handle_signals();
    // What the terminal answered while the window was up.
    bridge.to_application += bridge.answers_waiting;
    bridge.answers_waiting.clear();
    while (!bridge.queue.empty() && bios_keys_waiting() == 0 && bridge.to_application.size() < 65536) {
        pty_input item = bridge.queue.front();
        if (item.kind != pty_input_key) {
            bridge.queue.pop_front();
            bridge.to_application += item.bytes;
            continue;
        }
        bool hot = hot_key_of_reader(item.key);
        if (hot && shadow_modes_in_string(&bridge.modes) && !string_wait_over()) {
            // The application is writing a long string (a clipboard copy,
            // an image): the window waits for its end, as anything drawn now
            // would be taken as part of it.
            break;
        }
        bridge.queue.pop_front();
        bridge.string_wait_since_ms = 0;
        // The view is what a pop-up reads, so only the hot key needs it
        // brought up to date (the idle call does so for a pop-up that waits).
        if (hot) {
            sync_view();
            if (bridge.pc_too_small) {
                write_terminal("\a");
                continue;
            }
        }
        pc_write8(dos_indos_address(), 0);
        bridge.loop_call = true;
        if (item.key_event == pty_key_press)
            bios_deliver_key_bytes(item.key, item.bytes.data(), item.bytes.size());
        else
            deliver_key_event(item);
        after_pc_call();
        take_application_keys();
    }
}

}  // namespace pty_detail

using namespace pty_detail;

void pty_fill_ops(host_ops* ops)
{
    *ops = host_ops();
    ops->next_event = next_event;
    ops->present = present;
    ops->place_cursor = place_cursor;
    ops->sound = sound;
    ops->clock_ms = clock_ms;
    ops->printer_write = printer_write;
    ops->console_write = console_write;
}

void pty_set_watch(const pty_watch* watch) { bridge.watch = watch ? *watch : pty_watch(); }

void pty_set_shadow_fault(bool (*faults)(const char* bytes, size_t length)) { shadow_fault = faults; }

bool pty_begin(const pty_options* options, std::string* error)
{
    if (bridge.active) {
        *error = "the application is already running";
        return false;
    }
    pty_watch kept_watch = bridge.watch;
    bridge = bridge_state();
    bridge.watch = kept_watch;
    bridge.options = *options;
    bridge.tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (bridge.tty < 0) {
        *error = "no terminal to run in (/dev/tty cannot be opened)";
        return false;
    }
    read_size();
    if (pipe2(bridge.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }

    winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = uint16_t(bridge.width);
    size.ws_row = uint16_t(bridge.height);
    termios modes;
    bool have_modes = tcgetattr(bridge.tty, &modes) == 0;
    int master = -1;
    std::vector<std::string> environment_text = options->environment;
    environment_text.push_back("TERM=xterm-256color");
    // The argument vector is made before the fork: only async-signal-safe
    // calls follow it in the child.
    std::vector<char*> argv;
    for (const std::string& word : options->command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (argv.size() < 2) {
        *error = "no program to run";
        return false;
    }
    std::vector<std::string> merged;
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        for (const std::string& extra : environment_text) {
            size_t equals = extra.find('=');
            if (std::strncmp(*e, extra.c_str(), equals + 1) == 0)
                replaced = true;
        }
        if (!replaced)
            merged.push_back(*e);
    }
    for (const std::string& extra : environment_text)
        merged.push_back(extra);
    std::vector<char*> envp;
    for (const std::string& v : merged)
        envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    pid_t child = forkpty(&master, nullptr, have_modes ? &modes : nullptr, &size);
    if (child < 0) {
        *error = std::string("cannot start the application: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // The bridge catches its signals after the fork: the application
        // gets them as the program was started with them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        const char message[] = "kvread: cannot run the application\n";
        ssize_t ignored = ::write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    bridge.master = master;
    bridge.child = child;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);

    open_shadow();
    if (!bridge.vt) {
        *error = "cannot make the screen's shadow";
        return false;
    }
    shadow_modes_reset(&bridge.modes, bridge.height, bridge.width);
    bridge.feeder = shadow_feeder_start(&bridge.shadow, feed_shadow, nullptr);
    take_terminal();
    if (!options->first_text.empty()) {
        // The lines as a terminal shows them: each newline also returns.
        std::string text;
        for (char c : options->first_text) {
            if (c == '\n')
                text += '\r';
            text += c;
        }
        pass_output(text.data(), text.size());
    }

    bridge.view.rows = pc_rows_for(bridge.height);
    if (bridge.view.rows != 25) {
        bios_video_config config;
        config.adapter = bios_adapter_vga;
        config.rows = uint8_t(bridge.view.rows);
        bios_video_setup(&config);
    }
    host_ops ops;
    pty_fill_ops(&ops);
    pc.host = ops;
    catch_signals();
    bridge.signals_caught = true;
    static bool registered = false;
    if (!registered) {
        std::atexit(at_exit_restore);
        registered = true;
    }
    bridge.active = true;
    sync_view();
    return true;
}

int pty_run()
{
    if (!bridge.active)
        return 1;
    while (!(bridge.master_closed && bridge.child_ended)) {
        if (bridge.quit_signal)
            quit_on_signal(bridge.quit_signal);
        // A rest left by the window's reading has its hold from now on.
        if (bridge.input_length > 0 && bridge.held_since_us == 0)
            queue_input_held();
        deliver_input();
        take_application_keys();
        flush_to_application();

        pollfd fds[4 + pty_watch_descriptors_max];
        int count = 0;
        fds[count++] = {bridge.tty, POLLIN, 0};
        fds[count++] = {bridge.signal_pipe[0], POLLIN, 0};
        int master_at = -1;
        if (!bridge.master_closed) {
            master_at = count;
            fds[count++] = {bridge.master, short(POLLIN | (bridge.to_application.empty() ? 0 : POLLOUT)), 0};
        }
        int watch_at = count;
        count += int(watched_descriptors(fds + count));
        int timeout = 250;

        timeout = hold_left_ms(timeout);
        if (bridge.master_closed && !bridge.child_ended)
            timeout = 20;
        // Pending connections are closed soon after their deadline.
        if (bridge.watch.pending && bridge.watch.pending(bridge.watch.context))
            timeout = std::min(timeout, 50);
        int got = poll(fds, nfds_t(count), timeout);
        if (got < 0 && errno != EINTR)
            break;
        bool busy = false;
        bool watched_ready = false;
        if (got > 0) {
            if (fds[1].revents & POLLIN)
                handle_signals();
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                read_terminal_bytes();
                busy = true;
            }
            if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR))) {
                bool drained = true;
                size_t got_bytes = 0;
                read_application(&drained, &got_bytes);
                busy = true;
            }
            if (master_at >= 0 && (fds[master_at].revents & POLLOUT))
                flush_to_application();
            for (int i = watch_at; i < count; i++)
                watched_ready = watched_ready || (fds[i].revents & (POLLIN | POLLHUP | POLLERR));
        }
        bool watch_due = bridge.watch.pending && bridge.watch.pending(bridge.watch.context);
        if ((watched_ready || watch_due) && bridge.watch.ready) {
            sync_view();
            bridge.watch.ready(bridge.watch.context);
            after_pc_call();
        }
        if (bridge.input_length > 0)
            queue_input_held();
        reap_child();
        finish_application();
        if (bridge.quit_signal)
            quit_on_signal(bridge.quit_signal);
        if (bridge.master_closed && bridge.child_ended)
            break;
        if (bridge.queue.empty() && (!busy || got == 0))
            idle_call();
    }
    // The PC screen mirrors the application's last screen, cursor included,
    // for what the program writes after it.
    sync_view();
    render();
    return bridge.child_status;
}

void pty_end()
{
    if (!bridge.active && !bridge.terminal_taken)
        return;
    hang_up_application();
    if (bridge.master >= 0) {
        close(bridge.master);
        bridge.master = -1;
    }
    give_terminal_back();
    if (bridge.feeder) {
        shadow_feeder_stop(bridge.feeder);
        bridge.feeder = nullptr;
    }
    shadow_close(&bridge.shadow);
    bridge.vt = nullptr;
    if (bridge.tty >= 0) {
        close(bridge.tty);
        bridge.tty = -1;
    }
    for (int& fd : bridge.signal_pipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (bridge.signals_caught) {
        release_signals();
        bridge.signals_caught = false;
    }
    bridge.active = false;
}

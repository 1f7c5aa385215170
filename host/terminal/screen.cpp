#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "host/terminal/terminal.h"
#include "platform/bios_video.h"
#include "platform/pc.h"

namespace {

// Leaves the alternate screen with the cursor shown in the terminal's own
// shape and the colours reset. Written by the signal handlers too, so it
// is a constant.
const char leave_sequence[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?1049l";
const char enter_sequence[] = "\x1b[?1049h\x1b[H\x1b[2J";

struct screen_state {
    terminal_screen_options options;
    bool active = false;
    bool termios_saved = false;
    struct termios saved_termios;
    terminal_canvas canvas;
    terminal_key_buffer keys;
    uint64_t last_bell_ms = 0;
    bool cancelled = false;
    terminal_caught_signals signals;  // the handlers replaced at the start
    // The terminal drawn on and read from; opened here unless given.
    int fd = -1;
    bool fd_opened = false;
    // Nothing drawn yet: the terminal shows the cleared screen that taking
    // it left, and a PC screen of blanks is not drawn over it, so that the
    // first frame is the window itself.
    bool nothing_drawn = true;
};

screen_state screen;

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t terminal_taken = 0;
// The alternate screen is entered with the first frame, in the same write:
// one write shows the window, and a run that draws nothing never leaves
// the user's screen.
volatile sig_atomic_t enter_pending = 0;
volatile sig_atomic_t signal_fd = -1;  // screen.fd, for the signal handlers
struct termios signal_termios;  // a copy the signal handlers may use

uint64_t now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

void put_terminal_back()
{
    if (!terminal_taken)
        return;
    terminal_taken = 0;
    if (!enter_pending)
        terminal_write_all(signal_fd, leave_sequence, sizeof leave_sequence - 1);
    enter_pending = 0;
    tcsetattr(signal_fd, TCSAFLUSH, &signal_termios);
}

void on_fatal_signal(int number)
{
    put_terminal_back();
    signal(number, SIG_DFL);
    raise(number);
}

void on_resize(int) { resized = 1; }

// Stopped from outside (kill -TSTP; the keyboard's Ctrl-Z is a key here):
// the shell gets its terminal back, and the next frame takes it again. The
// signal is blocked while its handler runs, so it is let through before it
// is raised again with its default action (which stops the program, or
// does nothing in a process group without a shell's job control).
void on_stop(int number)
{
    int saved_errno = errno;
    put_terminal_back();
    signal(number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(number);
    struct sigaction again;
    std::memset(&again, 0, sizeof again);
    sigemptyset(&again.sa_mask);
    again.sa_handler = on_stop;
    sigaction(number, &again, nullptr);
    continued = 1;
    errno = saved_errno;
}

void on_continue(int) { continued = 1; }

void take_terminal()
{
    struct termios raw = screen.saved_termios;
    // Raw: no echo, no line editing, no signals from keys (Ctrl-C, Ctrl-Z
    // and Ctrl-\ are keys here), no flow control (Ctrl-S and Ctrl-Q too),
    // no CR/LF translation on input or output.
    raw.c_iflag &= tcflag_t(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF));
    raw.c_oflag &= tcflag_t(~OPOST);
    raw.c_lflag &= tcflag_t(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    raw.c_cflag &= tcflag_t(~(CSIZE | PARENB));
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(screen.fd, TCSAFLUSH, &raw);
    enter_pending = 1;
    terminal_taken = 1;
}

void measure_terminal()
{
    struct winsize size;
    if (ioctl(screen.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        screen.canvas.width = size.ws_col;
        screen.canvas.height = size.ws_row;
    } else {
        screen.canvas.width = 80;
        screen.canvas.height = 25;
    }
}

void screen_present(void*)
{
    if (!screen.active)
        return;
    if (continued) {
        // Back from being stopped: the shell has had the terminal.
        continued = 0;
        take_terminal();
        screen.canvas.valid = false;
    }
    if (resized) {
        resized = 0;
        measure_terminal();
        screen.canvas.valid = false;
    }
    bios_video_view view = bios_video_visible();
    const uint8_t* cells = pc_pointer(view.segment, view.offset);
    if (screen.nothing_drawn) {
        for (int i = 0; i < view.rows * view.columns && screen.nothing_drawn; i++)
            screen.nothing_drawn = cells[2 * i] == ' ' && cells[2 * i + 1] == 0x07;
        if (screen.nothing_drawn)
            return;
    }
    std::string out;
    if (enter_pending)
        out.assign(enter_sequence, sizeof enter_sequence - 1);
    terminal_render(&screen.canvas, screen.options.look, view, cells, &out);
    if (!out.empty()) {
        terminal_write_all(screen.fd, out.data(), out.size());
        enter_pending = 0;
    }
}

// The cursor is drawn with the next frame, from the BIOS data area.
void screen_place_cursor(void*, int, int, uint8_t, uint8_t) {}

void screen_sound(void*, unsigned hertz, unsigned)
{
    // The terminal has one sound: the notes of one warning ring it once.
    uint64_t now = now_ms();
    if (hertz == 0 || now - screen.last_bell_ms < 500)
        return;
    screen.last_bell_ms = now;
    terminal_write_all(screen.fd, "\a", 1);
}

uint64_t screen_clock_ms(void*) { return now_ms(); }

bool screen_printer_write(void*, const uint8_t* bytes, size_t length)
{
    return terminal_printer_write(bytes, length, now_ms());
}

// DOS output in screen mode goes where it went on the PC: onto the screen
// at the cursor.
void screen_console_write(void*, int, const uint8_t* bytes, size_t length)
{
    bios_write_teletype(bytes, uint32_t(length));
}

int input_bytes_waiting()
{
    int count = 0;
    return ioctl(screen.fd, FIONREAD, &count) == 0 ? count : 0;
}

// The terminal hung up with nothing left to read. No key can come any more,
// and a program waiting for one would ask again and again: the program ends
// as a hang-up ends it (a terminal that is the controlling one sends
// SIGHUP itself; another, such as one the program was merely given, does
// not).
void terminal_gone()
{
    raise(SIGHUP);
    std::exit(1);  // SIGHUP blocked: end all the same
}

// Waits up to `timeout_ms` (<0: for ever) for input, keeping the screen up
// to date across resizes and handing over an idle print job.
bool wait_for_input(int timeout_ms)
{
    uint64_t start = now_ms();
    for (;;) {
        terminal_printer_poll(now_ms());
        int wait = timeout_ms;
        if (timeout_ms > 0) {
            uint64_t passed = now_ms() - start;
            if (passed >= uint64_t(timeout_ms))
                wait = 0;
            else
                wait = int(uint64_t(timeout_ms) - passed);
        }
        int printer_wait = terminal_printer_idle_in(now_ms());
        if (printer_wait >= 0 && (wait < 0 || printer_wait < wait))
            wait = printer_wait + 1;
        struct pollfd p = {screen.fd, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && input_bytes_waiting() == 0)
            terminal_gone();
        if (ready > 0)
            return (p.revents & POLLIN) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
        if (resized || continued)
            screen_present(nullptr);
        if (ready == 0 && timeout_ms >= 0 && now_ms() - start >= uint64_t(timeout_ms))
            return false;
    }
}

bool is_escape(const host_event& event) { return event.character == 0x1B && event.scan == 0x01; }

// The keys the message names: Esc, q (Q with Caps Lock), Ctrl-C and Alt-X.
bool is_leaving_key(const host_event& event)
{
    if (event.kind != host_event_key)
        return false;
    bool q = (event.character == 'q' || event.character == 'Q') && event.scan == 0x10 &&
             !(event.modifiers & (host_mod_ctrl | host_mod_alt));
    bool ctrl_c = event.character == 0x03 && event.scan == 0x2E;
    bool alt_x = event.character == 0 && event.scan == 0x2D && (event.modifiers & host_mod_alt);
    return is_escape(event) || q || ctrl_c || alt_x;
}

bool screen_next_event(void*, int timeout_ms, host_event* event)
{
    for (;;) {
        if (!terminal_next_key(&screen.keys, timeout_ms, screen.options.escape_delay_ms, wait_for_input, event))
            return false;
        if (screen.options.ctrl_c_cancels && event->character == 0x03 && event->scan == 0x2E) {
            screen.cancelled = true;
            event->scan = 0x01;
            event->character = 0x1B;
            event->modifiers = 0;
        }
        if (screen.options.ctrl_z_suspends && event->kind == host_event_key && event->character == 0x1A &&
            event->scan == 0x2C) {
            // Stopped as the terminal's Ctrl-Z stops a job: the whole
            // process group, so that a shell waiting for a script that
            // runs this program sees the job stop. Back from fg, the
            // screen is drawn again.
            kill(0, SIGTSTP);
            screen_present(nullptr);
            continue;
        }
        // While the terminal shows only its message, the keys it names
        // leave; any other key is not acted on when nothing may be chosen
        // on a screen nobody saw.
        if (screen.canvas.showing_message && is_leaving_key(*event)) {
            *event = screen.options.leave_key;
            return true;
        }
        if (screen.options.keys_need_view && event->kind == host_event_key && screen.canvas.showing_message)
            continue;
        return true;
    }
}

void restore_at_exit()
{
    terminal_printer_end();
    put_terminal_back();
}

// The locale's character set from the variables that choose it (LC_ALL,
// then LC_CTYPE, then LANG), without loading the locale: a start-up that
// has nothing else to do with it saves the locale files' reading.
bool utf8_locale()
{
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    if (!name)
        return false;
    const char* dot = std::strchr(name, '.');
    if (!dot)
        return false;
    std::string codeset;
    for (const char* c = dot + 1; *c && *c != '@'; c++)
        if (*c != '-')
            codeset += char(std::tolower(static_cast<unsigned char>(*c)));
    return codeset == "utf8";
}

}  // namespace

terminal_screen_options terminal_screen_environment()
{
    terminal_screen_options options;
    const char* no_colour = std::getenv("NO_COLOR");
    const char* colour_term = std::getenv("COLORTERM");
    const char* term = std::getenv("TERM");
    if (no_colour && *no_colour)
        options.look.colours = terminal_colours_mono;
    else if (colour_term && (std::strcmp(colour_term, "truecolor") == 0 || std::strcmp(colour_term, "24bit") == 0))
        options.look.colours = terminal_colours_direct;
    else if (term && std::strstr(term, "256color"))
        options.look.colours = terminal_colours_256;
    else
        options.look.colours = terminal_colours_16;
    options.look.utf8 = utf8_locale();
    options.escape_delay_ms = terminal_escape_delay_ms();
    const char* printer = std::getenv("KELVO_PRINTER");
    if (printer)
        options.printer_destination = printer;
    return options;
}

bios_video_config terminal_screen_video(const terminal_screen_options* options)
{
    bios_video_config config;
    if (options && options->look.colours == terminal_colours_mono)
        config.adapter = bios_adapter_mda;
    return config;
}

bool terminal_screen_begin(const terminal_screen_options* options, host_ops* ops)
{
    if (screen.active)
        return false;
    int fd = options ? options->terminal_fd : -1;
    bool opened = false;
    if (fd < 0) {
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        opened = true;
    }
    struct termios saved;
    // tcgetattr fails on anything but a terminal, as isatty would.
    if (tcgetattr(fd, &saved) != 0) {
        if (opened)
            close(fd);
        return false;
    }
    // Made afresh in place, without the zeroed temporary and copy of its
    // canvas (kilobytes a start would touch for nothing).
    screen.~screen_state();
    new (&screen) screen_state;
    screen.fd = fd;
    screen.fd_opened = opened;
    signal_fd = fd;
    screen.options = options ? *options : terminal_screen_environment();
    screen.saved_termios = saved;
    screen.termios_saved = true;
    signal_termios = saved;
    resized = 0;
    continued = 0;

    // Every signal that ends the program puts the terminal back first.
    terminal_signal_handlers handlers;
    handlers.on_request = on_fatal_signal;
    handlers.on_other = on_fatal_signal;
    handlers.on_fault = on_fatal_signal;
    terminal_catch_signals(&handlers, &screen.signals);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_resize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = on_stop;
    sigaction(SIGTSTP, &action, nullptr);
    static bool registered = false;
    if (!registered) {
        std::atexit(restore_at_exit);
        registered = true;
    }

    take_terminal();
    measure_terminal();
    screen.canvas.needed_rows = screen.options.needed_rows;
    screen.canvas.needed_columns = screen.options.needed_columns;
    terminal_printer_begin(screen.options.printer_destination);
    screen.active = true;

    *ops = host_ops();
    ops->next_event = screen_next_event;
    ops->present = screen_present;
    ops->place_cursor = screen_place_cursor;
    ops->sound = screen_sound;
    ops->clock_ms = screen_clock_ms;
    ops->printer_write = screen_printer_write;
    ops->console_write = screen_console_write;
    return true;
}

void terminal_screen_end()
{
    if (!screen.active)
        return;
    terminal_printer_end();
    put_terminal_back();
    terminal_release_signals(&screen.signals);
    signal(SIGWINCH, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    if (screen.fd_opened)
        close(screen.fd);
    screen.fd = -1;
    screen.fd_opened = false;
    screen.active = false;
}

bool terminal_screen_cancelled() { return screen.cancelled; }

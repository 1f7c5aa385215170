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

#include "host/terminal/terminal.h"
#include "platform/platform.h"

extern char** environ;

namespace {

// What the terminal shows in one cell, so that a frame sends only changes.
// The style is packed (style_of below); its SGR text is made only when a
// frame needs it.
struct shown_cell {
    uint64_t style = 0;
    char glyph[24] = {};  // UTF-8 (a character and its combining marks)
    uint8_t glyph_length = 0;  // 0 for the right half of a wide character
    uint8_t width = 1;
    bool valid = false;
};

// Styles: bit 63 marks a cell the reader drew (its PC attribute in the low
// byte); otherwise the application's attributes (bits 52-58) and its two
// colours (26 bits each: 2 bits of kind, 24 of value).
constexpr uint64_t style_pc = uint64_t(1) << 63;

// The PC screen's place on the application's screen.
struct pc_view {
    int top = 0, left = 0;
    int rows = 25;  // the PC's rows
    bool valid = false;
};

struct bridge_state {
    pty_options options;
    bool active = false;
    bool terminal_taken = false;
    int tty = -1;
    termios saved_termios;
    bool termios_saved = false;
    int master = -1;
    pid_t child = -1;
    bool child_ended = false;
    int child_status = 0;
    bool master_closed = false;
    int width = 80, height = 25;

    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermPos cursor{0, 0};
    bool cursor_visible = true;
    int mouse_mode = 0;

    // Keys and text from the user, in order.
    std::deque<pty_input> queue;
    uint8_t input[4096];
    size_t input_length = 0;
    bool in_paste = false;
    uint64_t partial_since_ms = 0;

    std::string to_application;  // bytes waiting for the pseudo-terminal
    std::string frame;           // bytes for the user's terminal

    pc_view view;
    std::vector<uint16_t> mirror;  // the cells last mirrored into video memory
    std::vector<uint8_t> last_video;
    std::vector<shown_cell> shown;
    std::vector<bool> dirty_rows;
    bool full_redraw = true;
    int shown_cursor_row = -1, shown_cursor_column = -1;
    int shown_cursor_visible = -1;
    uint64_t current_style = 0;
    bool current_style_known = false;

    // Set while the bridge's own loop is inside a PC call: the PC's polls
    // from there get no events, as the loop hands them out itself. Cleared
    // once the PC waits for a key, which only the reader's window does.
    bool loop_call = false;
    // The application's cells or cursor changed since the view was last
    // mirrored; the last frame was drawn at this time.
    bool app_changed = true;
    std::vector<bool> mirror_rows;  // application rows changed since then
    uint64_t last_render_ms = 0;
    bool output_streaming = false;
    bool reader_waiting = false;
    bool pc_too_small = false;

    pty_watch watch;
    int signal_pipe[2] = {-1, -1};
    volatile sig_atomic_t quit_signal = 0;
};

bridge_state bridge;

uint64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// ---- signals ---------------------------------------------------------------

void note_signal(int number)
{
    int saved = errno;
    if (number == SIGTERM || number == SIGHUP || number == SIGINT || number == SIGQUIT)
        bridge.quit_signal = number;
    uint8_t byte = uint8_t(number);
    if (bridge.signal_pipe[1] >= 0) {
        ssize_t ignored = ::write(bridge.signal_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// A fault ends the program at once; the terminal and the application are
// put right first with calls a signal handler may make.
void on_fault(int number)
{
    static const char restore[] = "\x1b[0m\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[?25h\x1b[?1049l";
    if (bridge.terminal_taken && bridge.tty >= 0) {
        ssize_t ignored = ::write(bridge.tty, restore, sizeof restore - 1);
        (void)ignored;
        if (bridge.termios_saved)
            tcsetattr(bridge.tty, TCSAFLUSH, &bridge.saved_termios);
    }
    if (bridge.child > 0 && !bridge.child_ended)
        kill(bridge.child, SIGHUP);
    signal(number, SIG_DFL);
    raise(number);
}

void catch_signals()
{
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(number, on_fault);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGCHLD, SIGTSTP, SIGCONT})
        sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// ---- the user's terminal ------------------------------------------------------

void write_terminal(const std::string& bytes)
{
    if (bridge.tty >= 0 && !bytes.empty())
        terminal_write_all(bridge.tty, bytes.data(), bytes.size());
}

void read_size()
{
    winsize size;
    if (ioctl(bridge.tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        bridge.width = size.ws_col;
        bridge.height = size.ws_row;
    }
}

void mouse_reporting(int mode)
{
    // 1000 clicks, 1002 drags, 1003 every move; SGR form (1006) on top.
    static const char* const on[] = {"", "\x1b[?1000h\x1b[?1006h", "\x1b[?1002h\x1b[?1006h", "\x1b[?1003h\x1b[?1006h"};
    write_terminal("\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l");
    if (mode > 0 && mode <= 3)
        write_terminal(on[mode]);
}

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
    write_terminal("\x1b[?1049h\x1b[?2004h\x1b[H\x1b[2J");
    mouse_reporting(bridge.mouse_mode);
    bridge.terminal_taken = true;
    bridge.full_redraw = true;
}

void give_terminal_back()
{
    if (!bridge.terminal_taken)
        return;
    write_terminal("\x1b[0m\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[?25h\x1b[?1049l");
    if (bridge.termios_saved)
        tcsetattr(bridge.tty, TCSAFLUSH, &bridge.saved_termios);
    bridge.terminal_taken = false;
}

void at_exit_restore() { give_terminal_back(); }

// ---- the application's cells ------------------------------------------------

// The terminal's colour numbers count red as 1 and blue as 4; the PC's the
// other way round.
const uint8_t pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
const uint32_t pc_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

int nearest_pc_colour(uint8_t r, uint8_t g, uint8_t b)
{
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; i++) {
        long dr = long(pc_rgb[i] >> 16) - r, dg = long((pc_rgb[i] >> 8) & 0xFF) - g, db = long(pc_rgb[i] & 0xFF) - b;
        long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

int pc_colour_of(VTermColor colour, int fallback)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return fallback;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        int index = colour.indexed.idx;
        if (index < 8)
            return pc_of_ansi[index];
        if (index < 16)
            return pc_of_ansi[index - 8] + 8;
        vterm_screen_convert_color_to_rgb(bridge.screen, &colour);
    }
    return nearest_pc_colour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

bool app_cell(int row, int column, VTermScreenCell* cell)
{
    if (row < 0 || column < 0 || row >= bridge.height || column >= bridge.width)
        return false;
    VTermPos pos{row, column};
    return vterm_screen_get_cell(bridge.screen, pos, cell) != 0;
}

// A cell of the application in code page 437, as a video memory word.
uint16_t pc_word_of(const VTermScreenCell& cell)
{
    uint32_t code = cell.chars[0];
    uint8_t character = ' ';
    if (code == uint32_t(-1) || code == 0) {
        character = ' ';
    } else {
        character = unicode_to_cp437(code, 0);
        if (character == 0) {
            const char* like = unicode_lookalike(code);
            character = like && like[0] && !like[1] ? uint8_t(like[0]) : uint8_t('?');
        }
    }
    int foreground = pc_colour_of(cell.fg, 7);
    int background = pc_colour_of(cell.bg, 0);
    if (cell.attrs.reverse) {
        int t = foreground;
        foreground = background;
        background = t;
    }
    if (cell.attrs.bold && foreground < 8)
        foreground += 8;
    uint8_t attribute = uint8_t(((background & 0x0F) << 4) | (foreground & 0x0F));
    return uint16_t((attribute << 8) | character);
}

uint32_t colour_key(VTermColor colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return (1u << 24) | colour.indexed.idx;
    return (2u << 24) | (uint32_t(colour.rgb.red) << 16) | (uint32_t(colour.rgb.green) << 8) | colour.rgb.blue;
}

uint64_t style_of(const VTermScreenCell& cell)
{
    uint64_t attrs = uint64_t(cell.attrs.bold) | uint64_t(cell.attrs.italic) << 1 |
                     uint64_t(cell.attrs.underline ? 1 : 0) << 2 | uint64_t(cell.attrs.blink) << 3 |
                     uint64_t(cell.attrs.reverse) << 4 | uint64_t(cell.attrs.strike) << 5;
    return attrs << 52 | uint64_t(colour_key(cell.fg, true)) << 26 | colour_key(cell.bg, false);
}

void append_colour_key(std::string* sgr, uint32_t key, bool foreground)
{
    uint32_t kind = key >> 24, value = key & 0xFFFFFF;
    if (kind == 1) {
        if (value < 8)
            *sgr += ";" + std::to_string((foreground ? 30 : 40) + int(value));
        else if (value < 16)
            *sgr += ";" + std::to_string((foreground ? 90 : 100) + int(value) - 8);
        else
            *sgr += std::string(foreground ? ";38;5;" : ";48;5;") + std::to_string(value);
    } else if (kind == 2) {
        *sgr += std::string(foreground ? ";38;2;" : ";48;2;") + std::to_string(value >> 16) + ";" +
                std::to_string((value >> 8) & 0xFF) + ";" + std::to_string(value & 0xFF);
    }
}

std::string sgr_of(uint64_t style)
{
    if (style & style_pc)
        return terminal_attribute_sgr(uint8_t(style), terminal_colours(bridge.options.colours));
    std::string sgr = "\x1b[0";
    static const char* const attribute_codes[6] = {";1", ";3", ";4", ";5", ";7", ";9"};
    for (int i = 0; i < 6; i++)
        if (style >> (52 + i) & 1)
            sgr += attribute_codes[i];
    append_colour_key(&sgr, uint32_t(style >> 26) & 0x3FFFFFF, true);
    append_colour_key(&sgr, uint32_t(style) & 0x3FFFFFF, false);
    return sgr + "m";
}

void set_glyph(shown_cell* s, const char* bytes, size_t length)
{
    if (length > sizeof s->glyph)
        length = sizeof s->glyph;
    std::memcpy(s->glyph, bytes, length);
    s->glyph_length = uint8_t(length);
}

void app_glyph(const VTermScreenCell& cell, shown_cell* s)
{
    if (cell.chars[0] == 0 || cell.chars[0] == uint32_t(-1)) {
        set_glyph(s, " ", 1);
        return;
    }
    size_t length = 0;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] && cell.chars[i] != uint32_t(-1); i++) {
        if (length + 4 > sizeof s->glyph)
            break;
        length += unicode_to_utf8(cell.chars[i], s->glyph + length);
    }
    s->glyph_length = uint8_t(length);
}

// ---- the PC view ----------------------------------------------------------------

// The visible page, looked up once per frame and per mirroring.
far_ptr page_base;

void find_page()
{
    bios_video_view v = bios_video_visible();
    page_base = far_ptr{v.segment, v.offset};
}

far_ptr video_cell(int row, int column)
{
    return far_ptr{page_base.segment, uint16_t(page_base.offset + row * 160 + column * 2)};
}

int pc_rows_for(int height) { return height >= 50 ? 50 : height >= 43 ? 43 : 25; }

bool terminal_too_small() { return bridge.width < 80 || bridge.height < 24; }

// A terminal too small for the view gets the PC in a 40-column mode, which
// the reader refuses to pop up over with its error tone; a terminal that is
// large enough again gets the 80-column mode back.
void fit_pc_to_terminal()
{
    bool small = terminal_too_small();
    if (small == bridge.pc_too_small)
        return;
    bridge.pc_too_small = small;
    bios_set_mode(small ? 1 : 3);
    bridge.view.valid = false;
    bridge.app_changed = true;
}

// Mirrors the application's view into video memory and puts the BIOS
// cursor on the application's cursor. A cell the reader drew over (video
// memory no longer what was mirrored) keeps the reader's until the
// application changes that cell.
void sync_view()
{
    fit_pc_to_terminal();
    if (bridge.pc_too_small || (bridge.view.valid && !bridge.app_changed))
        return;
    bridge.app_changed = false;
    find_page();
    pc_view next;
    next.rows = bridge.view.rows;
    next.top = bridge.cursor.row - (next.rows - 1);
    if (next.top < 0)
        next.top = 0;
    int block = (bridge.cursor.col / 80) * 80;
    if (block + 80 > bridge.width)
        block = bridge.width - 80;
    next.left = block < 0 ? 0 : block;
    bool moved = !bridge.view.valid || next.top != bridge.view.top || next.left != bridge.view.left;
    size_t cells = size_t(next.rows) * 80;
    if (bridge.mirror.size() != cells) {
        bridge.mirror.assign(cells, 0);
        moved = true;
    }
    if (bridge.mirror_rows.size() != size_t(bridge.height))
        bridge.mirror_rows.assign(size_t(bridge.height), true);
    for (int r = 0; r < next.rows; r++) {
        int row = next.top + r;
        bool changed = row < bridge.height && bridge.mirror_rows[size_t(row)];
        if (!moved && !changed)
            continue;
        for (int c = 0; c < 80; c++) {
            VTermScreenCell cell;
            uint16_t word = 0x0720;
            if (app_cell(next.top + r, next.left + c, &cell))
                word = pc_word_of(cell);
            uint16_t& mirrored = bridge.mirror[size_t(r) * 80 + size_t(c)];
            if (!moved && mirrored == word)
                continue;
            mirrored = word;
            pc_write16(video_cell(r, c), word);
        }
    }
    std::fill(bridge.mirror_rows.begin(), bridge.mirror_rows.end(), false);
    next.valid = true;
    bridge.view = next;
    int row = bridge.cursor.row - next.top, column = bridge.cursor.col - next.left;
    if (row >= 0 && row < next.rows && column >= 0 && column < 80)
        bios_set_cursor(0, uint8_t(row), uint8_t(column));
    else
        bios_set_cursor(0, uint8_t(next.rows), 0);
}

// Whether the reader has drawn over a view cell (at terminal row, column).
bool reader_cell(int row, int column, uint16_t* word)
{
    const pc_view& v = bridge.view;
    if (!v.valid || bridge.pc_too_small)
        return false;
    int r = row - v.top, c = column - v.left;
    if (r < 0 || r >= v.rows || c < 0 || c >= 80)
        return false;
    const uint8_t* cell = pc_pointer(video_cell(r, c));
    uint16_t now = uint16_t(cell[0] | (cell[1] << 8));
    if (now == bridge.mirror[size_t(r) * 80 + size_t(c)])
        return false;
    *word = now;
    return true;
}

// ---- drawing ------------------------------------------------------------------------

void move_to(std::string* out, int row, int column)
{
    *out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void desired_row(int row, std::vector<shown_cell>* out)
{
    size_t w = size_t(bridge.width);
    static std::vector<bool> from_pc;
    static std::vector<VTermScreenCell> cells;
    out->assign(w, shown_cell());
    from_pc.assign(w, false);
    cells.resize(w);
    bool utf8 = bridge.options.utf8;
    for (size_t c = 0; c < w; c++) {
        uint16_t word;
        if (reader_cell(row, int(c), &word)) {
            from_pc[c] = true;
            shown_cell& s = (*out)[c];
            char glyph[4];
            set_glyph(&s, glyph, terminal_glyph(uint8_t(word), utf8, glyph));
            s.style = style_pc | (word >> 8);
            s.width = 1;
            s.valid = true;
            continue;
        }
        if (!app_cell(row, int(c), &cells[c]))
            std::memset(&cells[c], 0, sizeof(VTermScreenCell));
    }
    for (size_t c = 0; c < w; c++) {
        if (from_pc[c])
            continue;
        const VTermScreenCell& cell = cells[c];
        shown_cell& s = (*out)[c];
        s.style = style_of(cell);
        s.valid = true;
        // A cell the reader drew was not fetched; its width is looked up
        // only where it matters, at the window's right edge.
        bool wide_before = false;
        if (c > 0) {
            if (!from_pc[c - 1]) {
                wide_before = cells[c - 1].width == 2;
            } else {
                VTermScreenCell left;
                wide_before = app_cell(row, int(c - 1), &left) && left.width == 2;
            }
        }
        bool continuation = cell.chars[0] == uint32_t(-1) || wide_before;
        if (continuation) {
            // The right half of a wide character: nothing of its own,
            // unless the reader covers its left half.
            if (c > 0 && from_pc[c - 1]) {
                set_glyph(&s, " ", 1);
                s.width = 1;
            } else {
                s.glyph_length = 0;
                s.width = 0;
            }
            continue;
        }
        if (cell.width == 2 && (c + 1 >= w || from_pc[c + 1])) {
            set_glyph(&s, " ", 1);
            s.width = 1;
            continue;
        }
        app_glyph(cell, &s);
        s.width = cell.width == 2 ? 2 : 1;
    }
}

bool same(const shown_cell& a, const shown_cell& b)
{
    return a.valid && b.valid && a.style == b.style && a.width == b.width && a.glyph_length == b.glyph_length &&
           std::memcmp(a.glyph, b.glyph, a.glyph_length) == 0;
}

void draw_row(int row, std::string* out)
{
    static std::vector<shown_cell> want;
    desired_row(row, &want);
    int w = bridge.width;
    shown_cell* shown = &bridge.shown[size_t(row) * size_t(w)];
    int first = -1, last = -1;
    for (int c = 0; c < w; c++) {
        if (!same(want[size_t(c)], shown[c])) {
            if (first < 0)
                first = c;
            last = c;
        }
    }
    if (first < 0)
        return;
    // Start at a whole character and end after one.
    while (first > 0 && want[size_t(first)].width == 0)
        first--;
    if (last + 1 < w && want[size_t(last)].width == 2)
        last++;
    move_to(out, row, first);
    for (int c = first; c <= last; c++) {
        const shown_cell& s = want[size_t(c)];
        shown[c] = s;
        if (s.width == 0)
            continue;
        if (!bridge.current_style_known || s.style != bridge.current_style) {
            *out += sgr_of(s.style);
            bridge.current_style = s.style;
            bridge.current_style_known = true;
        }
        out->append(s.glyph, s.glyph_length);
    }
}

void draw_cursor(std::string* out)
{
    int row, column;
    bool visible;
    if (bridge.reader_waiting && bridge.view.valid) {
        bios_video_view v = bios_video_visible();
        row = bridge.view.top + v.cursor_row;
        column = bridge.view.left + v.cursor_column;
        visible = v.cursor_visible && v.cursor_row < 25;
    } else {
        row = bridge.cursor.row;
        column = bridge.cursor.col;
        visible = bridge.cursor_visible;
    }
    if (row >= bridge.height || column >= bridge.width)
        visible = false;
    if (visible) {
        move_to(out, row, column);
        bridge.shown_cursor_row = row;
        bridge.shown_cursor_column = column;
    }
    if (int(visible) != bridge.shown_cursor_visible) {
        *out += visible ? "\x1b[?25h" : "\x1b[?25l";
        bridge.shown_cursor_visible = visible;
    }
}

void render()
{
    if (!bridge.terminal_taken)
        return;
    size_t cells = size_t(bridge.width) * size_t(bridge.height);
    std::string out;
    if (bridge.full_redraw || bridge.shown.size() != cells) {
        bridge.shown.assign(cells, shown_cell());
        bridge.dirty_rows.assign(size_t(bridge.height), true);
        bridge.current_style_known = false;
        out += "\x1b[0m\x1b[H\x1b[2J";
        bridge.shown_cursor_visible = -1;
        bridge.full_redraw = false;
    }
    find_page();
    bool any = false;
    for (int r = 0; r < bridge.height; r++)
        if (bridge.dirty_rows[size_t(r)]) {
            any = true;
            break;
        }
    if (!any && out.empty())
        return;
    out += "\x1b[?25l";
    for (int r = 0; r < bridge.height; r++) {
        if (!bridge.dirty_rows[size_t(r)])
            continue;
        bridge.dirty_rows[size_t(r)] = false;
        draw_row(r, &out);
    }
    bridge.shown_cursor_visible = 0;
    draw_cursor(&out);
    write_terminal(out);
}

void mark_all_dirty()
{
    bridge.dirty_rows.assign(size_t(bridge.height), true);
}

// Rows of the view whose video memory changed since the last frame need
// drawing (the mirror writes the application's own cells there too, which
// draw the same; only the rows that changed are compared again).
void note_video_changes()
{
    if (!bridge.view.valid || bridge.pc_too_small)
        return;
    bios_video_view v = bios_video_visible();
    size_t bytes = size_t(bridge.view.rows) * 160;
    const uint8_t* now = pc_pointer(v.segment, v.offset);
    if (bridge.last_video.size() != bytes) {
        bridge.last_video.assign(now, now + bytes);
        mark_all_dirty();
        return;
    }
    if (std::memcmp(bridge.last_video.data(), now, bytes) == 0)
        return;
    if (bridge.dirty_rows.size() != size_t(bridge.height))
        mark_all_dirty();
    for (int r = 0; r < bridge.view.rows; r++) {
        size_t at = size_t(r) * 160;
        if (std::memcmp(bridge.last_video.data() + at, now + at, 160) == 0)
            continue;
        std::memcpy(bridge.last_video.data() + at, now + at, 160);
        int row = bridge.view.top + r;
        if (row < bridge.height)
            bridge.dirty_rows[size_t(row)] = true;
    }
}

// ---- libvterm callbacks -------------------------------------------------------------

int on_damage(VTermRect rect, void*)
{
    bridge.app_changed = true;
    if (bridge.mirror_rows.size() != size_t(bridge.height))
        bridge.mirror_rows.assign(size_t(bridge.height), true);
    for (int r = rect.start_row; r < rect.end_row && r < bridge.height; r++)
        if (r >= 0)
            bridge.mirror_rows[size_t(r)] = true;
    if (bridge.dirty_rows.size() != size_t(bridge.height))
        mark_all_dirty();
    for (int r = rect.start_row; r < rect.end_row && r < bridge.height; r++)
        if (r >= 0)
            bridge.dirty_rows[size_t(r)] = true;
    return 1;
}

int on_move_cursor(VTermPos pos, VTermPos, int visible, void*)
{
    bridge.app_changed = true;
    bridge.cursor = pos;
    bridge.cursor_visible = visible != 0;
    return 1;
}

int on_property(VTermProp property, VTermValue* value, void*)
{
    if (property == VTERM_PROP_CURSORVISIBLE) {
        bridge.cursor_visible = value->boolean;
    } else if (property == VTERM_PROP_MOUSE) {
        bridge.mouse_mode = value->number;
        if (bridge.terminal_taken)
            mouse_reporting(bridge.mouse_mode);
    }
    return 1;
}

int on_bell(void*)
{
    write_terminal("\a");
    return 1;
}

void on_output(const char* bytes, size_t length, void*) { bridge.to_application.append(bytes, length); }

const VTermScreenCallbacks screen_callbacks = {
    on_damage, nullptr, on_move_cursor, on_property, on_bell, nullptr, nullptr, nullptr,
};

// ---- the application ------------------------------------------------------------------

void flush_to_application()
{
    while (!bridge.to_application.empty() && bridge.master >= 0) {
        ssize_t n = ::write(bridge.master, bridge.to_application.data(), bridge.to_application.size());
        if (n > 0) {
            bridge.to_application.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        bridge.to_application.clear();  // the application is gone
        return;
    }
}

void reap_child()
{
    if (bridge.child <= 0 || bridge.child_ended)
        return;
    int status = 0;
    pid_t got = waitpid(bridge.child, &status, WNOHANG);
    if (got == bridge.child) {
        bridge.child_ended = true;
        bridge.child_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

// Reads what the application wrote; false at its end. `drained` tells
// whether everything there was has been read.
bool read_application(bool* drained, size_t* got)
{
    *drained = false;
    *got = 0;
    if (bridge.master < 0 || bridge.master_closed)
        return false;
    char buffer[65536];
    for (int rounds = 0; rounds < 16; rounds++) {
        ssize_t n = ::read(bridge.master, buffer, sizeof buffer);
        if (n > 0) {
            vterm_input_write(bridge.vt, buffer, size_t(n));
            *got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *drained = true;
            break;
        }
        bridge.master_closed = true;  // EIO: every writer has gone
        return false;
    }
    vterm_screen_flush_damage(bridge.screen);
    return true;
}

void resize_application()
{
    read_size();
    winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = uint16_t(bridge.width);
    size.ws_row = uint16_t(bridge.height);
    if (bridge.master >= 0)
        ioctl(bridge.master, TIOCSWINSZ, &size);
    vterm_set_size(bridge.vt, bridge.height, bridge.width);
    vterm_screen_flush_damage(bridge.screen);
    bridge.view.valid = false;
    bridge.app_changed = true;
    bridge.mirror_rows.clear();
    bridge.full_redraw = true;
}

// ---- keys to the application ---------------------------------------------------------

int vterm_modifiers(uint8_t shift_flags)
{
    int mod = 0;
    if (shift_flags & 0x03)
        mod |= VTERM_MOD_SHIFT;
    if (shift_flags & 0x04)
        mod |= VTERM_MOD_CTRL;
    if (shift_flags & 0x08)
        mod |= VTERM_MOD_ALT;
    return mod;
}

// Letters of the Alt-letter scan codes, by scan code from 10h.
const char alt_letters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";

void send_key(VTermKey key, int mod) { vterm_keyboard_key(bridge.vt, key, VTermModifier(mod)); }
void send_char(uint32_t c, int mod) { vterm_keyboard_unichar(bridge.vt, c, VTermModifier(mod)); }

// A BIOS key word taken by the application, as the bytes it expects.
void send_key_word(uint16_t word, uint8_t shift_flags)
{
    uint8_t scan = uint8_t(word >> 8), character = uint8_t(word);
    int mod = vterm_modifiers(shift_flags);
    if (character != 0 && character != 0xE0) {
        switch (word) {
        case 0x1C0D: send_key(VTERM_KEY_ENTER, 0); return;
        case 0x0F09: send_key(VTERM_KEY_TAB, 0); return;
        case 0x0E08: case 0x0E7F: send_key(VTERM_KEY_BACKSPACE, 0); return;
        case 0x011B: send_key(VTERM_KEY_ESCAPE, 0); return;
        default: break;
        }
        uint32_t code = character < 0x80 ? character : cp437_to_unicode(character);
        // The character already holds Shift and Ctrl, and a BIOS key with
        // Alt has no character; the shift flags may also be those of a key
        // the window took before the text it types.
        send_char(code, 0);
        return;
    }
    struct {
        uint8_t scan;
        VTermKey key;
        int mod;
    } static const specials[] = {
        {0x48, VTERM_KEY_UP, 0}, {0x50, VTERM_KEY_DOWN, 0}, {0x4B, VTERM_KEY_LEFT, 0}, {0x4D, VTERM_KEY_RIGHT, 0},
        {0x47, VTERM_KEY_HOME, 0}, {0x4F, VTERM_KEY_END, 0}, {0x49, VTERM_KEY_PAGEUP, 0},
        {0x51, VTERM_KEY_PAGEDOWN, 0}, {0x52, VTERM_KEY_INS, 0}, {0x53, VTERM_KEY_DEL, 0},
        {0x8D, VTERM_KEY_UP, VTERM_MOD_CTRL}, {0x91, VTERM_KEY_DOWN, VTERM_MOD_CTRL},
        {0x73, VTERM_KEY_LEFT, VTERM_MOD_CTRL}, {0x74, VTERM_KEY_RIGHT, VTERM_MOD_CTRL},
        {0x77, VTERM_KEY_HOME, VTERM_MOD_CTRL}, {0x75, VTERM_KEY_END, VTERM_MOD_CTRL},
        {0x84, VTERM_KEY_PAGEUP, VTERM_MOD_CTRL}, {0x76, VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL},
        {0x92, VTERM_KEY_INS, VTERM_MOD_CTRL}, {0x93, VTERM_KEY_DEL, VTERM_MOD_CTRL},
        {0x98, VTERM_KEY_UP, VTERM_MOD_ALT}, {0xA0, VTERM_KEY_DOWN, VTERM_MOD_ALT},
        {0x9B, VTERM_KEY_LEFT, VTERM_MOD_ALT}, {0x9D, VTERM_KEY_RIGHT, VTERM_MOD_ALT},
        {0x97, VTERM_KEY_HOME, VTERM_MOD_ALT}, {0x9F, VTERM_KEY_END, VTERM_MOD_ALT},
        {0x99, VTERM_KEY_PAGEUP, VTERM_MOD_ALT}, {0xA1, VTERM_KEY_PAGEDOWN, VTERM_MOD_ALT},
        {0xA2, VTERM_KEY_INS, VTERM_MOD_ALT}, {0xA3, VTERM_KEY_DEL, VTERM_MOD_ALT},
        {0x0F, VTERM_KEY_TAB, VTERM_MOD_SHIFT}, {0x01, VTERM_KEY_ESCAPE, VTERM_MOD_ALT},
        {0x0E, VTERM_KEY_BACKSPACE, VTERM_MOD_ALT}, {0x1C, VTERM_KEY_ENTER, VTERM_MOD_ALT},
        {0xA6, VTERM_KEY_ENTER, VTERM_MOD_ALT},
    };
    for (const auto& s : specials)
        if (s.scan == scan) {
            send_key(s.key, (mod & VTERM_MOD_SHIFT) | s.mod | (s.mod ? 0 : mod));
            return;
        }
    // F1-F10 plain, with Shift, Ctrl and Alt; F11 and F12 likewise.
    if (scan >= 0x3B && scan <= 0x44) {
        send_key(VTermKey(VTERM_KEY_FUNCTION(scan - 0x3B + 1)), mod);
        return;
    }
    struct {
        uint8_t first;
        int mod;
    } static const function_rows[] = {{0x54, VTERM_MOD_SHIFT}, {0x5E, VTERM_MOD_CTRL}, {0x68, VTERM_MOD_ALT}};
    for (const auto& f : function_rows)
        if (scan >= f.first && scan < f.first + 10) {
            send_key(VTermKey(VTERM_KEY_FUNCTION(scan - f.first + 1)), f.mod);
            return;
        }
    struct {
        uint8_t scan;
        int number, mod;
    } static const f11_f12[] = {{0x85, 11, 0}, {0x86, 12, 0}, {0x87, 11, VTERM_MOD_SHIFT}, {0x88, 12, VTERM_MOD_SHIFT},
                                {0x89, 11, VTERM_MOD_CTRL}, {0x8A, 12, VTERM_MOD_CTRL}, {0x8B, 11, VTERM_MOD_ALT},
                                {0x8C, 12, VTERM_MOD_ALT}};
    for (const auto& f : f11_f12)
        if (scan == f.scan) {
            send_key(VTermKey(VTERM_KEY_FUNCTION(f.number)), f.mod);
            return;
        }
    if (scan >= 0x10 && scan <= 0x32 && alt_letters[scan - 0x10]) {
        send_char(uint32_t(alt_letters[scan - 0x10]), VTERM_MOD_ALT);
        return;
    }
    if (scan >= 0x78 && scan <= 0x83) {
        send_char(uint32_t("1234567890-="[scan - 0x78]), VTERM_MOD_ALT);
        return;
    }
    if (word == 0x0300) {  // Ctrl-@
        bridge.to_application += '\0';
        return;
    }
    if (word == 0x0000)  // Ctrl-Break
        bridge.to_application += '\x03';
}

// The application's keys, taken from the BIOS buffer through the vector
// chain (so typed text comes too), while the pseudo-terminal keeps up.
void take_application_keys()
{
    bridge.loop_call = true;
    while (bridge.to_application.size() < 65536) {
        pc_registers check;
        check.set_ah(0x01);
        pc_interrupt(0x16, &check);
        if (check.zero())
            break;
        pc_registers take;
        take.set_ah(0x00);
        pc_interrupt(0x16, &take);
        send_key_word(take.ax, pc_bda8(bios_shift_flags_at));
        if (!bridge.loop_call)
            break;
    }
    bridge.loop_call = false;
}

// ---- input from the user --------------------------------------------------------------

void read_terminal_bytes()
{
    if (bridge.input_length >= sizeof bridge.input)
        return;
    ssize_t n = ::read(bridge.tty, bridge.input + bridge.input_length, sizeof bridge.input - bridge.input_length);
    if (n > 0) {
        bridge.input_length += size_t(n);
        bridge.partial_since_ms = now_ms();
    } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        bridge.quit_signal = SIGHUP;  // the terminal hung up
    }
}

void queue_input(bool final)
{
    std::vector<pty_input> items;
    size_t used = pty_split_input(bridge.input, bridge.input_length, final, &bridge.in_paste, &items);
    std::memmove(bridge.input, bridge.input + used, bridge.input_length - used);
    bridge.input_length -= used;
    for (pty_input& item : items)
        bridge.queue.push_back(item);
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
    int16_t code = event.character ? int16_t(event.character) : int16_t(256 + event.scan);
    return int16_t(key.ax) == code;
}

void handle_signals();

// Waits for input from the user (and the signals) only: the reader's
// window is up and the application waits.
bool wait_for_user(int timeout_ms)
{
    pollfd fds[2] = {{bridge.tty, POLLIN, 0}, {bridge.signal_pipe[0], POLLIN, 0}};
    int got = poll(fds, 2, timeout_ms);
    if (got <= 0)
        return false;
    if (fds[1].revents & POLLIN)
        handle_signals();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        read_terminal_bytes();
    return true;
}

// ---- host ops -----------------------------------------------------------------------------

bool next_event(void*, int timeout_ms, host_event* event)
{
    if (bridge.loop_call && timeout_ms == 0)
        return false;
    if (timeout_ms != 0) {
        // Only the reader waits for a key inside an interrupt.
        bridge.loop_call = false;
        bridge.reader_waiting = true;
    }
    uint64_t start = now_ms();
    for (;;) {
        if (bridge.input_length > 0)
            queue_input(now_ms() - bridge.partial_since_ms >= uint64_t(bridge.options.escape_delay_ms));
        while (!bridge.queue.empty()) {
            pty_input item = bridge.queue.front();
            if (item.kind != pty_input_key) {
                // Text, pastes and mouse reports are the application's; the
                // window has no use for them.
                bridge.queue.pop_front();
                continue;
            }
            if (bios_keys_waiting() > 0)
                return false;
            bridge.queue.pop_front();
            *event = item.key;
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
    note_video_changes();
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

void console_write(void*, int, const uint8_t*, size_t) {}

// ---- the loop -----------------------------------------------------------------------------

void hang_up_application()
{
    if (bridge.child > 0 && !bridge.child_ended) {
        kill(bridge.child, SIGHUP);
        kill(bridge.child, SIGCONT);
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
    hang_up_application();
    pty_end();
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
            break;
        default:
            break;
        }
    }
    if (bridge.quit_signal)
        quit_on_signal(bridge.quit_signal);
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
    bridge.loop_call = false;
    bridge.reader_waiting = false;
}

void send_mouse(const pty_input& item)
{
    VTermModifier mod = VTermModifier(item.mouse_modifiers);
    vterm_mouse_move(bridge.vt, item.mouse_row, item.mouse_column, mod);
    if (item.mouse_button > 0)
        vterm_mouse_button(bridge.vt, item.mouse_button, item.mouse_pressed, mod);
}

// Hands out queued input in order while the BIOS buffer is empty.
void deliver_input()
{
    // A resize that came with the keys is passed on before them.
    if (!bridge.queue.empty())
        handle_signals();
    while (!bridge.queue.empty() && bios_keys_waiting() == 0 && bridge.to_application.size() < 65536) {
        pty_input item = bridge.queue.front();
        bridge.queue.pop_front();
        switch (item.kind) {
        case pty_input_key:
            sync_view();
            if (bridge.pc_too_small && hot_key_of_reader(item.key)) {
                write_terminal("\a");
                break;
            }
            pc_write8(dos_indos_address(), 0);
            bridge.loop_call = true;
            bios_deliver_key(item.key);
            bridge.loop_call = false;
            bridge.reader_waiting = false;
            break;
        case pty_input_raw:
            bridge.to_application += item.bytes;
            break;
        case pty_input_text: {
            utf8_decoder decoder;
            uint32_t code;
            for (unsigned char c : item.bytes) {
                int state = decoder.feed(c, &code);
                if (state == 1)
                    send_char(code, 0);
                else if (state < 0)
                    bridge.to_application += char(c);
            }
            break;
        }
        case pty_input_paste_start:
            vterm_keyboard_start_paste(bridge.vt);
            break;
        case pty_input_paste_end:
            vterm_keyboard_end_paste(bridge.vt);
            break;
        case pty_input_mouse:
            send_mouse(item);
            break;
        }
        take_application_keys();
    }
}

}  // namespace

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

bool pty_active() { return bridge.active; }

void pty_set_watch(const pty_watch* watch) { bridge.watch = watch ? *watch : pty_watch(); }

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
        for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGCHLD, SIGTSTP, SIGCONT, SIGPIPE, SIGSEGV,
                           SIGBUS, SIGFPE, SIGILL, SIGABRT})
            signal(number, SIG_DFL);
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

    bridge.vt = vterm_new(bridge.height, bridge.width);
    vterm_set_utf8(bridge.vt, 1);
    vterm_output_set_callback(bridge.vt, on_output, nullptr);
    bridge.screen = vterm_obtain_screen(bridge.vt);
    vterm_screen_set_callbacks(bridge.screen, &screen_callbacks, nullptr);
    vterm_screen_enable_altscreen(bridge.screen, 1);
    // Scrolls are gathered until the next flush, as one damage.
    vterm_screen_set_damage_merge(bridge.screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(bridge.screen, 1);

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
    static bool registered = false;
    if (!registered) {
        std::atexit(at_exit_restore);
        registered = true;
    }
    take_terminal();
    bridge.active = true;
    mark_all_dirty();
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
        deliver_input();
        take_application_keys();
        flush_to_application();
        // While output streams in, a frame at most every 16 ms; when it
        // pauses, at once (but not more often than every 4 ms).
        uint64_t since = now_ms() - bridge.last_render_ms;
        if (!bridge.output_streaming || since >= 16) {
            render();
            bridge.last_render_ms = now_ms();
        }

        pollfd fds[5];
        int count = 0;
        fds[count++] = {bridge.tty, POLLIN, 0};
        fds[count++] = {bridge.signal_pipe[0], POLLIN, 0};
        int master_at = -1, watch_at = -1;
        if (!bridge.master_closed) {
            master_at = count;
            fds[count++] = {bridge.master, short(POLLIN | (bridge.to_application.empty() ? 0 : POLLOUT)), 0};
        }
        if (bridge.watch.fd >= 0) {
            watch_at = count;
            fds[count++] = {bridge.watch.fd, POLLIN, 0};
        }
        int timeout = 250;
        if (bridge.output_streaming)
            timeout = 16;

        if (bridge.input_length > 0)
            timeout = bridge.options.escape_delay_ms;
        if (bridge.master_closed && !bridge.child_ended)
            timeout = 20;
        int got = poll(fds, nfds_t(count), timeout);
        if (got < 0 && errno != EINTR)
            break;
        if (got == 0)
            bridge.output_streaming = false;
        bool busy = false;
        if (got > 0) {
            if (fds[1].revents & POLLIN)
                handle_signals();
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                read_terminal_bytes();
                busy = true;
            }
            bridge.output_streaming = false;
            if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR))) {
                bool drained = true;
                size_t got_bytes = 0;
                read_application(&drained, &got_bytes);
                // A little output that has all been read (an echo, a
                // prompt) is drawn at once; a stream waits for its frame.
                bridge.output_streaming = !drained || got_bytes >= 2048;
                busy = true;
            }
            if (master_at >= 0 && (fds[master_at].revents & POLLOUT))
                flush_to_application();
            if (watch_at >= 0 && (fds[watch_at].revents & POLLIN) && bridge.watch.ready) {
                sync_view();
                bridge.watch.ready(bridge.watch.context);
            }
        }
        if (bridge.input_length > 0)
            queue_input(now_ms() - bridge.partial_since_ms >= uint64_t(bridge.options.escape_delay_ms));
        reap_child();
        if (bridge.quit_signal)
            quit_on_signal(bridge.quit_signal);
        if (bridge.queue.empty() && (!busy || got == 0))
            idle_call();
    }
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
    if (bridge.vt) {
        vterm_free(bridge.vt);
        bridge.vt = nullptr;
    }
    if (bridge.tty >= 0) {
        close(bridge.tty);
        bridge.tty = -1;
    }
    for (int& fd : bridge.signal_pipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGCHLD, SIGTSTP, SIGCONT, SIGSEGV, SIGBUS, SIGFPE,
                       SIGILL, SIGABRT})
        signal(number, SIG_DFL);
    bridge.active = false;
}

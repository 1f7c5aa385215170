#include <algorithm>
#include <cstring>
#include <string>

#include "host/pty/pty_internal.h"

// The application's output read for what concerns the terminal's input:
//
//   ESC [ ? Pm h / l     private modes; those of input (cursor keys 1, the
//                        mouse 9 and 1000-1006, 1015, 1016, the keypad 66,
//                        bracketed paste 2004) are told to the terminal too
//   ESC = , ESC >        the keypad's application and normal modes
//   ESC [ > flags u      the kitty keyboard protocol: push, pop (<), set (=)
//   ESC [ > 4 ; n m      xterm's modifyOtherKeys
//   ESC c                a full reset: the input modes are all off again
//   ESC [ 6 n , ESC [ ? 6 n   a cursor position query
//   ESC ] ... ? ... ST   an OSC query (a colour, for example)
//   ESC P $ q / + q ... ST   a DCS query (a setting, a capability)
//
// Queries only raise what the input side expects; they are not sent on.

namespace pty_detail {
namespace {

enum scan_state : uint8_t { scan_ground, scan_escape, scan_csi, scan_osc, scan_dcs, scan_string_escape };

constexpr size_t longest_kept = 64;  // longer sequences are none of ours

struct output_scan_state {
    scan_state state = scan_ground;
    bool string_is_dcs = false;
    std::string sequence;  // after ESC [, ESC ] or ESC P, as far as kept
    pty_input_modes modes;
};

output_scan_state scan;

bool input_private_mode(int mode)
{
    switch (mode) {
    case 1: case 9: case 66: case 1000: case 1001: case 1002: case 1003: case 1004: case 1005: case 1006:
    case 1015: case 1016: case 2004:
        return true;
    default:
        return false;
    }
}

void refresh_expectations()
{
    pty_input_modes& m = scan.modes;
    auto on = [&](int mode) {
        return std::find(m.private_modes_on.begin(), m.private_modes_on.end(), mode) != m.private_modes_on.end();
    };
    m.expect.mouse = on(9) || on(1000) || on(1002) || on(1003);
    m.expect.focus = on(1004);
    m.bracketed_paste = on(2004);
}

void set_private_modes(const std::string& parameters, bool set, std::string* to_terminal)
{
    size_t at = 1;  // after the '?'
    while (at <= parameters.size()) {
        size_t end = parameters.find(';', at);
        if (end == std::string::npos)
            end = parameters.size();
        int mode = 0;
        bool number = end > at && end - at < 6;
        for (size_t i = at; i < end && number; i++) {
            if (parameters[i] < '0' || parameters[i] > '9')
                number = false;
            else
                mode = mode * 10 + (parameters[i] - '0');
        }
        at = end + 1;
        if (!number || !input_private_mode(mode))
            continue;
        std::vector<int>& on = scan.modes.private_modes_on;
        on.erase(std::remove(on.begin(), on.end(), mode), on.end());
        if (set)
            on.push_back(mode);
        *to_terminal += "\x1b[?" + std::to_string(mode) + (set ? "h" : "l");
    }
    refresh_expectations();
}

void finish_csi(uint8_t final, std::string* to_terminal)
{
    const std::string& p = scan.sequence;
    char marker = p.empty() ? 0 : p[0];
    if ((final == 'h' || final == 'l') && marker == '?') {
        set_private_modes(p, final == 'h', to_terminal);
    } else if (final == 'u' && (marker == '>' || marker == '<' || marker == '=')) {
        if (marker == '>')
            scan.modes.kitty_pushes++;
        else if (marker == '<' && scan.modes.kitty_pushes > 0)
            scan.modes.kitty_pushes--;
        *to_terminal += "\x1b[" + p + char(final);
    } else if (final == 'm' && marker == '>') {
        *to_terminal += "\x1b[" + p + char(final);
    } else if (final == 'n' && (p == "6" || p == "?6")) {
        scan.modes.expect.cursor_reports++;
        scan.modes.asked_at_ms = now_ms();
    }
}

void finish_string()
{
    const std::string& s = scan.sequence;
    bool query = scan.string_is_dcs ? (s.compare(0, 2, "$q") == 0 || s.compare(0, 2, "+q") == 0)
                                    : s.find('?') != std::string::npos;
    if (query) {
        scan.modes.expect.string_reports++;
        scan.modes.asked_at_ms = now_ms();
    }
}

void keep(uint8_t c)
{
    if (scan.sequence.size() < longest_kept)
        scan.sequence += char(c);
}

}  // namespace
}  // namespace pty_detail

using namespace pty_detail;

void pty_scan_output(const char* bytes, size_t length, std::string* to_terminal)
{
    for (size_t i = 0; i < length; i++) {
        uint8_t c = uint8_t(bytes[i]);
        switch (scan.state) {
        case scan_ground: {
            // Text runs to the next Esc with nothing to see.
            const void* escape = std::memchr(bytes + i, 0x1B, length - i);
            if (!escape) {
                i = length;
                break;
            }
            i = size_t(static_cast<const char*>(escape) - bytes);
            scan.state = scan_escape;
            break;
        }
        case scan_escape:
            scan.sequence.clear();
            scan.state = scan_ground;
            if (c == '[') {
                scan.state = scan_csi;
            } else if (c == ']' || c == 'P') {
                scan.state = scan_osc;
                scan.string_is_dcs = c == 'P';
            } else if (c == '=' || c == '>') {
                scan.modes.keypad_application = c == '=';
                *to_terminal += "\x1b";
                *to_terminal += char(c);
            } else if (c == 'c') {
                // A full reset (the reset command sends it) clears the
                // input modes with everything else.
                *to_terminal += input_modes_undo();
                pty_input_expect expect = scan.modes.expect;
                scan.modes = pty_input_modes();
                scan.modes.expect.cursor_reports = expect.cursor_reports;
                scan.modes.expect.string_reports = expect.string_reports;
            } else if (c == 0x1B) {
                scan.state = scan_escape;
            }
            break;
        case scan_csi:
            if (c >= 0x40 && c <= 0x7E) {
                if (scan.sequence.size() < longest_kept)
                    finish_csi(c, to_terminal);
                scan.state = scan_ground;
            } else if (c == 0x1B) {
                scan.state = scan_escape;
            } else if (c < 0x20) {
                scan.state = scan_ground;  // a control character cancels it (CAN, SUB) or acts inside it
            } else {
                keep(c);
            }
            break;
        case scan_osc:
        case scan_dcs:
            if (c == 0x07 && !scan.string_is_dcs) {
                finish_string();
                scan.state = scan_ground;
            } else if (c == 0x1B) {
                scan.state = scan_string_escape;
            } else if (c == 0x18 || c == 0x1A) {
                scan.state = scan_ground;
            } else {
                keep(c);
            }
            break;
        case scan_string_escape:
            if (c == '\\') {
                finish_string();
                scan.state = scan_ground;
            } else {
                // An Esc that is no string terminator ends the string and
                // begins a sequence of its own.
                scan.state = scan_escape;
                i--;
            }
            break;
        }
    }
}

const pty_input_modes& pty_current_input_modes() { return scan.modes; }

pty_input_modes* pty_detail::input_modes() { return &scan.modes; }

std::string pty_detail::input_modes_undo()
{
    const pty_input_modes& m = scan.modes;
    std::string undo;
    for (int mode : m.private_modes_on)
        undo += "\x1b[?" + std::to_string(mode) + "l";
    if (m.keypad_application)
        undo += "\x1b>";
    if (m.kitty_pushes > 0)
        undo += "\x1b[<" + std::to_string(m.kitty_pushes) + "u";
    return undo;
}

std::string pty_detail::input_modes_redo()
{
    const pty_input_modes& m = scan.modes;
    std::string redo;
    for (int mode : m.private_modes_on)
        redo += "\x1b[?" + std::to_string(mode) + "h";
    if (m.keypad_application)
        redo += "\x1b=";
    return redo;
}

void pty_reset_input_modes() { scan = output_scan_state(); }

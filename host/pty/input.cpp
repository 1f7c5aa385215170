#include <cstring>

#include "host/pty/pty.h"
#include "host/terminal/terminal.h"
#include "platform/cp437.h"

// What comes from the user's terminal besides keys:
//
//   ESC [ 200 ~ ... ESC [ 201 ~   bracketed paste (the terminal sends it
//                                 when the application asked for it)
//   ESC [ < b ; x ; y M / m       an SGR mouse report (press / release)
//   ESC [ M b x y                 the old mouse report (three bytes of any
//                                 value), while a mouse mode is on
//   ESC [ I , ESC [ O             focus in and out, while asked for
//   ESC [ row ; column R          a cursor position report, while one is
//                                 asked for (otherwise Ctrl-F3 and the like)
//   ESC [ <private> ... final     other answers (device attributes, modes,
//   ESC [ ... n / c / t / $y      the keyboard protocol's flags), never keys
//   ESC ] ... BEL / ST ,          OSC and DCS answers, while one is asked for
//   ESC P ... ST
//
// A key with a kitty event type (ESC [ code ; mods : type u) says whether
// it is a press, a repeat or a release.
//
// A UTF-8 character is a key when code page 437 holds exactly that
// character (so that the application gets back what was typed); any other
// is text, written to the application as it came.

namespace {

const char paste_begin[] = "\x1b[200~";
const char paste_end[] = "\x1b[201~";
constexpr size_t paste_marker_bytes = 6;

// An SGR mouse report at `bytes` (which begins ESC [ <): its length, 0 when
// it is not finished, or -1 when it is not one.
long mouse_report(const uint8_t* bytes, size_t length, pty_input* out)
{
    // The fields are button, column and row, the last two counted from 1. ESC [ < 0 ; 10 ; 5 M
    // gives button 1 pressed at row 4, column 9, and a length of 10.
    unsigned value[3] = {0, 0, 0};
    int field = 0;
    for (size_t at = 3; at < length; at++) {
        uint8_t c = bytes[at];
        if (c >= '0' && c <= '9') {
            // Once a value reaches 100000 further digits are skipped, so a long run of them can't
            // overflow.
            if (value[field] < 100000)
                value[field] = value[field] * 10 + (c - '0');
        } else if (c == ';') {
            if (++field > 2)
                return -1;
        } else if ((c == 'M' || c == 'm') && field == 2) {
            unsigned b = value[0];
            out->kind = pty_input_mouse;
            // Shift, Alt and Ctrl are bits 4, 8 and 16 in the report and become 1, 2 and 4: a
            // button value of 20 gives 5.
            out->mouse_modifiers = ((b & 4) ? 1 : 0) | ((b & 8) ? 2 : 0) | ((b & 16) ? 4 : 0);
            out->mouse_row = int(value[2]) - 1;
            out->mouse_column = int(value[1]) - 1;
            out->mouse_pressed = c == 'M';
            // Tested first, since a drag also carries the number of the held button: 32 is motion
            // with the left button down, and it gives 0.
            if (b & 32) {
                out->mouse_button = 0;  // motion
            } else if (b & 64) {
                // The wheel: 64 becomes button 4 and 65 becomes button 5.
                out->mouse_button = 4 + int(b & 1);
            } else {
                out->mouse_button = int(b & 3) + 1;
                // The low bits 3 mean no button. Left as 4 they would read as the wheel.
                if (out->mouse_button == 4)
                    out->mouse_button = 0;
            }
            return long(at + 1);
        } else {
            return -1;
        }
    }
    return 0;
}

// A control sequence at `bytes` (ESC [): the length of its parameters,
// intermediates and final, 0 when it is not finished.
size_t csi_length(const uint8_t* bytes, size_t length)
{
    for (size_t at = 2; at < length; at++) {
        if (bytes[at] >= 0x40 && bytes[at] <= 0x7E)
            return at + 1;
        if (bytes[at] < 0x20 || bytes[at] > 0x7E)
            return 0;
    }
    return 0;
}

// Whether the control sequence at `bytes` has ended (or turned out to be
// none); rxvt's '$' may end a key as well as begin an answer's final.
bool csi_finished(const uint8_t* bytes, size_t length)
{
    for (size_t at = 2; at < length; at++)
        if (bytes[at] < 0x20 || bytes[at] > 0x7E || (bytes[at] >= 0x40 && bytes[at] <= 0x7E) ||
            (bytes[at] == '$' && at + 1 == length))
            return true;
    return false;
}

// An answer to a query, or a focus event, at `bytes` (ESC [ ...): its
// length, or 0 when it is none (or not finished).
size_t report_length(const uint8_t* bytes, size_t length, pty_input_expect* expect)
{
    size_t n = csi_length(bytes, length);
    if (n == 0)
        return 0;
    uint8_t marker = bytes[2], final = bytes[n - 1];
    if (marker == '<')
        return 0;  // the mouse, read on its own
    if (marker == '?' || marker == '>' || marker == '=') {
        if (final == 'R' && expect && expect->cursor_reports > 0)
            expect->cursor_reports--;
        return n;
    }
    if (final == 'R') {
        if (!expect || expect->cursor_reports <= 0)
            return 0;
        expect->cursor_reports--;
        return n;
    }
    if (final == 'n' || final == 't' || (final == 'y' && n >= 4 && bytes[n - 2] == '$'))
        return n;
    if ((final == 'I' || final == 'O') && n == 3 && expect && expect->focus)
        return n;
    return 0;
}

// An OSC or DCS answer at `bytes` (ESC ] or ESC P): its length with its
// terminator, 0 when not finished.
size_t string_length(const uint8_t* bytes, size_t length)
{
    for (size_t at = 2; at < length; at++) {
        if (bytes[at] == 0x07 && bytes[1] == ']')
            return at + 1;
        if (bytes[at] == 0x1B && at + 1 < length)
            return bytes[at + 1] == '\\' ? at + 2 : 0;
    }
    return 0;
}

constexpr size_t longest_string_report = 1024;

// The event type of a kitty key report: the sub-parameter after the
// modifiers (ESC [ code ; mods : type u / ~ / letter).
pty_key_event key_event_of(const uint8_t* bytes, size_t length)
{
    size_t semicolon = 0;
    for (size_t at = 2; at < length; at++) {
        if (bytes[at] == ';' && !semicolon)
            semicolon = at;
        else if (bytes[at] == ':' && semicolon && at + 1 < length) {
            if (bytes[at + 1] == '2')
                return pty_key_repeat;
            if (bytes[at + 1] == '3')
                return pty_key_release;
            return pty_key_press;
        }
    }
    return pty_key_press;
}

}  // namespace

size_t pty_split_input(const uint8_t* bytes, size_t length, bool final, bool* in_paste, std::vector<pty_input>* out,
                       pty_input_expect* expect)
{
    size_t at = 0;
    while (at < length) {
        const uint8_t* p = bytes + at;
        size_t left = length - at;
        if (*in_paste) {
            // Everything up to the end marker is pasted text.
            size_t run = 0;
            while (run < left && p[run] != 0x1B)
                run++;
            if (run > 0) {
                pty_input text;
                text.kind = pty_input_text;
                text.bytes.assign(reinterpret_cast<const char*>(p), run);
                out->push_back(text);
                at += run;
                continue;
            }
            if (left < paste_marker_bytes && std::memcmp(p, paste_end, left) == 0 && !final)
                return at;
            if (left >= paste_marker_bytes && std::memcmp(p, paste_end, paste_marker_bytes) == 0) {
                pty_input end;
                end.kind = pty_input_paste_end;
                end.bytes = paste_end;
                out->push_back(end);
                *in_paste = false;
                at += paste_marker_bytes;
                continue;
            }
            pty_input esc;
            esc.kind = pty_input_text;
            esc.bytes = "\x1b";
            out->push_back(esc);
            at++;
            continue;
        }
        if (p[0] == 0x1B && left >= 2 && p[1] == '[') {
            size_t compare = left < paste_marker_bytes ? left : paste_marker_bytes;
            if (std::memcmp(p, paste_begin, compare) == 0) {
                if (compare < paste_marker_bytes) {
                    if (!final)
                        return at;
                } else {
                    pty_input begin;
                    begin.kind = pty_input_paste_start;
                    begin.bytes = paste_begin;
                    out->push_back(begin);
                    *in_paste = true;
                    at += paste_marker_bytes;
                    continue;
                }
            }
            if (left >= 3 && p[2] == '<') {
                pty_input mouse;
                long used = mouse_report(p, left, &mouse);
                if (used == 0 && !final && left < 32)
                    return at;
                if (used > 0) {
                    mouse.bytes.assign(reinterpret_cast<const char*>(p), size_t(used));
                    out->push_back(mouse);
                    at += size_t(used);
                    continue;
                }
            }
            if (left >= 3 && p[2] == 'M' && expect && expect->mouse) {
                if (left < 6 && !final)
                    return at;
                if (left >= 6) {
                    pty_input mouse;
                    mouse.kind = pty_input_mouse;
                    mouse.bytes.assign(reinterpret_cast<const char*>(p), 6);
                    out->push_back(mouse);
                    at += 6;
                    continue;
                }
            }
            if (!csi_finished(p, left) && !final && left < 32)
                return at;
            size_t report = report_length(p, left, expect);
            if (report > 0) {
                pty_input answer;
                answer.kind = pty_input_report;
                answer.bytes.assign(reinterpret_cast<const char*>(p), report);
                out->push_back(answer);
                at += report;
                continue;
            }
        }
        if (p[0] == 0x1B && left >= 2 && (p[1] == ']' || p[1] == 'P') && expect && expect->string_reports > 0) {
            size_t report = string_length(p, left);
            if (report == 0 && !final && left < longest_string_report)
                return at;
            if (report > 0) {
                expect->string_reports--;
                pty_input answer;
                answer.kind = pty_input_report;
                answer.bytes.assign(reinterpret_cast<const char*>(p), report);
                out->push_back(answer);
                at += report;
                continue;
            }
        }
        if (p[0] >= 0xC2) {
            size_t need = utf8_length(p[0]);
            if (need && left < need && !final)
                return at;
            if (need && left >= need) {
                utf8_decoder decoder;
                uint32_t code = 0;
                int state = 0;
                size_t i = 0;
                for (; i < need && state == 0; i++)
                    state = decoder.feed(p[i], &code);
                if (state == 1) {
                    uint8_t c = unicode_to_cp437(code, 0);
                    pty_input item;
                    if (c != 0 && cp437_to_unicode(c) == code) {
                        item.kind = pty_input_key;
                        item.key.kind = host_event_key;
                        item.key.character = c;
                    } else {
                        item.kind = pty_input_text;
                    }
                    item.bytes.assign(reinterpret_cast<const char*>(p), need);
                    out->push_back(item);
                    at += need;
                    continue;
                }
            }
        }
        host_event event;
        size_t used = 0;
        terminal_decode_result result = terminal_decode(p, left, final, &event, &used);
        if (result == terminal_decode_partial)
            return at;
        if (used == 0)
            used = 1;
        pty_input item;
        if (result == terminal_decode_key) {
            item.kind = pty_input_key;
            item.key = event;
            item.bytes.assign(reinterpret_cast<const char*>(p), used);
            if (used > 3 && p[0] == 0x1B && p[1] == '[')
                item.key_event = key_event_of(p, used);
        } else {
            item.kind = pty_input_raw;
            item.bytes.assign(reinterpret_cast<const char*>(p), used);
        }
        out->push_back(item);
        at += used;
    }
    return at;
}

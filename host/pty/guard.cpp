#include "host/pty/guard.h"

#include <setjmp.h>
#include <signal.h>

namespace {

constexpr char escape_byte = 0x1B;
constexpr char cancel_byte = 0x18, substitute_byte = 0x1A;

bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The character as a terminal puts it on the screen: printable ASCII, or
// a whole UTF-8 sequence past the C1 controls.
void note_character(pty_guard* guard, unsigned char c)
{
    if (c < 0x80) {
        guard->partial_length = 0;
        if (c >= 0x20 && c < 0x7F) {
            guard->last[0] = char(c);
            guard->last_length = 1;
        }
        return;
    }
    if ((c & 0xC0) == 0x80) {
        if (guard->partial_length == 0 || guard->partial_length >= guard->partial_need) {
            guard->partial_length = 0;
            return;
        }
        guard->partial[guard->partial_length++] = char(c);
        if (guard->partial_length < guard->partial_need)
            return;
        uint32_t code = uint32_t(guard->partial[0]) & (0xFFu >> (guard->partial_need + 1));
        for (int i = 1; i < guard->partial_need; i++)
            code = (code << 6) | (uint32_t(guard->partial[i]) & 0x3F);
        if (code >= 0xA0) {
            for (int i = 0; i < guard->partial_need; i++)
                guard->last[i] = guard->partial[i];
            guard->last_length = guard->partial_need;
        }
        guard->partial_length = 0;
        return;
    }
    uint8_t need = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    guard->partial_length = 0;
    if (need == 0 || c >= 0xF8)
        return;
    guard->partial[0] = char(c);
    guard->partial_length = 1;
    guard->partial_need = need;
}

void begin_csi(pty_guard* guard)
{
    guard->state = pty_guard::csi;
    guard->held.assign("\x1b[");
    guard->separators = 0;
    guard->csi_plain = true;
    guard->first_parameter = true;
    guard->overlong = false;
    guard->repeat = 0;
    guard->in_string = false;
}

// libvterm leaves the sequence without a final byte (an Esc, a cancel):
// what it read of it has acted.
void leave_csi(pty_guard* guard, std::string* out)
{
    if (!guard->overlong)
        *out += guard->held;
    guard->held.clear();
    guard->state = pty_guard::text;
}

// The CSI has its final byte: it goes out, or REP its characters instead.
void end_csi(pty_guard* guard, unsigned char final, std::string* out)
{
    guard->state = pty_guard::text;
    if (guard->overlong) {
        guard->held.clear();
        return;
    }
    if (!(guard->csi_plain && final == 'b')) {
        *out += guard->held;
        *out += char(final);
        guard->held.clear();
        return;
    }
    // The controls met inside the sequence still act, in their place.
    for (char c : guard->held)
        if (static_cast<unsigned char>(c) < 0x20 && c != escape_byte)
            *out += c;
    guard->held.clear();
    if (guard->last_length == 0)
        return;
    uint64_t count = guard->repeat == 0 ? 1 : guard->repeat;
    if (count > pty_guard_repeat_max)
        count = pty_guard_repeat_max;
    for (uint64_t i = 0; i < count; i++)
        out->append(guard->last, guard->last_length);
}

void csi_byte(pty_guard* guard, unsigned char c, std::string* out)
{
    if (is_final(c)) {
        end_csi(guard, c, out);
        return;
    }
    bool keep = true;
    if (c >= '0' && c <= '9') {
        if (guard->first_parameter && guard->repeat <= pty_guard_repeat_max)
            guard->repeat = guard->repeat * 10 + uint64_t(c - '0');
        keep = guard->state == pty_guard::csi;
    } else if (c == ';' || c == ':') {
        guard->first_parameter = false;
        // libvterm has room for 16 parameters: 15 separators.
        if (++guard->separators >= pty_guard_parameters_max)
            guard->state = pty_guard::csi_dropped;
        keep = guard->state == pty_guard::csi;
    } else if (c >= 0x20) {
        // Leaders, intermediates, and bytes that cut the sequence short in
        // libvterm (taken as going on, see the header); controls act
        // inside it and keep it REP.
        guard->csi_plain = false;
    }
    if (!keep || guard->overlong)
        return;
    if (guard->held.size() >= pty_guard_held_max) {
        guard->overlong = true;
        guard->held.clear();
        return;
    }
    guard->held += char(c);
}

}  // namespace

void pty_guard_reset(pty_guard* guard) { *guard = pty_guard(); }

void pty_guard_filter(pty_guard* guard, const char* bytes, size_t length, std::string* out)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (guard->state) {
        case pty_guard::csi:
        case pty_guard::csi_dropped:
            if (c != escape_byte && c != cancel_byte && c != substitute_byte) {
                csi_byte(guard, c, out);
                continue;
            }
            leave_csi(guard, out);
            break;  // the byte is read again as text
        case pty_guard::escape:
            // The Esc is held until the next byte tells whether a CSI begins.
            if (c == '[') {
                begin_csi(guard);
                continue;
            }
            if (c == escape_byte) {
                *out += char(escape_byte);  // a second Esc starts again
                continue;
            }
            if (c < 0x20 && c != cancel_byte && c != substitute_byte) {
                *out += char(c);  // a control acts, the sequence goes on
                continue;
            }
            *out += char(escape_byte);
            *out += char(c);
            guard->state = c >= 0x20 && c <= 0x2F ? pty_guard::escape_intermediate : pty_guard::text;
            // OSC, DCS, SOS, PM, APC: text up to the string's end that is
            // not put on the screen.
            if (guard->state == pty_guard::text)
                guard->in_string = c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
            continue;
        case pty_guard::escape_intermediate:
            if (c == escape_byte)
                break;
            *out += char(c);
            if (c >= 0x30 && c <= 0x7E)
                guard->state = pty_guard::text;
            continue;
        case pty_guard::text:
            break;
        }
        if (c == escape_byte) {
            guard->state = pty_guard::escape;
            guard->partial_length = 0;
            continue;
        }
        *out += char(c);
        if (c == cancel_byte || c == substitute_byte || (c == 0x07 && guard->in_string)) {
            guard->in_string = false;
            continue;
        }
        if (!guard->in_string)
            note_character(guard, c);
    }
}

namespace {

sigjmp_buf recovery;
volatile sig_atomic_t recovery_armed = 0;

}  // namespace

bool pty_guard_run(void (*work)(void* context), void* context)
{
    if (sigsetjmp(recovery, 1) != 0) {
        recovery_armed = 0;
        return false;
    }
    recovery_armed = 1;
    work(context);
    recovery_armed = 0;
    return true;
}

void pty_guard_recover()
{
    if (!recovery_armed)
        return;
    recovery_armed = 0;
    siglongjmp(recovery, 1);
}

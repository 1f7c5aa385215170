#include "host/pty/guard.h"

#include <setjmp.h>
#include <signal.h>

#include <algorithm>

namespace {

constexpr char escape_byte = 0x1B;
constexpr char cancel_byte = 0x18, substitute_byte = 0x1A;
constexpr unsigned char c1_lead = 0xC2;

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
    guard->separators = 0;
    guard->csi_plain = true;
    guard->first_parameter = true;
    guard->repeat = 0;
    guard->in_string = false;
}

// REP: libvterm never sees its final byte. A cancel ends the sequence
// there, with nothing done, and the characters take its place.
void replace_repeat(pty_guard* guard, std::string* out)
{
    *out += cancel_byte;
    if (guard->last_length == 0)
        return;
    uint64_t count = guard->repeat == 0 ? 1 : guard->repeat;
    uint64_t limit = std::min(std::max(guard->repeat_limit, 1u), pty_guard_repeat_max);
    if (count > limit)
        count = limit;
    for (uint64_t i = 0; i < count; i++)
        out->append(guard->last, guard->last_length);
}

void csi_byte(pty_guard* guard, unsigned char c, std::string* out)
{
    if (is_final(c)) {
        guard->state = pty_guard::text;
        if (guard->csi_plain && c == 'b')
            replace_repeat(guard, out);
        else
            *out += char(c);
        return;
    }
    if (c >= '0' && c <= '9') {
        if (guard->first_parameter && guard->repeat <= pty_guard_repeat_max)
            guard->repeat = guard->repeat * 10 + uint64_t(c - '0');
        if (guard->separators < pty_guard_parameters_max)
            *out += char(c);
        return;
    }
    if (c == ';' || c == ':') {
        guard->first_parameter = false;
        // libvterm has room for 16 parameters: 15 separators.
        if (++guard->separators < pty_guard_parameters_max)
            *out += char(c);
        return;
    }
    // Leaders and intermediates make it another sequence. Controls act
    // inside it, and libvterm skips DEL; bytes past ASCII may or may not
    // cut it short there (taken as going on, see the header): it stays REP.
    if (c >= 0x20 && c < 0x40)
        guard->csi_plain = false;
    *out += char(c);
}

// Inside a DCS string nothing reaches libvterm; ST (Esc \\), a cancel or a
// substitute ends it, and an Esc before anything else starts a sequence.
void dropped_byte(pty_guard* guard, unsigned char c, std::string* out);

void guard_byte(pty_guard* guard, unsigned char c, std::string* out)
{
    if (guard->state == pty_guard::dropped_string) {
        dropped_byte(guard, c, out);
        return;
    }
    if (c == escape_byte) {
        // In every state an Esc starts a sequence again.
        *out += char(c);
        guard->state = pty_guard::escape;
        guard->partial_length = 0;
        return;
    }
    if (c == cancel_byte || c == substitute_byte) {
        *out += char(c);
        guard->state = pty_guard::text;
        guard->in_string = false;
        return;
    }
    switch (guard->state) {
    case pty_guard::csi:
        csi_byte(guard, c, out);
        return;
    case pty_guard::escape:
        if (c == 'P') {
            *out += cancel_byte;
            guard->state = pty_guard::dropped_string;
            guard->dropped_escape = false;
            return;
        }
        *out += char(c);
        if (c == '[')
            begin_csi(guard);
        else if (c >= 0x20 && c <= 0x2F)
            guard->state = pty_guard::escape_intermediate;
        else if (c >= 0x30 && c <= 0x7E) {
            guard->state = pty_guard::text;
            // OSC, DCS, SOS, PM, APC: text up to the string's end that
            // is not put on the screen.
            guard->in_string = c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
        }
        // Controls and bytes past ASCII leave libvterm in the sequence.
        return;
    case pty_guard::escape_intermediate:
        *out += char(c);
        // libvterm starts a CSI on Esc [ after intermediates too.
        if (c == '[')
            begin_csi(guard);
        else if (c >= 0x30 && c <= 0x7E)
            guard->state = pty_guard::text;
        return;
    case pty_guard::text:
    case pty_guard::dropped_string:
        break;
    }
    *out += char(c);
    if (c == 0x07 && guard->in_string) {
        guard->in_string = false;
        return;
    }
    if (!guard->in_string)
        note_character(guard, c);
}

void dropped_byte(pty_guard* guard, unsigned char c, std::string* out)
{
    if (guard->dropped_escape) {
        guard->dropped_escape = false;
        guard->state = pty_guard::text;
        if (c == '\\')
            return;
        guard_byte(guard, escape_byte, out);
        guard_byte(guard, c, out);
        return;
    }
    if (c == escape_byte)
        guard->dropped_escape = true;
    else if (c == cancel_byte || c == substitute_byte)
        guard->state = pty_guard::text;
}

}  // namespace

void pty_guard_reset(pty_guard* guard) { *guard = pty_guard(); }

void pty_guard_filter(pty_guard* guard, const char* bytes, size_t length, std::string* out)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // A C1 control in UTF-8 (C2 80 to C2 9F) is dropped whole: libvterm
        // takes it as a character of no width, and in insert mode the next
        // character then moves a negative count of cells. A C2 goes on only
        // with the byte that completes it, so that no C2 of the output meets
        // a byte after something dropped; one that is not UTF-8 is dropped.
        if (guard->held_c1_lead) {
            guard->held_c1_lead = false;
            if (c >= 0x80 && c <= 0x9F)
                continue;
            if (c >= 0xA0 && c <= 0xBF) {
                guard_byte(guard, c1_lead, out);
                guard_byte(guard, c, out);
                continue;
            }
        }
        if (c == c1_lead) {
            guard->held_c1_lead = true;
            continue;
        }
        guard_byte(guard, c, out);
    }
}

namespace {

// Each thread its own: a fault is handled on the thread that made it.
thread_local sigjmp_buf recovery;
thread_local volatile sig_atomic_t recovery_armed = 0;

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

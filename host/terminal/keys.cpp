#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/terminal/terminal.h"
#include "platform/cp437.h"

// Terminals send keys as bytes: printable characters and control codes as
// themselves, Alt as an Esc before the key, and the other keys as escape
// sequences. The ones decoded here are those of xterm and the terminals
// that follow it (VTE, kitty, iTerm2, Windows Terminal, tmux and screen in
// their default modes), rxvt's own, and the Linux console's function keys:
//
//   ESC [ A..D, H, F        cursor keys, Home, End (normal mode)
//   ESC O A..D, H, F        the same in application mode
//   ESC [ 1 ; m A           with modifiers m (1 + shift 1, alt 2, ctrl 4)
//   ESC O P..S              F1-F4; ESC [ 1 ; m P..S with modifiers
//   ESC [ n ~ , ESC [ n ; m ~   1/7 Home, 2 Ins, 3 Del, 4/8 End, 5 PgUp,
//                           6 PgDn, 11-15 F1-F5, 17-21 F6-F10, 23/24 F11/F12
//   ESC [ n ^ , $ , @       rxvt: the same with Ctrl, Shift, Ctrl-Shift
//   ESC [ a..d , ESC O a..d rxvt: Shift and Ctrl with the cursor keys
//   ESC [ [ A..E            Linux console: F1-F5
//   ESC [ Z                 Shift-Tab
//   ESC [ c ; m u , ESC [ 27 ; m ; c ~   a character c with modifiers
//                           (the kitty and modifyOtherKeys forms)
//
// Each becomes the key word the PC's BIOS puts into its buffer for that key
// with those shift keys, and the shift flags held.

namespace {

// BIOS scan codes of the printable ASCII characters on a US keyboard, from
// 0x20 to 0x7E.
const uint8_t ascii_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0-9:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P-Z[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p-z{|}~
};
static_assert(sizeof ascii_scan == 95, "one scan code per printable character");

// Characters typed with Shift on a US keyboard.
bool shifted_character(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return true;
    switch (c) {
    case '!': case '@': case '#': case '$': case '%': case '^': case '&': case '*': case '(': case ')':
    case '_': case '+': case '{': case '}': case '|': case ':': case '"': case '<': case '>': case '?':
    case '~':
        return true;
    default:
        return false;
    }
}

// Modifier bits as the terminals count them (the parameter less 1).
enum : unsigned { term_shift = 1, term_alt = 2, term_ctrl = 4, term_meta = 8 };

uint8_t shift_flags(unsigned modifiers)
{
    uint8_t flags = 0;
    if (modifiers & term_shift)
        flags |= host_mod_left_shift;
    if (modifiers & (term_alt | term_meta))
        flags |= host_mod_alt;
    if (modifiers & term_ctrl)
        flags |= host_mod_ctrl;
    return flags;
}

enum special_key : uint8_t {
    key_up, key_down, key_left, key_right, key_home, key_end, key_page_up, key_page_down, key_insert, key_delete,
    key_f1, key_f2, key_f3, key_f4, key_f5, key_f6, key_f7, key_f8, key_f9, key_f10, key_f11, key_f12,
    key_tab, key_enter, key_backspace, key_escape, special_key_count,
};

// Key words of the special keys: plain, with Shift, with Ctrl, with Alt.
// Alt wins over Ctrl and Ctrl over Shift, as in the BIOS. Ctrl-Backspace is
// 8 with Ctrl held, as most terminals send it (^H), where the BIOS gives
// 7Fh: the reader takes Backspace with Ctrl as Ctrl-H on every terminal.
const uint16_t special_words[special_key_count][4] = {
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // Del
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x0E08, 0x0E08, 0x0E08, 0x0E00},  // Backspace
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
};
static_assert(sizeof special_words / sizeof special_words[0] == special_key_count, "a row per special key");

void key(host_event* e, uint16_t word, uint8_t flags)
{
    *e = host_event();
    e->kind = host_event_key;
    e->scan = uint8_t(word >> 8);
    e->character = uint8_t(word);
    e->modifiers = flags;
}

void special(host_event* e, special_key k, unsigned modifiers)
{
    int column = (modifiers & (term_alt | term_meta)) ? 3 : (modifiers & term_ctrl) ? 2 : (modifiers & term_shift) ? 1 : 0;
    key(e, special_words[k][column], shift_flags(modifiers));
}

// A character key (ASCII) with modifiers, as the BIOS gives it.
void character_key(host_event* e, uint8_t c, unsigned modifiers)
{
    switch (c) {
    case 0x7F:
    case 0x08:
        if (c == 0x08 && !modifiers) {
            key(e, 0x2308, host_mod_ctrl);  // Ctrl-H, the key, not Backspace
            return;
        }
        special(e, key_backspace, modifiers);
        return;
    case 0x09:
        special(e, key_tab, modifiers);
        return;
    case 0x0D:
    case 0x0A:
        special(e, key_enter, modifiers);
        return;
    case 0x1B:
        special(e, key_escape, modifiers);
        return;
    default:
        break;
    }
    if (c < 0x20) {
        // A control character: Ctrl with the key that makes it.
        static const uint16_t odd_controls[6] = {0x0300, 0, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F};  // 00, 1B, 1C-1F
        uint16_t word;
        if (c == 0)
            word = odd_controls[0];
        else if (c >= 0x1C)
            word = odd_controls[c - 0x1C + 2];
        else
            word = uint16_t((ascii_scan['a' + c - 1 - 0x20] << 8) | c);
        key(e, word, uint8_t(shift_flags(modifiers) | host_mod_ctrl));
        return;
    }
    if (c > 0x7E) {
        key(e, c, shift_flags(modifiers));
        return;
    }
    uint8_t scan = ascii_scan[c - 0x20];
    unsigned held = modifiers;
    if (shifted_character(c))
        held |= term_shift;
    if (modifiers & (term_alt | term_meta)) {
        // Alt gives the key's scan code alone; the digit row has codes of
        // its own (Alt-1 78h ... Alt-0 81h, Alt-- 82h, Alt-= 83h), with
        // Shift as without.
        static const char digit_row[] = "1234567890-=";
        static const char digit_row_shifted[] = "!@#$%^&*()_+";
        for (int i = 0; i < 12; i++)
            if (c == digit_row[i] || c == digit_row_shifted[i])
                scan = uint8_t(0x78 + i);
        key(e, c == ' ' ? 0x3920 : uint16_t(scan << 8), shift_flags(held));
        return;
    }
    if (modifiers & term_ctrl) {
        uint8_t lower = (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c;
        if (lower >= 'a' && lower <= 'z') {
            key(e, uint16_t((scan << 8) | (lower - 'a' + 1)), shift_flags(held));
            return;
        }
        switch (lower) {
        case '2': case '@': case ' ': key(e, 0x0300, shift_flags(held)); return;
        case '6': case '^': key(e, 0x071E, shift_flags(held)); return;
        case '-': case '_': key(e, 0x0C1F, shift_flags(held)); return;
        case '[': key(e, 0x1A1B, shift_flags(held)); return;
        case '\\': key(e, 0x2B1C, shift_flags(held)); return;
        case ']': key(e, 0x1B1D, shift_flags(held)); return;
        default: break;
        }
    }
    key(e, uint16_t((scan << 8) | c), shift_flags(held));
}

// Parameters of a control sequence: up to four numbers.
struct sequence_parameters {
    unsigned value[4] = {0, 0, 0, 0};
    int count = 0;
    bool private_marker = false;  // '<', '=', '>' or '?' first: not a key
};

sequence_parameters parse_parameters(const uint8_t* p, size_t length)
{
    sequence_parameters s;
    size_t at = 0;
    if (at < length && p[at] >= 0x3C && p[at] <= 0x3F) {
        s.private_marker = true;
        at++;
    }
    if (at < length)
        s.count = 1;
    for (; at < length; at++) {
        if (p[at] >= '0' && p[at] <= '9') {
            if (s.count <= 4 && s.value[s.count - 1] < 100000)
                s.value[s.count - 1] = s.value[s.count - 1] * 10 + (p[at] - '0');
        } else if (p[at] == ';' || p[at] == ':') {
            s.count++;
        }
    }
    if (s.count > 4)
        s.count = 4;
    return s;
}

unsigned modifier_parameter(const sequence_parameters& s, int index)
{
    return s.count > index && s.value[index] > 1 ? s.value[index] - 1 : 0;
}

bool cursor_final(uint8_t final, special_key* k)
{
    switch (final) {
    case 'A': *k = key_up; return true;
    case 'B': *k = key_down; return true;
    case 'C': *k = key_right; return true;
    case 'D': *k = key_left; return true;
    case 'H': *k = key_home; return true;
    case 'F': *k = key_end; return true;
    case 'P': *k = key_f1; return true;
    case 'Q': *k = key_f2; return true;
    case 'R': *k = key_f3; return true;
    case 'S': *k = key_f4; return true;
    default: return false;
    }
}

bool tilde_number(unsigned n, special_key* k, unsigned* extra_modifiers)
{
    *extra_modifiers = 0;
    switch (n) {
    case 1: case 7: *k = key_home; return true;
    case 2: *k = key_insert; return true;
    case 3: *k = key_delete; return true;
    case 4: case 8: *k = key_end; return true;
    case 5: *k = key_page_up; return true;
    case 6: *k = key_page_down; return true;
    case 11: case 12: case 13: case 14: case 15: *k = special_key(key_f1 + n - 11); return true;
    case 17: case 18: case 19: case 20: case 21: *k = special_key(key_f6 + n - 17); return true;
    case 23: *k = key_f11; return true;
    case 24: *k = key_f12; return true;
    // rxvt's Shift-F3 to Shift-F10 (its Shift-F1 and Shift-F2 are 23 and 24,
    // which other terminals use for F11 and F12).
    case 25: case 26: *k = special_key(key_f3 + n - 25); *extra_modifiers = term_shift; return true;
    case 28: case 29: *k = special_key(key_f5 + n - 28); *extra_modifiers = term_shift; return true;
    case 31: case 32: case 33: case 34: *k = special_key(key_f7 + n - 31); *extra_modifiers = term_shift; return true;
    default: return false;
    }
}

// A character code from a kitty or modifyOtherKeys report.
void reported_character(host_event* e, unsigned code, unsigned modifiers)
{
    if (code == 27)
        special(e, key_escape, modifiers);
    else if (code == 13)
        special(e, key_enter, modifiers);
    else if (code == 9)
        special(e, key_tab, modifiers);
    else if (code == 127 || code == 8)
        special(e, key_backspace, modifiers);
    else if (code < 0x80)
        character_key(e, uint8_t(code), modifiers);
    else
        key(e, unicode_to_cp437(code, 0), shift_flags(modifiers));
}

// ESC [ ... final. `body` points after the '[', `length` counts the
// parameter and intermediate bytes; returns false for sequences that are no
// key.
bool decode_csi(const uint8_t* body, size_t length, uint8_t final, host_event* e)
{
    sequence_parameters s = parse_parameters(body, length);
    if (s.private_marker)
        return false;
    special_key k;
    unsigned extra = 0;
    switch (final) {
    case '~':
    case '^':
    case '$':
    case '@': {
        if (final == '~' && s.count >= 3 && s.value[0] == 27) {
            reported_character(e, s.value[2], modifier_parameter(s, 1));
            return true;
        }
        if (!tilde_number(s.value[0], &k, &extra))
            return false;
        unsigned modifiers = extra | modifier_parameter(s, 1);
        if (final == '^')
            modifiers |= term_ctrl;
        else if (final == '$')
            modifiers |= term_shift;
        else if (final == '@')
            modifiers |= term_ctrl | term_shift;
        special(e, k, modifiers);
        return true;
    }
    case 'u':
        if (s.count < 1)
            return false;
        reported_character(e, s.value[0], modifier_parameter(s, 1));
        return true;
    case 'Z':
        special(e, key_tab, term_shift | modifier_parameter(s, 1));
        return true;
    case 'a': case 'b': case 'c': case 'd': {
        static const special_key arrows[4] = {key_up, key_down, key_right, key_left};
        special(e, arrows[final - 'a'], term_shift);
        return true;
    }
    default:
        if (!cursor_final(final, &k))
            return false;
        special(e, k, modifier_parameter(s, 1));
        return true;
    }
}

// ESC O ... final.
bool decode_ss3(const uint8_t* body, size_t length, uint8_t final, host_event* e)
{
    // Some terminals put the modifier between O and the final (ESC O 5 P).
    sequence_parameters s = parse_parameters(body, length);
    unsigned modifiers = s.count >= 2 ? modifier_parameter(s, 1) : modifier_parameter(s, 0);
    special_key k;
    if (cursor_final(final, &k)) {
        special(e, k, modifiers);
        return true;
    }
    if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl with the cursor keys
        static const special_key arrows[4] = {key_up, key_down, key_right, key_left};
        special(e, arrows[final - 'a'], term_ctrl);
        return true;
    }
    if (final == 'M') {
        special(e, key_enter, modifiers);
        return true;
    }
    // The keypad in application mode: p-y digits, j * k + l , m - n . o /.
    static const char keypad[] = "*+,-./0123456789";
    if (final >= 'j' && final <= 'y') {
        character_key(e, uint8_t(keypad[final - 'j']), modifiers);
        return true;
    }
    if (final == 'X') {
        character_key(e, '=', modifiers);
        return true;
    }
    return false;
}

// Length of a UTF-8 sequence from its first byte, 0 for a byte that cannot
// start one.
size_t utf8_length(uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

terminal_decode_result decode_sequence(const uint8_t* bytes, size_t length, bool final, host_event* event,
                                       size_t* used, unsigned alt);

// An Esc and what follows it, from `bytes` (which starts with the Esc).
terminal_decode_result decode_escape(const uint8_t* bytes, size_t length, bool final, host_event* event,
                                     size_t* used, unsigned alt)
{
    if (length == 1) {
        if (!final)
            return terminal_decode_partial;
        special(event, key_escape, alt);
        *used = 1;
        return terminal_decode_key;
    }
    uint8_t next = bytes[1];
    if (next == '[' || next == 'O') {
        if (length == 2) {
            if (!final)
                return terminal_decode_partial;
            // Nothing followed in time: Alt with [ or with Shift-O.
            character_key(event, next, alt | term_alt);
            *used = 2;
            return terminal_decode_key;
        }
        if (next == '[' && bytes[2] == '[') {  // Linux console F1-F5
            if (length == 3)
                return final ? (*used = 3, terminal_decode_skip) : terminal_decode_partial;
            *used = 4;
            if (bytes[3] < 'A' || bytes[3] > 'E')
                return terminal_decode_skip;
            special(event, special_key(key_f1 + bytes[3] - 'A'), alt);
            return terminal_decode_key;
        }
        // Parameters and intermediates, then a final byte; rxvt's '$' ends
        // a sequence although it is an intermediate byte elsewhere.
        size_t at = 2;
        while (at < length && (bytes[at] < 0x40 || bytes[at] > 0x7E) && bytes[at] != '$') {
            if (bytes[at] < 0x20 || bytes[at] > 0x7E) {
                // Not a sequence after all: the Esc stands alone.
                special(event, key_escape, alt);
                *used = 1;
                return terminal_decode_key;
            }
            at++;
        }
        if (at >= length) {
            if (!final && length < 32)
                return terminal_decode_partial;
            *used = length;
            return terminal_decode_skip;
        }
        *used = at + 1;
        bool known = next == '[' ? decode_csi(bytes + 2, at - 2, bytes[at], event)
                                 : decode_ss3(bytes + 2, at - 2, bytes[at], event);
        if (!known)
            return terminal_decode_skip;
        if (alt) {
            event->modifiers |= host_mod_alt;
            uint16_t word = uint16_t((event->scan << 8) | event->character);
            for (int k = 0; k < special_key_count; k++)
                for (int column = 0; column < 3; column++)
                    if (special_words[k][column] == word) {
                        event->scan = uint8_t(special_words[k][3] >> 8);
                        event->character = uint8_t(special_words[k][3]);
                        return terminal_decode_key;
                    }
        }
        return terminal_decode_key;
    }
    if (next == 0x1B) {
        // Esc Esc [ ... is Alt with a sequence; two Escs alone are two keys.
        if (length == 2 && !final)
            return terminal_decode_partial;
        if (!alt && length > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {
            terminal_decode_result r = decode_escape(bytes + 1, length - 1, final, event, used, term_alt);
            if (r != terminal_decode_partial)
                *used += 1;
            return r;
        }
        special(event, key_escape, alt);
        *used = 1;
        return terminal_decode_key;
    }
    if (next >= 0x80 || alt) {
        special(event, key_escape, alt);
        *used = 1;
        return terminal_decode_key;
    }
    // Alt with a key.
    terminal_decode_result r = decode_sequence(bytes + 1, length - 1, final, event, used, term_alt);
    if (r != terminal_decode_partial)
        *used += 1;
    return r;
}

terminal_decode_result decode_sequence(const uint8_t* bytes, size_t length, bool final, host_event* event,
                                       size_t* used, unsigned alt)
{
    uint8_t c = bytes[0];
    if (c == 0x1B)
        return decode_escape(bytes, length, final, event, used, alt);
    if (c < 0x80) {
        *used = 1;
        if (alt && c < 0x20 && c != 0x08 && c != 0x09 && c != 0x0D && c != 0x0A && c != 0) {
            // Alt with a Ctrl key: what Alt gives for that key alone, its
            // scan code (the digit row's own codes for ^ and _).
            static const uint16_t alt_odd_controls[4] = {
                0x2B00,  // 1C: Alt-Ctrl-backslash
                0x1B00,  // 1D: Alt-Ctrl-]
                0x7D00,  // 1E: Alt-Ctrl-^, the 6 key
                0x8200,  // 1F: Alt-Ctrl-_, the - key
            };
            static_assert(sizeof alt_odd_controls / sizeof alt_odd_controls[0] == 0x20 - 0x1C, "1C to 1F");
            uint16_t word = c >= 0x1C ? alt_odd_controls[c - 0x1C] : uint16_t(ascii_scan['a' + c - 1 - 0x20] << 8);
            key(event, word, host_mod_alt | host_mod_ctrl);
            return terminal_decode_key;
        }
        character_key(event, c, alt);
        return terminal_decode_key;
    }
    // A character beyond ASCII, in UTF-8: the code page 437 character that
    // shows it, with no scan code, as the PC's Alt-keypad entry gives it.
    size_t need = utf8_length(c);
    if (need == 0) {
        *used = 1;
        return terminal_decode_skip;
    }
    if (length < need) {
        for (size_t i = 1; i < length; i++)
            if ((bytes[i] & 0xC0) != 0x80) {
                *used = i;
                return terminal_decode_skip;
            }
        if (!final)
            return terminal_decode_partial;
        *used = length;
        return terminal_decode_skip;
    }
    uint32_t code = c & (0xFF >> (need + 1));
    for (size_t i = 1; i < need; i++) {
        if ((bytes[i] & 0xC0) != 0x80) {
            *used = i;
            return terminal_decode_skip;
        }
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    *used = need;
    uint8_t character = unicode_to_cp437(code, 0);
    if (character == 0)
        return terminal_decode_skip;
    key(event, character, alt ? host_mod_alt : 0);
    return terminal_decode_key;
}

}  // namespace

int terminal_escape_delay_ms()
{
    const char* text = std::getenv("ESCDELAY");
    if (text && *text) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (*end == 0 && value >= 0 && value <= 10000)
            return int(value);
    }
    return 100;
}

terminal_decode_result terminal_decode(const uint8_t* bytes, size_t length, bool final, host_event* event,
                                       size_t* used)
{
    *used = 0;
    if (length == 0)
        return terminal_decode_partial;
    return decode_sequence(bytes, length, final, event, used, 0);
}

namespace {

bool read_more(terminal_key_buffer* buffer, int timeout_ms, bool (*wait_for_input)(int))
{
    if (buffer->length >= sizeof buffer->bytes || !wait_for_input(timeout_ms))
        return false;
    ssize_t got = ::read(STDIN_FILENO, buffer->bytes + buffer->length, sizeof buffer->bytes - buffer->length);
    if (got <= 0)
        return false;
    buffer->length += size_t(got);
    return true;
}

}  // namespace

bool terminal_next_key(terminal_key_buffer* buffer, int timeout_ms, int escape_delay_ms,
                       bool (*wait_for_input)(int timeout_ms), host_event* event)
{
    if (buffer->length == 0 && !read_more(buffer, timeout_ms, wait_for_input))
        return false;
    for (;;) {
        size_t used = 0;
        terminal_decode_result result = terminal_decode(buffer->bytes, buffer->length, false, event, &used);
        if (result == terminal_decode_partial) {
            if (read_more(buffer, escape_delay_ms, wait_for_input))
                continue;
            result = terminal_decode(buffer->bytes, buffer->length, true, event, &used);
        }
        std::memmove(buffer->bytes, buffer->bytes + used, buffer->length - used);
        buffer->length -= used;
        if (result == terminal_decode_key)
            return true;
        if (buffer->length == 0 && !read_more(buffer, 0, wait_for_input))
            return false;
    }
}

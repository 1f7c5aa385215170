#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/terminal/terminal.h"
#include "platform/bios_keyboard.h"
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

// Ctrl with the keys of @, ^ and _: the BIOS gives them on the keys of 2,
// 6 and -.
constexpr uint16_t ctrl_at_word = bios_key_word(bios_scan_1 + 1, 0x00);
constexpr uint16_t ctrl_caret_word = bios_key_word(bios_scan_1 + 5, 0x1E);
constexpr uint16_t ctrl_underscore_word = bios_key_word(bios_scan_minus, 0x1F);

// The key word of Ctrl with the key that makes a control character; those
// past the letters come from the keys of \, ], 6 and -.
uint16_t control_word(uint8_t c)
{
    static const uint16_t past_letters[4] = {bios_key_word(bios_scan_backslash, 0x1C),
                                             bios_key_word(bios_scan_right_bracket, 0x1D), ctrl_caret_word,
                                             ctrl_underscore_word};  // 1Ch-1Fh
    if (c == 0)
        return ctrl_at_word;
    if (c >= 0x1C && c < 0x20)
        return past_letters[c - 0x1C];
    return bios_key_word(bios_scan_of_character(c), c);
}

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
    {bios_key_word(bios_scan_up), bios_key_word(bios_scan_up), bios_key_word(bios_scan_ctrl_up), bios_key_word(bios_scan_alt_up)},  // Up
    {bios_key_word(bios_scan_down), bios_key_word(bios_scan_down), bios_key_word(bios_scan_ctrl_down), bios_key_word(bios_scan_alt_down)},  // Down
    {bios_key_word(bios_scan_left), bios_key_word(bios_scan_left), bios_key_word(bios_scan_ctrl_left), bios_key_word(bios_scan_alt_left)},  // Left
    {bios_key_word(bios_scan_right), bios_key_word(bios_scan_right), bios_key_word(bios_scan_ctrl_right), bios_key_word(bios_scan_alt_right)},  // Right
    {bios_key_word(bios_scan_home), bios_key_word(bios_scan_home), bios_key_word(bios_scan_ctrl_home), bios_key_word(bios_scan_alt_home)},  // Home
    {bios_key_word(bios_scan_end), bios_key_word(bios_scan_end), bios_key_word(bios_scan_ctrl_end), bios_key_word(bios_scan_alt_end)},  // End
    {bios_key_word(bios_scan_page_up), bios_key_word(bios_scan_page_up), bios_key_word(bios_scan_ctrl_page_up), bios_key_word(bios_scan_alt_page_up)},  // PgUp
    {bios_key_word(bios_scan_page_down), bios_key_word(bios_scan_page_down), bios_key_word(bios_scan_ctrl_page_down), bios_key_word(bios_scan_alt_page_down)},  // PgDn
    {bios_key_word(bios_scan_insert), bios_key_word(bios_scan_insert), bios_key_word(bios_scan_ctrl_insert), bios_key_word(bios_scan_alt_insert)},  // Ins
    {bios_key_word(bios_scan_delete), bios_key_word(bios_scan_delete), bios_key_word(bios_scan_ctrl_delete), bios_key_word(bios_scan_alt_delete)},  // Del
    {bios_key_word(bios_scan_f1), bios_key_word(bios_scan_shift_f1), bios_key_word(bios_scan_ctrl_f1), bios_key_word(bios_scan_alt_f1)},  // F1
    {bios_key_word(bios_scan_f1 + 1), bios_key_word(bios_scan_shift_f1 + 1), bios_key_word(bios_scan_ctrl_f1 + 1), bios_key_word(bios_scan_alt_f1 + 1)},  // F2
    {bios_key_word(bios_scan_f1 + 2), bios_key_word(bios_scan_shift_f1 + 2), bios_key_word(bios_scan_ctrl_f1 + 2), bios_key_word(bios_scan_alt_f1 + 2)},  // F3
    {bios_key_word(bios_scan_f1 + 3), bios_key_word(bios_scan_shift_f1 + 3), bios_key_word(bios_scan_ctrl_f1 + 3), bios_key_word(bios_scan_alt_f1 + 3)},  // F4
    {bios_key_word(bios_scan_f1 + 4), bios_key_word(bios_scan_shift_f1 + 4), bios_key_word(bios_scan_ctrl_f1 + 4), bios_key_word(bios_scan_alt_f1 + 4)},  // F5
    {bios_key_word(bios_scan_f1 + 5), bios_key_word(bios_scan_shift_f1 + 5), bios_key_word(bios_scan_ctrl_f1 + 5), bios_key_word(bios_scan_alt_f1 + 5)},  // F6
    {bios_key_word(bios_scan_f1 + 6), bios_key_word(bios_scan_shift_f1 + 6), bios_key_word(bios_scan_ctrl_f1 + 6), bios_key_word(bios_scan_alt_f1 + 6)},  // F7
    {bios_key_word(bios_scan_f1 + 7), bios_key_word(bios_scan_shift_f1 + 7), bios_key_word(bios_scan_ctrl_f1 + 7), bios_key_word(bios_scan_alt_f1 + 7)},  // F8
    {bios_key_word(bios_scan_f1 + 8), bios_key_word(bios_scan_shift_f1 + 8), bios_key_word(bios_scan_ctrl_f1 + 8), bios_key_word(bios_scan_alt_f1 + 8)},  // F9
    {bios_key_word(bios_scan_f10), bios_key_word(bios_scan_shift_f1 + 9), bios_key_word(bios_scan_ctrl_f1 + 9), bios_key_word(bios_scan_alt_f1 + 9)},  // F10
    {bios_key_word(bios_scan_f11), bios_key_word(bios_scan_shift_f11), bios_key_word(bios_scan_ctrl_f11), bios_key_word(bios_scan_alt_f11)},  // F11
    {bios_key_word(bios_scan_f12), bios_key_word(bios_scan_shift_f12), bios_key_word(bios_scan_ctrl_f12), bios_key_word(bios_scan_alt_f12)},  // F12
    {bios_word_tab, bios_key_word(bios_scan_tab), bios_key_word(bios_scan_ctrl_tab), bios_key_word(bios_scan_alt_tab)},  // Tab
    {bios_word_enter, bios_word_enter, bios_key_word(bios_scan_enter, 0x0A), bios_key_word(bios_scan_enter)},  // Enter
    {bios_word_backspace, bios_word_backspace, bios_word_backspace, bios_key_word(bios_scan_backspace)},  // Backspace
    {bios_word_esc, bios_word_esc, bios_word_esc, bios_key_word(bios_scan_esc)},  // Esc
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
            key(e, bios_key_word(bios_scan_h, bios_character_backspace), host_mod_ctrl);  // Ctrl-H, the key, not Backspace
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
        uint16_t word = control_word(c);
        key(e, word, uint8_t(shift_flags(modifiers) | host_mod_ctrl));
        return;
    }
    if (c > 0x7E) {
        key(e, c, shift_flags(modifiers));
        return;
    }
    uint8_t scan = bios_scan_of_character(c);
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
                scan = uint8_t(bios_scan_alt_1 + i);
        key(e, c == ' ' ? bios_key_word(bios_scan_space, ' ') : bios_key_word(scan), shift_flags(held));
        return;
    }
    if (modifiers & term_ctrl) {
        uint8_t lower = (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c;
        if (lower >= 'a' && lower <= 'z') {
            key(e, uint16_t((scan << 8) | (lower - 'a' + 1)), shift_flags(held));
            return;
        }
        switch (lower) {
        case '2': case '@': case ' ': key(e, ctrl_at_word, shift_flags(held)); return;
        case '6': case '^': key(e, ctrl_caret_word, shift_flags(held)); return;
        case '-': case '_': key(e, ctrl_underscore_word, shift_flags(held)); return;
        case '[': key(e, bios_key_word(bios_scan_left_bracket, 0x1B), shift_flags(held)); return;
        case '\\': key(e, control_word(0x1C), shift_flags(held)); return;
        case ']': key(e, control_word(0x1D), shift_flags(held)); return;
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
                bios_key_word(bios_scan_backslash),      // 1C: Alt-Ctrl-backslash
                bios_key_word(bios_scan_right_bracket),  // 1D: Alt-Ctrl-]
                bios_key_word(bios_scan_alt_1 + 5),      // 1E: Alt-Ctrl-^, the 6 key
                bios_key_word(bios_scan_alt_1 + 10),     // 1F: Alt-Ctrl-_, the - key
            };
            static_assert(sizeof alt_odd_controls / sizeof alt_odd_controls[0] == 0x20 - 0x1C, "1C to 1F");
            uint16_t word = c >= 0x1C ? alt_odd_controls[c - 0x1C] : bios_key_word(bios_scan_of_character(c));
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

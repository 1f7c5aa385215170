// The modes libvterm keeps to itself, read from the application's bytes on
// their way to the terminal.
//
// The byte grammar (ECMA-48 as terminals read it):
//
//   ground   printable text and UTF-8; ESC begins an escape; SO and SI
//            invoke G1 and G0; CAN and SUB are nothing here
//   escape   ESC, intermediates 0x20-0x2F, then a final 0x30-0x7E;
//            '[' opens a control sequence, ']' 'P' 'X' '^' '_' a string
//   csi      parameters 0x30-0x3F, intermediates 0x20-0x2F, a final
//            0x40-0x7E; C0 controls inside are carried out and do not end it
//   string   up to BEL (OSC only) or ESC '\'
//
// CAN and SUB end any sequence; ESC inside one begins the next.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/shadow/shadow.h"

namespace {

enum parse_state { in_ground, in_escape, in_csi, in_string, in_string_escape };

// An unfinished sequence longer than this goes to the terminal as it
// comes: only short tails are held back.
constexpr size_t hold_limit_bytes = 4096;

void reset_charsets(shadow_charsets* c) { *c = shadow_charsets(); }

void reset_modes(shadow_modes* m)
{
    int height = m->height, width = m->width;
    *m = shadow_modes();
    m->height = height;
    m->width = width;
    m->bottom = height - 1;
    m->right = width - 1;
}

// The numbers of a control sequence's parameters, missing ones as 0.
int parameters(const std::string& text, int* out, int most)
{
    int count = 0, value = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (value < 100000)
                value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';' || c == ':') {
            if (count < most)
                out[count++] = value;
            value = 0;
            any = true;
        }
    }
    if ((any || !text.empty()) && count < most)
        out[count++] = value;
    return count;
}

void save_cursor_modes(shadow_modes* m)
{
    shadow_saved_modes& slot = m->alternate_screen ? m->saved_alternate : m->saved;
    slot.origin = m->origin;
    slot.charsets = m->charsets;
}

void restore_cursor_modes(shadow_modes* m)
{
    const shadow_saved_modes& slot = m->alternate_screen ? m->saved_alternate : m->saved;
    m->origin = slot.origin;
    m->charsets = slot.charsets;
}

void private_mode(shadow_modes* m, int number, bool on)
{
    switch (number) {
    case 6: m->origin = on; break;
    case 7: m->autowrap = on; break;
    case 69:
        m->margins_enabled = on;
        m->left = 0;
        m->right = m->width - 1;
        break;
    case 1049:
        if (on)
            save_cursor_modes(m);
        if (on != m->alternate_screen) {
            m->alternate_screen = on;
            if (on)
                m->saved_alternate = shadow_saved_modes();
        }
        if (!on)
            restore_cursor_modes(m);
        break;
    case 47:
    case 1047: m->alternate_screen = on; break;
    case 1048:
        if (on)
            save_cursor_modes(m);
        else
            restore_cursor_modes(m);
        break;
    default: break;
    }
}

void control_sequence(shadow_modes* m, char final)
{
    // Most sequences (the pen, cursor moves, erases) change no mode here.
    if (final != 'r' && final != 's' && final != 'h' && final != 'l' && final != 'p')
        return;
    const std::string& s = m->sequence;
    char leader = !s.empty() && s[0] >= 0x3C && s[0] <= 0x3F ? s[0] : 0;
    char intermediate = 0;
    for (char c : s)
        if (c >= 0x20 && c <= 0x2F)
            intermediate = c;
    int values[32];
    int count = parameters(leader ? s.substr(1) : s, values, 32);
    auto value = [&](int i, int fallback) { return i < count && values[i] > 0 ? values[i] : fallback; };
    if (final == 'r' && !leader && !intermediate) {
        int top = value(0, 1) - 1, bottom = value(1, m->height) - 1;
        if (bottom >= m->height)
            bottom = m->height - 1;
        if (top < bottom) {
            m->top = top;
            m->bottom = bottom;
        }
    } else if (final == 's' && !leader && !intermediate && m->margins_enabled) {
        int left = value(0, 1) - 1, right = value(1, m->width) - 1;
        if (right >= m->width)
            right = m->width - 1;
        if (left < right) {
            m->left = left;
            m->right = right;
        }
    } else if ((final == 'h' || final == 'l') && !intermediate) {
        for (int i = 0; i < count; i++) {
            if (leader == '?')
                private_mode(m, values[i], final == 'h');
            else if (!leader && values[i] == 4)
                m->insert = final == 'h';
        }
    } else if (final == 'p' && intermediate == '!' && !leader) {
        // A soft reset: the modes a program may have left behind go back to
        // their defaults, the screen and autowrap stay.
        m->top = 0;
        m->bottom = m->height - 1;
        m->margins_enabled = false;
        m->left = 0;
        m->right = m->width - 1;
        m->origin = false;
        m->insert = false;
        reset_charsets(&m->charsets);
        m->saved = shadow_saved_modes();
    }
}

void escape_sequence(shadow_modes* m, char final)
{
    const std::string& s = m->sequence;
    if (!s.empty()) {
        int slot = -1;
        switch (s[0]) {
        case '(': slot = 0; break;
        case ')': slot = 1; break;
        case '*': slot = 2; break;
        case '+': slot = 3; break;
        default: break;
        }
        if (slot >= 0)
            m->charsets.designated[slot] = final;
        return;
    }
    switch (final) {
    case '7': save_cursor_modes(m); break;
    case '8': restore_cursor_modes(m); break;
    case 'c': reset_modes(m); break;
    case 'n': m->charsets.gl = 2; break;
    case 'o': m->charsets.gl = 3; break;
    case '~': m->charsets.gr = 1; break;
    case '}': m->charsets.gr = 2; break;
    case '|': m->charsets.gr = 3; break;
    default: break;
    }
}

}  // namespace

bool shadow_charsets::operator==(const shadow_charsets& other) const
{
    return std::memcmp(designated, other.designated, sizeof designated) == 0 && gl == other.gl && gr == other.gr;
}

void shadow_modes_reset(shadow_modes* modes, int height, int width)
{
    *modes = shadow_modes();
    modes->height = height;
    modes->width = width;
    reset_modes(modes);
}

bool shadow_modes_in_string(const shadow_modes* modes)
{
    return modes->parse == in_string || modes->parse == in_string_escape;
}

void shadow_modes_resize(shadow_modes* modes, int height, int width)
{
    // Terminals put the scroll region and margins back to the whole screen
    // when its size changes.
    modes->height = height;
    modes->width = width;
    modes->top = 0;
    modes->bottom = height - 1;
    modes->left = 0;
    modes->right = width - 1;
}

size_t shadow_modes_feed(shadow_modes* m, const char* bytes, size_t length)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned char c = b[i];
        if (m->parse == in_ground) {
            // Runs of plain ASCII need nothing but counting.
            if (c >= 0x20 && c < 0x7F && m->utf8_left == 0) {
                while (i < length && b[i] >= 0x20 && b[i] < 0x7F)
                    i++;
                m->unfinished = 0;
                continue;
            }
            i++;
            if (c >= 0x80) {
                if (c >= 0xC0 && c < 0xF8) {
                    m->utf8_left = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
                    m->unfinished = 1;
                } else if (c < 0xC0 && m->utf8_left > 0) {
                    m->utf8_left--;
                    m->unfinished = m->utf8_left ? m->unfinished + 1 : 0;
                } else {
                    m->utf8_left = 0;
                    m->unfinished = 0;
                }
                continue;
            }
            m->utf8_left = 0;
            m->unfinished = 0;
            if (c == 0x1B && i < length && b[i] == '[') {
                // A whole control sequence in these bytes is read at once
                // (most are the pen's, and change nothing here).
                size_t end = i + 1;
                while (end < length && b[end] >= 0x20 && b[end] <= 0x3F)
                    end++;
                if (end < length && b[end] >= 0x40 && b[end] <= 0x7E) {
                    char final = char(b[end]);
                    if (final == 'r' || final == 's' || final == 'h' || final == 'l' || final == 'p') {
                        m->sequence.assign(bytes + i + 1, std::min<size_t>(end - i - 1, 256));
                        control_sequence(m, final);
                    }
                    i = end + 1;
                    continue;
                }
            }
            if (c == 0x1B) {
                m->parse = in_escape;
                m->sequence.clear();
                m->unfinished = 1;
            } else if (c == 0x0E) {
                m->charsets.gl = 1;
            } else if (c == 0x0F) {
                m->charsets.gl = 0;
            }
            continue;
        }
        i++;
        m->unfinished++;
        if (c == 0x18 || c == 0x1A) {
            m->parse = in_ground;
            m->unfinished = 0;
            continue;
        }
        switch (m->parse) {
        case in_escape:
            if (c == 0x1B) {
                m->sequence.clear();
                m->unfinished = 1;
            } else if (c >= 0x20 && c <= 0x2F) {
                m->sequence += char(c);
            } else if (c >= 0x30 && c <= 0x7E) {
                if (m->sequence.empty() && c == '[') {
                    m->parse = in_csi;
                } else if (m->sequence.empty() && (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_')) {
                    m->parse = in_string;
                    m->sequence.assign(1, char(c));
                } else {
                    escape_sequence(m, char(c));
                    m->parse = in_ground;
                    m->unfinished = 0;
                }
            } else if (c < 0x20) {
                if (c == 0x0E)
                    m->charsets.gl = 1;
                else if (c == 0x0F)
                    m->charsets.gl = 0;
                // other C0 controls are carried out inside the sequence
            } else {
                m->parse = in_ground;
                m->unfinished = 0;
            }
            break;
        case in_csi:
            if (c == 0x1B) {
                m->parse = in_escape;
                m->sequence.clear();
                m->unfinished = 1;
            } else if (c >= 0x40 && c <= 0x7E) {
                control_sequence(m, char(c));
                m->parse = in_ground;
                m->unfinished = 0;
            } else if (c >= 0x20 && c <= 0x3F) {
                // Parameters come in runs: take the run at once.
                size_t start = i - 1;
                while (i < length && b[i] >= 0x20 && b[i] <= 0x3F)
                    i++;
                m->unfinished += i - start - 1;
                if (m->sequence.size() < 256)
                    m->sequence.append(bytes + start, std::min(i - start, 256 - m->sequence.size()));
            } else if (c >= 0x80) {
                m->parse = in_ground;
                m->unfinished = 0;
            }
            break;
        case in_string:
            if (c == 0x1B) {
                m->parse = in_string_escape;
            } else if (c == 0x07 && m->sequence == "]") {
                m->parse = in_ground;
                m->unfinished = 0;
            } else {
                // The payload is the terminal's: only its end matters here.
                while (i < length && b[i] != 0x1B && b[i] != 0x07 && b[i] != 0x18 && b[i] != 0x1A) {
                    i++;
                    m->unfinished++;
                }
            }
            break;
        case in_string_escape:
            if (c == '\\') {
                m->parse = in_ground;
                m->unfinished = 0;
            } else {
                // ESC ends the string and begins a sequence of its own,
                // whose next byte is read again in that light.
                m->parse = in_escape;
                m->sequence.clear();
                m->unfinished = 1;
                i--;
            }
            break;
        default: m->parse = in_ground; break;
        }
    }
    return m->unfinished <= hold_limit_bytes ? m->unfinished : 0;
}

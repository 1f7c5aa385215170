#include <cstdlib>

#include "host/terminal/terminal.h"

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

void key(host_event* e, uint8_t scan, uint8_t character, uint8_t modifiers)
{
    *e = host_event();
    e->kind = host_event_key;
    e->scan = scan;
    e->character = character;
    e->modifiers = modifiers;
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
    uint8_t c = bytes[0];
    if (c == 0x1B) {
        if (length == 1) {
            if (!final)
                return terminal_decode_partial;
            key(event, 0x01, 0x1B, 0);
            *used = 1;
            return terminal_decode_key;
        }
        if (bytes[1] == '[' || bytes[1] == 'O') {
            // CSI or SS3: parameters and intermediates, then a final byte.
            size_t at = 2;
            while (at < length && (bytes[at] < 0x40 || bytes[at] > 0x7E))
                at++;
            if (at >= length) {
                if (!final)
                    return terminal_decode_partial;
                *used = length;
                return terminal_decode_skip;
            }
            *used = at + 1;
            return terminal_decode_skip;
        }
        // Esc and one more byte: Alt with that key; the console needs
        // nothing of it.
        *used = 2;
        return terminal_decode_skip;
    }
    *used = 1;
    if (c == '\r' || c == '\n') {
        key(event, 0x1C, 0x0D, 0);
    } else if (c == 0x7F || c == 0x08) {
        key(event, 0x0E, 0x08, c == 0x08 ? host_mod_ctrl : 0);
    } else if (c == '\t') {
        key(event, 0x0F, 0x09, 0);
    } else if (c >= 0x20 && c <= 0x7E) {
        bool shifted = (c >= 'A' && c <= 'Z');
        key(event, ascii_scan[c - 0x20], c, shifted ? host_mod_left_shift : 0);
    } else if (c >= 1 && c <= 26) {
        key(event, ascii_scan['a' + c - 1 - 0x20], c, host_mod_ctrl);
    } else {
        key(event, 0, c, 0);
    }
    return terminal_decode_key;
}

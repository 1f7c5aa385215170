// BIOS keyboard: INT 09h takes a key event from the host and puts its key
// word (scan code high, character low) into the 16-word ring in the BIOS
// data area; INT 16h reads it. Before answering, INT 16h lets the host
// bridge deliver what is pending, so a program polling the keyboard sees
// keys typed on the terminal.
//
//   BIOS data area  what
//   0x17            shift flags: bits 0-3 right shift, left shift, Ctrl,
//                   Alt of the key most recently taken from the ring
//                   (terminals report no key releases, so each key is one
//                   keyboard interrupt and carries its own modifiers)
//   0x1A            ring head (offset in segment 0040h)
//   0x1C            ring tail
//   0x1E..0x3D      the ring, 16 words (one stays free: 15 keys at most)
//   0x71            bit 7: Ctrl-Break was pressed
//   0x80, 0x82      start and end of the ring
//
// Each key in the ring may carry the bytes the outside sent for it (a
// terminal's sequence), so that a bridge handing the key on to a program
// of its own can give it those bytes instead of an encoding of the key
// word. They leave the ring with the key, by whatever route it leaves.
//
// A key event reaches INT 09h only while interrupts are enabled and no
// keyboard interrupt is in service at the interrupt controller (port 20h);
// until then the event is held back. A full ring drops the key with a beep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

constexpr uint16_t bios_shift_flags_at = 0x17;
constexpr uint16_t bios_ring_head_at = 0x1A;
constexpr uint16_t bios_ring_tail_at = 0x1C;
constexpr uint16_t bios_ring_start = 0x1E;
constexpr uint16_t bios_ring_end = 0x3E;
constexpr uint16_t bios_break_flag_at = 0x71;
constexpr uint16_t bios_ring_start_at = 0x80;
constexpr uint16_t bios_ring_end_at = 0x82;

// ---- scan codes, key words and key codes ------------------------------------
//
// A key word is the scan code in the high byte and the character in the low
// one: Enter is 1C0Dh, Alt-X 2D00h. A key without a character (a function
// key, a cursor key, a letter with Alt) has character 0, and for each shift
// key held many keys have a scan code of their own (F1 3Bh, Shift-F1 54h,
// Ctrl-F1 5Eh, Alt-F1 68h; F2 to F10 follow each).
enum bios_scan : uint8_t {
    bios_scan_esc = 0x01,
    bios_scan_1 = 0x02,  // the digit row: 2 to 9 follow, then 0, - and =
    bios_scan_0 = 0x0B, bios_scan_minus = 0x0C, bios_scan_equals = 0x0D,
    bios_scan_backspace = 0x0E, bios_scan_tab = 0x0F,
    bios_scan_q = 0x10, bios_scan_w = 0x11, bios_scan_e = 0x12, bios_scan_r = 0x13, bios_scan_t = 0x14,
    bios_scan_y = 0x15, bios_scan_u = 0x16, bios_scan_i = 0x17, bios_scan_o = 0x18, bios_scan_p = 0x19,
    bios_scan_left_bracket = 0x1A, bios_scan_right_bracket = 0x1B, bios_scan_enter = 0x1C,
    bios_scan_a = 0x1E, bios_scan_s = 0x1F, bios_scan_d = 0x20, bios_scan_f = 0x21, bios_scan_g = 0x22,
    bios_scan_h = 0x23, bios_scan_j = 0x24, bios_scan_k = 0x25, bios_scan_l = 0x26,
    bios_scan_backslash = 0x2B,
    bios_scan_z = 0x2C, bios_scan_x = 0x2D, bios_scan_c = 0x2E, bios_scan_v = 0x2F, bios_scan_b = 0x30,
    bios_scan_n = 0x31, bios_scan_m = 0x32,
    bios_scan_space = 0x39,
    bios_scan_f1 = 0x3B, bios_scan_f10 = 0x44,
    bios_scan_break = 0x46,  // Scroll Lock / Break; with Ctrl it is Ctrl-Break
    bios_scan_home = 0x47, bios_scan_up = 0x48, bios_scan_page_up = 0x49, bios_scan_left = 0x4B,
    bios_scan_right = 0x4D, bios_scan_end = 0x4F, bios_scan_down = 0x50, bios_scan_page_down = 0x51,
    bios_scan_insert = 0x52, bios_scan_delete = 0x53,
    bios_scan_shift_f1 = 0x54, bios_scan_ctrl_f1 = 0x5E, bios_scan_alt_f1 = 0x68,
    bios_scan_ctrl_left = 0x73, bios_scan_ctrl_right = 0x74, bios_scan_ctrl_end = 0x75,
    bios_scan_ctrl_page_down = 0x76, bios_scan_ctrl_home = 0x77,
    bios_scan_alt_1 = 0x78,  // the digit row with Alt: 2 to 9, 0, - and = follow, to 83h
    bios_scan_ctrl_page_up = 0x84,
    bios_scan_f11 = 0x85, bios_scan_f12 = 0x86, bios_scan_shift_f11 = 0x87, bios_scan_shift_f12 = 0x88,
    bios_scan_ctrl_f11 = 0x89, bios_scan_ctrl_f12 = 0x8A, bios_scan_alt_f11 = 0x8B, bios_scan_alt_f12 = 0x8C,
    bios_scan_ctrl_up = 0x8D, bios_scan_ctrl_down = 0x91, bios_scan_ctrl_insert = 0x92,
    bios_scan_ctrl_delete = 0x93, bios_scan_ctrl_tab = 0x94,
    bios_scan_alt_home = 0x97, bios_scan_alt_up = 0x98, bios_scan_alt_page_up = 0x99, bios_scan_alt_left = 0x9B,
    bios_scan_alt_right = 0x9D, bios_scan_alt_end = 0x9F, bios_scan_alt_down = 0xA0,
    bios_scan_alt_page_down = 0xA1, bios_scan_alt_insert = 0xA2, bios_scan_alt_delete = 0xA3,
    bios_scan_alt_tab = 0xA5, bios_scan_alt_keypad_enter = 0xA6,
};

// Characters of keys that have no printable one.
enum bios_character : uint8_t {
    bios_character_backspace = 0x08, bios_character_tab = 0x09, bios_character_enter = 0x0D,
    bios_character_esc = 0x1B,
};

constexpr uint16_t bios_key_word(uint8_t scan, uint8_t character = 0) { return uint16_t(scan << 8 | character); }
// The character Ctrl gives with a letter: 01h for A to 1Ah for Z.
constexpr uint8_t bios_ctrl_character(char letter) { return uint8_t(letter & 0x1F); }

// Key words of the keys everything names.
enum : uint16_t {
    bios_word_enter = bios_key_word(bios_scan_enter, bios_character_enter),
    bios_word_esc = bios_key_word(bios_scan_esc, bios_character_esc),
    bios_word_tab = bios_key_word(bios_scan_tab, bios_character_tab),
    bios_word_backspace = bios_key_word(bios_scan_backspace, bios_character_backspace),
};

// The key code of a key word, as the system's programs read keys: the
// character when it is not 0, else 256 + the scan code (Enter 13, Alt-F1
// 360; a word of 0, which INT 16h gives for Ctrl-Break, is 256).
constexpr int16_t bios_extended_code(uint8_t scan) { return int16_t(256 + scan); }
constexpr int16_t bios_key_code(uint16_t key_word)
{
    return uint8_t(key_word) ? int16_t(uint8_t(key_word)) : bios_extended_code(uint8_t(key_word >> 8));
}

// Scan codes of the US keyboard for characters 00h-7Fh (bios_scan_of_character).
inline constexpr uint8_t bios_scan_table[128] = {
    0x00, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x1C, 0x31, 0x18,  // 00h
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00,  // 10h
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // 20h  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 30h 0-9:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 40h @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // 50h P-Z[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 60h `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x53,  // 70h p-z{|}~ DEL
};
static_assert(sizeof bios_scan_table == 128, "one scan code per character 00h-7Fh");

// The scan code of the US keyboard key that types `character` (00h-7Fh):
// a control character takes its letter's key, a shifted sign the key of the
// unshifted one. 0 for none and for 80h-FFh.
constexpr uint8_t bios_scan_of_character(uint8_t character)
{
    return character < 0x80 ? bios_scan_table[character] : 0;
}
// The key word of the key that types `character` ('a' 1E61h).
constexpr uint16_t bios_word_of_character(uint8_t character)
{
    return bios_key_word(bios_scan_of_character(character), character);
}
// Alt with a letter: the letter key's scan code alone (Alt-X 2D00h).
constexpr uint16_t bios_word_alt(char letter) { return bios_key_word(bios_scan_of_character(uint8_t(letter))); }
// Ctrl with a letter: its key's scan code and control character (Ctrl-W 1117h).
constexpr uint16_t bios_word_ctrl(char letter)
{
    return bios_key_word(bios_scan_of_character(uint8_t(letter)), bios_ctrl_character(letter));
}
// F1 to F10 by number.
constexpr uint16_t bios_word_function(int number) { return bios_key_word(uint8_t(bios_scan_f1 + number - 1)); }

// Installs the BIOS keyboard handlers at INT 09h and INT 16h and empties the
// ring. Called by pc_boot.
void bios_keyboard_reset();

// Delivers what the host has pending (keys as INT 09h through the vector
// table, clock advances) without waiting, and presents the screen; with
// `wait_ms` other than 0, waits up to that long for the first event (<0: for
// ever).
void bios_pump_events(int wait_ms);

// Raises the keyboard interrupt for one key event, as the hardware would
// (the controller's in-service bit is set until the handler ends it). A
// bridge that feeds keys itself, and tests, call this. False when the event
// was held back (interrupts disabled or a keyboard interrupt in service, or
// an earlier event still held): it is delivered by the next pump once it
// can be, and while one is held a further one is dropped.
bool bios_deliver_key(const host_event& event);
// The same, with the bytes the outside sent for the key; INT 09h keeps them
// with its key word when it stores one.
bool bios_deliver_key_bytes(const host_event& event, const char* bytes, size_t length);
// Keys taken from the ring so far (by INT 16h 00h), and the bytes of the
// one taken last (empty when it had none). A caller that sees the count
// unchanged after its INT 16h got an answer that did not come from the ring.
uint32_t bios_keys_taken();
const std::string& bios_taken_bytes();

// INT 16h through the vector table, as a program calls it.
// Function 00h: waits for a key and takes it.
uint16_t bios_read_key();
// Function 01h: the waiting key word without taking it, or false.
bool bios_check_key(uint16_t* key_word);
// Function 02h: the shift flags.
uint8_t bios_shift_flags();

// Puts a key word into the ring as INT 09h does; false when the ring is full.
bool bios_keyboard_store(uint16_t key_word, uint8_t modifiers);
// Keys in the ring now.
int bios_keys_waiting();
// Keyboard interrupts whose handler chain never ended them at the
// interrupt controller (the platform ended them afterwards).
unsigned bios_unacknowledged_interrupts();

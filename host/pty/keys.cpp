#include "host/pty/pty_internal.h"
#include "platform/platform.h"

namespace pty_detail {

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

// libvterm encodes keys in the modes the application set, on the shadow's
// terminal, so the shadow must not be parsing meanwhile.
void send_key(VTermKey key, int mod)
{
    quiet_shadow();
    vterm_keyboard_key(bridge.vt, key, VTermModifier(mod));
}

void send_char(uint32_t c, int mod)
{
    quiet_shadow();
    vterm_keyboard_unichar(bridge.vt, c, VTermModifier(mod));
}

// A BIOS key word taken by the application, as the bytes it expects.
void send_key_word(uint16_t word, uint8_t shift_flags)
{
    uint8_t scan = uint8_t(word >> 8), character = uint8_t(word);
    int mod = vterm_modifiers(shift_flags);
    if (character != 0 && character != 0xE0) {
        switch (word) {
        case bios_word_enter: send_key(VTERM_KEY_ENTER, 0); return;
        case bios_word_tab: send_key(VTERM_KEY_TAB, 0); return;
        case bios_word_backspace: case bios_key_word(bios_scan_backspace, 0x7F): send_key(VTERM_KEY_BACKSPACE, 0); return;
        case bios_word_esc: send_key(VTERM_KEY_ESCAPE, 0); return;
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
        {bios_scan_up, VTERM_KEY_UP, 0}, {bios_scan_down, VTERM_KEY_DOWN, 0}, {bios_scan_left, VTERM_KEY_LEFT, 0}, {bios_scan_right, VTERM_KEY_RIGHT, 0},
        {bios_scan_home, VTERM_KEY_HOME, 0}, {bios_scan_end, VTERM_KEY_END, 0}, {bios_scan_page_up, VTERM_KEY_PAGEUP, 0},
        {bios_scan_page_down, VTERM_KEY_PAGEDOWN, 0}, {bios_scan_insert, VTERM_KEY_INS, 0}, {bios_scan_delete, VTERM_KEY_DEL, 0},
        {bios_scan_ctrl_up, VTERM_KEY_UP, VTERM_MOD_CTRL}, {bios_scan_ctrl_down, VTERM_KEY_DOWN, VTERM_MOD_CTRL},
        {bios_scan_ctrl_left, VTERM_KEY_LEFT, VTERM_MOD_CTRL}, {bios_scan_ctrl_right, VTERM_KEY_RIGHT, VTERM_MOD_CTRL},
        {bios_scan_ctrl_home, VTERM_KEY_HOME, VTERM_MOD_CTRL}, {bios_scan_ctrl_end, VTERM_KEY_END, VTERM_MOD_CTRL},
        {bios_scan_ctrl_page_up, VTERM_KEY_PAGEUP, VTERM_MOD_CTRL}, {bios_scan_ctrl_page_down, VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL},
        {bios_scan_ctrl_insert, VTERM_KEY_INS, VTERM_MOD_CTRL}, {bios_scan_ctrl_delete, VTERM_KEY_DEL, VTERM_MOD_CTRL},
        {bios_scan_alt_up, VTERM_KEY_UP, VTERM_MOD_ALT}, {bios_scan_alt_down, VTERM_KEY_DOWN, VTERM_MOD_ALT},
        {bios_scan_alt_left, VTERM_KEY_LEFT, VTERM_MOD_ALT}, {bios_scan_alt_right, VTERM_KEY_RIGHT, VTERM_MOD_ALT},
        {bios_scan_alt_home, VTERM_KEY_HOME, VTERM_MOD_ALT}, {bios_scan_alt_end, VTERM_KEY_END, VTERM_MOD_ALT},
        {bios_scan_alt_page_up, VTERM_KEY_PAGEUP, VTERM_MOD_ALT}, {bios_scan_alt_page_down, VTERM_KEY_PAGEDOWN, VTERM_MOD_ALT},
        {bios_scan_alt_insert, VTERM_KEY_INS, VTERM_MOD_ALT}, {bios_scan_alt_delete, VTERM_KEY_DEL, VTERM_MOD_ALT},
        {bios_scan_tab, VTERM_KEY_TAB, VTERM_MOD_SHIFT}, {bios_scan_esc, VTERM_KEY_ESCAPE, VTERM_MOD_ALT},
        {bios_scan_backspace, VTERM_KEY_BACKSPACE, VTERM_MOD_ALT}, {bios_scan_enter, VTERM_KEY_ENTER, VTERM_MOD_ALT},
        {bios_scan_alt_keypad_enter, VTERM_KEY_ENTER, VTERM_MOD_ALT},
    };
    for (const auto& s : specials)
        if (s.scan == scan) {
            send_key(s.key, (mod & VTERM_MOD_SHIFT) | s.mod | (s.mod ? 0 : mod));
            return;
        }
    // F1-F10 plain, with Shift, Ctrl and Alt; F11 and F12 likewise.
    if (scan >= bios_scan_f1 && scan <= bios_scan_f10) {
        send_key(VTermKey(VTERM_KEY_FUNCTION(scan - bios_scan_f1 + 1)), mod);
        return;
    }
    struct {
        uint8_t first;
        int mod;
    } static const function_rows[] = {{bios_scan_shift_f1, VTERM_MOD_SHIFT}, {bios_scan_ctrl_f1, VTERM_MOD_CTRL}, {bios_scan_alt_f1, VTERM_MOD_ALT}};
    for (const auto& f : function_rows)
        if (scan >= f.first && scan < f.first + 10) {
            send_key(VTermKey(VTERM_KEY_FUNCTION(scan - f.first + 1)), f.mod);
            return;
        }
    struct {
        uint8_t scan;
        int number, mod;
    } static const f11_f12[] = {{bios_scan_f11, 11, 0},
                                {bios_scan_f12, 12, 0},
                                {bios_scan_shift_f11, 11, VTERM_MOD_SHIFT},
                                {bios_scan_shift_f12, 12, VTERM_MOD_SHIFT},
                                {bios_scan_ctrl_f11, 11, VTERM_MOD_CTRL},
                                {bios_scan_ctrl_f12, 12, VTERM_MOD_CTRL},
                                {bios_scan_alt_f11, 11, VTERM_MOD_ALT},
                                {bios_scan_alt_f12, 12, VTERM_MOD_ALT}};
    for (const auto& f : f11_f12)
        if (scan == f.scan) {
            send_key(VTermKey(VTERM_KEY_FUNCTION(f.number)), f.mod);
            return;
        }
    if (scan >= bios_scan_q && scan <= bios_scan_m && alt_letters[scan - bios_scan_q]) {
        // The BIOS word of Alt with a letter is the same with Shift and
        // Ctrl held; the shift flags tell them apart.
        uint32_t letter = uint32_t(alt_letters[scan - bios_scan_q]);
        if (shift_flags & 0x04)
            letter &= 0x1F;
        else if (shift_flags & 0x03)
            letter = letter - 'a' + 'A';
        send_char(letter, VTERM_MOD_ALT);
        return;
    }
    if (scan >= bios_scan_alt_1 && scan < bios_scan_alt_1 + 12) {
        send_char(uint32_t("1234567890-="[scan - bios_scan_alt_1]), VTERM_MOD_ALT);
        return;
    }
    if (word == bios_key_word(bios_scan_1 + 1, 0x00)) {  // Ctrl-@, on the key of 2
        bridge.to_application += '\0';
        return;
    }
    if (word == 0x0000)  // Ctrl-Break
        bridge.to_application += '\x03';
}

// Text the reader types (an INT 16h answer that did not come from the
// ring) reaches an application that enabled bracketed paste as one paste,
// so that an editor does not indent it and a shell does not run its lines
// before the user says so. An Esc inside it could end the paste early, so
// none is sent.
void send_typed(uint16_t word, uint8_t shift_flags)
{
    if (!pty_current_input_modes().bracketed_paste) {
        send_key_word(word, shift_flags);
        return;
    }
    if (!bridge.typing_in_paste) {
        bridge.to_application += "\x1b[200~";
        bridge.typing_in_paste = true;
    }
    if (uint8_t(word) == 0x1B || uint8_t(word) == 0)
        return;
    send_key_word(word, shift_flags);
}

void end_typed_paste()
{
    if (bridge.typing_in_paste)
        bridge.to_application += "\x1b[201~";
    bridge.typing_in_paste = false;
}

// The application's keys, taken from the BIOS buffer through the vector
// chain (so typed text comes too), while the pseudo-terminal keeps up. A
// key from the ring reaches the application as the bytes it came as.
void take_application_keys()
{
    bridge.loop_call = true;
    while (bridge.to_application.size() < 65536) {
        pc_registers check;
        check.set_ah(0x01);
        pc_interrupt(0x16, &check);
        if (check.zero())
            break;
        uint32_t taken = bios_keys_taken();
        pc_registers take;
        take.set_ah(0x00);
        pc_interrupt(0x16, &take);
        uint8_t shift_flags = pc_bda8(bios_shift_flags_at);
        if (bios_keys_taken() == taken) {
            send_typed(take.ax, shift_flags);
        } else {
            end_typed_paste();
            if (!bios_taken_bytes().empty())
                bridge.to_application += bios_taken_bytes();
            else
                send_key_word(take.ax, shift_flags);  // a key a program stored
        }
        if (!bridge.loop_call)
            break;
    }
    end_typed_paste();
    bridge.loop_call = false;
}

}  // namespace pty_detail

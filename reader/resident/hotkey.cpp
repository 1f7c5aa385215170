#include <cstdio>

#include "platform/ports.h"
#include "reader/resident/resident.h"

namespace {

// "Ctrl-" + "Right arrow" is the longest name.
char name_buffer[17];

// Letters of the Alt codes by scan code from 10h; 0 where the key has no
// letter.
const char alt_letters[0x33 - 0x10] = {
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 0,   0,   0,   0,   'A', 'S', 'D',  // 10h-20h
    'F', 'G', 'H', 'J', 'K', 'L', 0,   0,   0,   0,   0,   'Z', 'X', 'C', 'V', 'B', 'N',  // 21h-31h
    'M',                                                                                  // 32h
};
static_assert(sizeof alt_letters == 0x33 - 0x10, "one letter slot per scan code 10h-32h");

// The digit row with Alt, scan codes 78h-83h.
const char alt_digits[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '='};

struct cursor_key_name {
    KeyCode code;
    const char* base;
};
const cursor_key_name ctrl_cursor_keys[] = {
    {key_ctrl_left, "Left arrow"}, {key_ctrl_right, "Right arrow"}, {key_ctrl_end, "End"},
    {key_ctrl_pgdn, "PgDn"},       {key_ctrl_home, "Home"},         {key_ctrl_pgup, "PgUp"},
};
static_assert(sizeof ctrl_cursor_keys / sizeof ctrl_cursor_keys[0] == 6, "six Ctrl cursor keys have names");

// The function keys by the shift key held: F1 to F10 have codes in a row.
struct function_key_row {
    KeyCode f1;
    const char* prefix;
};
const function_key_row function_rows[] = {
    {key_f1, ""},
    {bios_extended_code(bios_scan_shift_f1), "Shift-"},
    {bios_extended_code(bios_scan_ctrl_f1), "Ctrl-"},
    {key_alt_f1, "Alt-"},
};

// Ctrl letters that stand for keys of their own (Ctrl-C, Backspace, Tab,
// Ctrl-J, Enter) or for flow control (Ctrl-Q, Ctrl-S).
bool ctrl_letter_unnamed(int code)
{
    return code == 3 || code == 8 || code == 9 || code == 10 || code == 13 || code == 17 || code == 19;
}

// A number of 0 means no number; function keys count from 1, so none loses its digits.
const char* compose(const char* prefix, const char* base, int number)
{
    if (number > 0)
        std::snprintf(name_buffer, sizeof name_buffer, "%s%s%d", prefix, base, number);
    else
        std::snprintf(name_buffer, sizeof name_buffer, "%s%s", prefix, base);
    return name_buffer;
}


}  // namespace

const char* key_name(KeyCode key)
{
    name_buffer[0] = 0;
    int code = key;
    for (const function_key_row& row : function_rows)
        if (code >= row.f1 && code < row.f1 + 10)
            return compose(row.prefix, "F", code - row.f1 + 1);
    char letter[2] = {0, 0};
    if (code >= key_alt_q && code <= key_alt_m) {
        letter[0] = alt_letters[code - key_alt_q];
        return letter[0] ? compose("Alt-", letter, 0) : nullptr;
    }
    if (code >= bios_extended_code(bios_scan_alt_1) && code < bios_extended_code(bios_scan_alt_1) + 12) {
        letter[0] = alt_digits[code - bios_extended_code(bios_scan_alt_1)];
        return compose("Alt-", letter, 0);
    }
    if (code >= 1 && code <= 26) {
        if (ctrl_letter_unnamed(code))
            return nullptr;
        letter[0] = char('A' + code - 1);
        return compose("Ctrl-", letter, 0);
    }
    for (const cursor_key_name& k : ctrl_cursor_keys)
        if (k.code == code)
            return compose("Ctrl-", k.base, 0);
    return nullptr;
}

int16_t change_popup_key()
{
    int top = reader.menu_open ? 14 : 3;
    const int left = 27, right = 61;
    int bottom = top + 4;
    save_screen(top, left, bottom, right, 1);
    draw_box(top, left, bottom, right, reader.frame_style, reader.box_colour, true);

    int r = top + 1;
    KeyCode candidate = reader.popup_key;
    const char* name = key_name(candidate);
    put_text(r, 29, "Pop-up key is", reader.text_colour);
    put_text(r + 1, 34, "Press new pop-up key", reader.text_colour);
    put_text(r + 2, 29, "Esc to cancel", reader.text_colour);
    put_text(r + 2, 45, "Enter to assign", reader.text_colour);
    put_text(r, 44, name ? name : "INVALID", reader.note_colour);

    bool accept = false;
    for (;;) {
        video_set_cursor(r, 44);
        KeyCode key = read_key(0);
        if (key == key_enter && key_name(candidate)) {
            accept = true;
            break;
        }
        if (key == key_esc)
            break;
        candidate = key;
        name = key_name(candidate);
        put_text(r, 44, fill_blanks(' ', 17, scratch_text), reader.text_colour);
        put_text(r, 44, name ? name : "INVALID", reader.note_colour);
        put_text(r + 2, 45, name ? "Enter to assign" : fill_blanks(' ', 15, scratch_text), reader.text_colour);
    }
    if (accept)
        reader.popup_key = candidate;
    restore_screen(1);
    return -1;
}

/*
 * Edits one line of text in the caller's buffer, a key at a time. line_editor_start takes over the
 * buffer and puts the cursor at its end; after that line_editor_key applies keys, returning false
 * for those it leaves to the caller. A first printed character replaces a fresh text whole, while
 * an editing key or a cursor move keeps it.
 */
#include <cstring>

#include "reader/window/window.h"

// The buffer needs entry_line_max + 2 bytes, since an insertion into a full line moves the
// terminator one place past entry_line_max before the line is cut.
void line_editor_start(line_editor* editor, char* buffer)
{
    editor->buffer = buffer;
    editor->length = int16_t(std::strlen(buffer));
    editor->cursor = editor->length;
    editor->fresh = true;
    editor->insert = false;
}

bool line_editor_key(line_editor* e, KeyCode key, bool ctrl_held)
{
    char* text = e->buffer;
    if (key >= key_printable_first && key <= key_printable_last) {
        if (e->fresh) {
            text[0] = 0;
            e->length = 0;
            e->cursor = 0;
        }
        e->fresh = false;
        if (e->cursor >= entry_line_max)
            return true;
        if (e->insert) {
            // The text from the cursor with its terminator moves right; a
            // full line loses its last character.
            std::memmove(text + e->cursor + 1, text + e->cursor, size_t(e->length - e->cursor) + 1);
            if (e->length >= entry_line_max)
                text[entry_line_max] = 0;
            else
                e->length++;
        } else if (e->cursor == e->length) {
            // At the end of the text the terminator moves on before the character takes its place.
            text[e->cursor + 1] = 0;
            e->length++;
        }
        text[e->cursor] = char(key);
        e->cursor++;
        return true;
    }
    switch (key) {
    case key_backspace:
        if (ctrl_held)
            return false;
        e->fresh = false;
        if (e->cursor > 0) {
            std::memmove(text + e->cursor - 1, text + e->cursor, size_t(e->length - e->cursor) + 1);
            e->cursor--;
            e->length--;
        }
        return true;
    case key_del:
        e->fresh = false;
        if (e->cursor < e->length) {
            std::memmove(text + e->cursor, text + e->cursor + 1, size_t(e->length - e->cursor));
            e->length--;
        }
        return true;
    case key_left:
        e->fresh = false;
        if (e->cursor > 0)
            e->cursor--;
        return true;
    case key_right:
        e->fresh = false;
        if (e->cursor < e->length)
            e->cursor++;
        return true;
    case key_ins:
        // Not an edit: a fresh text stays fresh.
        e->insert = !e->insert;
        set_cursor_look(true, e->insert);
        return true;
    default:
        return false;
    }
}

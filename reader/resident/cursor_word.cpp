#include "reader/resident/resident.h"

namespace {

// A whole row and its terminator, with a byte to spare.
char cursor_word[82];
char cursor_name[82];

// The cells the look-up painted, with the attributes the application had
// given them, so that the close gives each its own back (a word drawn in
// several colours, or in reverse on a coloured line, comes back as it was).
struct painted_word {
    int row = 0, first_column = 0, length = 0;
    uint8_t attributes[80] = {};
};

painted_word painted;

bool word_character(uint8_t c) { return c >= 0x21 && c <= 0x7E; }

bool name_character(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':';
}

// The run of name characters of `word` that holds position `cursor`, else
// its first run; empty when it has none.
void take_name(const char* word, int length, int cursor)
{
    int start = -1, end = -1;
    if (cursor >= 0 && cursor < length && name_character(uint8_t(word[cursor]))) {
        start = end = cursor;
        while (start > 0 && name_character(uint8_t(word[start - 1])))
            start--;
    } else {
        for (int i = 0; i < length && start < 0; i++)
            if (name_character(uint8_t(word[i])))
                start = end = i;
    }
    int n = 0;
    if (start >= 0) {
        for (end = start; end < length && name_character(uint8_t(word[end])); end++)
            cursor_name[n++] = word[end];
    }
    cursor_name[n] = 0;
}

}  // namespace

// The bound is tested before each cell is read, so the search never reads
// the cell left of column 0 (which belongs to the row above, or lies before
// the page); what it finds is the same.
const char* take_cursor_word(int row, int column, uint8_t attribute)
{
    int offset = 0;
    while (column + offset >= 0 && !word_character(read_char(row, column + offset)))
        offset--;
    while (column + offset >= 0 && word_character(read_char(row, column + offset)))
        offset--;
    offset++;
    const int first = offset;  // the word's first cell, from the cursor
    int length = 0;
    painted = painted_word();
    painted.row = row;
    painted.first_column = column + offset;
    while (column + offset < 80 && column + offset >= 0 && length < int(sizeof cursor_word) - 1) {
        uint8_t c = read_char(row, column + offset);
        if (!word_character(c))
            break;
        painted.attributes[length] = read_attr(row, column + offset);
        cursor_word[length++] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        set_attr(row, column + offset, 1, attribute);
        offset++;
    }
    painted.length = length;
    cursor_word[length] = 0;
    // The cursor's place in the word: past its end when it stood on the
    // blanks after it.
    take_name(cursor_word, length, -first);
    return length > 0 ? cursor_word : nullptr;
}

void restore_cursor_word()
{
    for (int i = 0; i < painted.length; i++)
        set_attr(painted.row, painted.first_column + i, 1, painted.attributes[i]);
    painted = painted_word();
}

void cursor_word_reset() { painted = painted_word(); }

const char* cursor_word_name() { return cursor_name[0] ? cursor_name : nullptr; }

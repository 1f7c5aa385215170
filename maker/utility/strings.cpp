#include <cstring>

#include "maker/utility/utility.h"

namespace {

// The character a routine looks for: the first of its text, or the text's
// terminator (NUL) when the text is empty.
char first_character(const maker_arguments& arguments, size_t position)
{
    std::string text = maker_text(arguments, position);
    return text.empty() ? '\0' : text[0];
}

// The bytes an in-place routine may change: the first `count` of the
// caller's string, never more than it holds.
size_t counted(const maker_value& text, const maker_value& count)
{
    int16_t n = maker_number16(count);
    if (n <= 0)
        return 0;
    return size_t(n) < text.text.size() ? size_t(n) : text.text.size();
}

}  // namespace

maker_value ATLAST(maker_arguments& arguments)
{
    // An empty argument 1 stands for the terminator, which follows the text.
    std::string wanted = maker_text(arguments, 1);
    std::string text = maker_text(arguments, 2);
    if (wanted.empty())
        return maker_make_number(int32_t(text.size() + 1));
    size_t at = text.rfind(wanted[0]);
    return maker_make_number(at == std::string::npos ? 0 : int32_t(at + 1));
}

maker_value ATNEXT(maker_arguments& arguments)
{
    std::string wanted = maker_text(arguments, 1);
    std::string text = maker_text(arguments, 2);
    int32_t n = maker_is(arguments, 3, maker_number) ? maker_number16(arguments[2]) : 0;
    if (n < 1 || text.empty() || wanted.empty())
        return maker_make_number(0);
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == wanted[0] && --n == 0)
            return maker_make_number(int32_t(i + 1));
    return maker_make_number(0);
}

maker_value LJUST(maker_arguments& arguments)
{
    if (!maker_is(arguments, 1, maker_string))
        return maker_make_string(std::string());
    std::string text = maker_text(arguments, 1);
    size_t blanks = text.find_first_not_of(' ');
    if (blanks == 0 || text.empty())
        return maker_make_string(text);
    if (blanks == std::string::npos)
        blanks = text.size();
    // The copy is made on the maker's heap, as the editor's own strings are;
    // without room for it the text comes back as it was.
    char* copy = static_cast<char*>(maker_alloc(text.size() + 1));
    if (!copy)
        return maker_make_string(text);
    std::memcpy(copy, text.data() + blanks, text.size() - blanks);
    std::memset(copy + text.size() - blanks, ' ', blanks);
    maker_value result = maker_make_string(std::string(copy, text.size()));
    maker_free(copy);
    return result;
}

maker_value CHRTRAN(maker_arguments& arguments)
{
    if (arguments.size() != 4 || !maker_is(arguments, 1, maker_string) || !maker_is(arguments, 2, maker_string) ||
        !maker_is(arguments, 3, maker_string) || !maker_is(arguments, 4, maker_number))
        return maker_make_logical(false);
    char from = first_character(arguments, 2);
    char to = first_character(arguments, 3);
    std::string& text = arguments[0].text;
    size_t count = counted(arguments[0], arguments[3]);
    for (size_t i = 0; i < count; i++)
        if (text[i] == from)
            text[i] = to;
    return maker_make_logical(true);
}

maker_value XORSTR(maker_arguments& arguments)
{
    if (arguments.size() != 3 || !maker_is(arguments, 1, maker_string) || !maker_is(arguments, 2, maker_string) ||
        !maker_is(arguments, 3, maker_number))
        return maker_make_logical(false);
    char key = first_character(arguments, 2);
    std::string& text = arguments[0].text;
    size_t count = counted(arguments[0], arguments[2]);
    for (size_t i = 0; i < count; i++)
        text[i] = char(text[i] ^ key);
    return maker_make_logical(true);
}

maker_value NO_DELIM(maker_arguments& arguments)
{
    if (!maker_is(arguments, 1, maker_string) || !maker_is(arguments, 2, maker_string) ||
        !maker_is(arguments, 3, maker_number))
        return maker_make_number(-1);
    // The delimiter goes where it stands first on a line, that is right after
    // CR LF. State 1: a CR was just read; state 2: CR LF were just read.
    char delimiter = first_character(arguments, 2);
    std::string& text = arguments[0].text;
    size_t count = counted(arguments[0], arguments[2]);
    size_t read = 0, write = 0;
    int state = 0;
    int32_t removed = 0;
    while (read < count) {
        char c = text[read++];
        if (state == 2 && c == delimiter) {
            removed++;
            // The character after it takes its place without being looked at
            // again, so a doubled delimiter leaves one standing.
            if (read >= count)
                break;
            c = text[read++];
            state = c == '\r' ? 1 : 0;
        } else if (c == '\r') {
            state = 1;
        } else if (c == '\n' && state == 1) {
            state = 2;
        } else {
            state = 0;
        }
        text[write++] = c;
    }
    return maker_make_number(removed);
}

/*
 * Turns the literal text of a value into a maker_value and back. parse_value picks the form from
 * the first characters and falls back to a plain string; for an array, parse_array has
 * split_elements cut the text into pieces and sends each one back through parse_value, one level
 * deeper. The first failure stops the parse, and its reason travels up through the shared error
 * pointer. maker_format_literal goes the other way, adding the quotes, escapes and commas that the
 * parser needs to read the same value again.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "maker/call/call.h"

namespace {

constexpr size_t array_elements_max = 65535;
// Arrays inside arrays: the parser recurses once per level, so a hostile
// literal must not choose the depth.
constexpr int array_depth_max = 32;
// The maker's numbers are 16-bit words, read as signed or unsigned by the
// routine; a literal outside both readings would wrap.
constexpr long long number_min = -32768, number_max = 65535;

bool parse_value(const std::string& text, maker_value* out, std::string* error, int depth);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text)
{
    size_t from = 0, to = text.size();
    while (from < to && is_space(text[from]))
        from++;
    while (to > from && is_space(text[to - 1]))
        to--;
    return text.substr(from, to - from);
}

bool all_digits(const std::string& text, size_t from)
{
    // Without this test a lone "-" would count as a number, since nothing follows the sign; as it
    // is, it becomes a string.
    if (from >= text.size())
        return false;
    for (size_t i = from; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted string starting at text[at] (the opening quote). Sets *end to
// the position after the closing quote.
bool parse_quoted(const std::string& text, size_t at, std::string* out, size_t* end, std::string* error)
{
    out->clear();
    for (size_t i = at + 1; i < text.size(); i++) {
        char c = text[i];
        if (c == '"') {
            *end = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        // Steps onto the character after the backslash. If there is none, the break leaves the
        // loop, and the text is reported as lacking its closing quote.
        if (++i >= text.size())
            break;
        switch (text[i]) {
        case 'r': *out += '\r'; break;
        case 'n': *out += '\n'; break;
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case 'x': {
            // A digit beyond the end counts as -1, like a wrong one. Exactly two are read: \x414
            // gives 4 * 16 + 1 = 65, the letter A, followed by a plain 4.
            int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                *error = "\\x wants two hex digits";
                return false;
            }
            *out += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            *error = std::string("unknown escape \\") + text[i];
            return false;
        }
    }
    *error = "string without its closing quote";
    return false;
}

// Cuts the inside of an array at its top-level commas, past quotes and
// inner braces.
bool split_elements(const std::string& inside, std::vector<std::string>* pieces, std::string* error)
{
    int depth = 0;
    std::string piece;
    for (size_t i = 0; i < inside.size(); i++) {
        char c = inside[i];
        if (c == '"') {
            // The decoded text is thrown away; parse_quoted runs only to find the closing quote,
            // so that commas and braces inside a string do not count. The piece keeps its escapes,
            // because parse_value decodes it later.
            std::string ignored;
            size_t end = 0;
            if (!parse_quoted(inside, i, &ignored, &end, error))
                return false;
            piece += inside.substr(i, end - i);
            // The loop's i++ then lands on the character after the closing quote.
            i = end - 1;
            continue;
        }
        if (c == '{')
            depth++;
        if (c == '}' && --depth < 0) {
            *error = "} without its {";
            return false;
        }
        if (c == ',' && depth == 0) {
            pieces->push_back(piece);
            piece.clear();
            continue;
        }
        piece += c;
    }
    if (depth != 0) {
        *error = "{ without its }";
        return false;
    }
    // A trailing comma ends the list without adding an element.
    if (pieces->empty() || !trimmed(piece).empty())
        pieces->push_back(piece);
    return true;
}

bool parse_array(const std::string& text, maker_value* out, std::string* error, int depth)
{
    // The outermost array has depth 1, so 32 levels are accepted and the 33rd is refused.
    if (depth > array_depth_max) {
        *error = "arrays nested more than " + std::to_string(array_depth_max) + " deep";
        return false;
    }
    // At least two characters are needed, or size() - 2 below would wrap. Only the last character
    // is tested here; {a}{b} passes and is then refused by split_elements, whose depth falls below
    // zero at the first brace.
    if (text.size() < 2 || text.back() != '}') {
        *error = "array without its closing }";
        return false;
    }
    std::string inside = trimmed(text.substr(1, text.size() - 2));
    *out = maker_make_array(0);
    if (inside.empty())
        return true;
    if (all_digits(inside, 0)) {
        unsigned long n = std::strtoul(inside.c_str(), nullptr, 10);
        // Leading zeros count towards the six digits, so {0000003} is refused although its value
        // is small. {0} passes and gives an empty array.
        if (inside.size() > 6 || n > array_elements_max) {
            *error = "more than 65535 elements";
            return false;
        }
        out->items.resize(n);
        return true;
    }
    std::vector<std::string> pieces;
    if (!split_elements(inside, &pieces, error))
        return false;
    if (pieces.size() > array_elements_max) {
        *error = "more than 65535 elements";
        return false;
    }
    for (const std::string& piece : pieces) {
        std::string element = trimmed(piece);
        // A blank piece leaves this value empty, so {a,,b} has three elements with an empty one in
        // the middle.
        maker_value value;
        if (!element.empty() && !parse_value(element, &value, error, depth + 1))
            return false;
        out->items.push_back(value);
    }
    return true;
}

bool parse_value(const std::string& text, maker_value* out, std::string* error, int depth)
{
    // Tested first, so that =.T. and ={3} stay strings. Blanks are not trimmed at this level: "
    // 12" on its own is a string, while inside an array parse_array trims it to the number 12.
    if (!text.empty() && text[0] == '=') {
        *out = maker_make_string(text.substr(1));
        return true;
    }
    if (!text.empty() && text[0] == '"') {
        std::string value;
        size_t end = 0;
        if (!parse_quoted(text, 0, &value, &end, error))
            return false;
        if (end != text.size()) {
            *error = "text after the closing quote";
            return false;
        }
        *out = maker_make_string(value);
        return true;
    }
    if (!text.empty() && text[0] == '{')
        return parse_array(text, out, error, depth);
    if (text == ".T." || text == ".t.") {
        *out = maker_make_logical(true);
        return true;
    }
    if (text == ".F." || text == ".f.") {
        *out = maker_make_logical(false);
        return true;
    }
    if (text == "NIL") {
        *out = maker_value();
        return true;
    }
    if (all_digits(text, text[0] == '-' ? 1 : 0)) {
        // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
        // would otherwise refuse a good number.
        errno = 0;
        long long n = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE || n < number_min || n > number_max) {
            *error = "number out of range (-32768 to 65535)";
            return false;
        }
        *out = maker_make_number(int32_t(n));
        return true;
    }
    *out = maker_make_string(text);
    return true;
}

}  // namespace

bool maker_parse_literal(const std::string& text, maker_value* out, std::string* error)
{
    std::string ignored;
    return parse_value(text, out, error ? error : &ignored, 1);
}

std::string maker_format_literal(const maker_value& value)
{
    static const char hex[] = "0123456789ABCDEF";
    switch (value.kind) {
    case maker_empty:
        return "NIL";
    case maker_number:
        return std::to_string(value.number);
    case maker_logical:
        return value.logical ? ".T." : ".F.";
    case maker_array: {
        // An array holding only -5 is written {-5} without the extra comma, because the minus sign
        // already keeps it from being read as a count.
        std::string out = "{";
        for (size_t i = 0; i < value.items.size(); i++) {
            if (i > 0)
                out += ", ";
            out += maker_format_literal(value.items[i]);
        }
        // {5} reads as five empty elements: an array holding the number 5
        // alone is written {5,}, which reads back as itself.
        if (value.items.size() == 1 && value.items[0].kind == maker_number && value.items[0].number >= 0)
            out += ",";
        return out + "}";
    }
    case maker_string:
        break;
    }
    std::string out = "\"";
    for (char c : value.text) {
        // char may be signed, and a negative value would give a negative index into hex. Byte 0xB3
        // is written \xB3, from 0xB3 >> 4 = 11 and 0xB3 & 15 = 3.
        uint8_t byte = uint8_t(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else
            out += c;
    }
    return out + "\"";
}

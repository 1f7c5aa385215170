// A value as the maker's editor passes it to a routine and gets it back:
// one of four kinds (character string, number, logical, array), or empty.
// Routines take their positional parameters as a vector of values, by
// reference, because several change their string arguments in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum maker_kind : uint8_t { maker_empty, maker_string, maker_number, maker_logical, maker_array };

struct maker_value {
    maker_kind kind = maker_empty;
    std::string text;                 // maker_string: bytes, NUL bytes allowed
    int32_t number = 0;               // maker_number: each routine narrows it as it reads it
    bool logical = false;             // maker_logical
    std::vector<maker_value> items;   // maker_array: element n (from 1) is items[n - 1]
};

inline maker_value maker_make_string(std::string text)
{
    maker_value v;
    v.kind = maker_string;
    v.text = std::move(text);
    return v;
}
inline maker_value maker_make_number(int32_t number)
{
    maker_value v;
    v.kind = maker_number;
    v.number = number;
    return v;
}
inline maker_value maker_make_logical(bool logical)
{
    maker_value v;
    v.kind = maker_logical;
    v.logical = logical;
    return v;
}
inline maker_value maker_make_array(size_t count)
{
    maker_value v;
    v.kind = maker_array;
    v.items.resize(count);
    return v;
}

typedef std::vector<maker_value> maker_arguments;

// Whether argument `position` (from 1, as the routines number them) was
// passed and is of `kind`.
inline bool maker_is(const maker_arguments& arguments, size_t position, maker_kind kind)
{
    return position >= 1 && position <= arguments.size() && arguments[position - 1].kind == kind;
}

// A number as the routines read it unless they say otherwise: signed 16-bit.
inline int16_t maker_number16(const maker_value& value) { return int16_t(uint16_t(uint32_t(value.number))); }

// The text of a string argument as a NUL-terminated string reads it: its
// bytes up to the first NUL. Any other kind, or a missing argument, reads
// as the empty text.
inline std::string maker_text(const maker_arguments& arguments, size_t position)
{
    if (!maker_is(arguments, position, maker_string))
        return std::string();
    const std::string& text = arguments[position - 1].text;
    return text.substr(0, text.find('\0'));
}


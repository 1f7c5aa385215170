// Calls to the maker's routines by name, as the editor makes them, and the
// literal form in which values are written on a command line and printed
// back.
//
// Literal form:
//
//   12  -3            a number
//   .T.  .F.          a logical (either case)
//   "text"            a string; \r \n \" \\ and \xNN escapes inside
//   word  =12         any other word is a string; a leading = makes the
//                     rest a string whatever it looks like ("=12" is "12")
//   {3}               an array of 3 empty elements (a bare whole number)
//   {a, 2, NIL}       an array of those elements; NIL is an empty one;
//   {5,}              a trailing comma makes {5,} one element, the number 5
//
// Printed, strings are always quoted and escape CR, LF, the quote, the
// backslash, every other control byte, NUL and bytes of 0x80 and more as
// \xNN; arrays print as {a, b, c} with NIL for empty elements; an empty
// value alone prints as NIL.
#pragma once

#include <cstddef>
#include <string>

#include "maker/value/value.h"

typedef maker_value (*maker_routine)(maker_arguments& arguments);

struct maker_routine_entry {
    const char* name;
    maker_routine routine;
    // The routine shows a screen and reads keys: a front end runs it on a
    // screen bridge, not on the console.
    bool uses_screen;
};

// ---- call.cpp ---------------------------------------------------------------

// The routine of that name (letter case ignored), or nullptr.
const maker_routine_entry* maker_find_routine(const char* name);
// Every routine, in alphabetical order.
const maker_routine_entry* maker_routines(size_t* count);
// Calls a routine by name; false (and *result untouched) for an unknown name.
bool maker_call(const char* name, maker_arguments& arguments, maker_value* result);

// ---- literal.cpp ------------------------------------------------------------

// Parses one literal; on failure gives a short reason in *error.
bool maker_parse_literal(const std::string& text, maker_value* out, std::string* error);
std::string maker_format_literal(const maker_value& value);

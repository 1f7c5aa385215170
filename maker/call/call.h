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
#include <cstdint>
#include <string>

#include "maker/value/value.h"

typedef maker_value (*maker_routine)(maker_arguments& arguments);

// The kinds a parameter takes, one bit per maker_kind.
constexpr uint8_t maker_takes_string = 1 << maker_string;
constexpr uint8_t maker_takes_number = 1 << maker_number;
constexpr uint8_t maker_takes_logical = 1 << maker_logical;
constexpr uint8_t maker_takes_array = 1 << maker_array;

struct maker_parameter_help {
    const char* name;     // as help and refusals name it: TEXT, COUNT
    uint8_t kinds;        // maker_takes_... bits
    const char* meaning;  // one line; says so when the routine changes it
};

// A refusal the kinds and counts of the table cannot tell (state, sizes):
// why, or "" when the call is fine.
typedef std::string (*maker_refusal_check)(const maker_arguments& arguments);

struct maker_routine_entry {
    const char* name;
    maker_routine routine;
    // The routine shows a screen and reads keys: a front end runs it on a
    // screen bridge, not on the console.
    bool uses_screen;
    const char* summary;  // one line
    const maker_parameter_help* parameters;
    size_t parameter_count;
    // The argument counts the routine takes (most < 0: any number), and
    // whether it refuses other counts and other kinds than the table's.
    int least, most;
    bool refuses_mismatch;
    const char* returns;  // what the result is, failure included
    const char* example;  // a command line or chain that shows it
    maker_refusal_check also_refuses;  // or nullptr
};

// ---- call.cpp ---------------------------------------------------------------

// The routine of that name (letter case ignored), or nullptr.
const maker_routine_entry* maker_find_routine(const char* name);
// Every routine, in alphabetical order.
const maker_routine_entry* maker_routines(size_t* count);
// Why the routine will refuse these arguments ("argument 2 (KEY) is a
// number, not a string"), or "" when it takes them.
std::string maker_refusal(const maker_routine_entry& routine, const maker_arguments& arguments);
// Why a call whose arguments were fine still failed, from what it
// answered, or "" (a data file that cannot be opened, an entry not there).
std::string maker_failure(const maker_routine_entry& routine, const maker_arguments& arguments,
                          const maker_value& result);
// The routine's help: its arguments, their kinds, its result, what it
// changes in place and an example.
std::string maker_routine_help(const maker_routine_entry& routine);
// Calls a routine by name; false (and *result untouched) for an unknown name.
bool maker_call(const char* name, maker_arguments& arguments, maker_value* result);

// ---- literal.cpp ------------------------------------------------------------

// Parses one literal; on failure gives a short reason in *error.
bool maker_parse_literal(const std::string& text, maker_value* out, std::string* error);
std::string maker_format_literal(const maker_value& value);

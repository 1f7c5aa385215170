// Code page 437, the PC's character set, against Unicode: what the host
// bridges need to draw video memory in a terminal (and, later, to turn a
// terminal program's output back into cells).
//
// Cells 01h-1Fh and 7Fh are drawn as the glyphs the PC's character
// generator shows for them (smileys, arrows, triangles); 00h is drawn as a
// blank, as on the PC screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The Unicode code point a cell's character shows.
uint32_t cp437_to_unicode(uint8_t character);
// The character of code page 437 that shows `code_point`, or `missing` when
// none does. ASCII maps to itself; a few look-alikes are accepted too (the
// Greek beta for the sharp s at E1h, the ohm sign for omega at EAh).
uint8_t unicode_to_cp437(uint32_t code_point, uint8_t missing = '?');
// A plain text that stands in for a code point code page 437 does not hold
// (typographic quotes and dashes, the ellipsis, spaces of other widths, the
// euro sign as "EUR", (c), (R), TM), or none. Code points that code page 437
// holds are not looked up here: unicode_to_cp437 answers them first.
const char* unicode_lookalike(uint32_t code_point);
// The UTF-8 bytes of a cell's character (1 to 3 bytes, no terminator).
size_t cp437_to_utf8(uint8_t character, char out[4]);
// An ASCII look-alike for terminals without UTF-8: single and double frame
// lines become + - |, shades and blocks #, arrows and triangles < > ^ v,
// accented letters their base letter; anything else without a likeness '?'.
char cp437_to_ascii(uint8_t character);
// Writes a code point as UTF-8 (1 to 4 bytes); invalid ones become U+FFFD.
size_t unicode_to_utf8(uint32_t code_point, char out[4]);

// Reads UTF-8 a byte at a time, strictly: no overlong forms, no surrogates,
// nothing past U+10FFFF. feed answers 1 when *out holds a code point, 0 when
// more bytes are needed, -1 when the bytes are not UTF-8.
struct utf8_decoder {
    uint32_t code = 0;
    uint32_t least = 0;
    int need = 0;

    int feed(uint8_t byte, uint32_t* out);
};

// The length of a UTF-8 sequence from its first byte (2 to 4), 0 for a
// byte that cannot start one (ASCII included).
size_t utf8_length(uint8_t lead);

// ---- text for a terminal ------------------------------------------------------

// A text from a file or the command line made safe to show on a terminal:
// valid UTF-8 stays, control characters (C0, DEL, C1) and bytes that are
// not UTF-8 become visible escapes (\x1B), so that a name or a keyword
// cannot retitle or clear the terminal it is shown on.
std::string visible_utf8(const std::string& text);
// The same for code page 437 text: its characters as UTF-8, control bytes
// as escapes.
std::string visible_cp437(const std::string& text);

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

std::string utf8_of(uint8_t character)
{
    // Four bytes hold the longest UTF-8 form. The returned length bounds the string, so out needs
    // no terminator.
    char out[4];
    return std::string(out, cp437_to_utf8(character, out));
}

TEST(Cp437, GlyphsAcrossTheTable)
{
    struct row { uint8_t character; const char* utf8; char ascii; };
    const row rows[] = {
        {0x00, " ", ' '},      {0x01, "☺", '?'},     {0x10, "►", '>'},     {0x18, "↑", '^'},
        {0x1F, "▼", 'v'},      {0x41, "A", 'A'},     {0x7F, "⌂", '^'},     {0x80, "Ç", 'C'},
        {0xB0, "░", '#'},      {0xB3, "│", '|'},     {0xBA, "║", '|'},     {0xC4, "─", '-'},
        {0xCD, "═", '='},      {0xC9, "╔", '+'},     {0xDA, "┌", '+'},     {0xD9, "┘", '+'},
        {0xDB, "█", '#'},      {0xE1, "ß", 'B'},     {0xFA, "·", '.'},     {0xFF, "\u00A0", ' '},
    };
    for (const row& r : rows) {
        EXPECT_EQ(utf8_of(r.character), r.utf8) << "character " << int(r.character);
        EXPECT_EQ(cp437_to_ascii(r.character), r.ascii) << "character " << int(r.character);
    }
}

TEST(Cp437, EveryCharacterButBlankRoundTrips)
{
    // The loop starts at 1 because character 0 is shown as a blank, as 0x20 is, and U+0020 can
    // lead back to only one of them: 0x20.
    for (int c = 1; c < 256; c++)
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(c))), c) << "character " << c;
    EXPECT_EQ(unicode_to_cp437(0x0020), 0x20);
    // Greek beta shares 0xE1 with the sharp s of the first table, so two code points may lead to
    // one character.
    EXPECT_EQ(unicode_to_cp437(0x03B2), 0xE1);
    EXPECT_EQ(unicode_to_cp437(0x4E00, '*'), '*');
}

// The plain look-alikes for what code page 437 lacks: the typographic
// characters manual pages hold and the signs with a usual spelled form.
// Those code page 437 holds are not in the table, and neither are
// characters without a plain form.
TEST(Cp437, PlainLookAlikes)
{
    struct row { uint32_t code_point; const char* plain; };
    const row rows[] = {
        {0x2018, "'"},   {0x2019, "'"},   {0x201C, "\""},  {0x201D, "\""},  {0x201E, "\""},
        {0x2010, "-"},   {0x2011, "-"},   {0x2013, "-"},   {0x2014, "--"},  {0x2212, "-"},
        {0x2026, "..."}, {0x2002, " "},   {0x2009, " "},   {0x202F, " "},   {0x3000, " "},
        {0x20AC, "EUR"}, {0x00A9, "(c)"}, {0x00AE, "(R)"}, {0x2122, "TM"},  {0x00AD, ""},
        {0xFEFF, ""},
        // Letters with a diacritic the code page lacks: their base letter.
        {0x0101, "a"},   {0x016B, "u"},   {0x00C1, "A"},   {0x0141, "L"},   {0x0153, "oe"},
        {0x1EA1, "a"},   {0x00B4, "'"},   {0x02CB, "`"},   {0x0301, ""},
    };
    for (const row& r : rows) {
        ASSERT_NE(unicode_lookalike(r.code_point), nullptr) << std::hex << r.code_point;
        EXPECT_STREQ(unicode_lookalike(r.code_point), r.plain) << std::hex << r.code_point;
        EXPECT_EQ(unicode_to_cp437(r.code_point, 0), 0) << "code page 437 holds " << std::hex << r.code_point;
    }
    for (uint32_t none : {0x00A0u, 0x00E9u, 0x2603u, 0x1F600u, 0x4E00u, 0x0041u})
        EXPECT_EQ(unicode_lookalike(none), nullptr) << std::hex << none;
    // Whatever the table holds, code page 437's own characters come first.
    for (uint32_t code = 0x80; code < 0x3100; code++) {
        if (unicode_lookalike(code)) {
            EXPECT_EQ(unicode_to_cp437(code, 0), 0) << std::hex << code;
        }
    }
}

TEST(Cp437, Utf8Lengths)
{
    char out[4];
    EXPECT_EQ(unicode_to_utf8(0x41, out), 1u);
    EXPECT_EQ(unicode_to_utf8(0xE9, out), 2u);
    EXPECT_EQ(unicode_to_utf8(0x2554, out), 3u);
    EXPECT_EQ(unicode_to_utf8(0x1F600, out), 4u);
    EXPECT_EQ(unicode_to_utf8(0xD800, out), 3u);  // a lone surrogate becomes U+FFFD
}

}  // namespace

namespace {

// Feeds bytes one at a time; the code points read, or -1 for "not UTF-8",
// and -2 when the bytes end inside a character.
std::vector<long> decode(const std::string& bytes)
{
    utf8_decoder decoder;
    std::vector<long> out;
    for (char c : bytes) {
        uint32_t code;
        int result = decoder.feed(uint8_t(c), &code);
        // One bad byte discards the code points already read, so a refused row expects just {-1}.
        if (result < 0)
            return {-1};
        if (result > 0)
            out.push_back(long(code));
    }
    // need is nonzero while a character is unfinished: "a\xE2\x95" gives 'a' and then -2.
    if (decoder.need)
        out.push_back(-2);
    return out;
}

TEST(Utf8Decoder, TakesUtf8StrictlyAByteAtATime)
{
    struct utf8_case {
        const char* name;
        std::string bytes;
        std::vector<long> codes;
    };
    // The refused rows would otherwise give wrong values: C0 AF and E0 80 AF both spell 0x2F in
    // too many bytes, ED A0 80 spells 0xD800, and F4 90 80 80 spells 0x110000.
    const utf8_case cases[] = {
        {"ASCII", "Ab", {'A', 'b'}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE2\x95\x90", {0x2550}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"overlong", "\xC0\xAF", {-1}},
        {"overlong three", "\xE0\x80\xAF", {-1}},
        {"surrogate", "\xED\xA0\x80", {-1}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {-1}},
        {"stray continuation", "\x80", {-1}},
        {"cut short", "a\xE2\x95", {'a', -2}},
    };
    for (const utf8_case& c : cases)
        EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

}  // namespace

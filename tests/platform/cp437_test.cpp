#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {

std::string utf8_of(uint8_t character)
{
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
    for (int c = 1; c < 256; c++)
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(c))), c) << "character " << c;
    EXPECT_EQ(unicode_to_cp437(0x0020), 0x20);
    EXPECT_EQ(unicode_to_cp437(0x03B2), 0xE1);
    EXPECT_EQ(unicode_to_cp437(0x4E00, '*'), '*');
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

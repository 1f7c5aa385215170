#include "platform/cp437.h"

namespace {

const uint16_t low_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
static_assert(sizeof low_glyphs / sizeof low_glyphs[0] == 32, "one glyph per control code");

const uint16_t high_glyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};
static_assert(sizeof high_glyphs / sizeof high_glyphs[0] == 128, "one glyph per upper character");

// ASCII look-alikes of 80h-FFh, in the table's order.
const char high_ascii[] =
    "CueaaaaceeeiiiAA"   // 80-8F
    "EaAooouuyOUclYPf"   // 90-9F
    "aiounNao?--24!<>"   // A0-AF
    "###|++++++|+++++"   // B0-BF
    "++++-++++++++=++"   // C0-CF
    "+++++++++++#####"   // D0-DF
    "aBGpSsmtFTOd8pen"   // E0-EF
    "=+><||/=o..vn2# ";  // F0-FF
static_assert(sizeof high_ascii == 129, "one look-alike per upper character");

}  // namespace

uint32_t cp437_to_unicode(uint8_t character)
{
    if (character < 0x20)
        return low_glyphs[character];
    if (character == 0x7F)
        return 0x2302;
    if (character < 0x80)
        return character;
    return high_glyphs[character - 0x80];
}

uint8_t unicode_to_cp437(uint32_t code_point, uint8_t missing)
{
    if (code_point >= 0x20 && code_point < 0x7F)
        return uint8_t(code_point);
    if (code_point == 0x2302)
        return 0x7F;
    if (code_point == 0x03B2)  // Greek beta, often used for the sharp s
        return 0xE1;
    if (code_point == 0x2126)  // ohm sign
        return 0xEA;
    for (int i = 0; i < 128; i++)
        if (high_glyphs[i] == code_point)
            return uint8_t(0x80 + i);
    for (int i = 1; i < 32; i++)
        if (low_glyphs[i] == code_point)
            return uint8_t(i);
    return missing;
}

size_t unicode_to_utf8(uint32_t c, char out[4])
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

size_t cp437_to_utf8(uint8_t character, char out[4]) { return unicode_to_utf8(cp437_to_unicode(character), out); }

char cp437_to_ascii(uint8_t character)
{
    switch (character) {
    case 0x00: return ' ';
    case 0x10: case 0x1A: return '>';
    case 0x11: case 0x1B: return '<';
    case 0x18: case 0x1E: return '^';
    case 0x19: case 0x1F: return 'v';
    case 0x12: case 0x17: case 0x1D: return '|';
    case 0x07: case 0x09: return 'o';
    case 0x7F: return '^';
    default: break;
    }
    if (character < 0x20)
        return '?';
    if (character < 0x80)
        return char(character);
    return high_ascii[character - 0x80];
}

int utf8_decoder::feed(uint8_t byte, uint32_t* out)
{
    if (need == 0) {
        if (byte < 0x80) {
            *out = byte;
            return 1;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            code = byte & 0x1Fu, need = 1, least = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            code = byte & 0x0Fu, need = 2, least = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            code = byte & 0x07u, need = 3, least = 0x10000;
        } else {
            return -1;
        }
        return 0;
    }
    if ((byte & 0xC0) != 0x80)
        return -1;
    code = (code << 6) | (byte & 0x3Fu);
    if (--need > 0)
        return 0;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    *out = code;
    return 1;
}

namespace {

struct lookalike {
    uint32_t code_point;
    const char* text;
};

// Sorted by code point for the binary search.
const lookalike lookalikes[] = {
    {0x00A9, "(c)"},   // copyright sign
    {0x00AD, ""},      // soft hyphen: a hyphenation point, shows nothing
    {0x00AE, "(R)"},   // registered sign
    {0x2000, " "},     // en quad
    {0x2001, " "},     // em quad
    {0x2002, " "},     // en space
    {0x2003, " "},     // em space
    {0x2004, " "},     // three-per-em space
    {0x2005, " "},     // four-per-em space
    {0x2006, " "},     // six-per-em space
    {0x2007, " "},     // figure space
    {0x2008, " "},     // punctuation space
    {0x2009, " "},     // thin space
    {0x200A, " "},     // hair space
    {0x200B, ""},      // zero width space
    {0x2010, "-"},     // hyphen
    {0x2011, "-"},     // non-breaking hyphen
    {0x2012, "-"},     // figure dash
    {0x2013, "-"},     // en dash
    {0x2014, "--"},    // em dash
    {0x2015, "--"},    // horizontal bar
    {0x2018, "'"},     // left single quotation mark
    {0x2019, "'"},     // right single quotation mark
    {0x201A, "'"},     // single low-9 quotation mark
    {0x201B, "'"},     // single high-reversed-9 quotation mark
    {0x201C, "\""},    // left double quotation mark
    {0x201D, "\""},    // right double quotation mark
    {0x201E, "\""},    // double low-9 quotation mark
    {0x201F, "\""},    // double high-reversed-9 quotation mark
    {0x2020, "+"},     // dagger
    {0x2026, "..."},   // horizontal ellipsis
    {0x202F, " "},     // narrow no-break space
    {0x2032, "'"},     // prime
    {0x2033, "\""},    // double prime
    {0x2039, "<"},     // single left-pointing angle quotation mark
    {0x203A, ">"},     // single right-pointing angle quotation mark
    {0x2044, "/"},     // fraction slash
    {0x205F, " "},     // medium mathematical space
    {0x2060, ""},      // word joiner
    {0x20AC, "EUR"},   // euro sign
    {0x2122, "TM"},    // trade mark sign
    {0x2212, "-"},     // minus sign
    {0x2215, "/"},     // division slash
    {0x2217, "*"},     // asterisk operator
    {0x2223, "|"},     // divides
    {0x27E8, "<"},     // mathematical left angle bracket
    {0x27E9, ">"},     // mathematical right angle bracket
    {0x3000, " "},     // ideographic space
    {0xFEFF, ""},      // zero width no-break space (a byte order mark inside text)
};

}  // namespace

const char* unicode_lookalike(uint32_t code_point)
{
    size_t low = 0, high = sizeof lookalikes / sizeof lookalikes[0];
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (lookalikes[middle].code_point < code_point)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < sizeof lookalikes / sizeof lookalikes[0] && lookalikes[low].code_point == code_point)
        return lookalikes[low].text;
    return nullptr;
}

// ---- text for a terminal ------------------------------------------------------

namespace {

void append_escape(std::string* out, uint8_t byte)
{
    static const char hex[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += hex[byte >> 4];
    *out += hex[byte & 15];
}

}  // namespace

std::string visible_utf8(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t byte = uint8_t(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            i++;
            continue;
        }
        // A whole UTF-8 sequence of a character that is not a control.
        utf8_decoder decoder;
        uint32_t code = 0;
        size_t end = i;
        int result = 0;
        while (end < text.size() && (result = decoder.feed(uint8_t(text[end]), &code)) == 0)
            end++;
        if (result > 0 && byte >= 0x80 && code >= 0xA0) {
            out.append(text, i, end + 1 - i);
            i = end + 1;
            continue;
        }
        append_escape(&out, byte);
        i++;
    }
    return out;
}

std::string visible_cp437(const std::string& text)
{
    std::string out;
    for (char c : text) {
        uint8_t byte = uint8_t(c);
        if (byte < 0x20 || byte == 0x7F) {
            append_escape(&out, byte);
        } else if (byte < 0x80) {
            out += c;
        } else {
            char glyph[4];
            out.append(glyph, cp437_to_utf8(byte, glyph));
        }
    }
    return out;
}

/*
 * Converts text between code page 437 and UTF-8, with ASCII as the plainer output, and reads the
 * video screen back as lines of code page 437 bytes, the form kvread_terminal_text takes.
 */
#include <cstdint>
#include <cstring>

#include "platform/bios_video.h"
#include "platform/cp437.h"
#include "platform/pc.h"
#include "programs/kvread/edge.h"

std::string kvread_terminal_text(const std::string& cp437, bool utf8)
{
    std::string out;
    out.reserve(cp437.size());
    for (size_t i = 0; i < cp437.size(); i++) {
        uint8_t c = uint8_t(cp437[i]);
        if (c == '\r') {
            // The LF that follows writes the newline, so CR LF gives one line break, and a lone CR
            // gives one too.
            if (i + 1 < cp437.size() && cp437[i + 1] == '\n')
                continue;
            out += '\n';
        } else if (c == '\n') {
            out += '\n';
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (c == 0) {
            out += ' ';
        } else if (utf8) {
            char bytes[4];
            out.append(bytes, cp437_to_utf8(c, bytes));
        } else {
            out += cp437_to_ascii(c);
        }
    }
    return out;
}

std::string kvread_dos_text(const std::string& utf8)
{
    utf8_decoder decoder;
    std::string out;
    for (unsigned char byte : utf8) {
        uint32_t code = 0;
        int got = decoder.feed(byte, &code);
        if (got < 0)
            return utf8;  // not UTF-8: the bytes are taken as they are
        if (got > 0)
            out += char(unicode_to_cp437(code, '?'));
    }
    // A sequence cut off at the end also makes the whole input come back unconverted.
    return decoder.need == 0 ? out : utf8;
}

std::vector<std::string> kvread_screen_lines()
{
    bios_video_view view = bios_video_visible();
    std::vector<std::string> lines;
    if (!view.text)
        return lines;
    const uint8_t* cells = pc_pointer(view.segment, view.offset);
    for (int row = 0; row < view.rows; row++) {
        std::string line;
        for (int column = 0; column < view.columns; column++) {
            // Each cell is two bytes, character first: with 80 columns, row 1 starts at byte 160.
            uint8_t c = cells[(row * view.columns + column) * 2];
            line += char(c == 0 ? ' ' : c);
        }
        size_t end = line.find_last_not_of(' ');
        // Blank rows are left out, so a line's index need not be its screen row.
        if (end != std::string::npos)
            lines.push_back(line.substr(0, end + 1));
    }
    return lines;
}

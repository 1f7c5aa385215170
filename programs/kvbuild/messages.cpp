// Messages at kvbuild's edge: texts made safe for a terminal, the exit
// codes of edge steps, and why a data file was refused.
#include <string>

#include "maker/access/access.h"
#include "maker/compiler/compiler.h"
#include "maker/utility/utility.h"
#include "platform/dos_file.h"
#include "platform/cp437.h"
#include "programs/kvbuild/edge.h"

namespace {

void append_escape(std::string* out, uint8_t byte)
{
    static const char hex[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += hex[byte >> 4];
    *out += hex[byte & 15];
}

}  // namespace

std::string edge_visible(const std::string& text)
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

std::string edge_visible_cp437(const std::string& text)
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

int edge_exit_code(edge_result result)
{
    switch (result) {
    case edge_done: return 0;
    case edge_refused: return kvbuild_usage_error;
    case edge_stopped: return compiler_escape;
    case edge_unreadable: return kvbuild_input_error;
    case edge_bad_text: return kvbuild_text_error;
    case edge_no_copy: return compiler_open_work;
    }
    return kvbuild_usage_error;
}

std::string edge_grouped(uint64_t number)
{
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

namespace {

const char* block_name(kvh_block block)
{
    static const char* const names[] = {
        "the header",
        "the menu counts",
        "the menu text",
        "the keyword block",
        "the index",
        "the flag names",
    };
    static_assert(sizeof names / sizeof names[0] == kvh_block_flag_names + 1, "a name for every region");
    return names[block];
}

std::string dos_error_text(uint32_t code)
{
    switch (code) {
    case dos_error_file_not_found:
        return "no such file";
    case dos_error_path_not_found:
        return "no such directory";
    case dos_error_access_denied:
        return "access denied";
    case dos_error_too_many_open:
        return "too many files open";
    default:
        return "DOS error " + std::to_string(code);
    }
}

}  // namespace

std::string edge_open_refusal_text()
{
    const kvh_refusal& why = kvh_last_refusal();
    std::string offset = "offset " + edge_grouped(why.offset);
    switch (why.check) {
    case kvh_check_passed:
    case kvh_check_arguments:
        return std::string();
    case kvh_check_open:
        return "cannot be opened (" + dos_error_text(why.found) + ")";
    case kvh_check_block_short:
        return "not a data file: " + std::string(block_name(why.block)) + " ends past the end of the file (" + offset +
               " of " + edge_grouped(why.file_size) + ")";
    case kvh_check_read:
        return std::string(block_name(why.block)) + " cannot be read (" + offset + ")";
    case kvh_check_header_sum:
        return "not a data file: the header sum is wrong (" + offset + " holds " + edge_grouped(why.found) +
               ", the header's words add up to " + edge_grouped(why.expected) + ")";
    case kvh_check_notice_sum:
        return "not a data file: the notice sum is wrong (" + offset + " holds " + edge_grouped(why.found) +
               ", the notice adds up to " + edge_grouped(why.expected) + ")";
    case kvh_check_menu_count:
        return "not a data file: the menu count is not " + std::to_string(why.expected) + " (" + offset + " holds " +
               edge_grouped(why.found) + ")";
    case kvh_check_heap:
        return "its tables need " + edge_grouped(why.expected) + " bytes of the maker's heap, which has " +
               edge_grouped(maker_heap_bytes()) + " (see kvbuild --heap)";
    }
    return std::string();
}

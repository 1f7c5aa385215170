// Printing the shown entry to the standard printer (DOS handle 4), and
// preparing the text that Syntax write and Detail write type into the
// application once the window is gone.
//
// A printed entry:
//
//   CR LF keyword, blanks to column 25, category, blanks to column 41,
//   type CR LF
//   the syntax, action and return lines longer than 2 characters, each
//   with CR LF, then one more CR LF
//   every detail line as plain text, CR LF (detail screen on only)
//   CR LF CR LF file name, a blank, the data file's notice, CR LF FF
//
// Detail lines are expanded into the scratch text in pieces of whole
// display codes, so that a line longer than the scratch text (the compiler
// keeps lines over 80 characters) is printed and typed whole.

#include <cstring>

#include "platform/dos_file.h"
#include "reader/window/window.h"

typing_state typing;

void typing_reset() { typing = typing_state(); }

namespace {

constexpr uint16_t printer_handle = 4;
constexpr int category_column = 25;
constexpr int type_column = 41;
constexpr uint8_t space_run = 0xFF;

// Bytes of the stored line at `at` that one code or character takes, and
// how many bytes its expansion gives; 0 at the line's end.
size_t code_bytes(const uint8_t* at, size_t* expands)
{
    if (at[0] == 0)
        return 0;
    if (at[0] == space_run) {
        *expands = at[1];
        return at[1] ? 2 : 1;
    }
    if (at[0] == '\\') {
        switch (keyword_upper(at[1])) {
        case 'A': case 'I': case 'L': case 'R': case '\\': *expands = 1; return 2;
        case 'B': case 'E': case 'H': case 'N': case 'S': case 'T': *expands = 0; return 2;
        case 'C': *expands = 0; return at[2] ? 3 : 2;
        default: *expands = 0; return 1;  // the backslash alone is dropped
        }
    }
    *expands = 1;
    return 1;
}

void print_message(const char* line1, const char* line2, int flags)
{
    message_box(line1, line2, nullptr, flags, false, reader.menu_open ? 9 : -1, -1);
}

bool to_printer(const void* bytes, size_t count)
{
    if (count == 0)
        return video.error_number != -1;
    uint16_t done = 0;
    uint16_t answer = dos_write(printer_handle, bytes, uint16_t(count), &done);
    return answer == dos_ok && done == count && video.error_number != -1;
}

bool to_printer(const char* text) { return to_printer(text, std::strlen(text)); }

const char* file_name_of(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

// Blanks after `text` up to `length` (counted from the header's start);
// a text that already reaches it is followed directly by the next.
void pad_to(char* header, size_t length, size_t capacity)
{
    size_t now = std::strlen(header);
    while (now < length && now + 1 < capacity)
        header[now++] = ' ';
    header[now] = 0;
}

bool print_header()
{
    // Two columns of names and a keyword: each at most a menu item or a
    // keyword long, far below this.
    char header[3 * 256 + 16];
    std::snprintf(header, sizeof header, "\r\n%s", entry_keyword(entry.shown_entry) ? entry_keyword(entry.shown_entry) : "");
    pad_to(header, 2 + category_column, sizeof header);
    size_t at = std::strlen(header);
    std::snprintf(header + at, sizeof header - at, "%s", category_name(entry.shown_entry));
    pad_to(header, 2 + type_column, sizeof header);
    at = std::strlen(header);
    std::snprintf(header + at, sizeof header - at, "%s\r\n", type_name(entry.shown_entry));
    if (!to_printer(header))
        return false;
    const uint16_t texts[3] = {entry.syntax_text, entry.action_text, entry.return_text};
    const int16_t lengths[3] = {entry.syntax_length, entry.action_length, entry.return_length};
    for (int i = 0; i < 3; i++)
        if (lengths[i] > 2 && !(to_printer(segment_text(texts[i]), size_t(lengths[i])) && to_printer("\r\n")))
            return false;
    return to_printer("\r\n");
}

bool print_detail()
{
    if (!entry.detail_lines || reader.detail_screen != 1)
        return true;
    for (int16_t i = 0; i <= entry.detail_last; i++) {
        uint16_t line = segment_word(uint16_t(entry.detail_lines + 2 * i));
        if (!line)
            break;
        uint16_t from = line;
        do {
            size_t n = plain_piece(&from, scratch_text, scratch_text_bytes);
            if (!to_printer(scratch_text, n))
                return false;
        } while (from);
        if (!to_printer("\n"))
            return false;
    }
    return true;
}

bool print_footer()
{
    char footer[data_path_bytes + format_notice_max + 16];
    std::snprintf(footer, sizeof footer, "\r\n\r\n%s %s\r\n\x0C", file_name_of(reader.data_path), data.data_notice);
    return to_printer(footer);
}

// The plain text of detail line `index` begins with `marker` (case
// ignored).
bool line_begins_with(int16_t index, const char* marker)
{
    uint16_t from = segment_word(uint16_t(entry.detail_lines + 2 * index));
    if (!from)
        return false;
    size_t n = plain_piece(&from, scratch_text, scratch_text_bytes);
    size_t length = std::strlen(marker);
    if (n < length)
        return false;
    for (size_t i = 0; i < length; i++)
        if (keyword_upper(uint8_t(scratch_text[i])) != keyword_upper(uint8_t(marker[i])))
            return false;
    return true;
}

}  // namespace

size_t plain_piece(uint16_t* from, char* out, size_t capacity)
{
    const uint8_t* start = segment_pointer(*from);
    const uint8_t* at = start;
    size_t expands = 0, total = 0;
    // Room for the CR and the terminator; a code is never split.
    for (size_t n; (n = code_bytes(at, &expands)) != 0; at += n) {
        if (total + expands + 2 > capacity && at > start)
            break;
        total += expands;
    }
    bool line_end = *at == 0;
    size_t written = plain_line(start, size_t(at - start) + (line_end ? 1 : 0), reinterpret_cast<uint8_t*>(out),
                                capacity - 1);
    // A piece before the line's end gives no CR of its own.
    if (!line_end && written > 0 && out[written - 1] == '\r')
        written--;
    out[written] = 0;
    *from = line_end ? 0 : uint16_t(*from + (at - start));
    return written;
}

int16_t print_selection()
{
    video.error_number = 0;
    print_message("Printing . . .", "Please wait", message_keep);
    if (print_header() && print_detail() && print_footer()) {
        restore_screen(1);
        return -1;
    }
    error_tone();
    restore_screen(1);
    print_message("Error printing . . .", "Press any key to cancel", message_wait);
    return -1;
}

void start_typing(const char* text, bool detail)
{
    typing = typing_state();
    if (!detail) {
        if (text && *text) {
            typing.typing_next = text;
            typing.typing_active = true;
        }
        return;
    }
    if (!entry.detail_lines)
        return;
    int16_t begin = -1;
    for (int16_t i = 0; i <= entry.detail_last && begin < 0; i++)
        if (line_begins_with(i, "Begin output"))
            begin = i;
    if (begin < 0 || begin + 1 > entry.detail_last)
        return;
    for (int16_t i = begin; i <= entry.detail_last && typing.typing_stop_line < 0; i++)
        if (line_begins_with(i, "End output"))
            typing.typing_stop_line = i;
    typing.typing_line = int16_t(begin + 1);
    // Only the lines strictly between the markers are typed.
    if (typing.typing_line == typing.typing_stop_line)
        return;
    typing.typing_piece = segment_word(uint16_t(entry.detail_lines + 2 * typing.typing_line));
    plain_piece(&typing.typing_piece, scratch_text, scratch_text_bytes);
    typing.typing_next = scratch_text;
    typing.typing_multiline = true;
    typing.typing_active = true;
}

bool typing_advance()
{
    if (!typing.typing_active)
        return false;
    if (typing.typing_multiline && entry.detail_lines) {
        if (!typing.typing_piece) {
            typing.typing_line++;
            bool at_end = typing.typing_line > entry.detail_last || typing.typing_line == typing.typing_stop_line;
            typing.typing_piece = at_end ? 0 : segment_word(uint16_t(entry.detail_lines + 2 * typing.typing_line));
        }
        if (typing.typing_piece) {
            plain_piece(&typing.typing_piece, scratch_text, scratch_text_bytes);
            typing.typing_next = scratch_text;
            return true;
        }
    }
    typing.typing_active = false;
    typing.typing_next = nullptr;
    return false;
}

// Messages at kvbuild's edge: texts made safe for a terminal, the exit
// codes of edge steps, and why a data file was refused.
#include <string>

#include "maker/access/access.h"
#include "maker/compiler/compiler.h"
#include "maker/utility/utility.h"
#include "platform/dos_file.h"
#include "platform/cp437.h"
#include "programs/kvbuild/edge.h"

// Turns the outcome of edge steps and of a refused open into exit codes and one-line wording for
// messages. The first two functions hand text to the platform's converters, and the rest map enum
// values to codes or phrases. edge_open_refusal_text depends on the record that kvh_last_refusal
// returns, so ask for it straight after the failed open, before another open can replace that
// record.
std::string edge_visible(const std::string& text) { return visible_utf8(text); }

std::string edge_visible_cp437(const std::string& text) { return visible_cp437(text); }

int edge_exit_code(edge_result result)
{
    // The switch has no default, and a result it does not list ends at the last return as a usage
    // error.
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
    // Commas go in from the right, so each insertion leaves the positions still to come unchanged:
    // 1234567 becomes 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

namespace {

const char* block_name(kvh_block block)
{
    // Indexed by the enum value, so the order must follow kvh_block. The assertion below checks
    // only how many names there are, not their order.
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
    // Other codes keep their number, so the message still tells them apart.
    default:
        return "DOS error " + std::to_string(code);
    }
}

}  // namespace

std::string edge_open_refusal_text()
{
    // What found and expected hold depends on the check: found is a DOS error code for a failed
    // open but a stored value for a wrong sum.
    const kvh_refusal& why = kvh_last_refusal();
    std::string offset = "offset " + edge_grouped(why.offset);
    switch (why.check) {
    // Nothing was refused by the file's content in these cases, so the caller gets an empty text.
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
    // Here expected is the number of bytes needed. The wording does not call the file bad, since a
    // larger heap may be enough to open it.
    case kvh_check_heap:
        return "its tables need " + edge_grouped(why.expected) + " bytes of the maker's heap, which has " +
               edge_grouped(maker_heap_bytes()) + " (see kvbuild --heap)";
    }
    return std::string();
}

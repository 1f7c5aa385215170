// Source text at kvbuild's edge: the plan (UTF-8 or code page 437, line
// ends) and the conversion into the 8-bit CR LF text the maker reads, with
// its findings.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/terminal/terminal.h"
#include "format/format.h"
#include "platform/cp437.h"
#include "programs/kvbuild/edge_internal.h"

namespace {

// Code page 437 bytes that stand for control characters in a text file, not
// for the glyphs they show: the line ends and the tab.
bool storable(uint8_t character)
{
    return character != 0 && character != '\t' && character != '\n' && character != '\r';
}

// How many lines a message names before it counts the rest.
constexpr size_t edge_lines_named = 10;
constexpr size_t edge_refused_lines_named = 20;
constexpr size_t edge_lookalike_kinds_named = 6;


// The LFs, the CRs and the CR LF pairs of a block (`previous` the byte
// before it), and the bits of its bytes OR-ed together. The bytes are
// counted sixteen at a time in byte counters that are added up before
// they can overflow.
void count_line_ends(const uint8_t* bytes, size_t got, uint8_t previous, size_t* lfs, size_t* crs, size_t* pairs,
                     uint8_t* high)
{
    size_t i = 0;
    format_bytes16 any = {};
    while (i + 17 <= got) {
        format_bytes16 lf_sum = {}, cr_sum = {}, pair_sum = {};
        for (unsigned round = 0; round < 255 && i + 17 <= got; round++, i += 16) {
            // bytes[i + 1 ...] against the bytes before them, bytes[i ...].
            format_bytes16 before = format_load16(bytes + i), here = format_load16(bytes + i + 1);
            format_bytes16 lf = format_bytes16(here == '\n'), cr = format_bytes16(here == '\r');
            lf_sum -= lf;
            cr_sum -= cr;
            pair_sum -= lf & format_bytes16(before == '\r');
            any |= here;
        }
        for (unsigned k = 0; k < 16; k++) {
            *lfs += lf_sum[k];
            *crs += cr_sum[k];
            *pairs += pair_sum[k];
        }
    }
    // What is left, and the block's first byte, one by one.
    for (size_t k = 0; k < 16; k++)
        *high = uint8_t(*high | any[k]);
    for (size_t k = (i == 0 ? 0 : i + 1); k < got; k++) {
        uint8_t before = k > 0 ? bytes[k - 1] : previous;
        *lfs += bytes[k] == '\n';
        *crs += bytes[k] == '\r';
        *pairs += bytes[k] == '\n' && before == '\r';
        *high = uint8_t(*high | bytes[k]);
    }
    if (i > 0) {
        *lfs += bytes[0] == '\n';
        *crs += bytes[0] == '\r';
        *pairs += bytes[0] == '\n' && previous == '\r';
        *high = uint8_t(*high | bytes[0]);
    }
}

}  // namespace

bool edge_parse_encoding(const char* text, edge_encoding* encoding)
{
    if (std::strcmp(text, "auto") == 0)
        *encoding = edge_encoding_auto;
    else if (std::strcmp(text, "cp437") == 0)
        *encoding = edge_encoding_cp437;
    else if (std::strcmp(text, "utf-8") == 0 || std::strcmp(text, "utf8") == 0)
        *encoding = edge_encoding_utf8;
    else
        return false;
    return true;
}

edge_result edge_plan_text(const edge_source& source, edge_encoding encoding, edge_text_plan* plan,
                           std::string* message, const edge_text_observer* observer)
{
    *plan = edge_text_plan();
    const std::string& host_path = source.shown;
    bool has_high = false, valid = true;
    unsigned long line = 1, bad_line = 0;
    uint8_t previous = 0;     // the last byte of the block before
    bool pending_cr = false;  // that byte was a CR
    utf8_decoder decoder;
    auto note_line = [](std::vector<unsigned long>* lines, unsigned long at) {
        if (lines->size() < edge_lines_named && (lines->empty() || lines->back() != at))
            lines->push_back(at);
    };
    // The line of a byte of the block, from the line its start is on; only
    // asked for the rare bytes that a message names.
    auto line_of = [](const uint8_t* bytes, size_t at, unsigned long first) {
        return first + unsigned(std::count(bytes, bytes + at, '\n'));
    };
    // Three passes over each block, each over what it looks for alone: the
    // LFs, the CRs, and the bytes from 0x80 up.
    auto scan = [&](const uint8_t* bytes, size_t got) {
        if (got == 0)
            return;
        if (observer && observer->block)
            observer->block(observer->context, bytes, got);
        unsigned long first_line = line;
        if (pending_cr && bytes[0] != '\n') {
            plan->lone_cr_count++;
            note_line(&plan->lone_cr_lines, line);
        }
        // The counts first, in loops the compiler makes wide; the bytes
        // one by one only where a message wants the lines of bare LFs or
        // lone CRs.
        size_t lfs = 0, crs = 0, pairs = 0;
        uint8_t high = 0;  // the bits of all bytes from 0x80 up
        count_line_ends(bytes, got, previous, &lfs, &crs, &pairs, &high);
        plan->crlf_count += pairs;
        plan->bare_lf_count += lfs - pairs;
        if (lfs > pairs && plan->bare_lf_lines.size() < edge_lines_named) {
            unsigned long at_line = line;
            for (size_t k = 0; k < got && plan->bare_lf_lines.size() < edge_lines_named; k++) {
                if (bytes[k] != '\n')
                    continue;
                if ((k > 0 ? bytes[k - 1] : previous) != '\r')
                    note_line(&plan->bare_lf_lines, at_line);
                at_line++;
            }
        }
        line += lfs;
        // A CR of this block is lone unless an LF follows it here, or it is
        // the block's last byte (the next block tells).
        size_t paired_here = pairs - ((bytes[0] == '\n' && previous == '\r') ? 1 : 0);
        size_t trailing = bytes[got - 1] == '\r' ? 1 : 0;
        if (crs > paired_here + trailing) {
            for (const uint8_t* at = bytes; (at = static_cast<const uint8_t*>(std::memchr(at, '\r', size_t(bytes + got - at))));
                 at++) {
                if (at + 1 < bytes + got && at[1] != '\n') {
                    plan->lone_cr_count++;
                    note_line(&plan->lone_cr_lines, line_of(bytes, size_t(at - bytes), first_line));
                }
            }
        }
        pending_cr = bytes[got - 1] == '\r';
        previous = bytes[got - 1];
        // Only bytes from 0x80 up need the decoder; ASCII is passed over 32
        // bytes at a time, and a block of ASCII alone not looked at again.
        size_t i = 0;
        if (!(high & 0x80) && decoder.need == 0)
            i = got;
        while (valid && i < got) {
            if (decoder.need == 0) {
                while (i + 32 <= got) {
                    uint64_t words[4];
                    std::memcpy(words, bytes + i, 32);
                    if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull)
                        break;
                    i += 32;
                }
                while (i < got && bytes[i] < 0x80)
                    i++;
                if (i >= got)
                    break;
            }
            has_high = true;
            uint32_t code = 0;
            if (decoder.feed(bytes[i], &code) < 0) {
                valid = false;
                bad_line = line_of(bytes, i, first_line);
            }
            i++;
        }
    };
    // Read, not mapped: a file that shrinks while it is read must give a
    // short read, not a bus error.
    std::vector<uint8_t> block(256 * 1024);
    for (uint64_t offset = 0;;) {
        if (edge_stop_requested())
            return edge_stopped;
        ssize_t got = edge_read_at(source.fd, block.data(), block.size(), offset);
        if (got == -2)
            return edge_stopped;
        if (got < 0) {
            *message = edge_system_error(host_path);
            return edge_unreadable;
        }
        if (got == 0)
            break;
        scan(block.data(), size_t(got));
        offset += uint64_t(got);
    }
    if (pending_cr) {
        plan->lone_cr_count++;
        note_line(&plan->lone_cr_lines, line);
    }
    if (valid && decoder.need > 0) {
        valid = false;
        bad_line = line;
    }
    if (encoding == edge_encoding_utf8 && !valid) {
        *message = host_path + ":" + std::to_string(bad_line) + ": error: not valid UTF-8 (try --encoding cp437)";
        return edge_bad_text;
    }
    plan->from_utf8 = encoding == edge_encoding_utf8 || (encoding == edge_encoding_auto && valid && has_high);
    plan->fix_line_ends = plan->bare_lf_count > 0;
    return edge_done;
}

std::string edge_code_point_text(uint32_t code_point)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", unsigned(code_point));
    // Controls and marks that steer the terminal or the text's direction
    // are named, never written out.
    bool steers = code_point < 0xA0 || (code_point >= 0x200B && code_point <= 0x200F) ||
                  (code_point >= 0x2028 && code_point <= 0x202E) || (code_point >= 0x2060 && code_point <= 0x206F) ||
                  code_point == 0xFEFF || (code_point >= 0xFFF0 && code_point <= 0xFFFF) ||
                  (code_point >= 0xE0000 && code_point <= 0xE007F);
    if (steers)
        return name;
    char utf8[4];
    size_t length = unicode_to_utf8(code_point, utf8);
    return std::string(name) + " (" + std::string(utf8, length) + ")";
}

bool edge_code_point_to_cp437(uint32_t code_point, bool strict, std::string* out, bool* lookalike)
{
    *lookalike = false;
    if (code_point < 0x80) {
        *out += char(code_point);
        return true;
    }
    uint8_t mapped = unicode_to_cp437(code_point, 0);
    if (storable(mapped)) {
        *out += char(mapped);
        return true;
    }
    const char* plain = unicode_lookalike(code_point);
    if (!plain || strict)
        return false;
    *out += plain;
    *lookalike = true;
    return true;
}

std::vector<edge_finding> edge_text_findings(const edge_text_report& report, bool strict)
{
    std::vector<edge_finding> lines;
    for (const auto& refused : report.refused) {
        std::string text;
        bool has_lookalike = false;
        for (uint32_t code : refused.second) {
            text += (text.empty() ? "" : ", ") + edge_code_point_text(code);
            has_lookalike = has_lookalike || unicode_lookalike(code);
        }
        std::string why = refused.second.size() == 1 ? " has no code page 437 form" : " have no code page 437 form";
        if (strict && has_lookalike)
            why += " (--strict-text refuses plain look-alikes)";
        else if (!has_lookalike)
            why += " and no plain look-alike";
        lines.push_back({refused.first, true, text + why});
    }
    if (report.refused_line_count > report.refused.size())
        lines.push_back({0, true,
                         std::to_string(report.refused_line_count - report.refused.size()) +
                             " more lines hold characters that code page 437 lacks"});
    if (report.lookalike_count > 0) {
        std::string kinds;
        for (uint32_t code : report.lookalike_kinds) {
            char utf8[4];
            kinds += (kinds.empty() ? "" : ", ") + std::string(utf8, unicode_to_utf8(code, utf8)) + " to " +
                     unicode_lookalike(code);
        }
        std::string where;
        for (unsigned long line : report.lookalike_lines)
            where += (where.empty() ? "" : ", ") + std::to_string(line);
        if (report.lookalike_line_count > report.lookalike_lines.size())
            where += " and " + std::to_string(report.lookalike_line_count - report.lookalike_lines.size()) + " more";
        uint64_t count = report.lookalike_count;
        lines.push_back({report.lookalike_lines.front(), false,
                         std::to_string(count) + (count == 1 ? " character" : " characters") +
                             " that code page 437 lacks became plain look-alikes (" + kinds +
                             (report.more_lookalike_kinds ? ", ..." : "") + ") on " +
                             (report.lookalike_line_count == 1 ? "line " : "lines ") + where});
    }
    return lines;
}

std::string edge_finding_line(const std::string& shown_name, const edge_finding& finding)
{
    return shown_name + (finding.line ? ":" + std::to_string(finding.line) : std::string()) +
           (finding.error ? ": error: " : ": warning: ") + finding.text;
}

std::vector<std::string> edge_text_diagnostics(const std::string& shown_name, const edge_text_report& report,
                                               bool strict)
{
    std::vector<std::string> lines;
    if (!report.failure.empty())
        lines.push_back(report.failure);
    for (const edge_finding& finding : edge_text_findings(report, strict))
        lines.push_back(edge_finding_line(shown_name, finding));
    return lines;
}

edge_result edge_convert_text(const edge_source& source, const edge_text_plan& plan, bool strict, edge_source* copy,
                              std::string* out, edge_text_report* report)
{
    *report = edge_text_report();
    const std::string& in_path = source.shown;
    if (copy && !edge_make_private_file(edge_base_of(in_path), copy, &report->failure))
        return edge_no_copy;
    std::vector<uint8_t> block(edge_block_bytes);
    std::string converted;
    utf8_decoder decoder;
    unsigned long line = 1;
    unsigned long lookalike_line = 0, refused_line = 0;  // the last line noted
    char last = 0;  // the last byte put out
    bool first = true;
    uint64_t at = 0, total = 0;
    edge_result result = edge_done;
    auto put = [&](char c) {
        if (c == '\n') {
            if (plan.fix_line_ends && last != '\r')
                converted += '\r';
            line++;
        }
        converted += c;
        last = c;
    };
    while (result == edge_done) {
        if (edge_stop_requested()) {
            result = edge_stopped;
            break;
        }
        ssize_t got = edge_read_at(source.fd, block.data(), block.size(), at);
        if (got == -2) {
            result = edge_stopped;
            break;
        }
        if (got < 0) {
            report->failure = edge_failure_text(in_path);
            result = edge_unreadable;
            break;
        }
        if (got == 0)
            break;
        at += uint64_t(got);
        converted.clear();
        for (size_t i = 0; i < size_t(got); i++) {
            uint8_t c = block[i];
            if (!plan.from_utf8) {
                put(char(c));
                continue;
            }
            uint32_t code = 0;
            int feed = decoder.feed(c, &code);
            if (feed == 0)
                continue;
            if (feed < 0) {
                report->failure = in_path + ":" + std::to_string(line) + ": error: not valid UTF-8";
                report->failure_is_text = true;
                result = edge_bad_text;
                break;
            }
            bool leading_mark = first && code == 0xFEFF;  // a byte order mark says nothing here
            first = false;
            if (leading_mark)
                continue;
            if (code < 0x80) {
                put(char(code));
                continue;
            }
            std::string text;
            bool lookalike = false;
            if (!edge_code_point_to_cp437(code, strict, &text, &lookalike)) {
                if (refused_line != line) {
                    refused_line = line;
                    report->refused_line_count++;
                    if (report->refused.size() < edge_refused_lines_named)
                        report->refused.push_back({line, {}});
                }
                if (!report->refused.empty() && report->refused.back().first == line &&
                    std::find(report->refused.back().second.begin(), report->refused.back().second.end(), code) ==
                        report->refused.back().second.end())
                    report->refused.back().second.push_back(code);
                continue;
            }
            if (lookalike) {
                report->lookalike_count++;
                if (lookalike_line != line) {
                    lookalike_line = line;
                    report->lookalike_line_count++;
                    if (report->lookalike_lines.size() < edge_lines_named)
                        report->lookalike_lines.push_back(line);
                }
                if (std::find(report->lookalike_kinds.begin(), report->lookalike_kinds.end(), code) ==
                    report->lookalike_kinds.end()) {
                    if (report->lookalike_kinds.size() < edge_lookalike_kinds_named)
                        report->lookalike_kinds.push_back(code);
                    else
                        report->more_lookalike_kinds = true;
                }
            }
            for (char t : text)
                put(t);
        }
        if (result != edge_done)
            break;
        // Once a character is refused nothing more is written: the file
        // is read on only to name every line that holds one.
        if (report->refused_line_count)
            continue;
        total += converted.size();
        if (total > edge_source_max_bytes) {
            report->failure = in_path + ": error: more than " + std::to_string(edge_source_max_bytes) +
                              " bytes once converted; the maker reads no more";
            result = edge_refused;
            break;
        }
        if (copy) {
            if (!terminal_write_all(copy->fd, converted.data(), converted.size())) {
                report->failure = "cannot keep the converted copy of " + in_path + ": " + std::strerror(errno);
                result = edge_no_copy;
            }
        } else {
            *out += converted;
        }
    }
    if (result == edge_done && plan.from_utf8 && decoder.need > 0) {
        report->failure = in_path + ":" + std::to_string(line) + ": error: not valid UTF-8";
        report->failure_is_text = true;
        result = edge_bad_text;
    }
    if (result == edge_done && report->refused_line_count)
        result = edge_bad_text;
    if (result != edge_done && copy)
        edge_close_source(copy);
    else if (copy)
        copy->shown = in_path;
    return result;
}

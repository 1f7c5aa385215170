#include "programs/kvbuild/check/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "format/format.h"
#include "maker/compiler/compiler.h"

namespace {

// The tags are the compiler's (compiler_tags): their words, and past what
// length the compiler cuts a value.
typedef compiler_tag tag_id;
constexpr tag_id tag_none = compiler_tag_count;

constexpr uint64_t entry_stop_bytes = uint64_t(format_record_size_max) + 1;  // this long or longer stops the compilation
constexpr size_t lines_named = 10;
constexpr size_t block_bytes = 65536;

bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_letter(uint8_t c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_blank(uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; }
char fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string folded(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = fold(c);
    return out;
}

std::string trimmed(const std::string& text)
{
    size_t from = 0, to = text.size();
    while (to > from && is_blank(uint8_t(text[to - 1])))
        to--;
    while (from < to && is_blank(uint8_t(text[from])))
        from++;
    return text.substr(from, to - from);
}

std::string line_list(const std::vector<unsigned long>& lines, unsigned long count)
{
    std::string out;
    for (unsigned long line : lines)
        out += (out.empty() ? "" : ", ") + std::to_string(line);
    if (count > lines.size())
        out += " and " + std::to_string(count - lines.size()) + " more";
    return out;
}

// Lines noted for one warning that names them together.
struct line_set {
    std::vector<unsigned long> first;
    unsigned long count = 0;
    void note(unsigned long line)
    {
        if (count > 0 && !first.empty() && first.back() == line)
            return;
        count++;
        if (first.size() < lines_named)
            first.push_back(line);
    }
};

struct open_entry {
    std::string keyword;
    unsigned long line = 0;
    uint64_t start = 0;  // file offset of the \keyword line
};

enum region : uint8_t { region_header, region_head, region_detail, region_between };

struct checker {
    std::vector<check_finding> findings;
    region where = region_header;
    std::vector<open_entry> open;  // entries whose \end has not come yet
    bool seen[compiler_tag_count] = {};     // tags of the current entry so far
    tag_id pending = tag_none;     // a tag whose value is on a later line
    unsigned long pending_line = 0;
    bool want_keyword = false;     // a \keyword line without its word
    bool nul_noted = false;        // in the current entry
    bool taken_as_cp437 = false;
    std::vector<std::pair<std::string, unsigned long>> keywords;
    std::vector<std::string> flag_names;  // distinct, folded, in order met
    std::string ninth_flag;
    unsigned long ninth_flag_line = 0;
    line_set tab_lines, cp1252_lines;

    void warn(unsigned long line, const std::string& text) { findings.push_back({line, false, text}); }
    void fail(unsigned long line, const std::string& text) { findings.push_back({line, true, text}); }

    void start_entry(const std::string& keyword, unsigned long line, uint64_t start);
    void end_entries(unsigned long line, uint64_t start);
    void value(tag_id tag, const std::string& text, unsigned long line);
    void text_line(std::string_view line, unsigned long number);
    void tag_line(tag_id tag, const std::string& line, size_t word_length, unsigned long number, uint64_t start);
    void line(std::string_view line, unsigned long number, uint64_t start, bool after_crlf);
    // Whether the block being read holds a NUL or a tab at all: most hold
    // neither, and their lines need not be searched for them.
    bool block_has_nul = true, block_has_tab = true;
    void finish();
};

// The tag a word at a line's start is read as, or tag_none.
tag_id tag_of(std::string_view line, size_t* word_length)
{
    size_t length = 0;
    while (1 + length < line.size() && is_letter(uint8_t(line[1 + length])))
        length++;
    *word_length = length;
    for (int t = 0; t < compiler_tag_count; t++) {
        const char* word = compiler_tag_word(tag_id(t));
        size_t n = compiler_tags[t].length - 3;  // less CR LF and the backslash
        if (length >= n && line[1] == word[0] && line.compare(1, n, word) == 0)
            return tag_id(t);
    }
    return tag_none;
}

// A known tag the word was likely meant to be: equal but for letter case,
// or one letter changed, dropped, added or two swapped.
const char* meant_tag(const std::string& word, bool* by_case, bool only_case = false)
{
    std::string lower = word;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    *by_case = false;
    for (int t = 0; t < compiler_tag_count; t++)
        if (lower == compiler_tag_word(tag_id(t))) {
            *by_case = true;
            return compiler_tag_word(tag_id(t));
        }
    if (only_case)
        return nullptr;
    for (int t = 0; t < compiler_tag_count; t++) {
        std::string tag = compiler_tag_word(tag_id(t));
        if (tag.size() < 3)
            continue;
        // Levenshtein distance of at most one, or one swap of neighbours.
        size_t n = lower.size(), m = tag.size();
        if (n + 1 < m || m + 1 < n)
            continue;
        std::vector<size_t> previous(m + 1), current(m + 1);
        for (size_t j = 0; j <= m; j++)
            previous[j] = j;
        for (size_t i = 1; i <= n; i++) {
            current[0] = i;
            for (size_t j = 1; j <= m; j++)
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                       previous[j - 1] + (lower[i - 1] == tag[j - 1] ? 0 : 1)});
            previous.swap(current);
        }
        bool swapped = false;
        if (n == m)
            for (size_t i = 0; i + 1 < n && !swapped; i++)
                swapped = lower[i] == tag[i + 1] && lower[i + 1] == tag[i] &&
                          lower.compare(0, i, tag, 0, i) == 0 && lower.compare(i + 2, n, tag, i + 2, n) == 0;
        if (previous[m] <= 1 || swapped)
            return compiler_tag_word(tag_id(t));
    }
    return nullptr;
}

void checker::start_entry(const std::string& keyword, unsigned long line, uint64_t start)
{
    if (!open.empty()) {
        const open_entry& outer = open.front();
        warn(line, "\\keyword " + keyword + " starts inside the entry " + outer.keyword + " of line " +
                       std::to_string(outer.line) + ", which has no \\end before it: " + outer.keyword +
                       " takes in these lines up to the next \\end");
    }
    open.push_back({keyword, line, start});
    std::fill(seen, seen + compiler_tag_count, false);
    seen[compiler_tag_keyword] = true;
    nul_noted = false;
    where = region_head;
    if (!keyword.empty())
        keywords.push_back({keyword, line});
}

void checker::end_entries(unsigned long line, uint64_t start)
{
    // (One longer than 16384 bytes the compiler cuts, and says so itself.)
    for (const open_entry& entry : open) {
        // From the CR before the \keyword line to the CR before \end.
        uint64_t size = start - entry.start;
        if (size >= entry_stop_bytes)
            fail(entry.line, "the entry " + entry.keyword + " is " + std::to_string(size) +
                                 " bytes up to its \\end at line " + std::to_string(line) +
                                 "; 32768 or more stop the compilation");
    }
    open.clear();
    pending = tag_none;
    want_keyword = false;
    where = region_between;
}

void checker::value(tag_id tag, const std::string& whole, unsigned long line)
{
    // A value ends at a CR, also one without an LF after it.
    std::string text = whole.substr(0, whole.find('\r'));
    unsigned limit = compiler_tags[tag].warned;
    if (limit && text.size() > limit)
        warn(line, "the \\" + std::string(compiler_tag_word(tag)) + " value is " + std::to_string(text.size()) +
                       " characters; the data file keeps the first " + std::to_string(limit));
    if (tag == compiler_tag_flag) {
        std::string cut = text.substr(0, std::min<size_t>(text.size(), limit));
        size_t start = 0;
        while (start <= cut.size()) {
            size_t comma = cut.find(',', start);
            std::string name = trimmed(cut.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (name.size() > compiler_flag_name_max)
                warn(line, "the flag name " + name + " is " + std::to_string(name.size()) +
                               " characters; the data file keeps the first 15");
            std::string kept = trimmed(name.substr(0, compiler_flag_name_max));
            if (!kept.empty() && std::find(flag_names.begin(), flag_names.end(), folded(kept)) == flag_names.end()) {
                flag_names.push_back(folded(kept));
                if (flag_names.size() == 9) {
                    ninth_flag = kept;
                    ninth_flag_line = line;
                }
            }
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
}

void checker::text_line(std::string_view line, unsigned long number)
{
    if (where == region_detail) {
        if (block_has_tab && line.find('\t') != std::string::npos)
            tab_lines.note(number);
        return;
    }
    if (want_keyword) {
        want_keyword = false;
        std::string keyword = trimmed(std::string(line.substr(0, line.find('\0'))));
        if (!open.empty() && open.back().keyword.empty()) {
            open.back().keyword = keyword;
            if (!keyword.empty())
                keywords.push_back({keyword, number});
        }
        return;
    }
    if (pending != tag_none) {
        std::string text = trimmed(std::string(line));
        if (!text.empty()) {
            value(pending, text, number);
            pending = tag_none;
        }
    }
}

void checker::tag_line(tag_id tag, const std::string& line, size_t word_length, unsigned long number,
                       uint64_t start)
{
    size_t tag_length = std::strlen(compiler_tag_word(tag));
    std::string word = line.substr(1, word_length);
    if (word_length > tag_length && tag != compiler_tag_end)
        warn(number, "\\" + word + " is read as \\" + compiler_tag_word(tag));
    else if (word_length > tag_length)
        warn(number, "\\" + word + " is read as \\end: it ends the entry");
    // The separator after the tag word, then the value up to the line end.
    std::string rest = line.substr(1 + tag_length);

    if (tag == compiler_tag_keyword) {
        size_t at = 0;
        while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t'))
            at++;
        std::string keyword = rest.substr(at);
        if (keyword.find('\0') != std::string::npos) {
            warn(number, "the keyword line holds a NUL byte: the compiler ends the keyword and the entry's text there");
            keyword.erase(keyword.find('\0'));
        }
        keyword = trimmed(keyword);
        pending = tag_none;
        start_entry(keyword, number, start);
        want_keyword = keyword.empty() && at == rest.size();
        return;
    }
    if (tag == compiler_tag_end) {
        if (where == region_head || where == region_detail)
            end_entries(number, start);
        return;
    }
    if (tag == compiler_tag_filename || tag == compiler_tag_deleted)
        return;

    if (where == region_header) {
        if (tag == compiler_tag_notice || tag == compiler_tag_comment || tag == compiler_tag_version) {
            if (start >= compiler_header_tags_bytes)
                warn(number, "\\" + std::string(compiler_tag_word(tag)) +
                                 " lies past the first 2000 bytes of the source, where header tags are read");
            else if (seen[tag])
                warn(number, "\\" + std::string(compiler_tag_word(tag)) + " is given twice; the first counts");
            seen[tag] = true;
            std::string text = trimmed(rest);
            if (!text.empty())
                value(tag, text, number);
        } else {
            warn(number, "\\" + std::string(compiler_tag_word(tag)) + " before the first \\keyword belongs to no entry");
        }
        return;
    }
    if (where == region_between) {
        warn(number, "\\" + std::string(compiler_tag_word(tag)) + " after an \\end and before the next \\keyword belongs "
                     "to no entry");
        return;
    }
    if (where == region_detail) {
        // Anything after \detail is detail text: a tag there shows as text
        // with its backslash read as a display code.
        warn(number, "\\" + std::string(compiler_tag_word(tag)) + " in the detail text of " + open.front().keyword +
                         " is not a tag: everything after \\detail up to \\end is detail text");
        return;
    }
    if (tag == compiler_tag_notice || tag == compiler_tag_comment || tag == compiler_tag_version) {
        warn(number, "\\" + std::string(compiler_tag_word(tag)) + " inside an entry is ignored; header tags come before "
                     "the first \\keyword");
        return;
    }
    if (seen[tag]) {
        warn(number, "\\" + std::string(compiler_tag_word(tag)) + " is given twice in the entry " + open.front().keyword +
                         "; the first counts");
        return;
    }
    if ((tag == compiler_tag_mark && seen[compiler_tag_syntax]) || (tag == compiler_tag_syntax && seen[compiler_tag_mark]))
        warn(number, "the entry " + open.front().keyword + " has a \\mark and a \\syntax: the mark's "
                     "\"See TARGET in FILE\" takes the syntax line's place");
    seen[tag] = true;
    pending = tag_none;
    if (tag == compiler_tag_detail) {
        where = region_detail;
        return;
    }
    if (!compiler_tags[tag].warned)
        return;
    std::string text = trimmed(rest.empty() ? rest : rest.substr(1));
    if (text.empty()) {
        pending = tag;
        pending_line = number;
    } else {
        value(tag, text, number);
    }
}

// Bytes that Windows-1252 uses for typographic quotes and dashes and code
// page 437 for accented letters, standing where quotes and dashes stand.
bool looks_like_cp1252(std::string_view line)
{
    // Most lines are ASCII: eight bytes at a time without a high bit.
    size_t high = 0;
    for (; high + 8 <= line.size(); high += 8) {
        uint64_t word;
        std::memcpy(&word, line.data() + high, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (high < line.size() && uint8_t(line[high]) < 0x80)
        high++;
    if (high == line.size())
        return false;
    auto at = [&](size_t i) -> uint8_t { return i < line.size() ? uint8_t(line[i]) : uint8_t(' '); };
    auto word = [](uint8_t c) { return is_letter(c) || (c >= '0' && c <= '9') || c >= 0x80; };
    auto ascii_word = [](uint8_t c) { return is_letter(c) || (c >= '0' && c <= '9'); };
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < line.size(); i++) {
        uint8_t c = uint8_t(line[i]);
        uint8_t before = i > 0 ? uint8_t(line[i - 1]) : uint8_t(' ');
        uint8_t after = at(i + 1);
        switch (c) {
        case 0x93:  // left double quotation mark, or o circumflex
        case 0x91:  // left single quotation mark, or ae
            // An opening quote with its closing one later in the line.
            if (!word(before) && ascii_word(after) &&
                line.find(char(c == 0x93 ? 0x94 : 0x92), i + 1) != std::string::npos)
                return true;
            break;
        case 0x92:  // right single quotation mark (an apostrophe), or AE
            if (is_lower(before) && is_letter(after))
                return true;
            break;
        case 0x96:  // en dash, or u circumflex
        case 0x97:  // em dash, or u grave
            if ((before == ' ' && after == ' ') || (digit(before) && digit(after)))
                return true;
            break;
        default: break;
        }
    }
    return false;
}

void checker::line(std::string_view view, unsigned long number, uint64_t start, bool after_crlf)
{
    if (taken_as_cp437 && looks_like_cp1252(view))
        cp1252_lines.note(number);
    if (block_has_nul && !open.empty() && !nul_noted && where != region_between &&
        view.find('\0') != std::string_view::npos &&
        !(view.size() > 8 && view.compare(0, 8, "\\keyword") == 0)) {
        nul_noted = true;
        warn(number, "a NUL byte: the compiler reads the entry " + open.front().keyword + " only up to it");
    }
    if (view.size() >= 2 && view[0] == '\\' && is_letter(uint8_t(view[1]))) {
        size_t word_length = 0;
        tag_id tag = tag_of(view, &word_length);
        std::string word(view.substr(1, word_length));
        if (tag != tag_none && !after_crlf) {
            warn(number, "\\" + word + " is not read as a tag: a tag counts only at the start of a line after "
                         "a line that ends in CR LF" + std::string(number == 1 ? " (the first line is a title)" : ""));
        } else if (tag != tag_none) {
            tag_line(tag, std::string(view), word_length, number, start);
            return;
        } else if (where != region_detail) {
            bool by_case = false;
            const char* meant = meant_tag(word, &by_case);
            if (by_case)
                warn(number, "\\" + word + " is not a tag: tags are lower case (\\" + meant + ")");
            else if (meant)
                warn(number, "\\" + word + " is not a tag (\\" + meant + "?); the compiler ignores the line");
            else
                warn(number, "\\" + word + " is not a tag; the compiler ignores the line");
        } else {
            // In detail text a backslash starts a display code; only a
            // tag word written in capitals is worth a word there.
            bool by_case = false;
            const char* meant = word.size() > 3 && word.size() <= 8 ? meant_tag(word, &by_case, true) : nullptr;
            if (by_case)
                warn(number, "\\" + word + " in the detail text is not a tag: tags are lower case (\\" + meant + ")");
        }
    }
    text_line(view, number);
}

void checker::finish()
{
    if (tab_lines.count)
        warn(tab_lines.first.front(),
             "tabs in the detail text on " + std::string(tab_lines.count == 1 ? "line " : "lines ") +
                 line_list(tab_lines.first, tab_lines.count) +
                 ": the reader shows a tab as one character (a circle), not as blanks");
    if (cp1252_lines.count)
        warn(cp1252_lines.first.front(),
             "bytes that look like Windows-1252 quotes or dashes, read as code page 437 letters (such as \x93 "
             "and \x96), on " + std::string(cp1252_lines.count == 1 ? "line " : "lines ") +
                 line_list(cp1252_lines.first, cp1252_lines.count) +
                 "; if the file is Windows-1252, convert it first (iconv -f cp1252 -t utf-8)");

    // Keywords that the reader cannot tell apart: equal without regard to
    // case, or equal in the 24 characters its keyword line holds.
    std::vector<std::pair<std::string, size_t>> sorted;
    for (size_t i = 0; i < keywords.size(); i++)
        sorted.push_back({folded(keywords[i].first), i});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t group = 0;  // the first of the keywords equal to this one, in source order
    for (size_t i = 1; i < sorted.size(); i++) {
        if (sorted[group].first != sorted[i].first)
            group = i;
        const auto& a = keywords[sorted[i - 1].second];
        const auto& b = keywords[sorted[i].second];
        // Report at the later line.
        const auto& first = a.second <= b.second ? a : b;
        const auto& second = a.second <= b.second ? b : a;
        if (group != i) {
            const auto& earliest = keywords[sorted[group].second];
            const auto& later = keywords[sorted[i].second];
            warn(later.second, "the keyword " + later.first + " is also the keyword of line " +
                                   std::to_string(earliest.second) +
                                   (earliest.first == later.first ? "" : " (letter case aside)") +
                                   "; a look-up finds only the first of them");
        } else if (sorted[i - 1].first.size() >= format_keyword_width && sorted[i].first.size() >= format_keyword_width &&
                 sorted[i - 1].first.compare(0, format_keyword_width, sorted[i].first, 0, format_keyword_width) == 0)
            warn(second.second, "the keywords " + second.first + " and " + first.first + " (line " +
                                    std::to_string(first.second) +
                                    ") are equal in their first 24 characters, all that the reader's keyword "
                                    "line holds");
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const check_finding& a, const check_finding& b) { return a.line < b.line; });
}

}  // namespace

// The state of one read through a source: the checks, the line being put
// together, and the offsets still waiting for their lines.
struct check_stream {
    checker c;
    bool checking = true;
    const std::vector<uint32_t>* offsets = nullptr;
    std::vector<size_t> order;  // of the offsets, in file order
    size_t next_offset = 0;
    check_result* result = nullptr;
    std::string line;
    uint64_t offset = 0, line_start = 0;
    unsigned long number = 1;
    bool after_crlf = false;  // the line before ended in CR LF
};

namespace {

void stream_begin(check_stream* s, bool checking, bool taken_as_cp437, const std::vector<uint32_t>* offsets,
                  check_result* result)
{
    *result = check_result();
    s->checking = checking;
    s->c.taken_as_cp437 = taken_as_cp437;
    s->offsets = offsets;
    s->result = result;
    s->order.resize(offsets ? offsets->size() : 0);
    for (size_t i = 0; i < s->order.size(); i++)
        s->order[i] = i;
    std::sort(s->order.begin(), s->order.end(), [&](size_t a, size_t b) { return (*offsets)[a] < (*offsets)[b]; });
    result->lines.assign(s->order.size(), 0);
}

// What of the bytes that keep a block's lines from being passed over it
// holds: NULs, tabs, bytes from 0x80 up. One pass, sixteen bytes at a time.
struct block_contents {
    bool nul = false, tab = false, high = false;
};
block_contents bytes_of_block(const uint8_t* bytes, size_t length)
{
    format_bytes16 nuls = {}, tabs = {}, any = {};
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        format_bytes16 here = format_load16(bytes + i);
        nuls |= format_bytes16(here == 0);
        tabs |= format_bytes16(here == '\t');
        any |= here;
    }
    block_contents found;
    for (unsigned k = 0; k < 16; k++) {
        found.nul |= nuls[k] != 0;
        found.tab |= tabs[k] != 0;
        found.high |= (any[k] & 0x80) != 0;
    }
    for (; i < length; i++) {
        found.nul |= bytes[i] == 0;
        found.tab |= bytes[i] == '\t';
        found.high |= bytes[i] >= 0x80;
    }
    return found;
}

// From `at`, a line's start: the whole lines before the first one that
// starts with a backslash (the only lines a tag can be on), or before the
// block's last, unfinished line. 0 when the line at `at` is such a line.
// *lfs gets the LFs of those lines. The bytes are looked at sixteen at a
// time, each against the byte before it.
size_t lines_without_tags(const uint8_t* bytes, size_t at, size_t got, unsigned long* lfs)
{
    if (at >= got || bytes[at] == '\\')
        return 0;
    *lfs = bytes[at] == '\n';
    // i: the bytes from here on are not counted yet.
    size_t i = at + 1, end = got;
    bool found = false;
    while (!found && i + 16 <= got) {
        format_bytes16 lf_sum = {};
        for (unsigned round = 0; round < 255 && i + 16 <= got; round++, i += 16) {
            format_bytes16 here = format_load16(bytes + i), before = format_load16(bytes + i - 1);
            unsigned tag = format_first_flag16(format_bytes16(here == '\\') & format_bytes16(before == '\n'));
            if (tag < 16) {
                end = i + tag;
                found = true;
                break;
            }
            lf_sum -= format_bytes16(here == '\n');
        }
        for (unsigned k = 0; k < 16; k++)
            *lfs += lf_sum[k];
    }
    for (size_t k = i; !found && k < got; k++)
        if (bytes[k] == '\\' && bytes[k - 1] == '\n') {
            end = k;
            found = true;
        }
    for (size_t k = i; k < end; k++)
        *lfs += bytes[k] == '\n';
    if (found)
        return end - at;
    const void* last_lf = memrchr(bytes + at, '\n', got - at);
    end = last_lf ? size_t(static_cast<const uint8_t*>(last_lf) - bytes) + 1 : at;
    return end - at;
}

void stream_feed(check_stream* s, const uint8_t* bytes, size_t got)
{
    checker& c = s->c;
    // Without checks only the LFs before the offsets matter.
    if (!s->checking) {
        for (size_t at = 0; at < got && s->next_offset < s->order.size();) {
            const void* lf = std::memchr(bytes + at, '\n', got - at);
            size_t end = lf ? size_t(static_cast<const uint8_t*>(lf) - bytes) : got;
            s->offset += end - at;
            at = end;
            if (!lf)
                break;
            while (s->next_offset < s->order.size() && (*s->offsets)[s->order[s->next_offset]] <= s->offset)
                s->result->lines[s->order[s->next_offset++]] = s->number;
            s->offset++;
            at++;
            s->number++;
        }
        return;
    }
    // A line cut by the block's start holds what the block before had.
    block_contents found = bytes_of_block(bytes, got);
    c.block_has_nul = std::memchr(s->line.data(), 0, s->line.size()) || found.nul;
    c.block_has_tab = std::memchr(s->line.data(), '\t', s->line.size()) || found.tab;
    // In a block without NULs, tabs and (where the bytes are taken as code
    // page 437) high bytes, a line that does not start with a backslash
    // is one no check acts on, unless a value or a keyword is awaited:
    // runs of them are only counted.
    bool quiet = !c.block_has_nul && !c.block_has_tab && !(c.taken_as_cp437 && found.high) &&
                 s->order.empty();
    // A line at a time: up to its LF, which ends it. A line within the
    // block is looked at where it lies; one that a block boundary cuts is
    // put together first.
    for (size_t at = 0; at < got;) {
        if (quiet && s->line.empty() && !c.want_keyword && c.pending == tag_none) {
            unsigned long lfs = 0;
            if (size_t run = lines_without_tags(bytes, at, got, &lfs)) {
                s->number += lfs;
                s->after_crlf = run >= 2 && bytes[at + run - 2] == '\r';
                s->offset += run;
                s->line_start = s->offset;
                at += run;
                continue;
            }
        }
        const void* lf = std::memchr(bytes + at, '\n', got - at);
        size_t end = lf ? size_t(static_cast<const uint8_t*>(lf) - bytes) : got;
        std::string_view piece(reinterpret_cast<const char*>(bytes + at), end - at);
        s->offset += end - at;
        at = end;
        if (!lf) {
            s->line.append(piece);
            break;
        }
        // Offsets up to and with the LF lie on this line.
        while (s->next_offset < s->order.size() && (*s->offsets)[s->order[s->next_offset]] <= s->offset)
            s->result->lines[s->order[s->next_offset++]] = s->number;
        s->offset++;
        at++;
        std::string_view whole = piece;
        if (!s->line.empty()) {
            s->line.append(piece);
            whole = s->line;
        }
        bool crlf = !whole.empty() && whole.back() == '\r';
        if (crlf)
            whole.remove_suffix(1);
        c.line(whole, s->number, s->line_start, s->after_crlf);
        s->after_crlf = crlf;
        s->line.clear();
        s->number++;
        s->line_start = s->offset;
    }
}

void stream_end(check_stream* s)
{
    while (s->next_offset < s->order.size())
        s->result->lines[s->order[s->next_offset++]] = s->number;
    if (!s->checking)
        return;
    if (!s->line.empty())
        s->c.line(s->line, s->number, s->line_start, s->after_crlf);
    s->c.finish();
    s->result->findings = std::move(s->c.findings);
    s->result->ninth_flag = s->c.ninth_flag;
    s->result->ninth_flag_line = s->c.ninth_flag_line;
}

}  // namespace

check_stream* check_begin(bool taken_as_cp437, check_result* result)
{
    check_stream* s = new check_stream;
    stream_begin(s, true, taken_as_cp437, nullptr, result);
    return s;
}

void check_feed(check_stream* stream, const uint8_t* bytes, size_t length) { stream_feed(stream, bytes, length); }

void check_end(check_stream* stream)
{
    stream_end(stream);
    delete stream;
}

bool check_source(const check_request& request, check_result* result, std::string* message)
{
    int fd = open(request.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *message = request.path + ": " + std::strerror(errno);
        return false;
    }
    check_stream s;
    stream_begin(&s, !request.lines_only, request.taken_as_cp437, &request.offsets, result);
    std::vector<uint8_t> block(block_bytes);
    bool ok = true;
    while (request.lines_only ? s.next_offset < s.order.size() : true) {
        ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *message = request.path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        uint8_t* bytes = block.data();
        if (request.key)
            for (ssize_t i = 0; i < got; i++)
                bytes[i] = uint8_t(bytes[i] ^ request.key);
        stream_feed(&s, bytes, size_t(got));
    }
    close(fd);
    stream_end(&s);
    return ok;
}

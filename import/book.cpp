// The import's entries as help sources: pages too long for one entry go on
// in entries of their own, and the entries of a section are cut into as
// many files as the reader's table ceiling asks for.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "format/format.h"
#include "import/import.h"

namespace {

// Ends every line of a help source. Its two bytes are the 2 that lines_bytes and
// man_continue_entries add for each line, so all of them change together.
const char crlf[] = "\r\n";

// The tag lines of an entry, before its detail lines.
std::vector<std::string> tag_lines(const man_entry& entry, const std::string& also)
{
    std::vector<std::string> lines;
    lines.push_back("\\keyword " + entry.keyword);
    lines.push_back("\\category " + entry.category);
    lines.push_back("\\type " + entry.type);
    // A mark takes the place of the syntax: an entry holding both gets only \mark. man_size_of
    // makes the same choice when it works out the stored size.
    if (!entry.mark.empty())
        lines.push_back("\\mark " + entry.mark);
    else if (!entry.syntax.empty())
        lines.push_back("\\syntax " + entry.syntax);
    if (!entry.action.empty())
        lines.push_back("\\action " + entry.action);
    if (!entry.result.empty())
        lines.push_back("\\return " + entry.result);
    if (!also.empty())
        lines.push_back("\\also " + also);
    if (entry.info)
        lines.push_back("\\info");
    // \detail comes last, because the lines after it, up to \end, are the entry's text.
    lines.push_back("\\detail");
    return lines;
}

// Counts the lines as man_write_source_from writes them, each with its CRLF: "ab" and an empty
// line make 4 + 2 = 6 bytes.
size_t lines_bytes(const std::vector<std::string>& lines)
{
    size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += 2 + line.size();
    return bytes;
}

// The stored size of detail lines: the lines as the source holds them,
// packed as the compiler packs them.
size_t packed_bytes_of_text(const std::string& text)
{
    // Only the size is wanted, so the packed bytes are thrown away. Two bytes are allowed for each
    // source byte, and the one more keeps the buffer from being empty when the text is.
    std::vector<uint8_t> packed(2 * text.size() + 1);
    uint32_t line_breaks = 0;
    return format_pack_detail(reinterpret_cast<const uint8_t*>(text.data()), text.size(), packed.data(), &line_breaks);
}

size_t packed_bytes(const std::vector<std::string>& lines)
{
    std::string text;
    text.reserve(lines_bytes(lines));
    for (const std::string& line : lines)
        text += line + crlf;
    return packed_bytes_of_text(text);
}

// Equality is keyword_compare's, not a comparison of bytes, so that man_requirement_of_sizes
// counts two spellings it holds equal as one category or type.
bool same_name(const std::string& a, const std::string& b)
{
    return keyword_compare(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                           reinterpret_cast<const uint8_t*>(b.data()), b.size()) == 0;
}

// The letter man_plan_sizes groups names by, after keyword_upper; an empty keyword gets 0, a group
// of its own.
uint8_t letter_of(const std::string& keyword) { return keyword.empty() ? 0 : keyword_upper(uint8_t(keyword[0])); }

}  // namespace

// Only the sections listed here are cut to their digit, and only on an exact match: "3ssl" becomes
// "3", while "3pm" comes back unchanged.
std::string man_section_group(const std::string& section)
{
    static const char* const belonging[] = {"1ssl", "2type", "3type", "3const", "3head", "3ssl", "5ssl", "7ssl"};
    for (const char* suffix : belonging)
        if (section == suffix)
            return section.substr(0, 1);
    return section;
}

// Sizes an entry before its \also value is known: a filler of also_bytes characters stands in for
// it, and 0 leaves the \also line out. Lines in the spool count by their stored byte length,
// beside those still in detail.
size_t man_entry_source_bytes(const man_entry& entry, size_t also_bytes)
{
    std::string also(also_bytes, 'x');
    return lines_bytes(tag_lines(entry, also)) + lines_bytes(entry.detail) + entry.spooled.bytes;
}

// Takes the lines out of the entry, hands them out to parts that fit man_entry_bytes_max, then
// links neighbouring parts in a second pass. An entry that fits comes back alone with its keyword
// unchanged. It looks only at detail, so it has to run before the lines go to the spool.
std::vector<man_entry> man_continue_entries(man_entry whole)
{
    // The parts share everything but the lines.
    std::vector<std::string> lines = std::move(whole.detail);
    whole.detail.clear();
    // Each part keeps the same tag lines, so the room for detail lines is
    // what the longest \also value leaves, with the keyword as long as a
    // continuation's ("NAME (part 9999)").
    man_entry longest = whole;
    longest.keyword += " (part 9999)";
    // The fit is judged with the longest keyword and \also value even for an entry that stays
    // whole, so that names added to \also later cannot push it past the limit.
    size_t tags = man_entry_source_bytes(longest, man_also_max);
    std::vector<man_entry> parts;
    if (tags + lines_bytes(lines) <= man_entry_bytes_max) {
        whole.detail = std::move(lines);
        parts.push_back(std::move(whole));
        return parts;
    }
    // A part that goes on ends with a blank line and the line that says where.
    const size_t trailer = 2 + 2 + std::strlen("Continued in ") + whole.keyword.size() + std::strlen(" (part 9999).");
    // The trailer is kept free in every part, the last one included, since it is not known yet
    // which part will be last. For the keyword "ls" it is 2 + 2 + 13 + 2 + 13 = 32 bytes.
    const size_t room = man_entry_bytes_max - tags - trailer;
    size_t at = 0;
    while (at < lines.size()) {
        size_t bytes = 0, end = at;
        while (end < lines.size() && bytes + 2 + lines[end].size() <= room) {
            bytes += 2 + lines[end].size();
            end++;
        }
        // At least one line goes into each part; without this the outer loop would never move on.
        if (end == at)
            end = at + 1;  // a line is never wider than a part
        if (end < lines.size()) {
            // Cut at the last blank line of the part's last quarter, so that
            // a paragraph stays whole where it can.
            for (size_t back = end; back > at + (end - at) * 3 / 4; back--)
                if (lines[back - 1].empty()) {
                    // The blank line stays with this part as its last line. With at = 0 and end =
                    // 100, indexes 99 down to 75 are looked at, and a blank line at 79 gives end =
                    // 80.
                    end = back;
                    break;
                }
        }
        // The detail of `whole` was emptied above, so this copies only what the parts share.
        man_entry part = whole;
        // The lines move into the parts: nothing reads them after.
        part.detail.assign(std::make_move_iterator(lines.begin() + long(at)),
                           std::make_move_iterator(lines.begin() + long(end)));
        if (!parts.empty()) {
            // No comma: \also splits its names at commas.
            part.keyword = whole.keyword + " (part " + std::to_string(parts.size() + 1) + ")";
            // A number above 1 is what man_size_of turns into `continuation`, which keeps the part
            // in the same file as the one before it. Clearing `info` leaves the \info line, and so
            // the menu text, to the first part alone.
            part.part = unsigned(parts.size() + 1);
            part.info = false;
        }
        parts.push_back(part);
        at = end;
    }
    // A second pass, because a part's links need the final keyword of the part after it, which
    // does not exist while the parts are being cut.
    for (size_t i = 0; i < parts.size(); i++) {
        std::vector<std::string> links;
        if (i > 0)
            links.push_back(parts[i - 1].keyword);
        if (i + 1 < parts.size()) {
            links.push_back(parts[i + 1].keyword);
            parts[i].detail.push_back(std::string());
            // Within the window's width: a long name is left to the Also menu.
            std::string line = "Continued in " + parts[i + 1].keyword + ".";
            if (line.size() > man_detail_width)
                line = "Continued in part " + std::to_string(i + 2) + " (see the Also menu).";
            parts[i].detail.push_back(line);
        }
        std::vector<std::string> sections(links.size(), std::string());
        // The links go in front of the entry's own candidates, the previous part before the next:
        // the middle one of three "ls" parts starts with "ls" and "ls (part 3)". Both lists grow
        // by the same number at the same end, so their indexes still match.
        parts[i].also_candidates.insert(parts[i].also_candidates.begin(), links.begin(), links.end());
        parts[i].also_sections.insert(parts[i].also_sections.begin(), sections.begin(), sections.end());
    }
    return parts;
}

// Reads a compiled help file for the totals that man_requirement_of_sizes starts from. `base` is
// replaced only once the header has proved valid; when the index check fails after that, it is
// already partly filled, so its contents count only after a true result.
bool man_read_base(const std::string& data_path, man_base_tables* base, std::string* message)
{
    FILE* file = std::fopen(data_path.c_str(), "rb");
    if (!file) {
        *message = data_path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    if (bytes.size() < format_header_bytes || !format_header_valid(bytes.data())) {
        *message = data_path + ": the compiler wrote no valid header";
        return false;
    }
    format_header header;
    format_parse_header(bytes.data(), &header);
    *base = man_base_tables();
    base->entry_count = header.entry_count;
    base->keyword_text_size = header.keyword_text_size;
    base->menu_text_size = header.menu_text_size;
    base->item_total = header.item_total;
    base->also_capacity = header.also_capacity;
    // The index follows the menu table (two bytes for each menu), the menu text and the keyword
    // text. Its whole length is checked against the file before any record is read.
    size_t index_at = format_tables_offset + header.menu_count * 2 + header.menu_text_size + header.keyword_text_size;
    if (index_at + size_t(header.entry_count) * format_index_record_bytes > bytes.size()) {
        *message = data_path + ": the index passes the end of the file";
        return false;
    }
    uint32_t largest = 0;
    for (size_t i = 0; i < header.entry_count; i++)
        largest = std::max<uint32_t>(largest, format_get_word(&bytes[index_at + i * format_index_record_bytes +
                                                                        format_index_size_at]));
    base->largest_record = largest;
    // The entry buffer is the largest record plus the largest line reserve, as
    // man_requirement_of_sizes adds them, so the reserve is what remains: a buffer of 5000 with a
    // largest record of 4200 gives 800.
    base->largest_reserve = header.entry_buffer_size > largest ? header.entry_buffer_size - largest : format_line_reserve(0);
    return true;
}

// The result points at the entry's own strings, so the entry must outlive it and must not move or
// change while it is in use.
man_entry_size man_size_of(const man_entry& entry)
{
    man_entry_size size;
    size.keyword = &entry.keyword;
    size.category = &entry.category;
    size.type = &entry.type;
    size.info = entry.info;
    size.continuation = entry.part > 1;
    // Every candidate may resolve, up to what 256 characters can name.
    size.references = uint32_t(std::min<size_t>(entry.also_candidates.size(), man_also_max / 2 + 1));
    // A mark is counted with four bytes beyond its own length, a syntax at its plain length.
    size_t syntax = entry.mark.empty() ? entry.syntax.size() : 4 + entry.mark.size();
    size.record = format_record_size(size.references, uint32_t(syntax), uint32_t(entry.action.size()),
                                     uint32_t(entry.result.size()),
                                     entry.spooled.lines ? entry.spooled.packed : uint32_t(packed_bytes(entry.detail)));
    // A non-zero spooled.lines means the text lies in the spool, so the line count and packed size
    // noted when it was put there are used, without reading it back.
    size.reserve = format_line_reserve(uint32_t(entry.spooled.lines ? entry.spooled.lines : entry.detail.size()));
    return size;
}

// Works out what the reader's tables would need if these entries were added to the base. Texts and
// counts add up, while the buffer sizes are maxima over all entries, so a group's figure is not
// the sum of its entries' figures and has to be worked out for the group as a whole.
uint32_t man_requirement_of_sizes(const man_base_tables& base, const man_entry_size* entries, size_t count_of_entries)
{
    uint32_t count = base.entry_count, keywords = base.keyword_text_size, menu = base.menu_text_size,
             items = base.item_total;
    uint32_t record = base.largest_record, reserve = base.largest_reserve, also = base.also_capacity;
    std::vector<const std::string*> categories, types;
    for (size_t i = 0; i < count_of_entries; i++) {
        const man_entry_size& entry = entries[i];
        count++;
        // Each text takes one byte beyond its length. The keyword "ls" with \info adds 3 to the
        // keyword text, 3 to the menu text and 2 to the items.
        keywords += uint32_t(entry.keyword->size()) + 1;
        items++;
        if (entry.info) {
            menu += uint32_t(entry.keyword->size()) + 1;
            items++;
        }
        // A category or type is counted at its first appearance among these entries. The base
        // carries only totals, so a name it already has is counted once more here.
        for (auto* list : {&categories, &types}) {
            const std::string& name = list == &categories ? *entry.category : *entry.type;
            bool known = false;
            for (const std::string* have : *list)
                known = known || same_name(*have, name);
            if (!known) {
                list->push_back(&name);
                menu += uint32_t(name.size()) + 1;
                items++;
            }
        }
        record = std::max(record, entry.record);
        reserve = std::max(reserve, entry.reserve);
        also = std::max(also, entry.references + 1);
    }
    format_header header;
    header.entry_count = uint16_t(std::min<uint32_t>(count, 0xFFFF));
    header.keyword_text_size = uint16_t(std::min<uint32_t>(keywords, 0xFFFF));
    header.menu_text_size = uint16_t(std::min<uint32_t>(menu, 0xFFFF));
    header.item_total = uint16_t(std::min<uint32_t>(items, 0xFFFF));
    header.also_capacity = uint16_t(std::min<uint32_t>(also, 0xFFFF));
    // The two maxima may come from different entries: records of 3000 and 2000 with reserves of
    // 100 and 400 need 3400.
    header.entry_buffer_size = uint16_t(std::min<uint32_t>(record + reserve, 0xFFFF));
    uint32_t requirement = format_requirement_wide(&header);
    // A figure cut at 16 bits is no figure: keep it over any ceiling.
    if (count > 0xFFFF || keywords > 0xFFFF || menu > 0xFFFF || items > 0xFFFF || record + reserve > 0xFFFF)
        requirement = 0x10000 + requirement;
    return requirement;
}

uint32_t man_requirement(const man_base_tables& base, const std::vector<const man_entry*>& entries)
{
    std::vector<man_entry_size> sizes;
    for (const man_entry* entry : entries)
        sizes.push_back(man_size_of(*entry));
    return man_requirement_of_sizes(base, sizes.data(), sizes.size());
}

bool man_plan_files(const man_base_tables& base, const std::vector<man_entry>& sorted, uint32_t ceiling,
                    std::vector<man_file_plan>* plans, std::string* message)
{
    return man_plan_range(base, sorted, 0, sorted.size(), ceiling, plans, message);
}

bool man_plan_range(const man_base_tables& base, const std::vector<man_entry>& sorted, size_t range_first,
                    size_t range_count, uint32_t ceiling, std::vector<man_file_plan>* plans, std::string* message)
{
    // As long as the whole list, so that indexes, and the `first` of each plan, mean the same in
    // both. Only the range is measured; the other places must not be read.
    std::vector<man_entry_size> sizes(sorted.size());
    for (size_t i = range_first; i < range_first + range_count; i++)
        sizes[i] = man_size_of(sorted[i]);
    return man_plan_sizes(base, sizes, range_first, range_count, ceiling, plans, message);
}

// Cuts the range into files of neighbouring entries, none needing more than the ceiling. Names
// sharing a letter must be adjacent. An empty range gives no plans and true; false means that one
// name with its continuations is too large by itself, and `plans` may then hold the files made
// before it.
bool man_plan_sizes(const man_base_tables& base, const std::vector<man_entry_size>& sorted, size_t range_first,
                    size_t range_count, uint32_t ceiling, std::vector<man_file_plan>* plans, std::string* message)
{
    plans->clear();
    // Runs that stay together: a name with its continuations.
    std::vector<size_t> run_starts;
    // The first entry of the range opens a run even when it is a continuation. "ls", "ls (part
    // 2)", "man" give starts 0 and 2, and the closing 3 added below lets run r end where run r + 1
    // starts.
    for (size_t i = range_first; i < range_first + range_count; i++)
        if (i == range_first || !sorted[i].continuation)
            run_starts.push_back(i);
    run_starts.push_back(range_first + range_count);

    // The lambdas capture this by reference: changing it reruns the same greedy cut under another
    // ceiling.
    uint32_t limit = ceiling;
    auto fits = [&](size_t first, size_t end, uint32_t* requirement) {
        *requirement = man_requirement_of_sizes(base, sorted.data() + first, end - first);
        return *requirement <= limit;
    };
    auto letter_at = [&](size_t i) { return letter_of(*sorted[i].keyword); };
    // Greedy: whole letters while they fit, then as many names as fit.
    auto greedy = [&](std::vector<man_file_plan>* out) {
    out->clear();

    size_t run = 0;
    size_t runs = run_starts.size() - 1;
    while (run < runs) {
        size_t first = run_starts[run];
        // Whole letters while they fit.
        size_t end_run = run;
        // `tried` is overwritten by the attempt that fails, so `requirement` keeps the figure of
        // the last one that fitted.
        uint32_t requirement = 0, tried = 0;
        while (end_run < runs) {
            uint8_t letter = letter_at(run_starts[end_run]);
            size_t letter_end = end_run;
            while (letter_end < runs && letter_at(run_starts[letter_end]) == letter)
                letter_end++;
            if (!fits(first, run_starts[letter_end], &tried))
                break;
            requirement = tried;
            end_run = letter_end;
        }
        if (end_run == run) {
            // One letter alone is too large: as many names as fit. Found by
            // halving, since each figure walks the whole run.
            size_t low = run, high = runs;  // low fits (empty), high may not
            // Relies on the figure not falling as runs are added. From run 0 of 8, if 4 fits, 6
            // does not and 5 does, it stops at low = 5, high = 6, and five runs go into the file.
            while (high - low > 1) {
                size_t middle = (low + high) / 2;
                if (fits(first, run_starts[middle], &tried))
                    low = middle;
                else
                    high = middle;
            }
            if (low == run) {
                // Measured again for the message, because the halving makes no attempt when only
                // one run is left.
                if (!fits(first, run_starts[run + 1], &tried)) {
                    *message = "the entries of " + *sorted[first].keyword + " alone need " + std::to_string(tried) +
                               " bytes of the reader's tables, more than " + std::to_string(limit);
                    return false;
                }
                low = run + 1;
            }
            // Worked out afresh, since `tried` may belong to a middle that did not fit.
            fits(first, run_starts[low], &requirement);
            end_run = low;
        }
        man_file_plan plan;
        plan.first = first;
        plan.count = run_starts[end_run] - first;
        plan.requirement = requirement;
        out->push_back(plan);
        run = end_run;
    }
    return true;
    };

    if (!greedy(plans))
        return false;
    // The same number of files with the least ceiling that still gives it,
    // so that the files come out of a size rather than full ones and a
    // small last one.
    if (plans->size() > 1) {
        size_t files = plans->size();
        uint32_t feasible = ceiling, low = 0;
        std::vector<man_file_plan> trial;
        std::string ignored;
        // `feasible` is always a limit known to give no more than `files` files, and `low` one
        // that does not. With a ceiling of 60000 the first trial is 30000; if that takes too many
        // files, the next is 45000. The search stops once they are within 16 bytes.
        while (feasible - low > 16) {
            limit = low + (feasible - low) / 2;
            // A trial may fail merely because its limit is too low. The swap sends that text to
            // `ignored`, so the caller's message stays clean on success.
            std::string* kept = message;
            message = &ignored;
            bool ok = greedy(&trial);
            message = kept;
            if (ok && trial.size() <= files)
                feasible = limit;
            else
                low = limit;
        }
        // `trial` may hold the result of a rejected limit, so the cut is made once more. It cannot
        // fail: the same limit has already succeeded.
        limit = feasible;
        greedy(plans);
    }

    return true;
}

bool man_write_source(const std::string& path, const std::string& notice, const std::string& comment,
                      const std::vector<const man_entry*>& entries, man_spool* spool, std::string* message)
{
    size_t next = 0;
    return man_write_source_from(
        path, notice, comment,
        [&](man_entry* entry, std::string*) {
            // False with the failure text left empty is how the writer is told that the entries
            // have ended.
            if (next == entries.size())
                return false;
            *entry = *entries[next++];
            return true;
        },
        spool, message);
}

// Writes entries as `next` supplies them. `next` returns true with an entry, false with no text at
// the end, or false with a text for a failure, which is reported after the path. When the result
// is false, a partly written file may remain at `path`.
bool man_write_source_from(const std::string& path, const std::string& notice, const std::string& comment,
                           const std::function<bool(man_entry*, std::string*)>& next, man_spool* spool,
                           std::string* message)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *message = path + ": " + std::strerror(errno);
        return false;
    }
    // One entry at a time, so that a file's text is never held whole.
    std::string text = "Manual pages for Kelvo HELP, written by kvbuild import-man";
    text += crlf;
    text += "\\notice " + notice + crlf;
    text += "\\comment " + comment + crlf;
    bool ok = true;
    // The same object is passed to every call, so `next` has to replace the whole entry, or fields
    // of the one before would be written again.
    man_entry made;
    for (;;) {
        std::string failure;
        if (!next(&made, &failure)) {
            if (!failure.empty()) {
                *message = path + ": " + failure;
                ok = false;
            }
            break;
        }
        const man_entry* entry = &made;
        for (const std::string& line : tag_lines(*entry, entry->also)) {
            text += line;
            text += crlf;
        }
        for (const std::string& line : entry->detail) {
            text += line;
            text += crlf;
        }
        // Spooled text already has its CRLFs and is appended as it is. An entry with spooled lines
        // but no spool to read from ends the writing with an error.
        if (entry->spooled.lines && (!spool || !man_spool_bytes(spool, entry->spooled, &text))) {
            *message = path + ": the entries' lines cannot be read back";
            ok = false;
            break;
        }
        text += "\\end";
        text += crlf;
        // The opening lines are still in `text` at the first entry and go out with it.
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        text.clear();
        if (!ok) {
            *message = path + ": " + std::strerror(errno);
            break;
        }
    }
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too. An
    // earlier error keeps its own message.
    if (std::fclose(file) != 0 && ok) {
        *message = path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

// ---- the spool ---------------------------------------------------------------

struct man_spool {
    int fd = -1;
    std::mutex lock;
    // Both the bytes stored so far and the offset of the next put. Read and moved under `lock`.
    uint64_t size = 0;
};

man_spool* man_spool_open(const std::string& directory, std::string* message)
{
    std::string path = directory + "/spool-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
        *message = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // With its name gone, the file lives only as long as the descriptor, so its space is freed
    // however the program ends.
    unlink(path.c_str());
    man_spool* spool = new man_spool;
    spool->fd = fd;
    return spool;
}

void man_spool_close(man_spool* spool)
{
    if (!spool)
        return;
    close(spool->fd);
    delete spool;
}

bool man_spool_put(man_spool* spool, const std::vector<std::string>& lines, man_spooled* where)
{
    std::string bytes;
    bytes.reserve(lines_bytes(lines));
    for (const std::string& line : lines) {
        bytes += line;
        bytes += crlf;
    }
    return man_spool_put_text(spool, bytes, uint32_t(lines.size()), where);
}

// Stores text whose lines already end in CRLF, noting the line count and packed size that
// man_size_of later uses in place of the text.
bool man_spool_put_text(man_spool* spool, const std::string& text, uint32_t line_count, man_spooled* where)
{
    uint32_t packed = uint32_t(packed_bytes_of_text(text));
    // man_spool_put_bytes resets `where`, so the two other figures can be filled in only after it.
    if (!man_spool_put_bytes(spool, text, where))
        return false;
    where->lines = line_count;
    where->packed = packed;
    return true;
}

bool man_spool_put_bytes(man_spool* spool, const std::string& bytes, man_spooled* where)
{
    // Held through the whole write, so that puts from several threads get ranges that do not
    // overlap.
    std::lock_guard<std::mutex> hold(spool->lock);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = pwrite(spool->fd, bytes.data() + done, bytes.size() - done, off_t(spool->size + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure as well, or the loop could spin without progress. `size` has
        // not moved, so the next put writes over the incomplete bytes.
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    *where = man_spooled();
    where->at = spool->size;
    where->bytes = uint32_t(bytes.size());
    // Moved only when every byte is written, so a range handed out in `where` is complete and
    // later puts do not touch it.
    spool->size += bytes.size();
    return true;
}

// Appends to `out`, and on failure cuts it back to its old length. No lock is needed: pread takes
// its own offset, and the range of a finished put does not change.
bool man_spool_bytes(man_spool* spool, const man_spooled& where, std::string* out)
{
    size_t start = out->size();
    out->resize(start + where.bytes);
    size_t done = 0;
    while (done < where.bytes) {
        ssize_t got = pread(spool->fd, &(*out)[start + done], where.bytes - done, off_t(where.at + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the range did.
        if (got <= 0) {
            out->resize(start);
            return false;
        }
        done += size_t(got);
    }
    return true;
}

bool man_spool_get(man_spool* spool, const man_spooled& where, std::vector<std::string>* lines)
{
    std::string bytes;
    if (!man_spool_bytes(spool, where, &bytes))
        return false;
    lines->clear();
    lines->reserve(where.lines);
    // "a", CRLF, CRLF, "b", CRLF gives "a", an empty line and "b": the final CRLF adds no line
    // after it. Text without a final CRLF still yields its last line.
    for (size_t from = 0; from < bytes.size();) {
        size_t end = bytes.find(crlf, from);
        if (end == std::string::npos)
            end = bytes.size();
        lines->push_back(bytes.substr(from, end - from));
        from = end + 2;
    }
    return true;
}

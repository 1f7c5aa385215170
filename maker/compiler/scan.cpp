// Pass 1 (finding the entries of one source), the Default Record rule and
// Sorting.
#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "maker/compiler/compiler_internal.h"
#include "platform/dos_file.h"

namespace {

const char* const keyword_tag = compiler_tags[compiler_tag_keyword].text;
const char* const end_tag = compiler_tags[compiler_tag_end].text;
const size_t keyword_tag_length = compiler_tags[compiler_tag_keyword].length;
const size_t end_tag_length = compiler_tags[compiler_tag_end].length;

// A chunk is read again from this many bytes before its end, so that a tag
// cut by the boundary is whole in the next one: enough for CR LF "\end"
// while an entry is open, else for CR LF "\keyword".
constexpr size_t step_back_open = 11;
constexpr size_t step_back = 35;

// The scanner's state while one source is read.
struct scanner {
    uint8_t* chunk = nullptr;
    size_t length = 0;             // bytes in the chunk
    int64_t position = 0;          // file position of the chunk's first byte
    int64_t last_keyword_at = -1;  // file position of the last keyword tag taken
    // Entries whose \end has not been found yet, in source order: a keyword
    // line inside an entry that lacks its \end starts an entry of its own,
    // and the next \end ends them all, as it does within one chunk.
    entry_list open;
    int64_t open_search_from = 0;  // file position from which their \end may start
    int64_t restart_at = -1;       // where the next chunk starts, when not stepped back
    uint16_t from_primary = 0;
    uint32_t count_before = 0;
    entry_list* list = nullptr;
};

void append_node(scanner* s, entry_node&& node)
{
    s->list->push_back(std::move(node));
    progress_home();
    show_progress(("Pass 1: " + std::to_string(s->count_before + s->list->size())).c_str());
}

// Keeps an entry's head for Pass 2, taking `room` bytes of the heads'
// bound: its length, or a whole head's for an open entry, whose head
// grows until its \end is found.
void keep_head(entry_node* node, const uint8_t* bytes, size_t length, size_t room)
{
    if (compiler.heads_kept + room > compiler_heads_kept_max)
        return;
    node->head.assign(reinterpret_cast<const char*>(bytes), length);
    compiler.heads_kept += room;
}

// The heads of the open entries, which the chunk before cut, go on with
// the bytes of this chunk; the chunk starts at or before where they stop.
void extend_open_heads(scanner* s)
{
    for (entry_node& node : s->open) {
        if (node.head.empty() || node.head.size() >= compiler_entry_head_bytes)
            continue;
        int64_t from = int64_t(node.source_offset) + int64_t(node.head.size()) - s->position;
        if (from < 0 || size_t(from) >= s->length)
            continue;
        size_t more = std::min(compiler_entry_head_bytes - node.head.size(), s->length - size_t(from));
        node.head.append(reinterpret_cast<const char*>(s->chunk + from), more);
    }
}

// Looks for the \end of the open entries and appends them when it is
// there.
void close_open_entries(scanner* s)
{
    size_t from = s->open_search_from > s->position ? size_t(s->open_search_from - s->position) : 0;
    long end = find_tag(s->chunk, from, s->length, end_tag, end_tag_length);
    if (end < 0)
        return;
    for (entry_node& node : s->open) {
        node.source_length = s->position + end - int64_t(node.source_offset);
        if (!node.head.empty()) {
            if (node.head.size() > size_t(node.source_length))
                node.head.resize(size_t(node.source_length));
            compiler.heads_kept -= compiler_entry_head_bytes - node.head.size();  // the room it leaves
        }
        append_node(s, std::move(node));
    }
    s->open.clear();
}

void search_keywords(scanner* s, size_t search_at)
{
    for (;;) {
        long match = find_tag(s->chunk, search_at, s->length, keyword_tag, keyword_tag_length);
        if (match < 0)
            return;
        size_t tag = size_t(match);
        if (s->position + int64_t(tag) <= s->last_keyword_at) {
            search_at = tag + 1;
            continue;
        }
        size_t from = 0, to = 0, line_end = 0;
        bool cut = false;
        keyword_span(s->chunk, tag + keyword_tag_length, s->length, &from, &to, &line_end, &cut);
        if (cut && tag > 0) {
            s->restart_at = s->position + int64_t(tag);
            return;
        }
        // (A keyword line longer than the whole chunk is taken as far as
        // the chunk holds it.)
        entry_node node;
        node.keyword.assign(reinterpret_cast<const char*>(s->chunk + from), to - from);
        node.source_offset = uint32_t(s->position + int64_t(tag));
        node.from_primary = s->from_primary;
        s->last_keyword_at = s->position + int64_t(tag);
        long end = find_tag(s->chunk, line_end, s->length, end_tag, end_tag_length);
        if (end < 0) {
            // Its head as far as the chunk holds it; the next chunks add
            // the rest.
            keep_head(&node, s->chunk + tag, std::min(s->length - tag, compiler_entry_head_bytes),
                      compiler_entry_head_bytes);
            s->open.push_back(std::move(node));
            s->open_search_from = s->position + int64_t(line_end);
        } else {
            node.source_length = int64_t(end) - int64_t(tag);
            // The whole entry is in the chunk, and so is its head.
            size_t head = std::min(size_t(node.source_length), compiler_entry_head_bytes);
            keep_head(&node, s->chunk + tag, head, head);
            append_node(s, std::move(node));
        }
        search_at = line_end + 1;
    }
}

}  // namespace

// The chunk is the caller's work buffer less two bytes. Four things keep
// every entry found exactly once, whatever the chunk boundaries:
//   - an entry whose keyword tag lies at or before one already taken is a
//     repeat from the overlap of two chunks and is passed over;
//   - a keyword line that the boundary cuts is read again from its tag (the
//     next chunk starts there), however long the line is;
//   - an entry whose \end is not in the next chunk stays open until its
//     \end turns up, and the scan goes on after it;
//   - each chunk is searched for keyword lines from its start, so that one
//     inside an open entry is found as it is within one chunk.
// The \end of an entry is searched from the CR that ends its keyword line,
// so an entry holding nothing but its keyword line ends at its own \end.
void scan_entries(uint16_t handle, uint8_t key, uint16_t from_primary, uint32_t count_before, entry_list* list)
{
    scanner s;
    s.chunk = compiler.work_buffer;
    s.from_primary = from_primary;
    s.count_before = count_before;
    s.list = list;
    size_t chunk_size = compiler.work_buffer_size - 2;

    io_drop_windows();
    for (;;) {
        if (!io_seek(handle, uint32_t(s.position)) || !read_bytes(handle, s.chunk, chunk_size, &s.length)) {
            compiler.status = compiler_read_back;
            break;
        }
        if (s.length == 0)
            break;
        s.chunk[s.length] = 0;
        unscramble(s.chunk, s.length, key);

        s.restart_at = -1;
        if (!s.open.empty()) {
            extend_open_heads(&s);
            close_open_entries(&s);
        }
        search_keywords(&s, 0);

        if (s.restart_at >= 0) {
            s.position = s.restart_at;
        } else {
            size_t back = s.open.empty() ? step_back : step_back_open;
            if (s.length <= back)
                break;
            s.position += int64_t(s.length - back);
        }
        if (escape_waiting()) {
            compiler.status = compiler_escape;
            break;
        }
    }

    if (compiler.status == compiler_ok)
        for (const entry_node& node : s.open) {
            compiler_here(node.from_primary, node.source_offset);
            log_warning("Warning: no \\end found for keyword " + node.keyword + ", entry not compiled\n");
        }
    compiler.here_offset = -1;
}

long find_entry(const entry_list& list, const char* name)
{
    for (size_t i = 0; i < list.size(); i++)
        if (keyword_compare(list[i].keyword.c_str(), name) == 0)
            return long(i);
    return -1;
}

// A primary source's own "Default Record" entry replaces the required one.
void apply_default_record_rule()
{
    if (find_entry(compiler.primary_entries, "Default Record") < 0)
        return;
    long required = find_entry(compiler.required_entries, "Default Record");
    if (required >= 0)
        compiler.required_entries.erase(compiler.required_entries.begin() + required);
}

// Required entries first, then the primary ones, each in source order; a
// stable sort on keyword order then keeps required entries first among
// equal keywords and each source's own order. Warnings and the progress
// dots come in that order of the nodes, one per node.
void sort_entries()
{
    entry_list& sorted = compiler.sorted_entries;
    sorted.clear();
    sorted.reserve(compiler.required_entries.size() + compiler.primary_entries.size());
    for (entry_list* source : {&compiler.required_entries, &compiler.primary_entries}) {
        for (entry_node& node : *source)
            sorted.push_back(std::move(node));
        source->clear();
        source->shrink_to_fit();
    }
    compiler.largest_length = 0;
    uint32_t m = 0;
    for (entry_node& node : sorted) {
        // 32,768 bytes or more are left as they are: Pass 2 stops there.
        if (node.source_length > compiler_entry_max && node.source_length <= format_record_size_max) {
            node.source_length = compiler_entry_max;
            compiler_here(node.from_primary, node.source_offset);
            log_warning("Warning: " + node.keyword + " size truncated to " + std::to_string(compiler_entry_max) +
                        " bytes\n");
        }
        if (node.source_length <= format_record_size_max && node.source_length > compiler.largest_length)
            compiler.largest_length = node.source_length;
        if (m % 1000 == 0) {
            progress_blank();
            show_progress("Sorting: ");
        }
        if (m % 200 == 0)
            show_progress(".");
        m++;
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const entry_node& a, const entry_node& b) {
        return keyword_compare(reinterpret_cast<const uint8_t*>(a.keyword.data()), a.keyword.size(),
                               reinterpret_cast<const uint8_t*>(b.keyword.data()), b.keyword.size()) < 0;
    });
    show_progress("\r");
}

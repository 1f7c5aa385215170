// The index of one data file, from its header, keyword block and index
// region. A file from outside is hostile until checked: the header must
// validate and describe this layout, the tables must lie inside the bytes
// given, and every keyword the header counts must be there. Record offsets
// are checked when a record is read.

#include <algorithm>
#include <cstring>

#include "platform/dos_file.h"
#include "reader/library/library.h"

namespace {

constexpr uint8_t open_mode = dos_access_read | dos_share_deny_write;

bool read_all(uint16_t handle, uint8_t* into, size_t count)
{
    while (count > 0) {
        uint16_t chunk = uint16_t(count > 0x8000 ? 0x8000 : count);
        uint16_t done = 0;
        if (dos_read(handle, into, chunk, &done) != dos_ok || done != chunk)
            return false;
        into += chunk;
        count -= chunk;
    }
    return true;
}

// Where the index region ends, from a header that validated; 0 when the
// header does not describe a file of this layout.
uint64_t tables_end_of(const format_header& h)
{
    if (h.menu_count != format_menu_count || h.flag_count > format_flag_max || h.entry_count == 0 ||
        h.entry_buffer_size == 0 || h.tables_offset < format_header_bytes)
        return 0;
    return uint64_t(h.tables_offset) + h.menu_count * 2u + h.menu_text_size + h.keyword_text_size +
           uint64_t(h.entry_count) * format_index_record_bytes;
}

}  // namespace

bool library_index_bytes(const uint8_t* bytes, size_t length, uint64_t file_size, library_file* out)
{
    out->usable = false;
    out->keywords.clear();
    out->entries.clear();
    out->order.clear();
    out->marks.clear();
    if (length < format_header_bytes || !format_header_valid(bytes))
        return false;
    format_header h;
    format_parse_header(bytes, &h);
    uint64_t end = tables_end_of(h);
    uint16_t requirement = format_requirement(&h);
    uint64_t flags_end = end + (h.flag_count ? h.flag_text_size : 0u);
    if (end == 0 || requirement == 0 || end > length || flags_end > file_size)
        return false;

    size_t keywords_at = size_t(h.tables_offset) + h.menu_count * 2u + h.menu_text_size;
    size_t index_at = keywords_at + h.keyword_text_size;
    std::string text(reinterpret_cast<const char*>(bytes + keywords_at), h.keyword_text_size);
    unscramble(reinterpret_cast<uint8_t*>(&text[0]), text.size(), h.scramble_key);
    std::vector<uint16_t> starts(h.entry_count);
    size_t found = split_list_block(reinterpret_cast<uint8_t*>(&text[0]), text.size(), starts.data(), h.entry_count);
    if (found < h.entry_count)
        return false;
    // Each keyword with one 0 after it, as far as its first 0 (a keyword
    // never holds one; a damaged block may).
    text.push_back(0);
    out->keywords.reserve(text.size());
    out->entries.resize(h.entry_count);
    for (uint16_t e = 0; e < h.entry_count; e++) {
        const uint8_t* record = bytes + index_at + size_t(e) * format_index_record_bytes;
        library_entry& entry = out->entries[e];
        entry.keyword_at = uint32_t(out->keywords.size());
        out->keywords.append(text.c_str() + starts[e]);
        out->keywords.push_back(0);
        entry.offset = format_get_dword(record + format_index_offset_at);
        entry.size = format_get_word(record + format_index_size_at);
    }
    out->order.resize(h.entry_count);
    for (uint16_t e = 0; e < h.entry_count; e++)
        out->order[e] = e;
    // A compiled file is in keyword order already; a sort keeps a look-up
    // right over one that is not.
    const char* base = out->keywords.c_str();
    const std::vector<library_entry>& entries = out->entries;
    std::stable_sort(out->order.begin(), out->order.end(), [&](uint16_t a, uint16_t b) {
        return keyword_compare(base + entries[a].keyword_at, base + entries[b].keyword_at) < 0;
    });
    out->marks.assign(h.entry_count, library_mark_unknown);
    out->requirement = requirement;
    out->scramble_key = h.scramble_key;
    out->usable = true;
    return true;
}

bool library_index_file(const char* name, library_file* out)
{
    out->name = name;
    out->usable = false;
    out->size_bytes = 0;
    out->modified_ns = 0;
    uint16_t handle = 0;
    if (dos_open(name, open_mode, &handle) != dos_ok)
        return false;
    bool good = false;
    dos_host_info info;
    uint8_t header[format_header_bytes];
    if (dos_host_file_info(handle, &info) == dos_ok) {
        out->size_bytes = info.size;
        out->modified_ns = info.modified_ns;
        format_header h;
        if (read_all(handle, header, sizeof header) && format_header_valid(header)) {
            format_parse_header(header, &h);
            uint64_t end = tables_end_of(h);
            if (end > 0 && end <= info.size) {
                std::vector<uint8_t> bytes(static_cast<size_t>(end));
                std::memcpy(bytes.data(), header, sizeof header);
                good = read_all(handle, bytes.data() + sizeof header, bytes.size() - sizeof header) &&
                       library_index_bytes(bytes.data(), bytes.size(), info.size, out);
            }
        }
    }
    dos_close(handle);
    return good;
}

// The library's files, the look-up order across them, the marks of their
// entries and the detail search of a file that is not loaded.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/dos_file.h"
#include "platform/host_calls.h"
#include "reader/library/library.h"

library_state library;

namespace {

constexpr uint8_t open_mode = dos_access_read | dos_share_deny_write;
// The reader's line buffer holds 218 characters, the CR and a terminator;
// a search here sees what the reader's own search sees.
constexpr size_t line_capacity = 219;
// Set in a look-up's step once some file held the text whole.
constexpr int step_whole_seen = 1 << 24;

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (keyword_upper(uint8_t(*a)) != keyword_upper(uint8_t(*b)))
            return false;
    return *a == *b;
}

const char* base_name(const char* name)
{
    const char* base = name;
    for (const char* at = name; *at; at++)
        if (*at == '\\' || *at == '/' || *at == ':')
            base = at + 1;
    return base;
}

bool valid_file(int file) { return file >= 0 && size_t(file) < library.files.size() && library.files[size_t(file)].usable; }

void library_write_cache();

// A file's index out of the cache's bytes; one that the cache holds
// unsound is read from the file itself, and the cache is due again. False
// then: what was read from the bytes before no longer holds.
bool take_index(library_file* file)
{
    if (!file->cached || library_cache_take(file))
        return true;
    library_index_file(file->name.c_str(), file);
    library.files_indexed++;
    library.cache_due = true;
    return false;
}

// The cache's bytes are let go once no index lies in them any more.
void release_cache_bytes()
{
    for (const std::vector<library_file>* list : {&library.files, &library.aside})
        for (const library_file& f : *list)
            if (f.cached)
                return;
    library.cache_bytes.reset();
}

// Takes `file`'s index out of the cache's bytes; false as take_index.
bool take_file(int file)
{
    if (!library.files[size_t(file)].cached)
        return true;
    bool as_it_was = take_index(&library.files[size_t(file)]);
    library_write_cache();
    release_cache_bytes();
    return as_it_was;
}

// Whether `file` is usable with its index out of the cache's bytes.
bool ready_file(int file)
{
    if (!valid_file(file))
        return false;
    take_file(file);
    return valid_file(file);
}

// A file's index as a look-up reads it, taken out or still in the cache's
// bytes. A place or number where the bytes do not hold up gives false.
struct index_view {
    const library_file& file;
    size_t count() const { return file.cached ? file.cached_count : file.order.size(); }
    bool entry(uint16_t number, library_entry* out) const
    {
        if (file.cached)
            return library_cache_entry(file, number, out);
        if (number >= file.entries.size())
            return false;
        *out = file.entries[number];
        return true;
    }
    // The entry at a place in keyword order, and its number.
    bool at(size_t place, library_entry* out, uint16_t* number) const
    {
        if (file.cached)
            return library_cache_order(file, place, number) && library_cache_entry(file, *number, out);
        *number = file.order[place];
        *out = file.entries[*number];
        return true;
    }
    const char* keyword(const library_entry& entry) const
    {
        return (file.cached ? reinterpret_cast<const char*>(file.cached) : file.keywords.c_str()) + entry.keyword_at;
    }
};

// Compares `text` (n bytes) with the start of a keyword, over n bytes.
int prefix_compare(const char* text, size_t n, const char* keyword)
{
    return keyword_compare(reinterpret_cast<const uint8_t*>(text), n, reinterpret_cast<const uint8_t*>(keyword),
                           strnlen(keyword, n));
}

// One record of a file, read from its open handle and unscrambled, with a
// 0 after it; false when it cannot be read in full or is too short to be one.
bool read_record(uint16_t handle, const library_file& file, const library_entry& e, std::vector<uint8_t>* bytes,
                 uint16_t at_most = 0xFFFF)
{
    int16_t size = int16_t(e.size);
    if (size < int16_t(format_record_also_at) || e.offset > uint32_t(INT32_MAX))
        return false;
    if (uint16_t(size) > at_most)
        size = int16_t(at_most);
    bytes->resize(size_t(size) + 1);
    uint32_t position = 0;
    uint16_t done = 0;
    if (dos_seek(handle, dos_seek_start, int32_t(e.offset), &position) != dos_ok ||
        dos_read(handle, bytes->data(), uint16_t(size), &done) != dos_ok || done != uint16_t(size))
        return false;
    unscramble(bytes->data(), size_t(size), file.scramble_key);
    (*bytes)[size_t(size)] = 0;
    return true;
}

// Where the three texts of a record begin; false when the record does not
// hold them.
bool find_texts(const std::vector<uint8_t>& bytes, size_t starts[3], size_t lengths[3], size_t* detail)
{
    size_t size = bytes.size() - 1;
    size_t at = format_record_also_at + 2 * size_t(format_get_word(bytes.data() + format_record_also_count_at));
    for (int t = 0; t < 3; t++) {
        if (at > size)
            return false;
        const void* found = std::memchr(bytes.data() + at, format_separator, size - at);
        if (!found)
            return false;
        size_t end = size_t(static_cast<const uint8_t*>(found) - bytes.data());
        starts[t] = at;
        lengths[t] = end - at;
        at = end + 1;
    }
    *detail = at;
    return true;
}

bool record_mark(const std::vector<uint8_t>& bytes, format_mark* mark)
{
    uint16_t has_output = format_get_word(bytes.data() + format_record_has_output_at);
    size_t starts[3], lengths[3], detail = 0;
    if (has_output != format_mark_output || !find_texts(bytes, starts, lengths, &detail))
        return false;
    return format_parse_mark(has_output, bytes.data() + starts[0], lengths[0], mark);
}

// The mark of an entry read from its record in the file.
bool read_mark(const library_file& f, const library_entry& entry, format_mark* mark)
{
    uint16_t handle = 0;
    if (dos_open(f.name.c_str(), open_mode, &handle) != dos_ok)
        return false;
    // Most records are plain, which their first word says: the rest (up to
    // twelve kilobytes of detail) is read only for a mark.
    std::vector<uint8_t> bytes;
    bool marked = read_record(handle, f, entry, &bytes, uint16_t(format_record_also_at)) &&
                  format_get_word(bytes.data() + format_record_has_output_at) == format_mark_output &&
                  read_record(handle, f, entry, &bytes) && record_mark(bytes, mark);
    dos_close(handle);
    return marked;
}

// Whether an entry is marked, read once from its record. A record that
// cannot be read is taken as ordinary: the reader then shows what it can.
bool entry_marked(int file, const library_entry& entry, uint16_t number)
{
    library_file& f = library.files[size_t(file)];
    size_t count = index_view{f}.count();
    if (f.marks.size() != count)
        f.marks.assign(count, library_mark_unknown);
    uint8_t& known = f.marks[number];
    if (known == library_mark_unknown) {
        format_mark mark;
        known = read_mark(f, entry, &mark) ? library_mark_marked : library_mark_plain;
    }
    return known == library_mark_marked;
}

int file_in_order(int k, int current, int count)
{
    if (current < 0 || current >= count)
        return k;
    if (k == 0)
        return current;
    return k - 1 >= current ? k : k - 1;
}

// Bytes the expansion makes without the same byte standing in the stored
// line: a run's blanks, the characters of \A, \I, \L and \R, the final CR.
bool made_by_expansion(uint8_t c) { return c == ' ' || c == 0x1A || c == 0x8D || c == 0x0A || c == 0x0D; }

// How common a byte is in reference text, commonest first; a byte not
// listed is rarer than all of them.
const char common_bytes[] = "etaoinsrhldcumfpgwybvkxjqz.,()-\"ETAOINSRHLDCUMFPGWYBVKXJQZ0123456789:;=/'_+*<>[]";

int commonness(uint8_t c)
{
    const char* at = static_cast<const char*>(std::memchr(common_bytes, c, sizeof common_bytes - 1));
    return at ? int(sizeof common_bytes - size_t(at - common_bytes)) : 0;
}

// The rarest byte of the text that only the stored line itself can give:
// a line whose stored bytes lack it cannot hold the text. -1 for none.
int anchor_of(const char* text, size_t length)
{
    int anchor = -1, best = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t c = uint8_t(text[i]);
        if (made_by_expansion(c) || (anchor >= 0 && commonness(c) >= best))
            continue;
        anchor = c;
        best = commonness(c);
    }
    return anchor;
}

bool detail_holds(const std::vector<uint8_t>& bytes, size_t detail, const char* text, size_t length, int anchor,
                  int* line_number)
{
    size_t size = bytes.size() - 1;
    uint8_t line[line_capacity + 1];
    int number = 0;
    for (size_t at = detail; at < size; number++) {
        const uint8_t* start = bytes.data() + at;
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(start, 0, size - at + 1));
        // A line is expanded only when its stored bytes hold the anchor, or
        // when it ends in a run byte, whose count reads on into the next.
        bool may_hold = anchor < 0 || std::memchr(start, anchor, size_t(end - start)) ||
                        (end > start && end[-1] == 0xFF);
        if (may_hold) {
            size_t n = plain_line(start, size - at + 1, line, line_capacity);
            if (length == 0 || (n >= length && memmem(line, n, text, length))) {
                *line_number = number;
                return true;
            }
        }
        at = size_t(end - bytes.data()) + 1;
    }
    return false;
}

// The size and full-resolution time of a file by its DOS name, from one
// look at the host file instead of an open: false when it is no regular
// file or cannot be read.
bool file_stamp(const char* name, dos_host_info* info)
{
    std::string host;
    struct stat status;
    if (dos_host_path(name, &host) != dos_ok || host_calls.stat(host.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return false;
    // A file everyone may read the user may read; for anything less an open
    // tells.
    if ((status.st_mode & 0444) != 0444) {
        uint16_t handle = 0;
        if (dos_open(name, open_mode, &handle) != dos_ok)
            return false;
        dos_close(handle);
    }
    info->size = uint64_t(status.st_size);
    info->modified_ns = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

}  // namespace

void library_reset(const std::string& cache_path)
{
    library = library_state();
    library.cache_path = cache_path;
    library.cache_tried = cache_path.empty();
}

namespace {

// The stamps alone, which say whether two indexes are of the same bytes.
std::vector<library_file> library_stamps(const std::vector<library_file>& files)
{
    std::vector<library_file> stamps(files.size());
    for (size_t i = 0; i < files.size(); i++) {
        stamps[i].name = files[i].name;
        stamps[i].size_bytes = files[i].size_bytes;
        stamps[i].modified_ns = files[i].modified_ns;
        stamps[i].usable = files[i].usable;
    }
    return stamps;
}

bool library_same_stamps(const std::vector<library_file>& a, const std::vector<library_file>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].name != b[i].name || a[i].size_bytes != b[i].size_bytes ||
            a[i].modified_ns != b[i].modified_ns || a[i].usable != b[i].usable)
            return false;
    return true;
}

void library_write_cache()
{
    if (!library.cache_due || library.cache_held || library.cache_path.empty())
        return;
    for (library_file& file : library.files)
        take_index(&file);
    library.cache_due = false;
    if (library_cache_write(library.cache_path, library.files))
        library.cache_holds = library_stamps(library.files);
}

}  // namespace

void library_update(const std::vector<std::string>& names)
{
    std::vector<library_file> known;
    if (!library.cache_tried) {
        library.cache_tried = true;
        if (library_cache_read(library.cache_path, &library.cache_bytes, &known)) {
            library.caches_taken++;
            library.cache_holds = library_stamps(known);
        }
    } else {
        known.swap(library.files);
        for (library_file& k : library.aside)
            known.push_back(std::move(k));
        library.aside.clear();
    }
    std::vector<library_file> files(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        library_file& file = files[i];
        file.name = names[i];
        library_file* before = nullptr;
        for (library_file& k : known)
            if (k.name == names[i]) {
                before = &k;
                break;
            }
        dos_host_info info;
        bool seen = before && library.cache_held &&
                    std::find(library.stamped.begin(), library.stamped.end(), names[i]) != library.stamped.end();
        if (seen) {
            info.size = before->size_bytes;
            info.modified_ns = before->modified_ns;
        } else if (!file_stamp(names[i].c_str(), &info)) {
            // Passed over while it cannot be read; looked at again next time.
            continue;
        }
        if (library.cache_held && !seen)
            library.stamped.push_back(names[i]);
        if (before && before->size_bytes == info.size && before->modified_ns == info.modified_ns) {
            std::string name = before->name;
            file = std::move(*before);
            file.name = name;
            before->name.clear();  // taken: a second file of this name is read afresh
            continue;
        }
        library_index_file(names[i].c_str(), &file);
        library.files_indexed++;
    }
    if (library.cache_held)
        for (library_file& k : known)
            if (!k.name.empty())
                library.aside.push_back(std::move(k));
    library.files.swap(files);
    // Written again when anything differs from what the cache file holds.
    library.cache_due = !library_same_stamps(library_stamps(library.files), library.cache_holds);
    library_write_cache();
    release_cache_bytes();
}

void library_hold_cache(bool held)
{
    library.cache_held = held;
    library.stamped.clear();
    if (!held)
        library.aside.clear();
    library_write_cache();
    release_cache_bytes();
}

int library_file_count() { return int(library.files.size()); }

const char* library_file_name(int file)
{
    return file >= 0 && size_t(file) < library.files.size() ? library.files[size_t(file)].name.c_str() : nullptr;
}

int library_file_number(const char* name)
{
    for (size_t i = 0; name && i < library.files.size(); i++)
        if (same_name(library.files[i].name.c_str(), name))
            return int(i);
    return -1;
}

int library_file_named(const char* base)
{
    for (size_t i = 0; base && i < library.files.size(); i++)
        if (same_name(base_name(library.files[i].name.c_str()), base))
            return int(i);
    return -1;
}

uint16_t library_requirement(int file) { return valid_file(file) ? library.files[size_t(file)].requirement : 0; }

uint16_t library_largest_requirement()
{
    uint16_t largest = 0;
    for (const library_file& file : library.files)
        if (file.usable && file.requirement > largest)
            largest = file.requirement;
    return largest;
}

bool library_holds(int file, const char* text, bool whole, int* index)
{
    if (!valid_file(file) || !text)
        return false;
    size_t n = std::strlen(text);
    // Looked up where the index lies: a file is taken out of the cache's
    // bytes only when it gives an entry.
    index_view view{library.files[size_t(file)]};
    bool sound = true;
    library_entry entry;
    uint16_t number = 0;
    // The first keyword whose start is not below the text.
    size_t low = 0, high = view.count();
    while (low < high && sound) {
        size_t middle = (low + high) / 2;
        sound = view.at(middle, &entry, &number);
        if (sound && prefix_compare(text, n, view.keyword(entry)) > 0)
            low = middle + 1;
        else
            high = middle;
    }
    // Keywords equal to the text sort before the longer ones it begins.
    for (size_t p = low; sound && p < view.count(); p++) {
        sound = view.at(p, &entry, &number);
        const char* keyword = sound ? view.keyword(entry) : "";
        if (!sound || prefix_compare(text, n, keyword) != 0)
            break;
        if (whole && keyword[n] != 0)
            break;
        if (!entry_marked(file, entry, number)) {
            // The caller reads the entry's keyword from the file's index.
            if (!take_file(file))
                return valid_file(file) && library_holds(file, text, whole, index);
            *index = number;
            return true;
        }
    }
    // A cache's index that does not hold up is read from its file.
    if (!sound && !take_file(file))
        return valid_file(file) && library_holds(file, text, whole, index);
    return false;
}

bool library_entry_mark(int file, int index, format_mark* mark)
{
    *mark = format_mark();
    library_entry entry;
    if (!valid_file(file) || index < 0 || index > 0xFFFF ||
        !index_view{library.files[size_t(file)]}.entry(uint16_t(index), &entry))
        return false;
    return read_mark(library.files[size_t(file)], entry, mark);
}

bool library_find(const char* text, int current, bool whole_only, int* step, int* file, int* index)
{
    int count = library_file_count();
    bool whole_seen = (*step & step_whole_seen) != 0;
    for (int s = *step & ~step_whole_seen; s < 2 * count; s++) {
        bool whole = s < count;
        if (!whole && (whole_only || whole_seen))
            break;
        int f = file_in_order(s % count, current, count);
        int e = -1;
        if (library_holds(f, text, whole, &e)) {
            *step = (s + 1) | (whole_seen || whole ? step_whole_seen : 0);
            *file = f;
            *index = e;
            return true;
        }
    }
    *step = 2 * count;
    return false;
}

int library_search(int file, const char* text, int first, bool (*cancel)(), int* examined, int* hit_line)
{
    if (!ready_file(file))
        return -1;
    const library_file& f = library.files[size_t(file)];
    uint16_t handle = 0;
    if (dos_open(f.name.c_str(), open_mode, &handle) != dos_ok)
        return -1;
    size_t length = std::strlen(text);
    int anchor = anchor_of(text, length);
    std::vector<uint8_t> bytes;
    int found = -1;
    for (size_t e = first < 0 ? 0 : size_t(first); e < f.entries.size() && found == -1; e++) {
        bool readable = read_record(handle, f, f.entries[e], &bytes);
        if ((*examined)++ % 2 == 0 && cancel && cancel()) {
            found = -2;
            break;
        }
        size_t starts[3], lengths[3], detail = 0;
        if (readable && find_texts(bytes, starts, lengths, &detail) && detail_holds(bytes, detail, text, length, anchor, hit_line))
            found = int(e);
    }
    dos_close(handle);
    return found;
}

// The library's cache file: the index of every file as it was built, so
// that a start-up does not read every file's tables again. Several
// programs may write it at once (kvlookup, a few kvread), so it is written
// whole to a temporary file beside it and renamed into place; and it is
// never trusted: a cache that is short, damaged, of another version or not
// the user's own decodes to nothing and is built again. A start-up reads
// it in one go and checks its sum and each file's stamp; a file's index is
// looked up where it lies in the bytes, and taken out of them only when a
// look-up finds a keyword there, so that a start-up whose keyword is in
// the loaded file decodes nothing of it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "reader/library/library.h"

namespace {

const char cache_magic[8] = {'K', 'V', 'L', 'I', 'B', 'I', 'D', 'X'};
constexpr size_t cache_name_max = 64;
constexpr size_t cache_sum_bytes = 16;
// A cache larger than this is no cache of ours (a library of thousands of
// files stays far below it).
constexpr size_t cache_size_max = size_t(1) << 30;

// Two running sums over little-endian words of 8 bytes, the last one
// padded with 0s, in four lanes (word i to lane i mod 4): `plain` adds the
// words, `weighted` adds `plain` after each word, so that words that change
// places change it too. Any one damaged word changes `plain`. A start-up
// sums the whole cache: additions alone, in lanes that do not wait for
// each other, cost far less than its read.
struct cache_sums {
    uint64_t plain = 0;
    uint64_t weighted = 0;
};

cache_sums cache_sum(const uint8_t* bytes, size_t length)
{
    // Little-endian on any host; a compiler makes it one load where it can.
    auto word_of = [](const uint8_t* at) {
        return uint64_t(at[0]) | uint64_t(at[1]) << 8 | uint64_t(at[2]) << 16 | uint64_t(at[3]) << 24 |
               uint64_t(at[4]) << 32 | uint64_t(at[5]) << 40 | uint64_t(at[6]) << 48 | uint64_t(at[7]) << 56;
    };
    uint64_t plain[4] = {}, weighted[4] = {};
    uint64_t p0 = 0, p1 = 0, p2 = 0, p3 = 0, w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    size_t at = 0;
    // The lanes in named registers: an array indexed in the loop stays in
    // memory.
    for (; at + 32 <= length; at += 32) {
        w0 += p0 += word_of(bytes + at);
        w1 += p1 += word_of(bytes + at + 8);
        w2 += p2 += word_of(bytes + at + 16);
        w3 += p3 += word_of(bytes + at + 24);
    }
    plain[0] = p0, plain[1] = p1, plain[2] = p2, plain[3] = p3;
    weighted[0] = w0, weighted[1] = w1, weighted[2] = w2, weighted[3] = w3;
    for (int l = 0; at < length; l++, at += 8) {
        uint8_t last[8] = {};
        std::memcpy(last, bytes + at, length - at < 8 ? length - at : 8);
        plain[l] += word_of(last);
        weighted[l] += plain[l];
    }
    // Each lane's weighted sum counts by its own odd factor, so that words
    // that trade lanes change the total.
    cache_sums sums;
    for (int l = 0; l < 4; l++) {
        sums.plain += plain[l];
        sums.weighted += weighted[l] * uint64_t(2 * l + 1);
    }
    return sums;
}

struct writer {
    std::string out;
    void bytes(const void* from, size_t n) { out.append(static_cast<const char*>(from), n); }
    void byte(uint8_t v) { out.push_back(char(v)); }
    void word(uint16_t v)
    {
        uint8_t b[2];
        format_put_word(b, v);
        bytes(b, 2);
    }
    void dword(uint32_t v)
    {
        uint8_t b[4];
        format_put_dword(b, v);
        bytes(b, 4);
    }
    void qword(uint64_t v)
    {
        dword(uint32_t(v));
        dword(uint32_t(v >> 32));
    }
};

// Reads numbers and texts from the cache bytes; any read past their end
// makes it fail, and then every later read fails too.
struct reader_cursor {
    const uint8_t* at;
    const uint8_t* end;
    bool failed = false;
    bool take(size_t n)
    {
        if (failed || size_t(end - at) < n)
            failed = true;
        return !failed;
    }
    uint8_t byte()
    {
        if (!take(1))
            return 0;
        return *at++;
    }
    uint16_t word()
    {
        if (!take(2))
            return 0;
        uint16_t v = format_get_word(at);
        at += 2;
        return v;
    }
    uint32_t dword()
    {
        if (!take(4))
            return 0;
        uint32_t v = format_get_dword(at);
        at += 4;
        return v;
    }
    uint64_t qword()
    {
        uint64_t low = dword();
        return low | uint64_t(dword()) << 32;
    }
    bool text(std::string* into, size_t n)
    {
        if (!take(n))
            return false;
        into->assign(reinterpret_cast<const char*>(at), n);
        at += n;
        return true;
    }
};

constexpr size_t cached_entry_bytes = 10;  // keyword offset, record offset, record size

// A file's stamp and the place of its index; the index itself stays in the
// bytes until a look-up reaches the file (library_cache_take).
bool parse_file(reader_cursor* in, library_file* file)
{
    uint16_t name_length = in->word();
    if (name_length == 0 || name_length > cache_name_max || !in->text(&file->name, name_length))
        return false;
    file->size_bytes = in->qword();
    file->modified_ns = int64_t(in->qword());
    uint8_t usable = in->byte();
    file->requirement = in->word();
    file->scramble_key = in->byte();
    uint16_t count = in->word();
    uint32_t text_size = in->dword();
    if (in->failed || usable > 1 || (usable == 0 && (count != 0 || text_size != 0)) ||
        (usable == 1 && (count == 0 || file->requirement == 0 || text_size == 0)))
        return false;
    file->usable = usable == 1;
    size_t index_size = size_t(text_size) + size_t(count) * (cached_entry_bytes + 2);
    const uint8_t* index = in->at;
    if (!in->take(index_size))
        return false;
    in->at += index_size;
    // Every keyword ends inside the text: one read in place never runs past it.
    if (file->usable && index[text_size - 1] != 0)
        return false;
    file->cached = file->usable ? index : nullptr;
    file->cached_count = count;
    file->cached_text_size = text_size;
    return true;
}

const uint8_t* cached_entry(const library_file& file, uint16_t e)
{
    return file.cached + file.cached_text_size + size_t(e) * cached_entry_bytes;
}

const uint8_t* cached_order(const library_file& file)
{
    return file.cached + file.cached_text_size + size_t(file.cached_count) * cached_entry_bytes;
}

}  // namespace

bool library_cache_take(library_file* file)
{
    if (!file->cached)
        return true;
    uint16_t count = file->cached_count;
    uint32_t text_size = file->cached_text_size;
    file->keywords.assign(reinterpret_cast<const char*>(file->cached), text_size);
    file->entries.resize(count);
    bool sound = true;
    for (uint16_t e = 0; e < count; e++) {
        const uint8_t* at = cached_entry(*file, e);
        library_entry& entry = file->entries[e];
        entry.keyword_at = format_get_dword(at);
        entry.offset = format_get_dword(at + 4);
        entry.size = format_get_word(at + 8);
        sound = sound && entry.keyword_at < text_size;
    }
    // The order is every entry once; the sum has vouched for the rest of it.
    const uint8_t* order = cached_order(*file);
    file->order.resize(count);
    std::vector<uint8_t> seen(count, 0);
    for (uint16_t i = 0; i < count && sound; i++) {
        uint16_t e = format_get_word(order + 2 * size_t(i));
        sound = e < count && !seen[e];
        if (sound)
            seen[e] = 1;
        file->order[i] = e;
    }
    file->cached = nullptr;
    file->cached_count = 0;
    file->cached_text_size = 0;
    if (!sound) {
        file->usable = false;
        file->keywords.clear();
        file->entries.clear();
        file->order.clear();
        return false;
    }
    // Marks met while the index was in the bytes stay known.
    if (file->marks.size() != count)
        file->marks.assign(count, library_mark_unknown);
    return true;
}

// The sum vouches for the order and the offsets; what is checked here is
// only what could lead a read outside the bytes.
bool library_cache_order(const library_file& file, size_t place, uint16_t* number)
{
    if (place >= file.cached_count)
        return false;
    *number = format_get_word(cached_order(file) + 2 * place);
    return *number < file.cached_count;
}

bool library_cache_entry(const library_file& file, uint16_t number, library_entry* entry)
{
    if (number >= file.cached_count)
        return false;
    const uint8_t* at = cached_entry(file, number);
    entry->keyword_at = format_get_dword(at);
    entry->offset = format_get_dword(at + 4);
    entry->size = format_get_word(at + 8);
    return entry->keyword_at < file.cached_text_size;
}

std::string library_cache_encode(const std::vector<library_file>& files, uint32_t owner)
{
    writer w;
    w.bytes(cache_magic, sizeof cache_magic);
    w.word(library_cache_version);
    w.dword(owner);
    w.dword(uint32_t(files.size()));
    for (const library_file& file : files) {
        bool usable = file.usable && !file.entries.empty();
        w.word(uint16_t(file.name.size()));
        w.bytes(file.name.data(), file.name.size());
        w.qword(file.size_bytes);
        w.qword(uint64_t(file.modified_ns));
        w.byte(usable ? 1 : 0);
        w.word(usable ? file.requirement : 0);
        w.byte(file.scramble_key);
        w.word(usable ? uint16_t(file.entries.size()) : 0);
        w.dword(usable ? uint32_t(file.keywords.size()) : 0);
        if (!usable)
            continue;
        w.bytes(file.keywords.data(), file.keywords.size());
        for (const library_entry& entry : file.entries) {
            w.dword(entry.keyword_at);
            w.dword(entry.offset);
            w.word(entry.size);
        }
        for (uint16_t e : file.order)
            w.word(e);
    }
    cache_sums sums = cache_sum(reinterpret_cast<const uint8_t*>(w.out.data()), w.out.size());
    w.qword(sums.plain);
    w.qword(sums.weighted);
    return w.out;
}

bool library_cache_parse(const uint8_t* bytes, size_t length, uint32_t owner, std::vector<library_file>* files)
{
    files->clear();
    if (length < sizeof cache_magic + 10 + cache_sum_bytes || std::memcmp(bytes, cache_magic, sizeof cache_magic) != 0)
        return false;
    reader_cursor sum_at{bytes + length - cache_sum_bytes, bytes + length};
    cache_sums sums = cache_sum(bytes, length - cache_sum_bytes);
    if (sum_at.qword() != sums.plain || sum_at.qword() != sums.weighted)
        return false;
    reader_cursor in{bytes + sizeof cache_magic, bytes + length - cache_sum_bytes};
    uint16_t version = in.word();
    uint32_t writer_id = in.dword();
    uint32_t count = in.dword();
    // Each file takes at least 29 bytes: a count beyond that is damage.
    if (version != library_cache_version || writer_id != owner || count > size_t(in.end - in.at) / 29)
        return false;
    files->resize(count);
    for (library_file& file : *files) {
        if (!parse_file(&in, &file)) {
            files->clear();
            return false;
        }
    }
    if (in.at != in.end) {
        files->clear();
        return false;
    }
    return true;
}

bool library_cache_decode(const uint8_t* bytes, size_t length, uint32_t owner, std::vector<library_file>* files)
{
    if (!library_cache_parse(bytes, length, owner, files))
        return false;
    for (library_file& file : *files)
        if (!library_cache_take(&file)) {
            files->clear();
            return false;
        }
    return true;
}

bool library_cache_read(const std::string& path, std::unique_ptr<uint8_t[]>* bytes, std::vector<library_file>* files)
{
    files->clear();
    bytes->reset();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    uid_t user = getuid();
    bool good = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user &&
                size_t(info.st_size) <= cache_size_max;
    size_t size = good ? size_t(info.st_size) : 0;
    // Not cleared first: the read fills every byte used.
    std::unique_ptr<uint8_t[]> held(new uint8_t[size ? size : 1]);
    if (good) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = read(fd, held.get() + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        good = done == size;
    }
    close(fd);
    if (!good || !library_cache_parse(held.get(), size, user, files))
        return false;
    *bytes = std::move(held);
    return true;
}

bool library_cache_write(const std::string& path, const std::vector<library_file>& files)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    // The directory and its parents, for the user alone.
    std::string directory = path.substr(0, slash);
    for (size_t at = 1; at != std::string::npos;) {
        at = directory.find('/', at + 1);
        std::string part = directory.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    std::string temporary = directory + "/.library.XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        return false;
    std::string bytes = library_cache_encode(files, getuid());
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bool good = close(fd) == 0 && done == bytes.size() && rename(temporary.c_str(), path.c_str()) == 0;
    if (!good)
        unlink(temporary.c_str());
    return good;
}

// The library's cache file: the index of every file as it was built, so
// that a start-up does not read every file's tables again. Several
// programs may write it at once (kvlookup, a few kvread), so it is written
// whole to a temporary file beside it and renamed into place; and it is
// never trusted: a cache that is short, damaged, of another version or not
// the user's own decodes to nothing and is built again.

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
constexpr size_t cache_sum_bytes = 8;
// A cache larger than this is no cache of ours (a library of thousands of
// files stays far below it).
constexpr size_t cache_size_max = size_t(1) << 30;

// FNV-1a's steps taken a little-endian word of 8 bytes at a time, each
// followed by a fold of the high half into the low one, and byte by byte
// for the last few: a start-up sums the whole cache, and a byte at a time
// is a chain of multiplications as long as the file. Each step is a
// bijection of the sum, so any one damaged word changes it.
uint64_t cache_sum(const uint8_t* bytes, size_t length)
{
    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t sum = 0xcbf29ce484222325ull;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        sum ^= uint64_t(format_get_dword(bytes + at)) | uint64_t(format_get_dword(bytes + at + 4)) << 32;
        sum *= prime;
        sum ^= sum >> 32;
    }
    for (; at < length; at++) {
        sum ^= bytes[at];
        sum *= prime;
    }
    return sum;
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

bool decode_file(reader_cursor* in, library_file* file)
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
        (usable == 1 && (count == 0 || file->requirement == 0)) || !in->text(&file->keywords, text_size))
        return false;
    file->usable = usable == 1;
    // Exactly `count` keywords, each ended by its 0.
    std::vector<uint32_t> starts;
    starts.reserve(count);
    uint32_t start = 0;
    const char* text = file->keywords.data();
    while (start < text_size) {
        const void* end = std::memchr(text + start, 0, text_size - start);
        if (!end)
            break;
        starts.push_back(start);
        start = uint32_t(static_cast<const char*>(end) - text) + 1;
    }
    if (starts.size() != count || start != text_size)
        return false;
    file->entries.resize(count);
    for (uint16_t e = 0; e < count; e++) {
        file->entries[e].keyword_at = starts[e];
        file->entries[e].offset = in->dword();
        file->entries[e].size = in->word();
    }
    // The order is every entry once, in keyword order.
    auto keyword_length = [&](uint16_t e) {
        return size_t((e + 1 < count ? starts[e + 1] : text_size) - starts[e] - 1);
    };
    auto keyword_bytes = [](const library_file& f, uint16_t e) {
        return reinterpret_cast<const uint8_t*>(library_keyword(f, e));
    };
    file->order.resize(count);
    std::vector<uint8_t> seen(count, 0);
    for (uint16_t i = 0; i < count; i++) {
        uint16_t e = in->word();
        if (in->failed || e >= count || seen[e])
            return false;
        seen[e] = 1;
        file->order[i] = e;
        if (i > 0 && keyword_compare(keyword_bytes(*file, file->order[i - 1]), keyword_length(file->order[i - 1]),
                                     keyword_bytes(*file, e), keyword_length(e)) > 0)
            return false;
    }
    file->marks.assign(count, library_mark_unknown);
    return !in->failed;
}

}  // namespace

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
            w.dword(entry.offset);
            w.word(entry.size);
        }
        for (uint16_t e : file.order)
            w.word(e);
    }
    w.qword(cache_sum(reinterpret_cast<const uint8_t*>(w.out.data()), w.out.size()));
    return w.out;
}

bool library_cache_decode(const uint8_t* bytes, size_t length, uint32_t owner, std::vector<library_file>* files)
{
    files->clear();
    if (length < sizeof cache_magic + 10 + cache_sum_bytes || std::memcmp(bytes, cache_magic, sizeof cache_magic) != 0)
        return false;
    reader_cursor sum_at{bytes + length - cache_sum_bytes, bytes + length};
    if (sum_at.qword() != cache_sum(bytes, length - cache_sum_bytes))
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
        if (!decode_file(&in, &file)) {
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

bool library_cache_read(const std::string& path, std::vector<library_file>* files)
{
    files->clear();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool good = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() &&
                size_t(info.st_size) <= cache_size_max;
    // Not cleared first: the read fills every byte used.
    size_t size = good ? size_t(info.st_size) : 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (good) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = read(fd, bytes.get() + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        good = done == size;
    }
    close(fd);
    return good && library_cache_decode(bytes.get(), size, getuid(), files);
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

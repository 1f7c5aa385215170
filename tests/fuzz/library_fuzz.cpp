// Any bytes as a data file for the library's index builder and as the
// library's cache file: neither reads outside the bytes, a file it indexes
// has every keyword in keyword order, and a cache it writes of that index
// reads back as the same index. A file that indexes is then put in a
// library of its own on the PC, so that look-ups read its records for
// marks and a detail search reads them all. The header sums are put right
// first, so that the bytes reach the tables and records behind them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "reader/library/library.h"
#include "tests/reader/core/fixture.h"

namespace {

std::string file_name()
{
    static std::string host;
    if (host.empty()) {
        char pattern[] = "/tmp/kvfuzz-library.XXXXXX";
        char* made = mkdtemp(pattern);
        host = std::string(made ? made : "/tmp") + "/FUZZ.KVH";
    }
    return host;
}

void check_index(const library_file& indexed)
{
    if (indexed.order.size() != indexed.entries.size())
        std::abort();
    for (size_t i = 1; i < indexed.order.size(); i++)
        if (keyword_compare(library_keyword(indexed, indexed.order[i - 1]), library_keyword(indexed, indexed.order[i])) > 0)
            std::abort();
    std::string cache = library_cache_encode({indexed}, 1000);
    std::vector<library_file> back;
    if (!library_cache_decode(reinterpret_cast<const uint8_t*>(cache.data()), cache.size(), 1000, &back) ||
        back.size() != 1 || back[0].keywords != indexed.keywords || back[0].order != indexed.order)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::vector<library_file> files;
    library_cache_decode(bytes, size, 1000, &files);

    std::string file(reinterpret_cast<const char*>(bytes), size);
    if (file.size() >= format_header_bytes)
        fix_header_sums(&file);
    library_file indexed;
    indexed.name = "C:\\FUZZ.KVH";
    if (!library_index_bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), file.size(), &indexed))
        return 0;
    check_index(indexed);

    std::FILE* out = std::fopen(file_name().c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    fixture_boot();
    char dos[dos_path_max];
    if (dos_path_from_host(file_name().c_str(), dos, sizeof dos) != dos_ok)
        return 0;
    library_reset("");
    library_update({dos});
    for (const char* text : {"", "A", "OPEN", "PRINT"}) {
        int step = 0, hit = -1, index = -1;
        while (library_find(text, 0, false, &step, &hit, &index))
            if (index < 0 || size_t(index) >= library.files[0].entries.size())
                std::abort();
    }
    for (size_t e = 0; e < library.files[0].entries.size() && e < 64; e++) {
        format_mark mark;
        library_entry_mark(0, int(e), &mark);
    }
    int examined = 0, line = 0;
    library_search(0, "zq", 0, nullptr, &examined, &line);
    library_search(0, "", 0, nullptr, &examined, &line);
    return 0;
}

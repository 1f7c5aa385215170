// Any bytes as a data file for the library's index builder and as the
// library's cache file: neither reads outside the bytes, a file it indexes
// has every keyword in keyword order, and a cache it writes of that index
// reads back as the same index.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/library/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::vector<library_file> files;
    library_cache_decode(bytes, size, 1000, &files);

    library_file indexed;
    indexed.name = "C:\\FUZZ.KVH";
    if (!library_index_bytes(bytes, size, size, &indexed))
        return 0;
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
    return 0;
}

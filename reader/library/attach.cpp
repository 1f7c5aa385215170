// The reader's call-up table filled with the library's functions.

#include "reader/core/core.h"
#include "reader/library/library.h"

// Hooks the library into the reader through function pointers: while search, file_count or
// file_number is null, a detail text search ends with the loaded file.
void library_attach(const std::string& cache_path)
{
    library_reset(cache_path);
    library_calls.update = library_update;
    library_calls.file_count = library_file_count;
    library_calls.file_name = library_file_name;
    library_calls.file_number = library_file_number;
    library_calls.file_named = library_file_named;
    library_calls.requirement = library_requirement;
    library_calls.largest_requirement = library_largest_requirement;
    library_calls.holds = library_holds;
    library_calls.find = library_find;
    // The caller takes -2 as ended by Esc, and any other negative result as no hit in that file.
    library_calls.search = library_search;
    library_calls.hold_cache = library_hold_cache;
}

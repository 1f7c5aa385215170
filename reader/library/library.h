// The library: every data file the reader finds, indexed together so that
// a keyword look-up and a detail search see all of them. The index is
// host-side state outside the simulated PC: the reader's own memory stays
// what one loaded file needs, and the heap's top does not move when a
// look-up switches files. The reader reaches it through the core's
// call-up table (`library_calls`, reader/core/core.h), which
// library_attach() fills with these functions.
//
// The index of a file is built from its header, keyword block and index
// region alone, never by loading its tables into the reader; its files are
// read through the PC's DOS services under their DOS names. It may be kept
// in a cache file on the host (cache.cpp), which is never trusted: each file
// is checked against its size and full-resolution time, and a cache that is
// damaged, foreign or stale is built again. The cache is read in one go and
// summed; a file's index stays in its bytes, searched in place, until a
// look-up finds an entry there (one that is not marked) or a search or a
// write of the cache needs it.
//
// Cache file (all numbers little-endian):
//
//   offset  size  field
//   0       8     "KVLIBIDX"
//   8       2     library_cache_version
//   10      4     owner (the user id that wrote it)
//   14      4     file count
//   18      ...   the files, one after the other:
//                   2  name length (at most 64), then the name
//                   8  size in bytes, 8 modification time in nanoseconds
//                   1  usable (0 or 1), 2 requirement, 1 scramble key
//                   2  entry count n, 4 keyword text size k, then k bytes of
//                      keywords (each ended by a 0)
//                   n x (4 keyword offset in the k bytes, 4 record offset,
//                        2 record size)
//                   n x 2 entry numbers in keyword order
//   end-16  16    two sums of every byte before it, over little-endian
//                 words of 8 bytes (the last padded with 0s) in four lanes,
//                 word i in lane i mod 4, all modulo 2^64:
//                   8  plain: every word added
//                   8  weighted: in each lane, its plain sum so far added
//                      after each word; lane l's total counted 2l+1 times
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/format.h"

// ---- the index of one file (index.cpp) ---------------------------------------

struct library_entry {
    uint32_t keyword_at = 0;  // offset of its keyword in library_file::keywords
    uint32_t offset = 0;      // the record's file offset and size
    uint16_t size = 0;
};

enum : uint8_t { library_mark_unknown = 0, library_mark_plain = 1, library_mark_marked = 2 };

struct library_file {
    std::string name;  // the DOS name the directory search gave
    uint64_t size_bytes = 0;
    int64_t modified_ns = 0;
    // Header and tables read and checked; an unusable file is passed over.
    bool usable = false;
    uint16_t requirement = 0;
    uint8_t scramble_key = 0;
    std::string keywords;                // each keyword followed by a 0
    std::vector<library_entry> entries;  // in the file's index order
    std::vector<uint16_t> order;         // entry numbers in keyword order, equal ones by number
    // Whether each entry is marked, read from its record when a look-up
    // first meets it (never cached: it costs one read per candidate).
    std::vector<uint8_t> marks;
    // While the index is still in the cache's bytes (library_state::cache_bytes):
    // where it starts there, with its entry count and keyword text size;
    // keywords, entries and order are empty until it is taken out (marks
    // may be known before).
    const uint8_t* cached = nullptr;
    uint16_t cached_count = 0;
    uint32_t cached_text_size = 0;
};

// Indexes a file from its bytes from offset 0 to at least the end of its
// index region; `file_size` is its whole size, which every record must lie
// inside. False (and `out` unusable) for anything but a usable data file.
bool library_index_bytes(const uint8_t* bytes, size_t length, uint64_t file_size, library_file* out);
// Reads the file by its DOS name and indexes it; its stamp is taken too.
bool library_index_file(const char* name, library_file* out);
// The keyword of entry `number` of a file whose index is out of the
// cache's bytes (a look-up takes out the file it answers with).
inline const char* library_keyword(const library_file& file, uint16_t number)
{
    return file.keywords.c_str() + file.entries[number].keyword_at;
}

// ---- the cache (cache.cpp) -----------------------------------------------------

constexpr uint16_t library_cache_version = 3;

// Every file's index must be taken out of the cache's bytes first.
std::string library_cache_encode(const std::vector<library_file>& files, uint32_t owner);
// The files of a cache with their indexes left in the bytes, which must
// outlive them until library_cache_take. False when the bytes are not a
// whole, summed cache written by `owner` in this version; `files` is then
// left empty.
bool library_cache_parse(const uint8_t* bytes, size_t length, uint32_t owner, std::vector<library_file>* files);
// Takes a file's index out of the cache's bytes (true at once for one
// already out). False, and the file unusable, when the index is not sound.
bool library_cache_take(library_file* file);
// For a file whose index is in the cache's bytes: the number of the entry
// at `place` in keyword order, and an entry by its number. False when the
// index is not sound there.
bool library_cache_order(const library_file& file, size_t place, uint16_t* number);
bool library_cache_entry(const library_file& file, uint16_t number, library_entry* entry);
// library_cache_parse, then every file taken out.
bool library_cache_decode(const uint8_t* bytes, size_t length, uint32_t owner, std::vector<library_file>* files);
// The cache file at a host path: read only when it is a regular file of
// the user's own, into *bytes, which the files' indexes then lie in; written
// through a temporary file and a rename, so that a reader never sees half
// of one.
bool library_cache_read(const std::string& path, std::unique_ptr<uint8_t[]>* bytes, std::vector<library_file>* files);
bool library_cache_write(const std::string& path, const std::vector<library_file>& files);

// ---- the library (library.cpp) -------------------------------------------------

struct library_state {
    std::vector<library_file> files;  // in library order
    std::string cache_path;           // host path of the cache; empty: none
    bool cache_tried = false;         // the cache was read once (or there is none)
    // The cache file's bytes, kept while some file's index still lies in them.
    std::unique_ptr<uint8_t[]> cache_bytes;
    // While the cache is held, files known before that no update has named
    // since: a later update takes their index instead of reading them again.
    std::vector<library_file> aside;
    // While the cache is held, the files an update has looked at: a later
    // update of the same start-up takes their stamps as they were.
    std::vector<std::string> stamped;
    // What the cache file holds (name, size, time, usable of each file in
    // order), so that an index equal to it is not written again.
    std::vector<library_file> cache_holds;
    bool cache_due = false;   // the index differs from the cache file
    bool cache_held = false;  // writes wait for library_hold_cache(false)
    // For the tests: files indexed from their bytes, caches taken whole.
    uint32_t files_indexed = 0;
    uint32_t caches_taken = 0;
};
extern library_state library;

// An empty library that keeps its cache at `cache_path` (empty: none).
void library_reset(const std::string& cache_path);
// Brings the index up to the files named (DOS names, in library order): an
// unchanged file keeps its index, a changed or new one is read again, a
// missing or unreadable one is passed over. The cache is read the first
// time and written whenever the index differs from what it holds.
void library_update(const std::vector<std::string>& names);
// While held, the cache is not written: a start-up that updates the index
// twice, the second time with a file named from elsewhere, writes it once
// at the release, and not at all when the index came out as it was.
void library_hold_cache(bool held);

int library_file_count();
const char* library_file_name(int file);
// The file with this full DOS name (case-blind), or -1.
int library_file_number(const char* name);
// The first file whose name, without drive and directories, is `base`
// (case-blind), as a mark names it; -1.
int library_file_named(const char* base);
uint16_t library_requirement(int file);
// The largest requirement of the usable files.
uint16_t library_largest_requirement();

// Whether `file` holds `text`: whole (a keyword equal to it, case-blind) or
// by prefix (a keyword beginning with it), a marked entry counting as
// absent. *index gets the first such entry in keyword order.
bool library_holds(int file, const char* text, bool whole, int* index);
// The mark of an entry (false when it is an ordinary one).
bool library_entry_mark(int file, int index, format_mark* mark);

// The look-up order: `text` whole in the current file (`current`, -1 for
// none), then in the others in library order; only when no file holds it
// whole, by prefix in the same order (never with `whole_only`). Each call
// gives the next hit after *step (start at 0); false when there is none.
bool library_find(const char* text, int current, bool whole_only, int* step, int* file, int* index);

// A detail search of one file from entry `first` on, its records read into
// host memory: the entry whose plain detail text holds `text` (case
// counts), with its line in *hit_line; -1 when none does, -2 when `cancel`
// said so. `cancel` is asked on the first entry examined and every second
// one after it, *examined counting across calls.
int library_search(int file, const char* text, int first, bool (*cancel)(), int* examined, int* hit_line);

// ---- the reader's side (attach.cpp) ------------------------------------------

// An empty library with its cache at `cache_path` (empty: none), put behind
// the reader's call-up table (after reader_assemble, which empties it).
void library_attach(const std::string& cache_path);

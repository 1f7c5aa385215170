// The maker's reading of compiled data files and of the reader's
// configuration file, called by name from the editor (maker/call).
//
// One data file is open at a time: KVH_FOPEN opens it and loads its tables
// onto the maker's heap, KVH_FILL hands out the header texts, keywords and
// menus, KVH_LOAD reads one entry by keyword (prefix, any case) or number
// (from 1), KVH_GETREC hands that entry's 13 fields out, KVH_CLOSE closes
// the file and frees the tables. A failure answers -1 or false and leaves
// nothing open or allocated; a failed KVH_LOAD leaves no entry loaded.
// Numbers are read as signed 16-bit values, entry numbers included. A file
// that names more than 8 flags gives the first 8 their bits.
//
// RECARRAY, as KVH_GETREC fills it:
//
//   1 keyword        5 detail (expanded)   9 see-also count   13 flag names
//   2 syntax         6 protect             10 has_output         joined ", "
//   3 return         7 category name       11 flags
//   4 action         8 type name           12 see-also keywords, ", "
//
// The expanded detail is the stored lines with every 0xFF n pair turned
// into n blanks and CR LF after each line; display codes stay. It is handed
// out once: KVH_GETREC frees it after filling element 5.
//
// READCONFIG reads the first 22 bytes of CONFIG.KVH and answers its five
// colours as "box,text,note,highlight,screen" pairs such as "GR+/B".
#pragma once

#include <cstddef>

#include "format/format.h"
#include "maker/value/value.h"

// ---- data.cpp ---------------------------------------------------------------

maker_value KVH_FOPEN(maker_arguments& arguments);
maker_value KVH_FILL(maker_arguments& arguments);
maker_value KVH_LOAD(maker_arguments& arguments);
maker_value KVH_GETREC(maker_arguments& arguments);
maker_value KVH_CLOSE(maker_arguments& arguments);

// The maker's heap that KVH_FOPEN takes for a file's tables, from the
// header's values (so a front end can tell "no room" from "no data file").
size_t kvh_heap_need(const format_header& header);

// Why KVH_FOPEN last answered -1, kept beside that answer: the check that
// failed and where. The words are the front end's; this says only which
// check, the offset it looked at and what it found there.
enum kvh_check : uint8_t {
    kvh_check_passed,       // the last open took the file (or none was tried)
    kvh_check_arguments,    // not a name and an array, or a file is open already
    kvh_check_open,         // DOS refused the name; `found` is its error code
    kvh_check_block_short,  // `block` ends at `offset`, past the file's `file_size`
    kvh_check_read,         // reading `block` failed at `offset` inside the file
    kvh_check_header_sum,   // the word at `offset` holds `found`, the header adds up to `expected`
    kvh_check_notice_sum,   // likewise for the notice
    kvh_check_menu_count,   // the word at `offset` holds `found`, not `expected`
    kvh_check_heap,         // the tables need `expected` bytes of the maker's heap
};
// The regions KVH_FOPEN reads, in file order.
enum kvh_block : uint8_t {
    kvh_block_header,
    kvh_block_menu_counts,
    kvh_block_menu_text,
    kvh_block_keywords,
    kvh_block_index,
    kvh_block_flag_names,
};
struct kvh_refusal {
    kvh_check check = kvh_check_passed;
    kvh_block block = kvh_block_header;
    uint32_t offset = 0;
    uint64_t file_size = 0;
    uint32_t found = 0, expected = 0;
};
const kvh_refusal& kvh_last_refusal();

// Closes an open data file and frees its tables (tests and program ends).
void kvh_reset();
bool kvh_is_open();

// ---- config.cpp -------------------------------------------------------------

maker_value READCONFIG(maker_arguments& arguments);
// The colour pair of an attribute byte: foreground "/" background.
std::string readconfig_pair(uint8_t attribute);

// The maker's small routines: strings, drives, the printer, memory, and the
// boxed pick list XFUNC. The editor calls them by name (maker/call); each
// takes its positional arguments and answers one value.
//
// Texts: a routine that reads a text sees its bytes up to the first NUL, as
// the editor's NUL-terminated strings are; the routines that change a text
// in place (CHRTRAN, XORSTR, NO_DELIM) work on the counted bytes of the
// caller's string, never past its length. An argument of the wrong kind
// reads as the empty text, the number 0 or false, except where a routine
// refuses it: CHRTRAN and XORSTR answer false, NO_DELIM -1, ISDRIVE false
// for a lone argument that is no text, and XFUNC -1.
//
// The maker's heap is a fixed arena that every maker routine allocates
// from (the access routines' tables, XFUNC's item table, WILLMEMFIT's
// blocks), so that "out of memory" is a real answer. As DOS memory blocks
// do, each block costs one 16-byte paragraph of bookkeeping plus its size
// rounded up to whole paragraphs; maker_heap_block_cost says how much.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maker/value/value.h"

// ---- heap.cpp ---------------------------------------------------------------

// 256 KiB: what a DOS editor of this kind had left beside itself in 640 KiB.
constexpr size_t maker_heap_default_bytes = 262144;
constexpr size_t maker_heap_max_bytes = size_t(64) << 20;
constexpr size_t maker_heap_paragraph = 16;

// A fresh, empty arena of `bytes` (cut down to whole paragraphs, at most
// maker_heap_max_bytes). Everything allocated before is forgotten.
void maker_heap_reset(size_t bytes = maker_heap_default_bytes);
// nullptr when no free run of the block's cost is left.
void* maker_alloc(size_t bytes);
// Frees a block from maker_alloc; nullptr is ignored.
void maker_free(void* block);
size_t maker_heap_bytes();       // the arena's size
size_t maker_heap_free_bytes();  // all free space, in whatever runs
size_t maker_heap_block_count(); // blocks allocated and not yet freed
constexpr size_t maker_heap_block_cost(size_t bytes)
{
    return maker_heap_paragraph + (bytes + maker_heap_paragraph - 1) / maker_heap_paragraph * maker_heap_paragraph;
}

// ---- strings.cpp ------------------------------------------------------------

maker_value ATLAST(maker_arguments& arguments);
maker_value ATNEXT(maker_arguments& arguments);
maker_value LJUST(maker_arguments& arguments);
maker_value CHRTRAN(maker_arguments& arguments);
maker_value XORSTR(maker_arguments& arguments);
maker_value NO_DELIM(maker_arguments& arguments);

// ---- system.cpp -------------------------------------------------------------

maker_value CURDRIVE(maker_arguments& arguments);
maker_value ISDRIVE(maker_arguments& arguments);
maker_value ISPRINTER(maker_arguments& arguments);
maker_value WILLMEMFIT(maker_arguments& arguments);

// ---- menu.cpp ---------------------------------------------------------------

// The pick list: a double-lined box of items in one to three columns,
// drawn straight into text video memory; Enter answers the item's number
// (from 1), Esc 0. It does not save what it covers.
maker_value XFUNC(maker_arguments& arguments);

// A colour spec ("GR+/B", "W", ...) as an attribute byte; `background`
// reads a spec without "/" as a background colour.
uint8_t xfunc_colour(const char* spec, size_t length, bool background);

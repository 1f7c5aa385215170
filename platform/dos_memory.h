// DOS memory blocks: the arena from the first memory control block up to
// the top of conventional memory, every block preceded by its control block.
//
// Memory control block (one paragraph, just below the block it describes):
//
//   offset  size  meaning
//   0       1     'M' (5Ah 'Z' for the last block of the chain)
//   1       2     owner: program segment prefix of the owning program,
//                 0 for a free block, 8 for DOS itself
//   3       2     size of the block in paragraphs, not counting this one
//   5       3     unused
//   8       8     program name (DOS 4 and later), not terminated when 8 long
//
// The next control block lies at this one + 1 + size. Blocks are handed
// out first fit, from low memory up; adjacent free blocks are joined when
// one is freed or shrunk.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint16_t dos_arena_first_mcb = 0x0100;
constexpr uint16_t dos_arena_top = 0xA000;  // 640 KiB
constexpr uint16_t dos_owner_free = 0;
constexpr uint16_t dos_owner_dos = 8;

enum : uint8_t { dos_mcb_middle = 'M', dos_mcb_last = 'Z' };

struct dos_memory_block {
    uint16_t mcb = 0;         // segment of the control block
    uint8_t signature = 0;    // 'M' or 'Z'
    uint16_t owner = 0;
    uint16_t paragraphs = 0;
    uint16_t segment() const { return uint16_t(mcb + 1); }
};

// One free block from dos_arena_first_mcb to dos_arena_top.
void dos_memory_reset();

// 48h: a block of `paragraphs` owned by the current program. On failure
// (dos_error_no_memory) `largest` gets the largest block there is.
uint16_t dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
// 49h: frees the block at `segment` (the segment after its control block).
uint16_t dos_free(uint16_t segment);
// 4Ah: grows or shrinks the block at `segment`. A block that cannot grow
// keeps its size and `largest` gets the most it could have.
uint16_t dos_resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);

// The chain from the first control block; false (and what was read up to
// the fault) when a control block is spoilt or runs past the top, as DOS
// then answers "memory control blocks destroyed" (7).
bool dos_memory_chain(std::vector<dos_memory_block>* blocks);
// The control block of the block at `segment`, when the chain has one.
bool dos_memory_block_of(uint16_t segment, dos_memory_block* block);
// Frees every block that `owner` holds (a program that ends).
void dos_free_owned(uint16_t owner);
void dos_set_block_owner(uint16_t segment, uint16_t owner);
void dos_set_block_name(uint16_t segment, const char* name);

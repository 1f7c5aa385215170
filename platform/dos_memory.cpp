/*
 * Keeps a chain of memory blocks in the emulated PC's own memory, each a 16-byte header followed
 * by its paragraphs, so programs there can read or damage it. No copy is held between calls: each
 * walk starts at dos_arena_first_mcb and steps from header to header until the last signature.
 * Allocating, freeing and resizing first join neighbouring free blocks, which also checks the
 * chain, and then change headers in place. dos_memory_reset must lay down the first header before
 * anything else here is used.
 */
#include "platform/dos_memory.h"

#include <cstring>

#include "platform/dos_file.h"
#include "platform/dos_process.h"
#include "platform/pc.h"

namespace {

dos_memory_block read_block(uint16_t mcb)
{
    dos_memory_block b;
    b.mcb = mcb;
    b.signature = pc_read8({mcb, 0});
    b.owner = pc_read16({mcb, 1});
    b.paragraphs = pc_read16({mcb, 3});
    return b;
}

// Leaves bytes 5 to 15 alone, so a block keeps its name when it is resized.
void write_block(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t paragraphs)
{
    pc_write8({mcb, 0}, signature);
    pc_write16({mcb, 1}, owner);
    pc_write16({mcb, 3}, paragraphs);
}

void new_block(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t paragraphs)
{
    std::memset(pc_pointer(mcb, 0), 0, 16);
    write_block(mcb, signature, owner, paragraphs);
}

// Summed in 32 bits so that a damaged size cannot wrap: 9000h + 1 + 8000h gives 11001h, which
// fails the callers' check against dos_arena_top, not 1001h.
uint32_t next_of(const dos_memory_block& b) { return uint32_t(b.mcb) + 1 + b.paragraphs; }

// Joins each free block with the free blocks that follow it.
bool join_free_blocks()
{
    uint16_t mcb = dos_arena_first_mcb;
    for (;;) {
        dos_memory_block b = read_block(mcb);
        if (b.signature != dos_mcb_middle && b.signature != dos_mcb_last)
            return false;
        if (next_of(b) > dos_arena_top)
            return false;
        if (b.signature == dos_mcb_last)
            return true;
        dos_memory_block next = read_block(uint16_t(next_of(b)));
        if (b.owner == dos_owner_free && next.owner == dos_owner_free &&
            (next.signature == dos_mcb_middle || next.signature == dos_mcb_last)) {
            // The merged block takes the second one's signature, so the end mark survives when the
            // last block is swallowed. Staying on the same header lets a run of three or more free
            // blocks collapse into one.
            write_block(mcb, next.signature, dos_owner_free, uint16_t(b.paragraphs + 1 + next.paragraphs));
            continue;
        }
        mcb = uint16_t(next_of(b));
    }
}

// Cuts the block at `mcb` to `paragraphs`, the rest becoming a free block.
void split(uint16_t mcb, uint16_t paragraphs)
{
    dos_memory_block b = read_block(mcb);
    if (b.paragraphs <= paragraphs)
        return;
    // The new header costs one paragraph: cutting 100 to 40 leaves 59 free. Cutting 100 to 99
    // leaves a free block of size 0.
    uint16_t rest = uint16_t(b.paragraphs - paragraphs - 1);
    new_block(uint16_t(mcb + 1 + paragraphs), b.signature, dos_owner_free, rest);
    write_block(mcb, dos_mcb_middle, b.owner, paragraphs);
}

}  // namespace

void dos_memory_reset()
{
    // One paragraph goes to the header, so the block ends exactly at dos_arena_top.
    new_block(dos_arena_first_mcb, dos_mcb_last, dos_owner_free, uint16_t(dos_arena_top - dos_arena_first_mcb - 1));
}

// On a damaged chain, `blocks` still holds the good blocks before the damage.
bool dos_memory_chain(std::vector<dos_memory_block>* blocks)
{
    blocks->clear();
    uint16_t mcb = dos_arena_first_mcb;
    for (;;) {
        dos_memory_block b = read_block(mcb);
        if ((b.signature != dos_mcb_middle && b.signature != dos_mcb_last) || next_of(b) > dos_arena_top)
            return false;
        blocks->push_back(b);
        if (b.signature == dos_mcb_last)
            return true;
        mcb = uint16_t(next_of(b));
    }
}

bool dos_memory_block_of(uint16_t segment, dos_memory_block* block)
{
    std::vector<dos_memory_block> blocks;
    dos_memory_chain(&blocks);
    for (const dos_memory_block& b : blocks)
        if (b.segment() == segment) {
            *block = b;
            return true;
        }
    return false;
}

// First fit: the lowest free block that is big enough is cut. `largest` is the true maximum only
// when the call fails, since a success stops the scan early.
uint16_t dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest)
{
    *largest = 0;
    if (!join_free_blocks())
        return dos_error_arena_trashed;
    std::vector<dos_memory_block> blocks;
    dos_memory_chain(&blocks);
    for (const dos_memory_block& b : blocks) {
        if (b.owner != dos_owner_free)
            continue;
        if (b.paragraphs >= paragraphs) {
            split(b.mcb, paragraphs);
            pc_write16({b.mcb, 1}, dos_current_psp());
            *segment = b.segment();
            return dos_ok;
        }
        if (b.paragraphs > *largest)
            *largest = b.paragraphs;
    }
    return dos_error_no_memory;
}

uint16_t dos_free(uint16_t segment)
{
    dos_memory_block b;
    if (!join_free_blocks())
        return dos_error_arena_trashed;
    if (!dos_memory_block_of(segment, &b))
        return dos_error_invalid_block;
    pc_write16({b.mcb, 1}, dos_owner_free);
    // Cannot merge earlier, as the block's header must still stand when its owner is cleared.
    join_free_blocks();
    return dos_ok;
}

uint16_t dos_resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest)
{
    *largest = 0;
    if (!join_free_blocks())
        return dos_error_arena_trashed;
    dos_memory_block b;
    if (!dos_memory_block_of(segment, &b))
        return dos_error_invalid_block;
    uint32_t room = b.paragraphs;
    dos_memory_block next;
    bool next_free = false;
    if (b.signature == dos_mcb_middle) {
        // A middle signature means a header follows, which the successful join has just checked.
        next = read_block(uint16_t(next_of(b)));
        next_free = next.owner == dos_owner_free;
        if (next_free)
            room += 1u + next.paragraphs;
    }
    if (paragraphs > room) {
        *largest = uint16_t(room);
        return dos_error_no_memory;
    }
    if (paragraphs > b.paragraphs)  // take the free block that follows whole, then cut
        write_block(b.mcb, next.signature, b.owner, uint16_t(room));
    // Growing 10 to 15 with 20 free behind gives room 31, then a free tail of 15.
    split(b.mcb, paragraphs);
    join_free_blocks();
    return dos_ok;
}

void dos_free_owned(uint16_t owner)
{
    std::vector<dos_memory_block> blocks;
    dos_memory_chain(&blocks);
    for (const dos_memory_block& b : blocks)
        if (b.owner == owner)
            pc_write16({b.mcb, 1}, dos_owner_free);
    // Joined after the loop, so the headers listed in `blocks` stay valid while they are written.
    join_free_blocks();
}

void dos_set_block_owner(uint16_t segment, uint16_t owner) { pc_write16({uint16_t(segment - 1), 1}, owner); }

void dos_set_block_name(uint16_t segment, const char* name)
{
    // A name of eight characters fills the field with no terminating 0.
    uint8_t* field = pc_pointer(uint16_t(segment - 1), 8);
    std::memset(field, 0, 8);
    for (int i = 0; i < 8 && name[i]; i++)
        field[i] = uint8_t(name[i]);
}

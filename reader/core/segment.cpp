// The reader's data segment: fixed data at the bottom, the heap above it.

#include <cstring>

#include "reader/core/core.h"

segment_state segment;

namespace {

// Marker texts of the pop-up stack, as they stand at load time, so that a
// look at memory shows how deep the stack ever went.
const char stack_bottom_text[] = "*BOTTOM_OF_STACK*";
const char stack_fill_text[] = "*STACK*";
const char stack_top_text[] = "TOP_OF_STACK";
static_assert(sizeof stack_top_text <= segment_stack_marker_bytes, "the top marker fits above the stack");

void fill_stack_markers()
{
    uint8_t* stack = segment_pointer(segment_stack_at);
    size_t at = 0;
    for (size_t i = 0; stack_bottom_text[i] && at < segment_stack_bytes; i++)
        stack[at++] = uint8_t(stack_bottom_text[i]);
    for (size_t i = 0; at < segment_stack_bytes; i = (i + 1) % (sizeof stack_fill_text - 1))
        stack[at++] = uint8_t(stack_fill_text[i]);
    std::memcpy(segment_pointer(segment_stack_top), stack_top_text, sizeof stack_top_text);
}

void remove_block(uint16_t i)
{
    for (uint16_t j = i; j + 1 < segment.block_count; j++)
        segment.blocks[j] = segment.blocks[j + 1];
    segment.block_count--;
}

void insert_block(uint16_t i, segment_block block)
{
    for (uint16_t j = segment.block_count; j > i; j--)
        segment.blocks[j] = segment.blocks[j - 1];
    segment.blocks[i] = block;
    segment.block_count++;
}

}  // namespace

void segment_reset(uint16_t data_segment)
{
    segment = segment_state();
    segment.data_segment = data_segment;
    std::memset(segment_pointer(0), 0, segment_fixed_bytes);
    fill_stack_markers();
    segment_attach_screen_buffers();
}

void segment_attach_screen_buffers()
{
    for (int slot = 0; slot < save_slot_count; slot++)
        video_attach_slot(slot, segment_far(segment_slot_at[slot]), save_slot_bytes[slot]);
    video_attach_row_buffer(segment_far(segment_row_at));
}

uint16_t segment_allocate(uint16_t size)
{
    // Bytes as asked, not rounded: then every load after the first takes
    // exactly the reserve, and the top cannot creep up by rounding.
    uint32_t want = size ? size : 1;
    // First fit among the holes below the top.
    for (uint16_t i = 0; i < segment.block_count; i++) {
        segment_block& b = segment.blocks[i];
        if (b.in_use || b.size < want)
            continue;
        if (b.size > want) {
            if (segment.block_count == segment_block_max)
                continue;
            segment_block rest{uint16_t(b.at + want), uint16_t(b.size - want), false};
            b.size = uint16_t(want);
            insert_block(uint16_t(i + 1), rest);
        }
        segment.blocks[i].in_use = true;
        return segment.blocks[i].at;
    }
    if (segment.block_count == segment_block_max || segment.heap_top + want > segment.heap_limit)
        return 0;
    uint16_t at = uint16_t(segment.heap_top);
    segment.blocks[segment.block_count++] = segment_block{at, uint16_t(want), true};
    segment.heap_top += want;
    return at;
}

void segment_free(uint16_t at)
{
    uint16_t i = 0;
    while (i < segment.block_count && !(segment.blocks[i].at == at && segment.blocks[i].in_use))
        i++;
    if (i == segment.block_count)
        return;
    segment.blocks[i].in_use = false;
    if (i + 1 < segment.block_count && !segment.blocks[i + 1].in_use) {
        segment.blocks[i].size = uint16_t(segment.blocks[i].size + segment.blocks[i + 1].size);
        remove_block(uint16_t(i + 1));
    }
    if (i > 0 && !segment.blocks[i - 1].in_use) {
        segment.blocks[i - 1].size = uint16_t(segment.blocks[i - 1].size + segment.blocks[i].size);
        remove_block(i);
        i--;
    }
    // A hole at the end is no hole: the top comes down to it.
    if (i + 1 == segment.block_count) {
        segment.heap_top = segment.blocks[i].at;
        remove_block(i);
    }
}

uint32_t segment_heap_top() { return segment.heap_top; }

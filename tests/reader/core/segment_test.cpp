/*
 * Checks how the reader's 64 KiB data segment is divided and how its heap behaves at both ends.
 * The fixed data fills the bottom and the heap grows upward from segment_heap_base, with
 * segment_heap_top() as the measure of how far it has grown. Each test boots the fixture first,
 * because allocations and frees move that shared top and the expected values count from a fresh
 * segment.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos_memory.h"
#include "platform/dos_process.h"
#include "tests/reader/core/fixture.h"

namespace {

TEST(Segment, FixedDataLiesBelowTheHeap)
{
    fixture_boot();
    EXPECT_EQ(segment_heap_top(), format_reader_fixed_bytes);
    EXPECT_EQ(uint32_t(segment_heap_base), format_reader_segment_bytes - format_table_ceiling);
    // The pop-up stack holds its markers, and nothing of the fixed data
    // reaches into the heap.
    EXPECT_EQ(std::memcmp(segment_pointer(segment_stack_at), "*BOTTOM_OF_STACK**STACK*", 24), 0);
    EXPECT_STREQ(segment_text(segment_stack_top), "TOP_OF_STACK");
    EXPECT_LE(uint32_t(segment_bar_at) + segment_bar_bytes, uint32_t(segment_heap_base));
    // The third save slot, one row buffer and the DTA follow one another without a gap, so a
    // change to either size has to move the DTA as well.
    EXPECT_EQ(segment_slot_at[2] + save_slot_bytes[2] + row_buffer_bytes, segment_dta_at);
    EXPECT_EQ(video.slots[1].buffer, segment_far(segment_slot_at[1]));
    EXPECT_EQ(video.row_buffer, segment_far(segment_row_at));
    // The whole 64 KiB lie inside the reader's program block.
    dos_memory_block block;
    ASSERT_TRUE(dos_memory_block_of(dos_current_psp(), &block));
    EXPECT_EQ(block.owner, dos_current_psp());
    EXPECT_GT(segment.data_segment, dos_current_psp());
    // 0x1000 paragraphs of 16 bytes make 64 KiB. The sums are widened to 32 bits so that a high
    // segment number cannot wrap and pass by accident.
    EXPECT_LE(uint32_t(segment.data_segment) + 0x1000, uint32_t(block.segment()) + block.paragraphs);
}

TEST(Segment, ReverseFreesGiveBackOneHoleThatTheSameSizesRefill)
{
    fixture_boot();
    uint16_t sizes[] = {101, 40, 7, 300};
    uint16_t first[4], again[4];
    for (int i = 0; i < 4; i++)
        first[i] = segment_allocate(sizes[i]);
    // A block above the tables, as a later allocation would be.
    uint16_t above = segment_allocate(64);
    // The top is taken with the upper block in place. Freeing the four blocks below it leaves a
    // hole and must not lower the top; only freeing the upper block and then the four again brings
    // it back to the base.
    uint32_t top = segment_heap_top();
    for (int i = 3; i >= 0; i--)
        segment_free(first[i]);
    EXPECT_EQ(segment_heap_top(), top);
    for (int i = 0; i < 4; i++)
        again[i] = segment_allocate(sizes[i]);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(again[i], first[i]) << i;
    EXPECT_EQ(segment_heap_top(), top);
    segment_free(above);
    for (int i = 3; i >= 0; i--)
        segment_free(again[i]);
    EXPECT_EQ(segment_heap_top(), uint32_t(segment_heap_base));
}

TEST(Segment, SaysNoAtTheEndOfTheSegment)
{
    fixture_boot();
    // The big block leaves exactly 100 bytes. A request for 200 is answered with 0 and uses
    // nothing up, so 100 still fits, and after that even 2 bytes are refused. The full heap's top
    // is 0x10000, one more than 16 bits can hold, hence the 32-bit arithmetic.
    uint32_t room = 0x10000 - segment_heap_base;
    uint16_t big = segment_allocate(uint16_t(room - 100));
    ASSERT_NE(big, 0);
    EXPECT_EQ(segment_allocate(200), 0);
    EXPECT_NE(segment_allocate(100), 0);
    EXPECT_EQ(segment_allocate(2), 0);
    EXPECT_EQ(segment_heap_top(), 0x10000u);
}

}  // namespace

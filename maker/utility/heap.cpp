#include <map>
#include <vector>

#include "maker/utility/utility.h"

namespace {

// The arena and its blocks. The bookkeeping paragraph at the front of each
// block is counted but the block list itself is kept beside the arena, so
// that a routine writing past its block cannot break the heap's own state.
struct heap_state {
    std::vector<uint8_t> arena = std::vector<uint8_t>(maker_heap_default_bytes);
    std::map<size_t, size_t> blocks;  // arena offset of the block -> its cost
    size_t used = 0;
};

heap_state heap;

}  // namespace

void maker_heap_reset(size_t bytes)
{
    if (bytes > maker_heap_max_bytes)
        bytes = maker_heap_max_bytes;
    bytes -= bytes % maker_heap_paragraph;
    heap.blocks.clear();
    heap.used = 0;
    heap.arena.assign(bytes, 0);
    heap.arena.shrink_to_fit();
}

void* maker_alloc(size_t bytes)
{
    if (bytes > heap.arena.size())
        return nullptr;
    size_t cost = maker_heap_block_cost(bytes);
    // First fit: the lowest gap between blocks that holds the cost.
    size_t at = 0;
    for (const auto& block : heap.blocks) {
        if (block.first - at >= cost)
            break;
        at = block.first + block.second;
    }
    if (at > heap.arena.size() || heap.arena.size() - at < cost)
        return nullptr;
    heap.blocks.emplace(at, cost);
    heap.used += cost;
    return heap.arena.data() + at + maker_heap_paragraph;
}

void maker_free(void* block)
{
    if (!block || heap.arena.empty())
        return;
    uint8_t* bytes = static_cast<uint8_t*>(block);
    if (bytes < heap.arena.data() + maker_heap_paragraph || bytes > heap.arena.data() + heap.arena.size())
        return;
    auto found = heap.blocks.find(size_t(bytes - heap.arena.data()) - maker_heap_paragraph);
    if (found == heap.blocks.end())
        return;
    heap.used -= found->second;
    heap.blocks.erase(found);
}

size_t maker_heap_bytes() { return heap.arena.size(); }
size_t maker_heap_free_bytes() { return heap.arena.size() - heap.used; }
size_t maker_heap_block_count() { return heap.blocks.size(); }

/*
 * Keeps one machine image, plus a map from linear addresses to C++ handlers that stands in for
 * code in memory. An interrupt reads its far pointer from the vector table in the image, then
 * looks that address up in the map, so both a vector and a handler must be set. A reset empties
 * both, so vectors and handlers have to be installed after it.
 */
#include "platform/pc.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

pc_machine pc;

namespace {

struct handler_slot {
    pc_handler handler;
    void* context;
};

struct interrupt_state {
    std::unordered_map<uint32_t, handler_slot> handlers;  // by linear address
    uint16_t next_rom_offset = pc_rom_first_offset;
};

interrupt_state interrupts;

}  // namespace

void pc_reset(const host_ops* host)
{
    // The block is allocated once and cleared on later resets, so its base address does not
    // change.
    if (!pc.memory)
        pc.memory = static_cast<uint8_t*>(std::calloc(pc_memory_bytes + 0x10000, 1));
    else
        std::memset(pc.memory, 0, pc_memory_bytes + 0x10000);
    pc.cpu = pc_cpu();
    pc.host = host ? *host : host_ops();
    pc.fault_count = 0;
    pc.last_fault = far_ptr();
    interrupts = interrupt_state();
}

far_ptr pc_get_vector(uint8_t number)
{
    // Offset first, then segment: vector 21h has its offset at 0000:0084 and its segment at
    // 0000:0086.
    far_ptr entry{0, uint16_t(number * 4)};
    return far_ptr{pc_read16({0, uint16_t(number * 4 + 2)}), pc_read16(entry)};
}

void pc_set_vector(uint8_t number, far_ptr address)
{
    pc_write16({0, uint16_t(number * 4)}, address.offset);
    pc_write16({0, uint16_t(number * 4 + 2)}, address.segment);
}

void pc_set_handler(far_ptr address, pc_handler handler, void* context)
{
    // Keyed by linear address, so F000:1000 and F100:0000 reach the same handler.
    interrupts.handlers[pc_linear(address)] = handler_slot{handler, context};
}

void pc_clear_handler(far_ptr address) { interrupts.handlers.erase(pc_linear(address)); }

bool pc_has_handler(far_ptr address) { return interrupts.handlers.count(pc_linear(address)) != 0; }

far_ptr pc_rom_address()
{
    far_ptr address{pc_bios_rom_segment, interrupts.next_rom_offset};
    interrupts.next_rom_offset = uint16_t(interrupts.next_rom_offset + 16);
    return address;
}

bool pc_call(far_ptr address, pc_registers* registers)
{
    auto found = interrupts.handlers.find(pc_linear(address));
    if (found == interrupts.handlers.end()) {
        pc.fault_count++;
        pc.last_fault = address;
        return false;
    }
    found->second.handler(registers, found->second.context);
    return true;
}

bool pc_interrupt(uint8_t number, pc_registers* registers)
{
    // Held in a local, so nested interrupts each restore their own caller's flag.
    bool enabled = pc.cpu.interrupts_enabled;
    pc.cpu.interrupts_enabled = false;
    bool called = pc_call(pc_get_vector(number), registers);
    pc.cpu.interrupts_enabled = enabled;
    return called;
}

#include "platform/bios_keyboard.h"

#include "platform/pc.h"

namespace {

struct keyboard_state {
    // The event INT 09h is about to take, as port 60h would hold it.
    host_event pending;
    // Modifiers of each key in the ring, by ring slot, so that the shift
    // flags follow the key most recently taken.
    uint8_t modifiers[16] = {};
};

keyboard_state keyboard;

uint16_t ring_next(uint16_t at) { return at + 2 >= bios_ring_end ? bios_ring_start : uint16_t(at + 2); }

void int09_handler(pc_registers*, void*)
{
    const host_event& e = keyboard.pending;
    if (e.kind == host_event_key)
        bios_keyboard_store(uint16_t((e.scan << 8) | e.character), e.modifiers);
    keyboard.pending = host_event();
}

void int16_handler(pc_registers* r, void*)
{
    switch (r->ah()) {
    case 0x00:
    case 0x10: {
        for (;;) {
            bios_pump_events(0);
            if (pc_bda16(bios_ring_head_at) != pc_bda16(bios_ring_tail_at))
                break;
            bios_pump_events(-1);
        }
        uint16_t head = pc_bda16(bios_ring_head_at);
        r->ax = pc_bda16(head);
        pc_set_bda8(bios_shift_flags_at, keyboard.modifiers[(head - bios_ring_start) / 2]);
        pc_set_bda16(bios_ring_head_at, ring_next(head));
        break;
    }
    case 0x01:
    case 0x11: {
        bios_pump_events(0);
        uint16_t head = pc_bda16(bios_ring_head_at);
        bool empty = head == pc_bda16(bios_ring_tail_at);
        r->set_zero(empty);
        if (!empty)
            r->ax = pc_bda16(head);
        break;
    }
    case 0x02:
    case 0x12:
        bios_pump_events(0);
        r->set_al(pc_bda8(bios_shift_flags_at));
        break;
    default:
        break;
    }
}

}  // namespace

bool bios_keyboard_store(uint16_t key_word, uint8_t modifiers)
{
    uint16_t tail = pc_bda16(bios_ring_tail_at);
    uint16_t next = ring_next(tail);
    if (next == pc_bda16(bios_ring_head_at))
        return false;
    pc_set_bda16(tail, key_word);
    keyboard.modifiers[(tail - bios_ring_start) / 2] = modifiers;
    pc_set_bda16(bios_ring_tail_at, next);
    return true;
}

void bios_keyboard_reset()
{
    keyboard = keyboard_state();
    pc_set_bda16(bios_ring_head_at, bios_ring_start);
    pc_set_bda16(bios_ring_tail_at, bios_ring_start);
    pc_set_bda8(bios_shift_flags_at, 0);
    far_ptr at09 = pc_rom_address();
    pc_set_handler(at09, int09_handler, nullptr);
    pc_set_vector(0x09, at09);
    far_ptr at16 = pc_rom_address();
    pc_set_handler(at16, int16_handler, nullptr);
    pc_set_vector(0x16, at16);
}

void bios_pump_events(int wait_ms)
{
    if (!pc.host.next_event)
        return;
    host_event e;
    int timeout = wait_ms;
    while (pc.host.next_event(pc.host.context, timeout, &e)) {
        timeout = 0;
        if (e.kind == host_event_key) {
            keyboard.pending = e;
            pc_registers r;
            pc_interrupt(0x09, &r);
        }
    }
    if (pc.host.present)
        pc.host.present(pc.host.context);
}

uint16_t bios_read_key()
{
    pc_registers r;
    r.set_ah(0x00);
    pc_interrupt(0x16, &r);
    return r.ax;
}

bool bios_check_key(uint16_t* key_word)
{
    pc_registers r;
    r.set_ah(0x01);
    pc_interrupt(0x16, &r);
    if (r.zero())
        return false;
    *key_word = r.ax;
    return true;
}

uint8_t bios_shift_flags()
{
    pc_registers r;
    r.set_ah(0x02);
    pc_interrupt(0x16, &r);
    return r.al();
}

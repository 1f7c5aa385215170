#include "platform/bios_keyboard.h"

#include <string>

#include "platform/bios_clock.h"
#include "platform/pc.h"
#include "platform/ports.h"

namespace {

constexpr int keyboard_irq = 1;
constexpr uint8_t modifier_bits = 0x0F;

struct keyboard_state {
    // The event INT 09h is about to take, as port 60h would hold it.
    host_event pending;
    // An event taken from the host that could not be delivered yet.
    host_event held;
    // The bytes the outside sent for `pending` and `held`.
    std::string pending_bytes, held_bytes;
    // Modifiers of each key in the ring, by ring slot, so that the shift
    // flags follow the key most recently taken.
    uint8_t modifiers[16] = {};
    // The outside's bytes of each key in the ring, by ring slot (empty for
    // a key with none), and those of the key most recently taken.
    std::string bytes[16];
    std::string taken_bytes;
    uint32_t taken_count = 0;
    unsigned unacknowledged = 0;
};

keyboard_state keyboard;

uint16_t ring_next(uint16_t at) { return at + 2 >= bios_ring_end ? bios_ring_start : uint16_t(at + 2); }

bool in_ring(uint16_t at) { return at >= bios_ring_start && at < bios_ring_end && (at & 1) == 0; }

bool ring_empty() { return pc_bda16(bios_ring_head_at) == pc_bda16(bios_ring_tail_at); }

void full_ring_beep()
{
    if (pc.host.sound)
        pc.host.sound(pc.host.context, 1000, 2);
}

void int09_handler(pc_registers*, void*)
{
    host_event e = keyboard.pending;
    keyboard.pending = host_event();
    std::string bytes;
    bytes.swap(keyboard.pending_bytes);
    if (e.kind == host_event_key) {
        if (e.scan == bios_scan_break && (e.modifiers & host_mod_ctrl)) {
            // Ctrl-Break: the ring is emptied, a zero word stands for the
            // break, and INT 1Bh tells whoever hooked it.
            pc_set_bda16(bios_ring_head_at, bios_ring_start);
            pc_set_bda16(bios_ring_tail_at, bios_ring_start);
            for (std::string& slot : keyboard.bytes)
                slot.clear();
            pc_set_bda8(bios_break_flag_at, uint8_t(pc_bda8(bios_break_flag_at) | 0x80));
            bios_keyboard_store(0x0000, e.modifiers);
            port_out(port_pic_command, 0x20);
            pc_registers r;
            pc_interrupt(0x1B, &r);
            return;
        }
        uint16_t tail = pc_bda16(bios_ring_tail_at);
        if (!bios_keyboard_store(uint16_t((e.scan << 8) | e.character), e.modifiers))
            full_ring_beep();
        else
            keyboard.bytes[(tail - bios_ring_start) / 2].swap(bytes);
    }
    port_out(port_pic_command, 0x20);  // end of interrupt
}

void take_key(pc_registers* r)
{
    uint16_t head = pc_bda16(bios_ring_head_at);
    if (!in_ring(head)) {  // a program spoilt the pointers: start afresh
        pc_set_bda16(bios_ring_head_at, bios_ring_start);
        pc_set_bda16(bios_ring_tail_at, bios_ring_start);
        r->ax = 0;
        return;
    }
    r->ax = pc_bda16(head);
    uint8_t flags = pc_bda8(bios_shift_flags_at);
    flags = uint8_t((flags & ~modifier_bits) | (keyboard.modifiers[(head - bios_ring_start) / 2] & modifier_bits));
    pc_set_bda8(bios_shift_flags_at, flags);
    keyboard.taken_bytes.clear();
    keyboard.taken_bytes.swap(keyboard.bytes[(head - bios_ring_start) / 2]);
    keyboard.taken_count++;
    pc_set_bda16(bios_ring_head_at, ring_next(head));
}

bool can_deliver() { return pc.cpu.interrupts_enabled && pic_may_take(keyboard_irq); }

void raise_keyboard_interrupt(const host_event& event, std::string* bytes)
{
    keyboard.pending = event;
    keyboard.pending_bytes.swap(*bytes);
    bytes->clear();
    pic_begin_irq(keyboard_irq);
    pc_registers r;
    pc_interrupt(0x09, &r);
    if (pic_end_unacknowledged(keyboard_irq))
        keyboard.unacknowledged++;
}

void deliver_held()
{
    if (keyboard.held.kind == host_event_key && can_deliver()) {
        host_event e = keyboard.held;
        keyboard.held = host_event();
        raise_keyboard_interrupt(e, &keyboard.held_bytes);
    }
}

void int16_handler(pc_registers* r, void*)
{
    pc_enable_interrupts();
    switch (r->ah()) {
    case 0x00:
    case 0x10:
        for (;;) {
            bios_pump_events(0);
            if (!ring_empty())
                break;
            if (keyboard.held.kind == host_event_key || !pc.host.next_event) {
                // No key can ever end the wait (a handler reads the keyboard
                // inside the keyboard interrupt before ending it, or there
                // is no keyboard): on a PC this hangs; here it is a fault.
                pc.fault_count++;
                r->ax = 0;
                return;
            }
            bios_pump_events(-1);
            if (!ring_empty())
                break;
        }
        take_key(r);
        break;
    case 0x01:
    case 0x11: {
        bios_pump_events(0);
        bool empty = ring_empty();
        r->set_zero(empty);
        if (!empty)
            r->ax = pc_bda16(pc_bda16(bios_ring_head_at));
        break;
    }
    case 0x02:
    case 0x12:
        bios_pump_events(0);
        r->set_al(pc_bda8(bios_shift_flags_at));
        break;
    case 0x05:
        r->set_al(bios_keyboard_store(r->cx, 0) ? 0 : 1);
        break;
    default:
        break;
    }
}

}  // namespace

bool bios_keyboard_store(uint16_t key_word, uint8_t modifiers)
{
    uint16_t tail = pc_bda16(bios_ring_tail_at);
    if (!in_ring(tail) || !in_ring(pc_bda16(bios_ring_head_at)))
        return false;
    uint16_t next = ring_next(tail);
    if (next == pc_bda16(bios_ring_head_at))
        return false;
    pc_set_bda16(tail, key_word);
    keyboard.modifiers[(tail - bios_ring_start) / 2] = modifiers;
    keyboard.bytes[(tail - bios_ring_start) / 2].clear();
    pc_set_bda16(bios_ring_tail_at, next);
    return true;
}

int bios_keys_waiting()
{
    uint16_t head = pc_bda16(bios_ring_head_at), tail = pc_bda16(bios_ring_tail_at);
    if (!in_ring(head) || !in_ring(tail))
        return 0;
    int slots = (bios_ring_end - bios_ring_start) / 2;
    return ((tail - head) / 2 + slots) % slots;
}

unsigned bios_unacknowledged_interrupts() { return keyboard.unacknowledged; }

void bios_keyboard_reset()
{
    keyboard = keyboard_state();
    pc_set_bda16(bios_ring_head_at, bios_ring_start);
    pc_set_bda16(bios_ring_tail_at, bios_ring_start);
    pc_set_bda16(bios_ring_start_at, bios_ring_start);
    pc_set_bda16(bios_ring_end_at, bios_ring_end);
    pc_set_bda8(bios_shift_flags_at, 0);
    pc_set_bda8(bios_break_flag_at, 0);
    far_ptr at09 = pc_rom_address();
    pc_set_handler(at09, int09_handler, nullptr);
    pc_set_vector(0x09, at09);
    far_ptr at16 = pc_rom_address();
    pc_set_handler(at16, int16_handler, nullptr);
    pc_set_vector(0x16, at16);
}

bool bios_deliver_key(const host_event& event) { return bios_deliver_key_bytes(event, nullptr, 0); }

bool bios_deliver_key_bytes(const host_event& event, const char* bytes, size_t length)
{
    deliver_held();
    std::string original = bytes ? std::string(bytes, length) : std::string();
    if (keyboard.held.kind != host_event_none || !can_deliver()) {
        if (keyboard.held.kind == host_event_none) {
            keyboard.held = event;
            keyboard.held_bytes.swap(original);
        }
        return false;
    }
    raise_keyboard_interrupt(event, &original);
    return true;
}

uint32_t bios_keys_taken() { return keyboard.taken_count; }

const std::string& bios_taken_bytes() { return keyboard.taken_bytes; }

void bios_pump_events(int wait_ms)
{
    deliver_held();
    if (pc.host.next_event) {
        host_event e;
        int timeout = wait_ms;
        // While a held key waits for the keyboard interrupt to be free,
        // nothing more is taken from the host, so keys keep their order.
        while (keyboard.held.kind == host_event_none && pc.host.next_event(pc.host.context, timeout, &e)) {
            timeout = 0;
            if (e.kind == host_event_key) {
                keyboard.held = e;
                deliver_held();
            } else if (e.kind == host_event_clock) {
                bios_clock_update();
            }
        }
    }
    bios_clock_update();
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

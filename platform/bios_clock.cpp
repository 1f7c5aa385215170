/*
 * Keeps the BIOS tick count moving with the host's clock and answers INT 1Ah from it. The count
 * lives in the BIOS data area, where programs may change it directly; the state here holds only
 * the host time it is measured from and the ticks already added. bios_clock_reset installs the
 * handlers, and bios_clock_update then adds whatever ticks have come due, also when the keyboard's
 * event pump calls it.
 */
#include "platform/bios_clock.h"

#include "platform/bios_keyboard.h"
#include "platform/pc.h"

namespace {

// Ticks per millisecond: the timer's 1,193,182 Hz divided by 65,536.
constexpr uint64_t tick_numerator = 1193182;
constexpr uint64_t tick_denominator = 65536ull * 1000;

struct clock_state {
    bool started = false;
    uint64_t base_ms = 0;         // host time of the last reset of the count
    uint64_t ticks_counted = 0;   // ticks since base_ms already added
};

clock_state clock;

uint64_t host_ms() { return pc.host.clock_ms ? pc.host.clock_ms(pc.host.context) : 0; }

uint32_t count_in_memory() { return uint32_t(pc_bda16(bios_tick_count_at)) | (uint32_t(pc_bda16(bios_tick_count_at + 2)) << 16); }

void write_count(uint32_t ticks)
{
    pc_set_bda16(bios_tick_count_at, uint16_t(ticks));
    pc_set_bda16(bios_tick_count_at + 2, uint16_t(ticks >> 16));
}

// Only the host-side reference moves; the count in memory stays as it is unless the caller writes
// it.
void restart_from_now()
{
    clock.base_ms = host_ms();
    clock.ticks_counted = 0;
    clock.started = true;
}

void int1a_handler(pc_registers* r, void*)
{
    pc_enable_interrupts();
    switch (r->ah()) {
    case 0x00:
        bios_pump_events(0);
        r->cx = pc_bda16(bios_tick_count_at + 2);
        r->dx = pc_bda16(bios_tick_count_at);
        r->set_al(pc_bda8(bios_midnight_flag_at));
        pc_set_bda8(bios_midnight_flag_at, 0);
        break;
    case 0x01:
        // Ticks already due are settled first, or the next update would add them on top of the new
        // count.
        bios_clock_update();
        write_count(uint32_t((r->cx << 16) | r->dx) % bios_ticks_per_day);
        pc_set_bda8(bios_midnight_flag_at, 0);
        break;
    default:
        r->set_carry(true);  // the real-time clock functions are not there
        break;
    }
}

// INT 13h: every call succeeds without touching anything; hooks chain to it.
void int13_handler(pc_registers* r, void*)
{
    pc_enable_interrupts();
    r->set_ah(0);
    r->set_carry(false);
}

}  // namespace

void bios_clock_reset(uint32_t start_ticks)
{
    clock = clock_state();
    restart_from_now();
    write_count(start_ticks % bios_ticks_per_day);
    pc_set_bda8(bios_midnight_flag_at, 0);
    far_ptr at1a = pc_rom_address();
    pc_set_handler(at1a, int1a_handler, nullptr);
    pc_set_vector(0x1A, at1a);
    far_ptr at13 = pc_rom_address();
    pc_set_handler(at13, int13_handler, nullptr);
    pc_set_vector(0x13, at13);
}

void bios_clock_update()
{
    if (!clock.started)
        restart_from_now();
    uint64_t now = host_ms();
    if (now < clock.base_ms) {  // a clock that went back: start over from here
        restart_from_now();
        return;
    }
    // Measured from base_ms and not from the last call, so fractions cut off by frequent calls are
    // not lost: 54 ms give 0 ticks, 55 ms give 1.
    uint64_t total = (now - clock.base_ms) * tick_numerator / tick_denominator;
    uint64_t delta = total - clock.ticks_counted;
    if (delta == 0)
        return;
    clock.ticks_counted = total;
    uint64_t count = uint64_t(count_in_memory()) + delta;
    // One tick after 1,573,039 the count is 0 and the flag is set.
    if (count >= bios_ticks_per_day) {
        count %= bios_ticks_per_day;
        pc_set_bda8(bios_midnight_flag_at, 1);
    }
    write_count(uint32_t(count));
}

// One o'clock is 3,600,000 ms, which gives 65,543 ticks.
uint32_t bios_ticks_of_time(int hour, int minute, int second)
{
    uint64_t ms = (uint64_t(hour) * 3600 + uint64_t(minute) * 60 + uint64_t(second)) * 1000;
    return uint32_t(ms * tick_numerator / tick_denominator % bios_ticks_per_day);
}

uint32_t bios_read_ticks(bool* passed_midnight)
{
    pc_registers r;
    r.set_ah(0x00);
    pc_interrupt(0x1A, &r);
    if (passed_midnight)
        *passed_midnight = r.al() != 0;
    return (uint32_t(r.cx) << 16) | r.dx;
}

void bios_set_ticks(uint32_t ticks)
{
    pc_registers r;
    r.set_ah(0x01);
    r.cx = uint16_t(ticks >> 16);
    r.dx = uint16_t(ticks);
    pc_interrupt(0x1A, &r);
}

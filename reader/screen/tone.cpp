#include "platform/ports.h"
#include "reader/screen/screen.h"

namespace {

uint16_t tick_count()
{
    pc_registers r;
    r.set_ah(0x00);
    pc_interrupt(0x1A, &r);
    return r.dx;
}

}  // namespace

void wait_ticks(uint16_t ticks)
{
    uint16_t start = tick_count();
    uint16_t end = uint16_t(start + ticks);
    for (;;) {
        uint16_t now = tick_count();
        if (!(now < end && now >= start))
            return;
    }
}

// Divisors of the timer's channel 2 for the three notes (1,193,182 Hz
// input): about 196, 330 and 266 Hz. The channel runs in the mode the BIOS
// left it in, as after its own beep.
void error_tone()
{
    static const uint16_t divisors[3] = {6087, 3615, 4485};
    static_assert(sizeof divisors / sizeof divisors[0] == 3, "three notes");
    for (uint16_t divisor : divisors) {
        port_out(port_timer_channel2, uint8_t(divisor));
        port_out(port_timer_channel2, uint8_t(divisor >> 8));
        port_out(port_system_control, uint8_t(port_in(port_system_control) | 0x03));
        wait_ticks(1);
    }
    port_out(port_system_control, uint8_t(port_in(port_system_control) & ~0x03));
}

// The PC's I/O ports that the system touches:
//
//   port  device                      what the simulation keeps
//   20h   8259 interrupt controller   in-service register (bit n: IRQ n is
//                                     being serviced), read back after
//                                     OCW3 0Bh; 0Ah selects the request
//                                     register; 20h is end of interrupt
//   42h   8253 timer, channel 2       the divisor, written low then high
//                                     byte in the access mode of port 43h
//   43h   8253 mode register          channel, access mode, counting mode
//   61h   system control port B       bit 0 gates channel 2, bit 1 drives
//                                     the speaker; both set = a tone
//   3DAh  colour adapter status       bit 0 (retrace) toggles on each read,
//                                     bit 3 (vertical retrace) every 16th
//
// The speaker records each note it plays (divisor and length in BIOS clock
// ticks) and hands it to the host bridge's sound() when it ends.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t port_timer_hertz = 1193182;  // input clock of the 8253

enum : uint16_t {
    port_pic_command = 0x20,
    port_timer_channel2 = 0x42,
    port_timer_mode = 0x43,
    port_system_control = 0x61,
    port_colour_status = 0x3DA,
};

struct speaker_note {
    uint16_t divisor = 0;
    unsigned hertz = 0;
    uint32_t start_tick = 0;  // BIOS tick count when it began
    uint32_t ticks = 0;       // how long it sounded
};

// Clears the controller, the timer and the speaker (the BIOS leaves channel
// 2 in square-wave mode with low-then-high access, as after its own beep).
void ports_reset();

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// The interrupt controller as hardware sees it: an interrupt request is
// taken (its in-service bit set) and ended again by an end-of-interrupt.
void pic_begin_irq(int irq);
bool pic_in_service(int irq);
// Whether a request of `irq` would be taken now: no request of the same or
// higher priority in service.
bool pic_may_take(int irq);
// Clears what a handler failed to acknowledge, so a missing end of
// interrupt does not lock the keyboard for ever; true when there was one.
bool pic_end_unacknowledged(int irq);

// The notes played so far, oldest first (at most the last 64).
const std::vector<speaker_note>& speaker_notes();
void speaker_clear_notes();

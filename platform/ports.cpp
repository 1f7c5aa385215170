#include "platform/ports.h"

#include "platform/pc.h"

namespace {

constexpr uint16_t tick_count_at = 0x6C;  // BIOS data area
constexpr size_t notes_kept = 64;

struct port_state {
    uint8_t in_service = 0;
    uint8_t requests = 0;
    bool read_in_service = false;  // OCW3: 0Ah reads requests, 0Bh in-service
    uint8_t timer_mode = 0xB6;     // channel 2, low then high, square wave
    bool high_byte_next = false;
    uint16_t divisor = 0;
    uint8_t system_control = 0;
    unsigned status_reads = 0;
    bool note_playing = false;
    speaker_note note;
    std::vector<speaker_note> notes;
};

port_state ports;

uint32_t tick_now() { return uint32_t(pc_bda16(tick_count_at)) | (uint32_t(pc_bda16(tick_count_at + 2)) << 16); }

bool speaker_sounding() { return (ports.system_control & 3) == 3 && ports.divisor != 0; }

void end_note()
{
    if (!ports.note_playing)
        return;
    ports.note_playing = false;
    uint32_t now = tick_now();
    ports.note.ticks = now >= ports.note.start_tick ? now - ports.note.start_tick : 0;
    if (ports.notes.size() >= notes_kept)
        ports.notes.erase(ports.notes.begin());
    ports.notes.push_back(ports.note);
    if (pc.host.sound)
        pc.host.sound(pc.host.context, ports.note.hertz, ports.note.ticks);
}

// A note begins when the gate and the speaker are on with a divisor loaded,
// and ends when either goes off or another divisor is loaded.
void speaker_changed()
{
    bool sounding = speaker_sounding();
    if (ports.note_playing && (!sounding || ports.note.divisor != ports.divisor))
        end_note();
    if (sounding && !ports.note_playing) {
        ports.note_playing = true;
        ports.note = speaker_note();
        ports.note.divisor = ports.divisor;
        ports.note.hertz = port_timer_hertz / ports.divisor;
        ports.note.start_tick = tick_now();
    }
}

void write_divisor(uint8_t value)
{
    switch ((ports.timer_mode >> 4) & 3) {
    case 1:  // low byte only
        ports.divisor = uint16_t((ports.divisor & 0xFF00) | value);
        break;
    case 2:  // high byte only
        ports.divisor = uint16_t((ports.divisor & 0x00FF) | (value << 8));
        break;
    case 3:  // low, then high: the count takes effect with the high byte
        if (!ports.high_byte_next) {
            ports.divisor = uint16_t((ports.divisor & 0xFF00) | value);
            ports.high_byte_next = true;
            return;
        }
        ports.divisor = uint16_t((ports.divisor & 0x00FF) | (value << 8));
        ports.high_byte_next = false;
        break;
    default:  // a latch command has no count to write
        return;
    }
    speaker_changed();
}

}  // namespace

void ports_reset() { ports = port_state(); }

uint8_t port_in(uint16_t port)
{
    switch (port) {
    case port_pic_command:
        return ports.read_in_service ? ports.in_service : ports.requests;
    case port_timer_channel2:
        // The count runs too fast to matter to anything here: give its
        // halves in the access order.
        if (((ports.timer_mode >> 4) & 3) == 3) {
            ports.high_byte_next = !ports.high_byte_next;
            return ports.high_byte_next ? uint8_t(ports.divisor) : uint8_t(ports.divisor >> 8);
        }
        return uint8_t(ports.divisor);
    case port_system_control:
        return ports.system_control;
    case port_colour_status: {
        unsigned reads = ports.status_reads++;
        return uint8_t((reads & 1) | (((reads >> 4) & 1) << 3));
    }
    default:
        return 0xFF;  // an open bus
    }
}

void port_out(uint16_t port, uint8_t value)
{
    switch (port) {
    case port_pic_command:
        if (value == 0x0A || value == 0x0B) {
            ports.read_in_service = value == 0x0B;
        } else if (value == 0x20) {
            // Non-specific end of interrupt: the highest priority (lowest
            // numbered) request in service ends.
            for (int irq = 0; irq < 8; irq++)
                if (ports.in_service & (1 << irq)) {
                    ports.in_service = uint8_t(ports.in_service & ~(1 << irq));
                    break;
                }
        } else if ((value & 0xF8) == 0x60) {
            ports.in_service = uint8_t(ports.in_service & ~(1 << (value & 7)));  // specific end
        }
        break;
    case port_timer_mode:
        if ((value >> 6) == 2) {
            if ((value & 0x30) != 0) {
                ports.timer_mode = value;
                ports.high_byte_next = false;
            }
        }
        break;
    case port_timer_channel2:
        write_divisor(value);
        break;
    case port_system_control:
        ports.system_control = value;
        speaker_changed();
        break;
    default:
        break;
    }
}

void pic_begin_irq(int irq) { ports.in_service = uint8_t(ports.in_service | (1 << irq)); }

bool pic_in_service(int irq) { return ports.in_service & (1 << irq); }

bool pic_may_take(int irq)
{
    uint8_t same_or_higher = uint8_t((1 << (irq + 1)) - 1);
    return (ports.in_service & same_or_higher) == 0;
}

bool pic_end_unacknowledged(int irq)
{
    if (!pic_in_service(irq))
        return false;
    ports.in_service = uint8_t(ports.in_service & ~(1 << irq));
    return true;
}

const std::vector<speaker_note>& speaker_notes() { return ports.notes; }

void speaker_clear_notes() { ports.notes.clear(); }

// BIOS keyboard: INT 09h takes a key event from the host and puts its key
// word (scan code high, character low) into the 16-word ring in the BIOS
// data area; INT 16h reads it. Before answering, INT 16h lets the host
// bridge deliver what is pending, so a program polling the keyboard sees
// keys typed on the terminal.
//
//   BIOS data area  what
//   0x17            shift flags: bits 0-3 right shift, left shift, Ctrl,
//                   Alt of the key most recently taken from the ring
//                   (terminals report no key releases, so each key is one
//                   keyboard interrupt and carries its own modifiers)
//   0x1A            ring head (offset in segment 0040h)
//   0x1C            ring tail
//   0x1E..0x3D      the ring, 16 words (one stays free: 15 keys at most)
//   0x71            bit 7: Ctrl-Break was pressed
//   0x80, 0x82      start and end of the ring
//
// Each key in the ring may carry the bytes the outside sent for it (a
// terminal's sequence), so that a bridge handing the key on to a program
// of its own can give it those bytes instead of an encoding of the key
// word. They leave the ring with the key, by whatever route it leaves.
//
// A key event reaches INT 09h only while interrupts are enabled and no
// keyboard interrupt is in service at the interrupt controller (port 20h);
// until then the event is held back. A full ring drops the key with a beep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

constexpr uint16_t bios_shift_flags_at = 0x17;
constexpr uint16_t bios_ring_head_at = 0x1A;
constexpr uint16_t bios_ring_tail_at = 0x1C;
constexpr uint16_t bios_ring_start = 0x1E;
constexpr uint16_t bios_ring_end = 0x3E;
constexpr uint16_t bios_break_flag_at = 0x71;
constexpr uint16_t bios_ring_start_at = 0x80;
constexpr uint16_t bios_ring_end_at = 0x82;
constexpr uint8_t bios_scan_break = 0x46;  // Scroll Lock / Break; with Ctrl it is Ctrl-Break

// Installs the BIOS keyboard handlers at INT 09h and INT 16h and empties the
// ring. Called by pc_boot.
void bios_keyboard_reset();

// Delivers what the host has pending (keys as INT 09h through the vector
// table, clock advances) without waiting, and presents the screen; with
// `wait_ms` other than 0, waits up to that long for the first event (<0: for
// ever).
void bios_pump_events(int wait_ms);

// Raises the keyboard interrupt for one key event, as the hardware would
// (the controller's in-service bit is set until the handler ends it). A
// bridge that feeds keys itself, and tests, call this. False when the event
// was held back (interrupts disabled or a keyboard interrupt in service, or
// an earlier event still held): it is delivered by the next pump once it
// can be, and while one is held a further one is dropped.
bool bios_deliver_key(const host_event& event);
// The same, with the bytes the outside sent for the key; INT 09h keeps them
// with its key word when it stores one.
bool bios_deliver_key_bytes(const host_event& event, const char* bytes, size_t length);
// Keys taken from the ring so far (by INT 16h 00h), and the bytes of the
// one taken last (empty when it had none). A caller that sees the count
// unchanged after its INT 16h got an answer that did not come from the ring.
uint32_t bios_keys_taken();
const std::string& bios_taken_bytes();

// INT 16h through the vector table, as a program calls it.
// Function 00h: waits for a key and takes it.
uint16_t bios_read_key();
// Function 01h: the waiting key word without taking it, or false.
bool bios_check_key(uint16_t* key_word);
// Function 02h: the shift flags.
uint8_t bios_shift_flags();

// Puts a key word into the ring as INT 09h does; false when the ring is full.
bool bios_keyboard_store(uint16_t key_word, uint8_t modifiers);
// Keys in the ring now.
int bios_keys_waiting();
// Keyboard interrupts whose handler chain never ended them at the
// interrupt controller (the platform ended them afterwards).
unsigned bios_unacknowledged_interrupts();

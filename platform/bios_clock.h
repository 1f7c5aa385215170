// BIOS time of day and the other small BIOS services: the tick count that
// the timer interrupt would keep, moved on from the host's clock, and disk
// services that do nothing but are there to be hooked.
//
//   BIOS data area  what
//   0x6C            tick count, a double word: 18.2 ticks a second, from 0
//                   at midnight to 1,573,039
//   0x70            midnight flag: set when the count passed midnight,
//                   cleared by the next INT 1Ah 00h
#pragma once

#include <cstdint>

constexpr uint16_t bios_tick_count_at = 0x6C;
constexpr uint16_t bios_midnight_flag_at = 0x70;
constexpr uint32_t bios_ticks_per_day = 0x1800B0;

// Installs INT 1Ah (time of day) and INT 13h (disk services) and sets the
// count to `start_ticks`.
void bios_clock_reset(uint32_t start_ticks);

// Moves the count on by the host time that passed since the last update
// (host_ops.clock_ms). A count that a program wrote into the data area is
// moved on from where it was written, as the timer interrupt would.
void bios_clock_update();

// The tick count of a local time of day (for starting the count from the
// host's wall clock).
uint32_t bios_ticks_of_time(int hour, int minute, int second);

// INT 1Ah through the vector table: function 00h (the count; `passed_midnight`
// gets the flag, which the call clears) and 01h.
uint32_t bios_read_ticks(bool* passed_midnight = nullptr);
void bios_set_ticks(uint32_t ticks);

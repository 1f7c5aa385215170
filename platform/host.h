// The platform's only view of the outside: a bridge fills a host_ops with
// its functions at start-up (host/terminal, host/headless, later host/pty).
#pragma once

#include <cstddef>
#include <cstdint>

// Modifier bits of a key event, the BIOS shift-flag bits they become.
enum : uint8_t {
    host_mod_right_shift = 0x01,
    host_mod_left_shift = 0x02,
    host_mod_ctrl = 0x04,
    host_mod_alt = 0x08,
};

enum host_event_kind : uint8_t { host_event_none, host_event_key, host_event_clock };

struct host_event {
    host_event_kind kind = host_event_none;
    uint8_t scan = 0;       // BIOS scan code
    uint8_t character = 0;  // BIOS character code (0 for extended keys)
    uint8_t modifiers = 0;  // host_mod_* bits held with the key
    uint32_t ticks = 0;     // host_event_clock: clock ticks to advance
};

struct host_ops {
    void* context = nullptr;
    // Next pending event; waits at most timeout_ms (0: do not wait, <0: wait
    // for ever). Returns false when there is none.
    bool (*next_event)(void* context, int timeout_ms, host_event* event) = nullptr;
    // Draws video memory (the bridge diffs it against what it drew last).
    void (*present)(void* context) = nullptr;
    // The BIOS cursor moved or changed shape (page 0 position, shape lines).
    void (*place_cursor)(void* context, int row, int column, uint8_t start_line, uint8_t end_line) = nullptr;
    // A speaker note of `hertz` for `ticks` timer ticks (0 hertz: silence).
    void (*sound)(void* context, unsigned hertz, unsigned ticks) = nullptr;
    // Milliseconds since some fixed point; the BIOS tick count follows it.
    uint64_t (*clock_ms)(void* context) = nullptr;
    // Bytes written to the printer (DOS handle 4). Returns false when the
    // printer is not ready.
    bool (*printer_write)(void* context, const uint8_t* bytes, size_t length) = nullptr;
    // Bytes written to DOS standard output or standard error.
    void (*console_write)(void* context, int handle, const uint8_t* bytes, size_t length) = nullptr;
};

// The simulated PC: a 1 MiB memory image, a CPU state, the interrupt vector
// table with C++ handlers registered at far addresses, and the link to the
// host bridge. Other service families (BIOS, DOS) live in their own headers
// and keep their state in the image or in their own structs.
//
// Fixed places in the image:
//
//   linear    what
//   0x00000   interrupt vector table, 256 far pointers (offset, segment)
//   0x00400   BIOS data area (segment 0040h)
//   0x00700   DOS's own data and handlers (segment 0070h, dos_system.h)
//   0x01000   the DOS memory arena up to 0x9FFFF (dos_memory.h): the
//             command processor, environments, the program's block
//   0xB0000   monochrome video memory
//   0xB8000   colour video memory, 32 KiB
//   0xF0000   BIOS "ROM": the far addresses of the BIOS's own handlers
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host.h"

constexpr uint32_t pc_memory_bytes = 1u << 20;
constexpr uint16_t pc_bios_data_segment = 0x0040;
constexpr uint16_t pc_bios_rom_segment = 0xF000;
constexpr uint16_t pc_mono_video_segment = 0xB000;
constexpr uint16_t pc_colour_video_segment = 0xB800;

struct far_ptr {
    uint16_t segment = 0;
    uint16_t offset = 0;
};
inline bool operator==(far_ptr a, far_ptr b) { return a.segment == b.segment && a.offset == b.offset; }
inline bool operator!=(far_ptr a, far_ptr b) { return !(a == b); }

// Linear address of a far pointer, wrapping at 1 MiB as on the 8086.
inline uint32_t pc_linear(far_ptr p) { return (uint32_t(p.segment) * 16 + p.offset) & (pc_memory_bytes - 1); }

// Flags bits the services use.
enum : uint16_t { pc_flag_carry = 0x0001, pc_flag_zero = 0x0040, pc_flag_interrupt = 0x0200 };

// Registers as they travel into and out of an interrupt.
struct pc_registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
    uint16_t bp = 0;  // INT 24h hands the device header in BP:SI

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    bool carry() const { return flags & pc_flag_carry; }
    void set_carry(bool on) { flags = on ? uint16_t(flags | pc_flag_carry) : uint16_t(flags & ~pc_flag_carry); }
    bool zero() const { return flags & pc_flag_zero; }
    void set_zero(bool on) { flags = on ? uint16_t(flags | pc_flag_zero) : uint16_t(flags & ~pc_flag_zero); }
};

// The CPU state beyond the registers: the C++ code runs on the host stack,
// so SS:SP only records which stack the DOS-era code believes it is on.
struct pc_cpu {
    uint16_t ss = 0;
    uint16_t sp = 0;
    bool interrupts_enabled = true;
};

// A handler at a far address. `context` is what was given when it was
// registered (a hook's own state).
typedef void (*pc_handler)(pc_registers* registers, void* context);

struct pc_machine;
extern pc_machine pc;

struct pc_machine {
    // One spare 64 KiB past the end, so that a pointer formed from a far
    // pointer near the top can be read a segment's length without leaving
    // the allocation; byte accessors below wrap as the 8086 does.
    uint8_t* memory = nullptr;
    pc_cpu cpu;
    host_ops host;
    // Faults that tests see: a call to an address with no handler.
    unsigned fault_count = 0;
    far_ptr last_fault;
};

// ---- machine --------------------------------------------------------------

// Clears memory, handlers and faults and connects the bridge. Services
// reset their own state through their own reset functions.
void pc_reset(const host_ops* host);

// ---- memory ---------------------------------------------------------------

inline uint8_t* pc_pointer(far_ptr p) { return pc.memory + pc_linear(p); }
inline uint8_t* pc_pointer(uint16_t segment, uint16_t offset) { return pc_pointer(far_ptr{segment, offset}); }
// A word's two bytes are each placed by its own segment and offset, so a
// word at offset FFFFh wraps within its segment as on the PC.
inline uint8_t pc_read8(far_ptr p) { return pc.memory[pc_linear(p)]; }
inline uint16_t pc_read16(far_ptr p)
{
    return uint16_t(pc_read8(p) | (pc_read8({p.segment, uint16_t(p.offset + 1)}) << 8));
}
inline void pc_write8(far_ptr p, uint8_t value) { pc.memory[pc_linear(p)] = value; }
inline void pc_write16(far_ptr p, uint16_t value)
{
    pc_write8(p, uint8_t(value));
    pc_write8({p.segment, uint16_t(p.offset + 1)}, uint8_t(value >> 8));
}
// BIOS data area at 0040:offset.
inline uint8_t pc_bda8(uint16_t offset) { return pc_read8({pc_bios_data_segment, offset}); }
inline uint16_t pc_bda16(uint16_t offset) { return pc_read16({pc_bios_data_segment, offset}); }
inline void pc_set_bda8(uint16_t offset, uint8_t v) { pc_write8({pc_bios_data_segment, offset}, v); }
inline void pc_set_bda16(uint16_t offset, uint16_t v) { pc_write16({pc_bios_data_segment, offset}, v); }

// ---- interrupts -----------------------------------------------------------

far_ptr pc_get_vector(uint8_t number);
void pc_set_vector(uint8_t number, far_ptr address);
// Registers a handler at a far address (replacing any there).
void pc_set_handler(far_ptr address, pc_handler handler, void* context);
void pc_clear_handler(far_ptr address);
bool pc_has_handler(far_ptr address);
// Gives a fresh far address in the BIOS ROM segment for a handler of the
// platform's own.
far_ptr pc_rom_address();
// Calls the handler at an address (a far call or a chain to a saved vector,
// "pushf; call far": the interrupt flag stays as it is). An address with no
// handler counts a fault and returns false.
bool pc_call(far_ptr address, pc_registers* registers);
// Raises interrupt n through the vector table. As the INT instruction does,
// the handler starts with interrupts disabled and the flag is as before
// once it returns (IRET); handlers that may wait enable them (as the BIOS's
// keyboard and clock services and DOS do).
bool pc_interrupt(uint8_t number, pc_registers* registers);

// CLI and STI.
inline void pc_disable_interrupts() { pc.cpu.interrupts_enabled = false; }
inline void pc_enable_interrupts() { pc.cpu.interrupts_enabled = true; }

// Registered "ROM" handlers of the platform get addresses from here.
constexpr uint16_t pc_rom_first_offset = 0x1000;

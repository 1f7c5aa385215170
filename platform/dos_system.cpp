/*
 * Sets up DOS's own data and default interrupt handlers, and carries calls and critical errors
 * through the vector table, so that a program's replacement handlers take part. dos_system_reset
 * has to run first: it clears the kernel segment and gives each handler an address there. The
 * version lives in `dos`, while the switch character and the flags lie in the memory image, where
 * programs can see them.
 */
#include "platform/dos_system.h"

#include <cstring>

#include "platform/dos_internal.h"

namespace {

struct system_state {
    uint8_t major = 5;
    uint8_t minor = 0;
    uint16_t next_handler_offset = 0x0100;
};

system_state dos;

far_ptr kernel_address()
{
    far_ptr address{dos_kernel_segment, dos.next_handler_offset};
    dos.next_handler_offset = uint16_t(dos.next_handler_offset + 16);
    return address;
}

// Each vector gets an address of its own, 16 bytes apart from 0070:0100, even where handlers share
// a function.
void install(uint8_t number, pc_handler handler)
{
    far_ptr at = kernel_address();
    pc_set_handler(at, handler, nullptr);
    pc_set_vector(number, at);
}

void return_only(pc_registers*, void*) {}

void default_critical_handler(pc_registers* r, void*)
{
    r->set_al(dos.major >= 3 ? dos_answer_fail : dos_answer_ignore);
}

void multiplex_handler(pc_registers* r, void*) { r->set_al(0); }  // nothing installed

// INT 20h becomes INT 21h function 4Ch with code 0, on a copy of the registers. Going through the
// vector lets a program that took over INT 21h see it.
void terminate_handler(pc_registers* r, void*)
{
    pc_registers call = *r;
    call.ax = 0x4C00;
    dos_call(&call);
}

}  // namespace

void dos_system_reset()
{
    dos = system_state();
    // 90h paragraphs, up to the first memory control block at segment 0100h, which must not be
    // touched.
    std::memset(pc_pointer(dos_kernel_segment, 0), 0, (0x0100 - dos_kernel_segment) * 16);
    pc_write8({dos_kernel_segment, dos_switch_at}, '/');
    // PRN's device header: no next device, a character device, its name.
    uint8_t* header = pc_pointer(dos_kernel_segment, dos_printer_device_at);
    std::memset(header, 0xFF, 4);
    // Attribute word A0C0h, low byte first; bit 15 marks a character device.
    header[4] = 0xC0;
    header[5] = 0xA0;
    std::memcpy(header + 10, "PRN     ", 8);
    install(0x20, terminate_handler);
    install(0x21, dos_int21_handler);
    install(0x22, return_only);
    install(0x23, return_only);
    install(0x24, default_critical_handler);
    install(0x28, return_only);
    install(0x2F, multiplex_handler);
}

// Version 5.0 gives 0005h, 3.30 gives 1E03h.
uint16_t dos_version() { return uint16_t((dos.minor << 8) | dos.major); }

void dos_set_version(uint8_t major, uint8_t minor)
{
    dos.major = major;
    dos.minor = minor;
}

far_ptr dos_indos_address() { return far_ptr{dos_kernel_segment, dos_indos_at}; }

uint8_t dos_switch_character() { return pc_read8({dos_kernel_segment, dos_switch_at}); }

void dos_set_switch_character(uint8_t character) { pc_write8({dos_kernel_segment, dos_switch_at}, character); }

void dos_set_vector(uint8_t number, far_ptr address) { pc_set_vector(number, address); }

far_ptr dos_get_vector(uint8_t number) { return pc_get_vector(number); }

uint8_t dos_raise_critical_error(const dos_critical_error& error)
{
    pc_registers r;
    r.set_ah(error.information);
    r.set_al(error.drive);
    r.di = error.code;
    r.bp = error.device.segment;
    r.si = error.device.offset;
    far_ptr indos = dos_indos_address();
    // Kept because the error may arise inside a DOS call; the count must be back when that call
    // goes on.
    uint8_t busy = pc_read8(indos);
    pc_write8(indos, 0);
    pc_write8({dos_kernel_segment, dos_critical_flag_at}, 1);
    bool called = pc_interrupt(0x24, &r);
    pc_write8({dos_kernel_segment, dos_critical_flag_at}, 0);
    pc_write8(indos, busy);
    if (!called)
        return dos_answer_fail;
    uint8_t answer = r.al();
    // Ignore and retry count only if the information byte allows them: with 18h, ignore becomes
    // fail.
    if ((answer == dos_answer_ignore && !(error.information & dos_critical_may_ignore)) ||
        (answer == dos_answer_retry && !(error.information & dos_critical_may_retry)) || answer > dos_answer_fail)
        answer = dos_answer_fail;
    if (answer == dos_answer_abort)
        answer = dos_answer_fail;
    return answer;
}

bool dos_call(pc_registers* registers) { return pc_interrupt(0x21, registers); }

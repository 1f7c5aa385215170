// DOS itself: its own data in low memory, the version, the busy flag, the
// switch character, interrupt vectors, critical errors raised through
// INT 24h, and the INT 21h dispatcher (a thin switch over the dos_*
// functions of dos_file.h, dos_memory.h, dos_process.h and this header,
// putting their error codes in AX with the carry flag set).
//
// DOS's data at segment 0070h:
//
//   offset  size  meaning
//   0000h   1     critical error flag: 1 while INT 24h runs
//   0001h   1     InDOS: INT 21h calls in progress (the address 34h gives)
//   0002h   1     switch character ("/")
//   0010h   18    device header of PRN, handed to INT 24h in BP:SI
//   0100h   -     far addresses of DOS's own handlers
//
// Critical errors: when the printer is not ready or a drive does not
// answer, DOS raises INT 24h and does what the handler answers: retry the
// operation, ignore the error (the operation counts as done where that
// means something; on a drive it fails), or fail it (the call returns an
// error). Abort, which would end the program, is taken as fail here: the
// C++ code of a program cannot be left from inside a DOS call. DOS's own
// handler (until a program installs one) answers fail, or ignore on DOS
// 2.x, which has no fail.
#pragma once

#include <cstdint>

#include "platform/pc.h"

constexpr uint16_t dos_kernel_segment = 0x0070;
constexpr uint16_t dos_critical_flag_at = 0x0000;
constexpr uint16_t dos_indos_at = 0x0001;
constexpr uint16_t dos_switch_at = 0x0002;
constexpr uint16_t dos_printer_device_at = 0x0010;

// Clears DOS's data and installs its handlers: INT 20h and 21h (services),
// 22h (terminate address), 23h (Ctrl-C), 24h (critical error), 28h (idle),
// 2Fh (multiplex: nothing installed). Version 5.0, switch character "/".
void dos_system_reset();

// 30h: AL major, AH minor.
uint16_t dos_version();
// Which DOS the programs see (the Parts behave differently before 3.0).
void dos_set_version(uint8_t major, uint8_t minor);
// 34h.
far_ptr dos_indos_address();
// 3700h and 3701h.
uint8_t dos_switch_character();
void dos_set_switch_character(uint8_t character);
// 25h and 35h.
void dos_set_vector(uint8_t number, far_ptr address);
far_ptr dos_get_vector(uint8_t number);

// ---- critical errors ------------------------------------------------------

enum : uint8_t { dos_answer_ignore = 0, dos_answer_retry = 1, dos_answer_abort = 2, dos_answer_fail = 3 };

// Bits of the information byte (AH of INT 24h).
enum : uint8_t {
    dos_critical_write = 0x01,
    dos_critical_area_data = 0x06,
    dos_critical_may_fail = 0x08,
    dos_critical_may_retry = 0x10,
    dos_critical_may_ignore = 0x20,
    dos_critical_character_device = 0x80,
};

// Error codes (the low byte of DI).
enum : uint8_t {
    dos_critical_write_protected = 0x00,
    dos_critical_not_ready = 0x02,
    dos_critical_out_of_paper = 0x09,
    dos_critical_write_fault = 0x0A,
    dos_critical_general_failure = 0x0C,
};

struct dos_critical_error {
    uint8_t information = 0;  // AH: dos_critical_* bits
    uint8_t drive = 0;        // AL, 0 = A:, for a disk
    uint8_t code = 0;         // DI low byte
    far_ptr device;           // BP:SI, the device header for a character device
};

// Raises INT 24h through the vector table and gives the answer (abort is
// given as fail; a handler that answers what is not allowed gets fail, as
// DOS converts it). The critical error flag is set and InDOS cleared while
// the handler runs, so that it may call DOS.
uint8_t dos_raise_critical_error(const dos_critical_error& error);
// How many times retry is honoured before DOS gives up and fails.
constexpr unsigned dos_critical_retry_limit = 100;

// ---- INT 21h ----------------------------------------------------------------

// INT 21h through the vector table with AH (and AL) as given.
bool dos_call(pc_registers* registers);

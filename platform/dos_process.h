// DOS process services: programs in the memory arena (program segment
// prefix, environment block, the program block with its code and data),
// terminate and terminate-and-stay-resident, and the disk transfer address.
//
// Memory after pc_boot, from low to high (each block behind its control
// block, dos_memory.h):
//
//   command processor   its PSP and a nominal resident part; its parent is
//                       itself, as for the first shell
//   its environment     the master environment
//   program environment a copy of the master environment, with the
//                       program's path after it
//   program block       PSP (256 bytes), a nominal code size, then the data
//                       segment; the block is all the memory that was free,
//                       as DOS gives it, until the program shrinks it (4Ah)
//
// Environment block (paragraph aligned, at most 32 KiB):
//
//   NAME=value 0 ... NAME=value 0   the variables
//   0                               end of the variables
//   word 1                          count of strings that follow
//   program path 0                  full DOS name of the running program
//
// The host environment goes in as it is, but PATH is turned into DOS form
// (C:\USR\BIN;...) and COMSPEC names the host shell; what does not fit in
// the block is left out, never PATH or COMSPEC. The program path is the
// full name, also when the host gave a relative one.
//
// Program segment prefix (256 bytes):
//
//   offset  size  meaning
//   00h     2     INT 20h (CD 20)
//   02h     2     first segment beyond the program's block
//   0Ah     4     INT 22h, 23h, 24h vectors when the program started; put
//   0Eh     4     back when it ends
//   12h     4
//   16h     2     parent's PSP
//   18h     20    job file table (handles 0-4 the standard devices, FFh free)
//   2Ch     2     environment segment
//   32h     2     size of the job file table (20)
//   34h     4     far pointer to the job file table
//   50h     3     INT 21h, RETF (CD 21 CB)
//   80h     1     length of the command tail
//   81h     127   command tail, ended by CR; also the default DTA (80h-FFh)
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"

constexpr uint16_t dos_environment_max_bytes = 32768;
constexpr uint32_t dos_default_code_bytes = 48 * 1024;
constexpr uint16_t dos_psp_paragraphs = 16;
constexpr uint16_t dos_psp_top_at = 0x02;
constexpr uint16_t dos_psp_parent_at = 0x16;
constexpr uint16_t dos_psp_environment_at = 0x2C;
constexpr uint16_t dos_psp_tail_at = 0x80;
constexpr size_t dos_tail_max = 126;  // characters, before the CR

// Builds the memory arena with the command processor and the program
// (whose host path goes after its environment) as pc_boot describes, and
// makes the program the current one. The environment comes from
// `host_environment`.
void dos_process_reset(char* const* host_environment, const char* program_host_path,
                       uint32_t code_bytes = dos_default_code_bytes);

// ---- environment ----------------------------------------------------------

// The current program's environment segment (PSP offset 2Ch).
uint16_t dos_environment_segment();
// The value of a variable (name compared exactly), a pointer into the
// memory image, or nullptr.
const char* dos_get_environment(const char* name);
// The program path after the environment; false when there is none or it
// does not fit `capacity`.
bool dos_program_path(char* out, size_t capacity);

// ---- programs -------------------------------------------------------------

struct dos_program_image {
    const char* path = nullptr;          // full DOS name, put after the environment
    const char* command_tail = nullptr;  // without its length byte and CR
    uint32_t code_bytes = dos_default_code_bytes;
};

// Loads a program as the DOS loader does, without running anything: a copy
// of the current program's environment with `path` after it, and the
// largest free block for the program, its PSP at the start (its parent the
// current program). The new program becomes the current one.
uint16_t dos_load_program(const dos_program_image& image, uint16_t* psp);
uint16_t dos_current_psp();              // 51h, 62h
void dos_set_current_psp(uint16_t psp);  // 50h
// The data segment of the current program: after its PSP and its code.
uint16_t dos_program_data_segment();
// Replaces the current program's command tail (cut at dos_tail_max).
void dos_set_command_tail(const char* tail);

// 4Ch: ends the current program: its vectors 22h-24h back from its PSP, its
// files closed, its memory freed; its parent becomes current. The C++
// caller then returns from the program's code.
void dos_terminate(uint8_t return_code);
// 31h: ends the current program but keeps its first `paragraphs` (at least
// the PSP's 6 that DOS keeps) and its files open.
uint16_t dos_keep_resident(uint8_t return_code, uint16_t paragraphs);
// 4Dh: how the last program ended: AH 0 normal, 3 resident; AL its code.
uint16_t dos_return_code();
// Whether the program at `psp` has ended (terminated or resident).
bool dos_program_ended(uint16_t psp);

// ---- disk transfer address ------------------------------------------------

far_ptr dos_get_dta();           // 2Fh
void dos_set_dta(far_ptr dta);   // 1Ah

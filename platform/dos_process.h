// DOS process services: the environment block and the program path that
// DOS 3.0 and later put after it.
//
// Environment block (paragraph aligned, at most 32 KiB):
//
//   NAME=value 0 ... NAME=value 0   the variables
//   0                               end of the variables
//   word 1                          count of strings that follow
//   program path 0                  full DOS name of the running program
//
// The host environment goes in as it is, but PATH is turned into DOS form
// (C:\USR\BIN;...) and COMSPEC names the host shell.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t dos_environment_max_bytes = 32768;

// Builds the environment block from the host's variables and the host path
// of the program, at `segment` of the memory image.
void dos_process_reset(char* const* host_environment, const char* program_host_path, uint16_t segment);

uint16_t dos_environment_segment();
// The value of a variable (name compared exactly), a pointer into the
// memory image, or nullptr.
const char* dos_get_environment(const char* name);
// The program path after the environment; false when there is none or it
// does not fit `capacity`.
bool dos_program_path(char* out, size_t capacity);

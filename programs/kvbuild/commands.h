// kvbuild's subcommands, one row each: a new command is a file with its
// run function and one row in the table below. `kvbuild --help` lists the
// table. Options of kvbuild itself come before the subcommand's name and
// are gathered in kvbuild_globals.
#pragma once

#include <cstddef>

struct kvbuild_globals {
    const char* program_path = nullptr;  // host path of the running kvbuild
    char** environment = nullptr;        // the host environment
};

// argv[0] is the subcommand's name; the result is the exit code.
typedef int (*kvbuild_run)(int argc, char** argv, const kvbuild_globals* globals);

struct kvbuild_command {
    const char* name;
    kvbuild_run run;
    const char* summary;  // one line for kvbuild --help
};

// Exit code of a command line kvbuild refuses before any work is done.
constexpr int kvbuild_usage_error = 2;
// The data file's scramble key when compile's --key is not given.
constexpr unsigned char kvbuild_default_key = 0xB3;
// The required-entries file the build makes, found beside kvbuild.
constexpr const char* kvbuild_required_file = "required.kvr";

int kvbuild_compile(int argc, char** argv, const kvbuild_globals* globals);
int kvbuild_scramble(int argc, char** argv, const kvbuild_globals* globals);
int kvbuild_call(int argc, char** argv, const kvbuild_globals* globals);
int kvbuild_show(int argc, char** argv, const kvbuild_globals* globals);
int kvbuild_colors(int argc, char** argv, const kvbuild_globals* globals);
int kvbuild_pick(int argc, char** argv, const kvbuild_globals* globals);
int kvbuild_import_man(int argc, char** argv, const kvbuild_globals* globals);

// --heap BYTES, before the command: the size of the maker's heap, which the
// maker's routines allocate from. False, after a message, for a bad value.
bool kvbuild_heap_option(const char* value);

inline constexpr kvbuild_command kvbuild_commands[] = {
    {"compile", kvbuild_compile, "compile a help source (.kvs, .kvm) into a data file (.kvh) and its log"},
    {"scramble", kvbuild_scramble, "write a required-entries file from a plain help source"},
    {"call", kvbuild_call, "call one of the maker's routines by name with literal arguments"},
    {"show", kvbuild_show, "show a data file's header and menus, or one of its entries"},
    {"colors", kvbuild_colors, "print the reader's colours from its configuration file"},
    {"pick", kvbuild_pick, "let the user pick one of a list of items; prints its number"},
    {"import-man", kvbuild_import_man, "write the system's manual pages (sections 2 and 3) as data files"},
};
inline constexpr size_t kvbuild_command_count = sizeof kvbuild_commands / sizeof kvbuild_commands[0];

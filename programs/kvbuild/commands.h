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

// Exit codes of kvbuild's own (compile's others are the compiler's
// statuses, 1 and 3 to 14); kvbuild --help lists them all.
// A command line kvbuild refuses before any work is done.
constexpr int kvbuild_usage_error = 2;
// A file named on the command line cannot be opened or read (for compile
// the source, as the compiler's status 7 says).
constexpr int kvbuild_input_error = 7;
// A source's text cannot be turned into the maker's: not valid UTF-8, or
// characters that code page 437 lacks.
constexpr int kvbuild_text_error = 15;
// compile --warnings-as-errors: the data file was written, with warnings.
constexpr int kvbuild_warnings_error = 16;
// A file is not what the command reads (show: not a data file; colors: not
// a configuration file), or show's entry is not in it.
constexpr int kvbuild_content_error = 17;
// A command that shows the PC screen (pick, call with XFUNC) found no
// terminal to draw on.
constexpr int kvbuild_no_terminal = 20;
// kvbuild's own output (standard output or error) could not be written.
constexpr int kvbuild_output_failed = 21;
// Ctrl-C ended call or pick.
constexpr int kvbuild_cancelled = 130;

struct kvbuild_exit_code {
    int code;
    const char* meaning;
};
// Every exit code of every command, one meaning each.
inline constexpr kvbuild_exit_code kvbuild_exit_codes[] = {
    {0, "done (compile: also with warnings; pick: an item was chosen)"},
    {1, "out of memory (compile: or a format limit passed); pick: Esc"},
    {2, "the command line was refused; nothing was done"},
    {3, "compile: writing the data file failed; an older one stays"},
    {4, "compile: the data file cannot be created"},
    {5, "compile: the compile log cannot be created"},
    {6, "compile: the required entries cannot be opened"},
    {7, "a file named on the command line cannot be opened or read"},
    {8, "compile: the work file cannot be made"},
    {9, "compile: an entry has no keyword"},
    {10, "compile, scramble: stopped by Esc, Ctrl-C or a stop signal"},
    {11, "compile: an entry of 32768 bytes or more"},
    {12, "compile: a file could not be read back"},
    {13, "compile: the work file could not be written"},
    {14, "compile: more than 8 flag names"},
    {15, "compile, scramble: the text is not UTF-8 or lacks code page 437 forms"},
    {16, "compile --warnings-as-errors: the data file is written, with warnings"},
    {17, "show, colors: not a (regular) data or configuration file; no such entry"},
    {20, "pick, call with XFUNC: there is no terminal to show the list on"},
    {21, "the command's own output or messages could not be written"},
    {130, "call, pick: Ctrl-C ended the command"},
};
// The data file's scramble key when compile's --key is not given.
constexpr unsigned char kvbuild_default_key = 0xB3;
// The required-entries file the build makes, found beside kvbuild.
constexpr const char* kvbuild_required_file = "required.kvr";
// Where compile finds it unless told: the data directory beside bin/.
constexpr const char* kvbuild_required_place = "..\\share\\kelvo-help\\required.kvr";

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
    {"import-man", kvbuild_import_man, "write the system's manual pages (sections 1 to 8) as data files"},
};
inline constexpr size_t kvbuild_command_count = sizeof kvbuild_commands / sizeof kvbuild_commands[0];

// kvbuild call: the maker's routines by name, with literal arguments.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"
#include "maker/access/access.h"
#include "maker/call/call.h"
#include "maker/utility/utility.h"
#include "programs/kvbuild/edge.h"
#include "programs/kvbuild/maker_cli.h"

namespace {

// 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
constexpr int exit_cancelled = 130;

void print_help()
{
    std::printf(
        "usage: kvbuild [--heap BYTES] call NAME [ARG...] [; NAME [ARG...]]...\n"
        "       kvbuild call --list         the routines, each with what it does\n"
        "       kvbuild call NAME --help    a routine's arguments, result and an example\n"
        "\n"
        "Calls one of the maker's routines by name, as the maker's editor does, and\n"
        "prints what it answered: the result on the first line, then one line for\n"
        "every argument that is a string or an array, showing its value after the\n"
        "call (so texts changed in place and filled arrays are visible).\n"
        "\n"
        "Each ARG is a literal:\n"
        "  12  -3          a number\n"
        "  .T.  .F.        a logical\n"
        "  \"text\"          a string, with the escapes \\r \\n \\\" \\\\ and \\xNN\n"
        "  word            any other word is a string; =12 is the string \"12\"\n"
        "  NIL             an empty argument\n"
        "  {3}             an array of 3 empty elements\n"
        "  {a, 2, NIL}     an array of those elements ({5,} holds the number 5)\n"
        "Results and arguments are printed in the same form; strings always in\n"
        "double quotes, with \\xNN for control bytes, NUL and bytes of 0x80 and more.\n"
        "\n"
        "Calls that share state (KVH_FOPEN, then KVH_LOAD, ...) are chained in one\n"
        "command, separated by a lone ';' (quoted for the shell: \\; or ';'). The\n"
        "whole chain is checked before its first call runs. File names are DOS\n"
        "names: relative to the current directory, or absolute (C: is /). Quote\n"
        "arrays and texts with blanks, quotes or backslashes for the shell:\n"
        "'{a,b}' and '\"two words\"'.\n"
        "XFUNC draws its pick list on the terminal, as 'kvbuild pick' does. Texts\n"
        "in UTF-8 become code page 437, as compile converts sources. A call that\n"
        "the routine refuses says on standard error which argument and why; the\n"
        "result printed is still what the routine answered. To pass the text\n"
        "--help itself, write =--help.\n"
        "\n"
        "Routines:\n ");
    // The names come from the routine table itself, so a routine added there shows up here without
    // a change to this text.
    size_t count = 0;
    const maker_routine_entry* routines = maker_routines(&count);
    for (size_t i = 0; i < count; i++)
        std::printf(" %s", routines[i].name);
    std::printf(
        "\n\n"
        "--heap (before 'call') sets the size of the maker's heap, which the routines\n"
        "allocate from (default %zu bytes; each block costs 16 bytes plus its size\n"
        "rounded up to 16).\n"
        "\n"
        "Exit status: 0 when every call ran, whatever the routines answered; 2 for an\n"
        "unknown routine or an argument that does not parse; 20 when a chain with\n"
        "XFUNC finds no terminal; 21 when the output could not be written; 130 when\n"
        "Ctrl-C ended the chain (the table is in kvbuild --help).\n"
        "\n"
        "Example:\n"
        "  kvbuild call KVH_FOPEN help.kvh {6} \\; KVH_LOAD 0 PRINT \\; KVH_GETREC 0 {13}\n",
        maker_heap_default_bytes);
}

// One parsed link of the chain. It owns its arguments, which the routine may change in place and
// which are printed afterwards, so they must live until the call has been reported.
struct planned_call {
    const maker_routine_entry* routine = nullptr;
    maker_arguments arguments;
};

// Hands back the exit status, so that a caller can report and leave in one return statement. The
// message may quote the user's own argument, hence the pass through edge_visible.
int usage(const std::string& message)
{
    std::fprintf(stderr, "kvbuild call: %s (see kvbuild call --help)\n", edge_visible(message).c_str());
    return kvbuild_usage_error;
}

// The lines a call prints: its result, then each string or array argument.
std::string report(const maker_value& result, const maker_arguments& arguments)
{
    std::string out = maker_format_literal(result) + "\n";
    // Numbers, logicals and empty arguments get no line. After KVH_LOAD 0 PRINT there are two
    // lines: the result, then the string that was given as PRINT, with whatever value it has now.
    for (const maker_value& argument : arguments)
        if (argument.kind == maker_string || argument.kind == maker_array)
            out += maker_format_literal(argument) + "\n";
    return out;
}

}  // namespace

// UTF-8 on the command line becomes code page 437 in the strings it gave;
// an argument without bytes above ASCII (escapes \xNN included) is kept
// byte for byte.
bool text_from_host(const char* argument, maker_value* value, std::string* error)
{
    // The test reads the argument as typed, not the parsed value. An escape such as \x82 is plain
    // ASCII here although it yields a high byte, and that byte is already meant as code page 437,
    // so converting it as UTF-8 would be wrong.
    bool ascii = true;
    for (const char* c = argument; *c && ascii; c++)
        ascii = uint8_t(*c) < 0x80;
    if (ascii)
        return true;
    // Converted into a separate string first, so a failed conversion leaves this value as it was.
    if (value->kind == maker_string) {
        std::string text;
        if (!maker_text_from_host(value->text, &text, error))
            return false;
        value->text = text;
    }
    // Elements are tested against the whole argument, so a single non-ASCII letter in an array
    // sends every string in it through the conversion, nested arrays included.
    for (maker_value& item : value->items)
        if (!text_from_host(argument, &item, error))
            return false;
    return true;
}

// Why a call that took its arguments failed. A refused data file says
// which check failed and where.
std::string failure_text(const maker_routine_entry& routine, const maker_arguments& arguments,
                         const maker_value& result)
{
    // For KVH_FOPEN an answer of -1 may have a more exact reason recorded by the open itself. When
    // that text is empty, the general explanation below is used instead.
    if (routine.routine == KVH_FOPEN && result.kind == maker_number && result.number == -1) {
        std::string why = edge_open_refusal_text();
        if (!why.empty())
            return "argument 1 (FILE): " + maker_text(arguments, 1) + ": " + why;
    }
    return maker_failure(routine, arguments, result);
}

bool is_help(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

void print_list()
{
    size_t count = 0;
    const maker_routine_entry* routines = maker_routines(&count);
    for (size_t i = 0; i < count; i++)
        std::printf("%-11s %s\n", routines[i].name, routines[i].summary);
    std::printf("\n'kvbuild call NAME --help' tells a routine's arguments and result.\n");
}

// Works in three stages: help requests are answered without starting a machine, then the whole
// chain is parsed, then it is run. A mistake in the last call is thus found before the first has
// had any effect. What the routines answer does not alter the exit status.
int kvbuild_call(int argc, char** argv, const kvbuild_globals* globals)
{
    if (argc >= 2 && is_help(argv[1])) {
        print_help();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        print_list();
        return 0;
    }
    if (argc < 2)
        return usage("which routine?");
    // Only the exact form NAME --help asks for help. On a longer command line --help is left to
    // the literal parser like any other argument.
    if (argc == 3 && is_help(argv[2])) {
        const maker_routine_entry* routine = maker_find_routine(argv[1]);
        if (!routine)
            return usage(std::string("unknown routine '") + argv[1] + "' (kvbuild call --list names them)");
        std::fputs(maker_routine_help(*routine).c_str(), stdout);
        return 0;
    }

    std::vector<planned_call> chain;
    bool uses_screen = false;
    // Each turn starts at a routine name, so a ';' found here is a leading or doubled one. For "A
    // 1 ; B" the first turn takes A at 1 and its argument at 2, stops at the ';' at 3, and the
    // next turn starts with B at 4.
    for (int at = 1; at < argc;) {
        if (std::strcmp(argv[at], ";") == 0)
            return usage("a ';' without a routine after it");
        planned_call call;
        call.routine = maker_find_routine(argv[at]);
        if (!call.routine)
            return usage(std::string("unknown routine '") + argv[at] + "' (kvbuild call --list names them)");
        // One routine that draws on the screen puts the whole chain into held-output mode,
        // including the calls before it.
        uses_screen = uses_screen || call.routine->uses_screen;
        for (at++; at < argc && std::strcmp(argv[at], ";") != 0; at++) {
            maker_value value;
            std::string error;
            if (!maker_parse_literal(argv[at], &value, &error) || !text_from_host(argv[at], &value, &error)) {
                std::string shown = argv[at];
                // Keeps the quoted argument within 60 bytes: 57 of its own and three dots.
                if (shown.size() > 60)
                    shown = shown.substr(0, 57) + "...";
                // The failing argument has not been added yet, so the count so far plus one is its
                // position, counted from 1.
                return usage(std::string(call.routine->name) + " argument " +
                             std::to_string(call.arguments.size() + 1) + " '" + shown + "': " + error);
            }
            call.arguments.push_back(value);
        }
        chain.push_back(call);
        if (at < argc)
            at++;  // the ';'; one at the very end is allowed
    }

    // On the screen the output waits until the terminal is given back.
    if (uses_screen) {
        // On failure nothing has run and no output is held, so there is nothing to close or print.
        if (!maker_screen_begin(globals, "call"))
            return kvbuild_no_terminal;
    } else {
        edge_boot(globals, isatty(STDOUT_FILENO));
    }
    std::string held, held_errors;
    int status = 0;
    // By reference, because the routine changes the arguments in place and the report below reads
    // them from the same object.
    for (planned_call& call : chain) {
        // Asked before the call: the arguments may change in place, and a
        // routine's refusal may hang on what the chain did before.
        std::string refusal = maker_refusal(*call.routine, call.arguments);
        // A copy, so that a failure message names the arguments as they were given, even when the
        // routine has overwritten them.
        maker_arguments before = call.arguments;
        maker_value result = call.routine->routine(call.arguments);
        // A refusal found beforehand takes precedence, so a call gives at most one message.
        if (refusal.empty())
            refusal = failure_text(*call.routine, before, result);
        if (!refusal.empty())
            held_errors += "kvbuild call: " + std::string(call.routine->name) + ": " + edge_visible(maker_text_for_host(refusal)) + "\n";
        // Without a screen the message goes out ahead of the call's result lines. Clearing the
        // text keeps it from being printed again by the next call or at the end.
        if (!uses_screen) {
            std::fputs(held_errors.c_str(), stderr);
            held_errors.clear();
        }
        // Tested before the report, so the interrupted call prints no result and the calls after
        // it do not run. Results of earlier calls are kept, and so is any message from this one.
        if ((uses_screen && maker_screen_cancelled()) || (!uses_screen && terminal_console_interrupted())) {
            status = exit_cancelled;
            break;
        }
        std::string lines = report(result, call.arguments);
        if (uses_screen) {
            held += lines;
        } else {
            std::fwrite(lines.data(), 1, lines.size(), stdout);
            // Flushed after each call, so its lines are out before the next routine starts, also
            // when standard output is a pipe or a file.
            std::fflush(stdout);
        }
    }
    // Also reached after a cancelled chain, because the loop is left with break and not return.
    // Whichever of the two was started must be ended before the held text is written.
    if (uses_screen)
        maker_screen_end();
    else
        edge_end();
    // Both texts are empty here unless the chain used the screen, since otherwise each call has
    // already written its own.
    std::fputs(held_errors.c_str(), stderr);
    std::fwrite(held.data(), 1, held.size(), stdout);
    return status;
}

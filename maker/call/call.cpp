/*
 * Finds the maker's routines by name, says in words why a call would be refused or why it failed,
 * writes their help, and makes the call. One constant table drives all of it: each row ties a
 * function to its argument rows, count limits, texts and an optional extra check. A caller that
 * wants reasons asks maker_refusal before maker_call and maker_failure after it, since maker_call
 * itself tests only the name. Some checks depend on whether a data file is open at that moment, so
 * a refusal holds only until the next call.
 */
#include <strings.h>

#include <algorithm>

#include "maker/access/access.h"
#include "maker/call/call.h"
#include "maker/compiler/compiler.h"
#include "maker/utility/utility.h"

namespace {

// The compiler answers its status as a plain int.
maker_value compile(maker_arguments& arguments) { return maker_make_number(KVM(arguments)); }

// One bit per kind, so a row can accept several by combining them, as LOOKUP does with S | N.
// maker_refusal and kinds_text both read these bits.
constexpr uint8_t S = maker_takes_string, N = maker_takes_number, L = maker_takes_logical, A = maker_takes_array;

// ---- refusals the table cannot tell -----------------------------------------

std::string needs_open_file(const maker_arguments&)
{
    // Reads the state as it is now. In a chain of KVH_FOPEN then KVH_LOAD, asking about both
    // before running either would refuse the KVH_LOAD, so each call must be checked just before it
    // is made.
    return kvh_is_open() ? std::string() : "no data file is open: call KVH_FOPEN first, in the same chain";
}

std::string fopen_refusal(const maker_arguments&)
{
    // The reverse of needs_open_file. As this case is caught here, maker_failure can leave it out
    // of its reasons for a -1 from KVH_FOPEN.
    return kvh_is_open() ? "a data file is open already: KVH_CLOSE it first" : std::string();
}

std::string isdrive_refusal(const maker_arguments& arguments)
{
    // ISDRIVE's row does not refuse mismatches, so maker_refusal skips its own tests and this is
    // the only one made. No argument passes, since that asks for the current drive.
    if (arguments.size() == 1 && arguments[0].kind != maker_string)
        return "argument 1 (DRIVE) is not a string: the drive is a letter";
    return std::string();
}

std::string willmemfit_refusal(const maker_arguments& arguments)
{
    // The least count of 1 in WILLMEMFIT's row is not enforced, because the row does not refuse
    // mismatches; this test is what stops a call without sizes.
    return arguments.empty() ? "no block sizes given" : std::string();
}

std::string xfunc_refusal(const maker_arguments& arguments)
{
    // Through maker_refusal the count and kinds are tested already; repeating them here keeps the
    // indexing in range if the check is called alone. The message shows the same 16-bit reading
    // that the comparison used.
    if (arguments.size() == 11 && arguments[9].kind == maker_number && maker_number16(arguments[9]) <= 0)
        return "argument 10 (COUNT) is " + std::to_string(maker_number16(arguments[9])) + ": nothing to show";
    if (arguments.size() == 11 && arguments[8].kind == maker_array && arguments[8].items.empty())
        return "argument 9 (ITEMS) is an empty array: nothing to show";
    return std::string();
}

std::string kvm_refusal(const maker_arguments& arguments)
{
    // A length of exactly compiler_buffer_min passes and one byte less is refused. The message
    // spells the limit out as text, so it has to be edited together with that constant.
    if (arguments.size() == 8 && arguments[7].kind == maker_string && arguments[7].text.size() < compiler_buffer_min)
        return "argument 8 (BUFFER) holds " + std::to_string(arguments[7].text.size()) +
               " bytes; KVM needs more than 2000";
    return std::string();
}

// ---- the routines -----------------------------------------------------------

constexpr maker_parameter_help atlast_parameters[] = {
    {"FIND", S, "the character to find (its first character; an empty text finds the end)"},
    {"TEXT", S, "the text searched, from its end"},
};
constexpr maker_parameter_help atnext_parameters[] = {
    {"FIND", S, "the character to find (its first character)"},
    {"TEXT", S, "the text searched, from its start"},
    {"N", N, "which occurrence, from 1"},
};
// maker_routine_help searches these texts for "in place", "filled" and "overwritten" to list what
// a call changes, so their wording matters. TEXT matches here; TO says "in its place", which does
// not.
constexpr maker_parameter_help chrtran_parameters[] = {
    {"TEXT", S, "the text; changed in place"},
    {"FROM", S, "the character replaced (its first character)"},
    {"TO", S, "the character put in its place (its first character)"},
    {"COUNT", N, "how many characters of TEXT are looked at (at most its length)"},
};
constexpr maker_parameter_help isdrive_parameters[] = {
    {"DRIVE", S, "a drive letter; without it the current drive"},
};
constexpr maker_parameter_help kvh_close_parameters[] = {
    {"ANY", N, "any number (not used)"},
};
constexpr maker_parameter_help kvh_fill_parameters[] = {
    {"ANY", N, "any number (not used)"},
    {"HEADARRAY", A, "5 elements: notice, comment, version, entry count, 0; filled"},
    {"KEYWORDARR", A, "one element per entry: the keywords in index order, each ending in a NUL; filled"},
    {"HELPARRAY", A, "the Help menu's items; filled"},
    {"INFOARRAY", A, "the Info menu's items; filled"},
    {"CATARRAY", A, "the categories; filled"},
    {"TYPEARRAY", A, "the types; filled"},
};
constexpr maker_parameter_help kvh_fopen_parameters[] = {
    {"FILE", S, "the data file's DOS name"},
    {"COUNTARRAY", A, "at least 6 elements: 5, entries, Help items, Info items, categories, types; filled"},
};
constexpr maker_parameter_help kvh_getrec_parameters[] = {
    {"ANY", N, "any number (not used)"},
    {"RECARRAY", A,
     "13 elements: keyword, syntax, return, action, detail, protect, category, type, see-also count, "
     "has_output, flags, see-also keywords, flag names; filled"},
};
constexpr maker_parameter_help kvh_load_parameters[] = {
    {"ANY", N, "any number (not used)"},
    {"LOOKUP", S | N, "a keyword or its leading part (any case), or an entry number from 1"},
};
constexpr maker_parameter_help kvm_parameters[] = {
    {"SOURCE", S, "the help source's DOS name (one ending in M is read scrambled); upper-cased in place"},
    {"DATA", S, "the data file's DOS name; the log's is this with its last letter L; upper-cased in place"},
    {"REQUIRED", S, "the required-entries file's DOS name; upper-cased in place"},
    {"WORK", S, "the work file's DOS name, made and deleted; upper-cased in place"},
    {"KEY", S, "its first character is the data file's scramble key (empty: 0)"},
    {"ROW", N, "the progress field's screen row"},
    {"COLUMN", N, "the progress field's screen column"},
    {"BUFFER", S, "the work buffer: more than 2000 bytes, 16385 for the largest entries; overwritten"},
};
constexpr maker_parameter_help ljust_parameters[] = {
    {"TEXT", S, "the text"},
};
constexpr maker_parameter_help no_delim_parameters[] = {
    {"TEXT", S, "the text; changed in place"},
    {"DELIMITER", S, "the character removed where it starts a line (its first character)"},
    {"COUNT", N, "how many characters of TEXT are read"},
};
constexpr maker_parameter_help readconfig_parameters[] = {
    {"FILE", S, "the reader's configuration file's DOS name (CONFIG.KVH)"},
};
constexpr maker_parameter_help willmemfit_parameters[] = {
    {"SIZE...", N, "block sizes in bytes, one argument each (the low 16 bits count)"},
};
// The order of the rows is the order of the arguments. xfunc_refusal reads ITEMS and COUNT by
// index 8 and 9, so moving a row means changing those too.
constexpr maker_parameter_help xfunc_parameters[] = {
    {"TOP", N, "the box's top row"},
    {"LEFT", N, "the box's left column"},
    {"BOTTOM", N, "the box's bottom row"},
    {"RIGHT", N, "any number (the right column is worked out)"},
    {"COLUMNS", N, "1, 2 or 3"},
    {"FIRST", N, "the item highlighted first, from 1"},
    {"TITLE", S, "the title on the top frame line"},
    {"COLOUR", L, ".T. colour text memory, .F. monochrome"},
    {"ITEMS", A, "the item strings"},
    {"COUNT", N, "how many items to show, from the first"},
    {"COLOURS", S, "four colour specs: frame, items, inside, bar (such as W+/B,W/B,B,R)"},
};
constexpr maker_parameter_help xorstr_parameters[] = {
    {"TEXT", S, "the text; changed in place"},
    {"KEY", S, "the key (its first character)"},
    {"COUNT", N, "how many characters of TEXT are combined"},
};

// Takes the length from the array's type at compile time. A plain pointer does not match the
// parameter, so passing one fails to build instead of giving a wrong count.
template <size_t n>
constexpr size_t count_of(const maker_parameter_help (&)[n])
{
    return n;
}

// The rows are kept in alphabetical order by hand, as maker_routines hands the table out unsorted.
// After the argument rows and their number come least, most and the refuse flag. Where an exact
// count is enforced, least and most must equal the number of argument rows: CHRTRAN has 4 rows and
// the limits 4, 4. The static_assert below does not compare them, so adding an argument row means
// changing both numbers as well.
constexpr maker_routine_entry routines[] = {
    {"ATLAST", ATLAST, false, "the position of the last occurrence of a character in a text",
     atlast_parameters, count_of(atlast_parameters), 0, -1, false, "a number: the position from 1, or 0 when it is not there",
     "kvbuild call ATLAST '\"\\\\\"' 'C:\\DIR\\FILE'", nullptr},
    {"ATNEXT", ATNEXT, false, "the position of the n-th occurrence of a character in a text",
     atnext_parameters, count_of(atnext_parameters), 0, -1, false,
     "a number: the position from 1, or 0 when there are fewer than N occurrences or N is below 1",
     "kvbuild call ATNEXT a banana 2", nullptr},
    {"CHRTRAN", CHRTRAN, false, "replace one character by another in a text, in place",
     chrtran_parameters, count_of(chrtran_parameters), 4, 4, true, "a logical: .T., or .F. for other arguments (nothing changed)",
     "kvbuild call CHRTRAN a-b-c - + 5", nullptr},
    {"CURDRIVE", CURDRIVE, false, "the current DOS drive", nullptr, 0, 0, -1, false,
     "a string: the drive letter, A to Z", "kvbuild call CURDRIVE", nullptr},
    {"ISDRIVE", ISDRIVE, false, "whether a drive exists and answers", isdrive_parameters, count_of(isdrive_parameters), 0, -1, false,
     "a logical: .T. when the drive answers", "kvbuild call ISDRIVE C", isdrive_refusal},
    {"ISPRINTER", ISPRINTER, false, "whether the standard printer takes three NUL bytes", nullptr, 0, 0, -1, false,
     "a logical: .T. when the printer took them", "kvbuild call ISPRINTER", nullptr},
    {"KVH_CLOSE", KVH_CLOSE, false, "close the open data file and free its tables", kvh_close_parameters, count_of(kvh_close_parameters),
     1, 1, true, "a logical: .T. when a file was open and is now closed",
     "kvbuild call KVH_FOPEN help.kvh {6} \\; KVH_CLOSE 0", needs_open_file},
    {"KVH_FILL", KVH_FILL, false, "hand out the open data file's header texts, keywords and four menus",
     kvh_fill_parameters, count_of(kvh_fill_parameters), 7, 7, true, "a logical: .T., or .F. for other arguments or no open file",
     "kvbuild call KVH_FOPEN help.kvh {6} \\; KVH_FILL 0 {5} {90} {10} {10} {10} {10}", needs_open_file},
    {"KVH_FOPEN", KVH_FOPEN, false, "open a data file and load its tables", kvh_fopen_parameters, count_of(kvh_fopen_parameters), 2, 2,
     true, "a number: 1, or -1 when the file cannot be opened, is not a data file, or one is open already",
     "kvbuild call KVH_FOPEN help.kvh {6}", fopen_refusal},
    {"KVH_GETREC", KVH_GETREC, false, "hand out the fields of the entry KVH_LOAD read",
     kvh_getrec_parameters, count_of(kvh_getrec_parameters), 2, 2, true, "a logical: .T., or .F. for other arguments or no open file",
     "kvbuild call KVH_FOPEN help.kvh {6} \\; KVH_LOAD 0 PRINT \\; KVH_GETREC 0 {13}", needs_open_file},
    {"KVH_LOAD", KVH_LOAD, false, "read one entry of the open data file, by keyword or number",
     kvh_load_parameters, count_of(kvh_load_parameters), 2, 2, true,
     "a number: 13 (the elements KVH_GETREC fills), or -1 when there is no such entry",
     "kvbuild call KVH_FOPEN help.kvh {6} \\; KVH_LOAD 0 PRINT", needs_open_file},
    {"KVM", compile, false, "compile a help source and the required entries into a data file and its log",
     kvm_parameters, count_of(kvm_parameters), 8, 8, true,
     "a number: the status, 0 for success (the table is in 'kvbuild compile --help')",
     "kvbuild call KVM BOOK.KVS BOOK.KVH REQUIRED.KVR BOOK.WRK '\"\\xB3\"' 0 0 \"=$(printf %17000s)\"",
     kvm_refusal},
    {"LJUST", LJUST, false, "a text with its leading blanks moved to its end", ljust_parameters, count_of(ljust_parameters), 1, -1,
     true, "a string of the same length; an empty one when TEXT is not a string", "kvbuild call LJUST '\"  AB\"'",
     nullptr},
    {"NO_DELIM", NO_DELIM, false, "remove a delimiter where it starts a line, in place",
     no_delim_parameters, count_of(no_delim_parameters), 3, -1, true,
     "a number: how many were removed (the first COUNT minus that many characters hold the result), -1 for "
     "other arguments",
     "kvbuild call NO_DELIM '\"A\\r\\n#B\"' '#' 5", nullptr},
    {"READCONFIG", READCONFIG, false, "the five colours of the reader's configuration file",
     readconfig_parameters, count_of(readconfig_parameters), 1, 1, true,
     "a string \"box,text,note,highlight,screen\" of pairs such as GR+/B; empty when the file is missing, short or "
     "its sum is wrong",
     "kvbuild call READCONFIG CONFIG.KVH", nullptr},
    {"WILLMEMFIT", WILLMEMFIT, false, "whether blocks of these sizes fit in the maker's heap at once",
     willmemfit_parameters, count_of(willmemfit_parameters), 1, -1, false, "a logical: .T. when all of them fit",
     "kvbuild call WILLMEMFIT 1000 20000", willmemfit_refusal},
    {"XFUNC", XFUNC, true, "a boxed pick list on the screen", xfunc_parameters, count_of(xfunc_parameters), 11, 11, true,
     "a number: the item chosen with Enter from 1, 0 for Esc, -1 for other arguments",
     "kvbuild call XFUNC 5 10 15 0 1 1 Fruit .T. '{apple, pear, plum}' 3 'W+/B,W/B,B,R'", xfunc_refusal},
    {"XORSTR", XORSTR, false, "combine a text with a key by exclusive or, in place", xorstr_parameters, count_of(xorstr_parameters), 3,
     3, true, "a logical: .T., or .F. for other arguments (nothing changed)", "kvbuild call XORSTR Hello ' ' 5",
     nullptr},
};
constexpr size_t routine_count = sizeof routines / sizeof routines[0];

// A routine cannot be added without its help: every text is there.
constexpr bool every_routine_has_help()
{
    for (const maker_routine_entry& r : routines) {
        if (!r.summary || !*r.summary || !r.returns || !*r.returns || !r.example || !*r.example)
            return false;
        // Must come before the loop, which would otherwise read through a null pointer. CURDRIVE
        // and ISPRINTER have a null pointer with a count of 0, which passes.
        if (r.parameter_count > 0 && !r.parameters)
            return false;
        // A row with no kind bits is rejected because no argument could ever match it.
        for (size_t i = 0; i < r.parameter_count; i++)
            if (!r.parameters[i].name || !r.parameters[i].meaning || !*r.parameters[i].meaning ||
                !r.parameters[i].kinds)
                return false;
    }
    return true;
}
static_assert(every_routine_has_help(), "each routine has a summary, its arguments, its result and an example");

const char* kind_name(maker_kind kind)
{
    switch (kind) {
    case maker_empty: return "empty (NIL)";
    case maker_string: return "a string";
    case maker_number: return "a number";
    case maker_logical: return "a logical";
    case maker_array: return "an array";
    }
    return "?";
}

std::string kinds_text(uint8_t kinds)
{
    std::string out;
    // The list fixes the order of the words however the bits were combined: S | N and N | S both
    // give "a string or a number". The empty kind is left out, as no argument row takes it.
    for (maker_kind kind : {maker_string, maker_number, maker_logical, maker_array})
        if (kinds & (1 << kind))
            out += std::string(out.empty() ? "" : " or ") + kind_name(kind);
    return out;
}

std::string argument_list(const maker_routine_entry& routine)
{
    std::string out;
    for (size_t i = 0; i < routine.parameter_count; i++)
        out += (i ? ", " : "") + std::string(routine.parameters[i].name);
    return out;
}

}  // namespace

const maker_routine_entry* maker_find_routine(const char* name)
{
    // Case is ignored but the whole name must match. The result points into the constant table, so
    // it stays valid for the whole run and is not the caller's to free. name must not be null, as
    // strcasecmp reads it at once.
    for (const maker_routine_entry& entry : routines)
        if (strcasecmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

const maker_routine_entry* maker_routines(size_t* count)
{
    *count = routine_count;
    return routines;
}

std::string maker_refusal(const maker_routine_entry& routine, const maker_arguments& arguments)
{
    if (routine.refuses_mismatch) {
        int count = int(arguments.size());
        // A negative most removes the upper limit: LJUST, with 1 and -1, takes one argument or
        // more. Counts are tested before kinds, so a missing argument is reported as missing.
        if (count < routine.least || (routine.most >= 0 && count > routine.most)) {
            // XORSTR with two arguments gives "takes 3 arguments (TEXT, KEY, COUNT), not 2".
            std::string wanted = routine.least == routine.most ? std::to_string(routine.least)
                                 : routine.most < 0            ? "at least " + std::to_string(routine.least)
                                                    : std::to_string(routine.least) + " to " + std::to_string(routine.most);
            return "takes " + wanted + (wanted == "1" ? " argument" : " arguments") +
                   " (" + argument_list(routine) + "), not " + std::to_string(count);
        }
        // Stops at the shorter of the two lists. Without an upper limit there can be more
        // arguments than rows, and the extra ones have no row to be tested against.
        for (size_t i = 0; i < arguments.size() && i < routine.parameter_count; i++) {
            const maker_parameter_help& parameter = routine.parameters[i];
            // The argument's kind becomes a bit that must be among those the row accepts, so an
            // empty value fails against every row. KVH_LOAD with .T. second gives "argument 2
            // (LOOKUP) is a logical, not a string or a number".
            if (!(parameter.kinds & (1 << arguments[i].kind)))
                return "argument " + std::to_string(i + 1) + " (" + parameter.name + ") is " +
                       kind_name(arguments[i].kind) + ", not " + kinds_text(parameter.kinds);
        }
    }
    // Runs last, so for a routine that refuses mismatches the extra check sees arguments of the
    // right count and kinds.
    return routine.also_refuses ? routine.also_refuses(arguments) : std::string();
}

std::string maker_failure(const maker_routine_entry& routine, const maker_arguments& arguments,
                          const maker_value& result)
{
    // A std::string makes == compare letters, not pointers. Only three routines have failures
    // worded here; the others get an empty text even when their result means failure.
    std::string name = routine.name;
    if (name == "KVH_FOPEN" && result.kind == maker_number && result.number == -1)
        return "argument 1 (FILE): " + maker_text(arguments, 1) +
               " cannot be opened, is not a data file, or its tables do not fit in the maker's heap";
    if (name == "KVH_LOAD" && result.kind == maker_number && result.number == -1) {
        // Indexing without a size test relies on maker_refusal having accepted the call, which
        // guarantees two arguments. maker_text counts from 1, so its 2 is the same argument as
        // arguments[1].
        if (arguments[1].kind == maker_number)
            return "argument 2 (LOOKUP): no entry number " + std::to_string(maker_number16(arguments[1]));
        return "argument 2 (LOOKUP): no keyword begins with " + maker_text(arguments, 2);
    }
    if (name == "READCONFIG" && result.kind == maker_string && result.text.empty())
        return "argument 1 (FILE): " + maker_text(arguments, 1) +
               " cannot be opened, is shorter than 22 bytes or its check sum is wrong";
    return std::string();
}

std::string maker_routine_help(const maker_routine_entry& routine)
{
    std::string out = std::string(routine.name) + ": " + routine.summary + "\n\n";
    out += "  " + std::string(routine.name);
    for (size_t i = 0; i < routine.parameter_count; i++)
        out += " " + std::string(routine.parameters[i].name);
    out += "\n\n";
    if (routine.parameter_count == 0)
        out += "No arguments.\n";
    // The longest name sets the column where the kinds start. For XORSTR that is COUNT with 5
    // letters, so COUNT is followed by 2 blanks, TEXT by 3 and KEY by 4. Being the maximum, width
    // never falls below a name's size, so the unsigned subtraction cannot wrap.
    size_t width = 0;
    for (size_t i = 0; i < routine.parameter_count; i++)
        width = std::max(width, std::string(routine.parameters[i].name).size());
    for (size_t i = 0; i < routine.parameter_count; i++) {
        const maker_parameter_help& parameter = routine.parameters[i];
        std::string name = parameter.name;
        out += "  " + std::to_string(i + 1) + " " + name + std::string(width - name.size() + 2, ' ') +
               kinds_text(parameter.kinds) + ": " + parameter.meaning + "\n";
    }
    out += "\nReturns " + std::string(routine.returns) + ".\n";
    std::string changed;
    // For KVM this finds SOURCE, DATA, REQUIRED, WORK and BUFFER, the last by "overwritten". An
    // argument whose text has none of the three phrases is left out, whatever its routine does to
    // it.
    for (size_t i = 0; i < routine.parameter_count; i++) {
        std::string meaning = routine.parameters[i].meaning;
        bool changes = meaning.find("in place") != std::string::npos || meaning.find("filled") != std::string::npos ||
                       meaning.find("overwritten") != std::string::npos;
        if (changes)
            changed += (changed.empty() ? "" : ", ") + std::string(routine.parameters[i].name);
    }
    out += "Changes in place: " + (changed.empty() ? std::string("nothing") : changed) + ".\n";
    if (routine.refuses_mismatch)
        out += "Other argument counts or kinds are refused with the failure result.\n";
    out += "\nExample:\n  " + std::string(routine.example) + "\n";
    return out;
}

bool maker_call(const char* name, maker_arguments& arguments, maker_value* result)
{
    // The arguments reach the routine unchecked and by reference, so the caller finds filled
    // arrays and changed texts in the same object afterwards. True means that the routine ran, not
    // that it succeeded: a KVH_LOAD that finds nothing still gives true, with -1 in *result.
    const maker_routine_entry* entry = maker_find_routine(name);
    if (!entry)
        return false;
    *result = entry->routine(arguments);
    return true;
}

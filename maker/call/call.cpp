#include <strings.h>

#include "maker/access/access.h"
#include "maker/call/call.h"
#include "maker/compiler/compiler.h"
#include "maker/utility/utility.h"

namespace {

// The compiler answers its status as a plain int.
maker_value compile(maker_arguments& arguments) { return maker_make_number(KVM(arguments)); }

const maker_routine_entry routines[] = {
    {"ATLAST", ATLAST, false},         {"ATNEXT", ATNEXT, false},         {"CHRTRAN", CHRTRAN, false},
    {"CURDRIVE", CURDRIVE, false},     {"ISDRIVE", ISDRIVE, false},       {"ISPRINTER", ISPRINTER, false},
    {"KVH_CLOSE", KVH_CLOSE, false},   {"KVH_FILL", KVH_FILL, false},     {"KVH_FOPEN", KVH_FOPEN, false},
    {"KVH_GETREC", KVH_GETREC, false}, {"KVH_LOAD", KVH_LOAD, false},     {"KVM", compile, false},
    {"LJUST", LJUST, false},
    {"NO_DELIM", NO_DELIM, false},     {"READCONFIG", READCONFIG, false}, {"WILLMEMFIT", WILLMEMFIT, false},
    {"XFUNC", XFUNC, true},            {"XORSTR", XORSTR, false},
};
constexpr size_t routine_count = sizeof routines / sizeof routines[0];

}  // namespace

const maker_routine_entry* maker_find_routine(const char* name)
{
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

bool maker_call(const char* name, maker_arguments& arguments, maker_value* result)
{
    const maker_routine_entry* entry = maker_find_routine(name);
    if (!entry)
        return false;
    *result = entry->routine(arguments);
    return true;
}

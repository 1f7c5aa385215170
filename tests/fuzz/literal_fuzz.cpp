// Any bytes as a literal of `kvbuild call`: it parses or says why, and
// what parses prints in a form that parses back to the same value.

#include <cstdint>
#include <cstdio>
#include <string>

#include "maker/call/call.h"

namespace {

bool same(const maker_value& a, const maker_value& b)
{
    if (a.kind != b.kind || a.items.size() != b.items.size())
        return false;
    switch (a.kind) {
    case maker_number: return a.number == b.number;
    case maker_logical: return a.logical == b.logical;
    case maker_string: return a.text == b.text;
    case maker_array:
        for (size_t i = 0; i < a.items.size(); i++)
            if (!same(a.items[i], b.items[i]))
                return false;
        return true;
    case maker_empty: return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string text(reinterpret_cast<const char*>(bytes), size);
    maker_value value;
    std::string error;
    if (!maker_parse_literal(text, &value, &error)) {
        if (error.empty()) {
            std::fprintf(stderr, "a literal was refused without a reason\n");
            __builtin_trap();
        }
        return 0;
    }
    std::string printed = maker_format_literal(value);
    maker_value again;
    if (!maker_parse_literal(printed, &again, &error) || !same(value, again) ||
        maker_format_literal(again) != printed) {
        std::fprintf(stderr, "the printed literal %s does not read back as the value\n", printed.c_str());
        __builtin_trap();
    }
    return 0;
}

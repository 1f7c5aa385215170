// Any bytes as a manual page: its roff source read for the entry's fields,
// and the same bytes as what the formatter wrote, converted to detail lines
// and cut at page headers. Nothing may crash, and the texts that go into a
// source keep to what a source allows.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "import/import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string text(reinterpret_cast<const char*>(bytes), size);
    man_facts facts;
    man_parse_page(text, &facts);
    for (const std::string& name : facts.names) {
        const char* kind = nullptr;
        std::string declaration = man_declaration_of(facts, name, &kind);
        if (!kind)
            std::abort();
        // A field is one line of code page 437, without the byte that ends
        // a text in a record.
        std::string field = man_to_cp437(declaration, nullptr);
        if (field.find_first_of("\r\n\xFF") != std::string::npos)
            std::abort();
        if (man_cut_at_word(field, 76).size() > 76)
            std::abort();
    }
    man_text_counts counts;
    for (const std::string& line : man_detail_lines(text, &counts))
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
    std::vector<std::string> pieces;
    man_split_rendering(text, {facts.title + "(" + facts.title_section + ")", "A(1)"}, &pieces);
    return 0;
}

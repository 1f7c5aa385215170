// Writes the fuzz target's seeds: data files built as the compiler lays
// them out, one per kind of content the reader has to take apart.
#include <cstdio>
#include <string>

#include "tests/reader/core/fixture.h"

namespace {

// Writes by length in binary mode, since the data holds zero bytes. The directory must exist
// already.
void write(const std::string& directory, const char* name, const std::string& bytes)
{
    std::string path = directory + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 1;
    }
    std::string directory = argv[1];
    fixture_file sample = sample_file();
    write(directory, "sample.kvh", build_data_file(sample));

    fixture_file clear = sample;
    // Key zero leaves the bytes unscrambled, as XOR with 0 changes nothing.
    clear.key = 0;
    write(directory, "clear.kvh", build_data_file(clear));

    fixture_file codes;
    codes.categories = {"KVREAD", "Other"};
    codes.types = {"T"};
    codes.flag_names = {"A", "B", "C", "D", "E", "F", "G", "H"};
    fixture_entry e;
    e.keyword = "CODES";
    // All eight bits set, one for each flag name above.
    e.flags = 0xFF;
    e.category = 1;
    e.type = 0;
    // The explicit length 7 keeps the final zero, the count of an empty blank run; a plain literal
    // would lose it.
    e.detail = {"\\B\\H\\N\\S\\T\\E\\Cx\\A\\I\\L\\R\\\\\\q", std::string("\xFF\x05" "run\xFF\x00", 7), "\\C",
                std::string(250, 'w')};
    e.also = {0, 1};
    codes.entries.push_back(e);
    // The list holds its own copy of the first entry, so the same variable can be changed into the
    // second.
    e.keyword = "CODES2";
    e.without_detail = true;
    e.also = {};
    codes.entries.push_back(e);
    write(directory, "codes.kvh", build_data_file(codes));

    fixture_file many;
    many.categories = {"KVREAD"};
    for (int i = 0; i < 40; i++) {
        fixture_entry m;
        m.keyword = "K" + std::to_string(100 + i);
        // Every third entry gets the only category, index 0; 0xFF is no index into that list.
        m.category = uint8_t(i % 3 == 0 ? 0 : 0xFF);
        m.detail = {"line one of " + m.keyword, "second line"};
        // Zero to four references to the entries that follow, wrapping at 40: entry 39 refers to
        // 0, 1, 2 and 3.
        for (int a = 0; a < i % 5; a++)
            m.also.push_back(uint16_t((i + a + 1) % 40));
        many.entries.push_back(m);
    }
    write(directory, "many.kvh", build_data_file(many));

    // A name given twice in \also stays twice: more references than entries.
    fixture_file repeats = sample;
    // Replaces the fifth entry's list with 44 references to entry 5.
    repeats.entries[4].also.assign(44, 5);
    write(directory, "repeats.kvh", build_data_file(repeats));
    return 0;
}

// Writes the seeds of the source, literal and configuration fuzz targets:
// small inputs of each kind that reach the readers' main paths.
#include <cstdio>
#include <string>

#include "format/format.h"
#include "tests/support/data_file.h"

namespace {

void write(const std::string& directory, const std::string& name, const std::string& bytes)
{
    std::string path = directory + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// A configuration block as the reader writes it: 11 words, the sum of
// words 2 to 10 in word 1, then the data file's path.
std::string config_block(const uint16_t colours[5])
{
    uint8_t block[22] = {};
    uint16_t words[11] = {11, 0, 0x3B00, 1, 0, colours[0], colours[1], colours[2], colours[3], colours[4], 1};
    uint16_t sum = 0;
    for (int n = 2; n < 11; n++)
        sum = uint16_t(sum + words[n]);
    words[1] = sum;
    for (int n = 0; n < 11; n++)
        format_put_word(block + 2 * n, words[n]);
    return std::string(reinterpret_cast<const char*>(block), sizeof block) + "C:\\HELP\\BOOK.KVH" + std::string(49, '\0');
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: more_seeds SOURCES LITERALS CONFIGS\n");
        return 1;
    }
    std::string sources = argv[1], literals = argv[2], configs = argv[3];

    write(sources, "book.kvs",
          support_crlf("My book\n\\notice Notice\n\\version 1.23\n\\comment A comment\n"
               "\\keyword Alpha\n\\category Cat\n\\type Ty\n\\syntax ALPHA x\n\\action Does\n\\return 1\n"
               "\\also Beta\n\\flag F1\n\\detail\nSome   text \\Bbold\\E here.\nBegin Output\n\\end\n"
               "\\keyword Beta\n\\category Cat\n\\type Other\n\\also Alpha, Gamma\n\\flag F2\n\\end\n"
               "\\keyword Default record\n\\category Cat\n\\type Ty\n\\end\n"));
    write(sources, "lf.kvs", "x\n\\keyword One\n\\category C\n\\type T\n\\detail\nline\n\\end\n");
    write(sources, "header.kvs", support_crlf("\\notice N\n\\help H\n\\info I\n\\keyword K\n\\end\n"));
    write(sources, "empty.kvs", "");

    const char* literal_seeds[] = {"12", "-3", ".T.", "NIL", "=x", "\"a\\r\\n\\x1A\\\"\"", "{3}",
                                   "{a, 2, {b, .F.}, NIL, \"x, y\"}", "{5,}", "65535", "-32768", "word"};
    int n = 0;
    for (const char* literal : literal_seeds)
        write(literals, "literal" + std::to_string(n++), literal);

    const uint16_t reader_colours[5] = {0x1B, 0x1E, 0x2F, 0x10, 0x4F};
    const uint16_t mono_colours[5] = {0x07, 0x0F, 0x70, 0x00, 0x0F};
    write(configs, "colour.kvh", config_block(reader_colours));
    write(configs, "mono.kvh", config_block(mono_colours));
    return 0;
}

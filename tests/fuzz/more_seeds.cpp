// Writes the seeds of the source, literal and configuration fuzz targets:
// small inputs of each kind that reach the readers' main paths.
#include <cstdio>
#include <string>

#include "format/format.h"
#include "tests/support/data_file.h"

namespace {

// The directory must already exist, since fopen does not create it. A file that cannot be opened
// is skipped without a message, and main still returns 0.
void write(const std::string& directory, const std::string& name, const std::string& bytes)
{
    std::string path = directory + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return;
    // The length comes from the string and not from a terminator, so the zero bytes in a
    // configuration block are written too, and an empty text still leaves an empty file.
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// A configuration file as the reader writes it, with these colours.
std::string config_block(const uint16_t colours[5])
{
    // The five colours take words 3 to 7 of the nine, so the caller's array must hold five values.
    const uint16_t options[9] = {0x3B00, 1, 0, colours[0], colours[1], colours[2], colours[3], colours[4], 1};
    // The sum is taken over the same options that are stored. The path's 16 characters and 49 zero
    // bytes make a field of 65 bytes.
    return support_config_bytes(11, support_config_sum(options), options, "C:\\HELP\\BOOK.KVH" + std::string(49, '\0'));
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
    // This text skips support_crlf, so its lines end in a bare line feed.
    write(sources, "lf.kvs", "x\n\\keyword One\n\\category C\n\\type T\n\\detail\nline\n\\end\n");
    write(sources, "header.kvs", support_crlf("\\notice N\n\\help H\n\\info I\n\\keyword K\n\\end\n"));
    write(sources, "empty.kvs", "");

    // The doubled backslashes leave escapes such as \r and \x1A spelled out in the seed, for the
    // literal parser to read.
    const char* literal_seeds[] = {"12", "-3", ".T.", "NIL", "=x", "\"a\\r\\n\\x1A\\\"\"", "{3}",
                                   "{a, 2, {b, .F.}, NIL, \"x, y\"}", "{5,}", "65535", "-32768", "word"};
    int n = 0;
    // The counter keeps the names apart, from literal0 to literal11.
    for (const char* literal : literal_seeds)
        write(literals, "literal" + std::to_string(n++), literal);

    const uint16_t reader_colours[5] = {0x1B, 0x1E, 0x2F, 0x10, 0x4F};
    const uint16_t mono_colours[5] = {0x07, 0x0F, 0x70, 0x00, 0x0F};
    write(configs, "colour.kvh", config_block(reader_colours));
    write(configs, "mono.kvh", config_block(mono_colours));
    return 0;
}

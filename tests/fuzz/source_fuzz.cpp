// Any bytes as a help source: compile them with KVM, as plain text and as
// a scrambled source, and read every data file that compiles back through
// the reader's loader and the maker's access routines. A data file the
// compiler calls a success must load.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "maker/access/access.h"
#include "maker/compiler/compiler.h"
#include "maker/utility/utility.h"
#include "platform/dos_file.h"
#include "tests/reader/core/fixture.h"

namespace {

std::string scratch()
{
    static std::string directory;
    if (directory.empty()) {
        char pattern[] = "/tmp/kvfuzz-source.XXXXXX";
        char* made = mkdtemp(pattern);
        directory = made ? made : "/tmp";
    }
    return directory;
}

bool write_host(const std::string& path, const std::string& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

std::string dos_of(const std::string& host)
{
    char out[dos_path_max];
    if (dos_path_from_host(host.c_str(), out, sizeof out) != dos_ok)
        return std::string();
    return out;
}

// A required-entries file of one entry, so that the second source's
// numbering and the merge are exercised too.
void write_required(const std::string& path)
{
    std::string text = "Req\r\n\\keyword Help keys\r\n\\category KVREAD\r\n\\type T\r\n\\pleh\r\n\\end\r\n";
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&text[0]), text.size());
    write_host(path, text);
}

void compile_and_read(const std::string& source_name, const std::string& bytes, uint8_t key)
{
    std::string directory = scratch();
    std::string source = directory + "/" + source_name;
    std::string data = directory + "/FUZZ.KVH";
    std::string required = directory + "/REQ.KVR";
    if (!write_host(source, bytes))
        return;
    write_required(required);
    std::remove(data.c_str());

    fixture_boot();
    maker_arguments arguments = {
        maker_make_string(dos_of(source)),     maker_make_string(dos_of(data)),
        maker_make_string(dos_of(required)),   maker_make_string(dos_of(directory + "/WORK.TMP")),
        maker_make_string(std::string(1, char(key))), maker_make_number(0),
        maker_make_number(0),                   maker_make_string(std::string(20000, ' ')),
    };
    int status = KVM(arguments);
    if (status != compiler_ok)
        return;

    std::string dos_data = dos_of(data);
    if (!fixture_load(dos_data)) {
        std::fprintf(stderr, "a data file the compiler wrote with status 0 does not load\n");
        __builtin_trap();
    }
    close_data_file();

    // The maker's own reader, over every entry.
    maker_heap_reset();
    kvh_reset();
    maker_arguments open = {maker_make_string(dos_data), maker_make_array(6)};
    if (KVH_FOPEN(open).number == 1) {
        int32_t count = open[1].items[1].number;
        for (int32_t e = 1; e <= count && e <= 256; e++) {
            maker_arguments load = {maker_make_number(0), maker_make_number(e)};
            if (KVH_LOAD(load).number < 0)
                continue;
            maker_arguments get = {maker_make_number(0), maker_make_array(13)};
            KVH_GETREC(get);
        }
        maker_arguments close = {maker_make_number(0)};
        KVH_CLOSE(close);
    }
    kvh_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string text(reinterpret_cast<const char*>(bytes), size);
    uint8_t key = size > 0 ? bytes[size - 1] : 0;
    compile_and_read("FUZZ.KVS", text, key);
    // The same bytes as a scrambled source: its key comes from the last byte.
    compile_and_read("FUZZ.KVM", text, key);
    return 0;
}

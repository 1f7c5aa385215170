// kvbuild show: a data file's header, menus and keyword count, or one
// entry, read through the maker's access routines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/format.h"
#include "maker/access/access.h"
#include "maker/utility/utility.h"
#include "platform/dos_file.h"
#include "programs/kvbuild/edge.h"
#include "programs/kvbuild/maker_cli.h"

namespace {

// Prints a data file's tables or one of its entries, using the maker's KVH routines on a booted
// PC. kvbuild_show settles the arguments, boots, opens the file and passes the counts from
// KVH_FOPEN to show_file or show_entry. The open file is state inside those routines rather than
// an argument, so both helpers work only between a successful open and kvh_reset. Once edge_boot
// has run, each way out goes through edge_end. Texts read from the file are in code page 437 and
// pass through maker_text_for_host on their way to the terminal.
void print_help()
{
    std::printf(
        "usage: kvbuild [--heap BYTES] show [--codes] DATA [KEYWORD | #N]\n"
        "\n"
        "Without a lookup, prints the data file's header (notice, comment, version),\n"
        "its four menus (Help, Info, Category, Type) and its number of keywords.\n"
        "\n"
        "With KEYWORD (a keyword or its leading part, in any case; the first entry\n"
        "that begins with it) or #N (entry number N, counted from 1 in keyword\n"
        "order), prints that entry's fields and its detail text as the reader prints\n"
        "it: display codes applied, \\\\ as one backslash. With --codes the detail\n"
        "text keeps its display codes (\\B, \\H, ... \\E) as they are stored. A\n"
        "leading = makes the rest a keyword: =#include.\n"
        "\n"
        "Texts are shown in the terminal's character set.\n"
        "\n"
        "Exit status: 0; 7 when the file cannot be opened; 17 when it is not a data\n"
        "file (or not a regular file) or the entry is not found; 1 when the maker's\n"
        "heap is too small for it; 2 for a usage error; 21 when the output could not\n"
        "be written (the table is in kvbuild --help).\n");
}

int usage(const char* message)
{
    std::fprintf(stderr, "kvbuild show: %s (see kvbuild show --help)\n", edge_visible(message).c_str());
    return kvbuild_usage_error;
}

// The label is padded to 11 columns so that the values line up with the numbers printed directly
// elsewhere.
void line(const char* label, const std::string& value)
{
    std::string shown = maker_text_for_host(value);
    std::printf("%-11s %s\n", label, shown.c_str());
}

void list(const char* label, const maker_value& items)
{
    std::printf("%-11s %zu\n", label, items.items.size());
    for (const maker_value& item : items.items)
        std::printf("  %s\n", maker_text_for_host(item.text).c_str());
}

int show_file(const std::string& host_path, const maker_value& counts)
{
    // Elements are counted from 1 here while items starts at 0, so count(2) reads items[1], the
    // number of keywords.
    auto count = [&](size_t element) { return size_t(counts.items[element - 1].number); };
    // The arrays are made to the sizes the open reported, and the routine's results are read back
    // from this same argument list. fill[2], sized by the keyword count, has to be there for its
    // position but is not printed.
    maker_arguments fill = {maker_make_number(0),        maker_make_array(5),        maker_make_array(count(2)),
                            maker_make_array(count(3)),  maker_make_array(count(4)), maker_make_array(count(5)),
                            maker_make_array(count(6))};
    if (!KVH_FILL(fill).logical) {
        std::fprintf(stderr, "kvbuild show: %s: the file's tables could not be handed out\n",
                     edge_visible(host_path).c_str());
        return kvbuild_content_error;
    }
    const maker_value& head = fill[1];
    line("Data file", host_path);
    line("Notice", head.items[0].text);
    line("Comment", head.items[1].text);
    line("Version", head.items[2].text);
    std::printf("%-11s %d\n", "Keywords", head.items[3].number);
    list("Help menu", fill[3]);
    list("Info menu", fill[4]);
    list("Categories", fill[5]);
    list("Types", fill[6]);
    return 0;
}

int show_entry(const std::string& host_path, const maker_value& lookup, const std::string& shown, int32_t entry_count,
               bool codes)
{
    // Entry numbers go beyond what the routine's 16-bit reading can tell.
    bool beyond = lookup.kind == maker_number && (lookup.number < 1 || lookup.number > entry_count);
    // A number outside 1 to entry_count never reaches KVH_LOAD, because beyond is tested first.
    // Cut to 16 bits, 65537 would read as 1 and bring up the wrong entry. For a keyword, only the
    // routine's negative result tells that nothing matched.
    maker_arguments load = {maker_make_number(0), lookup};
    if (beyond || KVH_LOAD(load).number < 0) {
        std::fprintf(stderr, "kvbuild show: %s: no entry %s\n", edge_visible(host_path).c_str(),
                     edge_visible(shown).c_str());
        return kvbuild_content_error;
    }
    // KVH_GETREC takes no lookup: it hands out the entry that KVH_LOAD has just made current, so
    // the load must come first.
    maker_arguments get = {maker_make_number(0), maker_make_array(13)};
    KVH_GETREC(get);
    // A reference into get, valid only while get lives. The fields are printed in reading order,
    // not in element order, and element 8 is left out.
    const std::vector<maker_value>& e = get[1].items;
    line("Keyword", e[0].text);
    line("Category", e[6].text);
    line("Type", e[7].text);
    line("Syntax", e[1].text);
    line("Action", e[3].text);
    line("Return", e[2].text);
    line("See also", e[11].text);
    line("Standards", e[12].text);
    std::printf("%-11s %d\n", "Flags", e[10].number);
    std::printf("%-11s %d\n", "Protect", e[5].number);
    std::printf("%-11s %s\n", "Output", e[9].number ? "yes" : "no");
    // The detail comes as lines ending in CR LF; each is printed as it
    // stands, or as the reader's plain text of it.
    std::string detail = e[4].text;
    if (!detail.empty())
        std::printf("\n");
    // With "ab", CR LF, "cd", the first round prints ab and moves to 4; the second finds no line
    // end, prints cd and moves past the size, which ends the loop. A CR LF at the very end adds no
    // empty line, while one in the middle of the text does.
    for (size_t at = 0; at < detail.size();) {
        size_t end = detail.find("\r\n", at);
        if (end == std::string::npos)
            end = detail.size();
        std::string text = detail.substr(at, end - at);
        if (!codes) {
            std::vector<uint8_t> plain(text.size() + 2);
            size_t length = plain_line(reinterpret_cast<const uint8_t*>(text.data()), text.size(), plain.data(),
                                       plain.size());
            // The last byte of the returned length is not part of the text. Zero is tested first
            // because the length is unsigned and taking 1 from it would wrap around.
            text.assign(reinterpret_cast<const char*>(plain.data()), length > 0 ? length - 1 : 0);
        }
        // Conversion for the terminal comes last, as plain_line has to work on the bytes as they
        // are stored.
        std::printf("%s\n", maker_text_for_host(text).c_str());
        at = end + 2;
    }
    return 0;
}

}  // namespace

int kvbuild_show(int argc, char** argv, const kvbuild_globals* globals)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_help();
        return 0;
    }
    // The option counts only as the first argument. Shifting argc and argv puts the data file at
    // argv[1] either way.
    bool codes = argc >= 2 && std::strcmp(argv[1], "--codes") == 0;
    if (codes) {
        argc--;
        argv++;
    }
    if (argc < 2)
        return usage("which data file?");
    if (argc > 3)
        return usage("one data file and at most one keyword or #N");

    // Stays unset without a third argument; argc decides later whether it is used.
    maker_value lookup;
    std::string shown;
    if (argc == 3) {
        std::string wanted = argv[2];
        std::string message;
        // A lone # is too short for a number and is looked up as a keyword.
        if (wanted.size() > 1 && wanted[0] == '#') {
            std::string digits = wanted.substr(1);
            // Five digits at most keep the value at 99999 or below, so std::stoi cannot overflow,
            // and the size test above ensures there is at least one digit. #include is refused
            // here and needs =#include.
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
                return usage("#N wants an entry number (=#... looks a keyword up)");
            lookup = maker_make_number(std::stoi(digits));
            shown = wanted;
        } else {
            // Only one = is taken off, so ==x looks up =x. Reading wanted[0] is valid even for an
            // empty argument, where it gives a null character.
            if (wanted[0] == '=')
                wanted = wanted.substr(1);
            std::string keyword;
            if (!maker_text_from_host(wanted, &keyword, &message))
                return usage(message.c_str());
            lookup = maker_make_string(keyword);
            // Messages quote the keyword as typed, not its code page 437 form.
            shown = "'" + wanted + "'";
        }
    }

    // A pipe or a device is no data file, and opening one could block.
    struct stat info;
    // A path that stat cannot find passes on, so that the failed open below reports it.
    if (stat(argv[1], &info) == 0 && !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "kvbuild show: %s: not a regular file\n", edge_visible(argv[1]).c_str());
        return kvbuild_content_error;
    }
    // Usage errors in the lookup are settled before this point, so they return without a PC to
    // shut down.
    edge_boot(globals, false);
    std::string dos_path;
    if (!edge_dos_path(argv[1], &dos_path)) {
        edge_end();
        return kvbuild_usage_error;
    }
    maker_arguments open = {maker_make_string(dos_path), maker_make_array(6)};
    if (KVH_FOPEN(open).number != 1) {
        // The refusal and its text are fetched before edge_end, while the PC and its heap are
        // still up.
        kvh_check check = kvh_last_refusal().check;
        std::string why = edge_open_refusal_text();
        edge_end();
        // If the host can open the file after all, the DOS wording stays. Otherwise errno from
        // this probe explains the failure. O_NONBLOCK keeps the probe from waiting should the path
        // have become a pipe since the stat.
        if (check == kvh_check_open) {
            // The host's own words for a file it cannot open.
            int probe = ::open(argv[1], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (probe >= 0)
                ::close(probe);
            else
                why = std::strerror(errno);
            std::fprintf(stderr, "kvbuild show: %s: %s\n", edge_visible(argv[1]).c_str(), why.c_str());
            return kvbuild_input_error;
        }
        std::fprintf(stderr, "kvbuild show: %s: %s\n", edge_visible(argv[1]).c_str(), why.c_str());
        // A heap that is too small exits with 1, so a script can tell it from a file that is no
        // data file.
        return check == kvh_check_heap ? 1 : kvbuild_content_error;
    }
    // items[1] is the keyword count, the upper limit for #N. The status is kept so that the
    // cleanup below runs whether or not the helper succeeded.
    int status = argc == 3 ? show_entry(argv[1], lookup, shown, open[1].items[1].number, codes) : show_file(argv[1], open[1]);
    kvh_reset();
    edge_end();
    return status;
}

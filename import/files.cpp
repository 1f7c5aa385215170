// The import's files on disk: their 8.3 names, the list that records each
// file's range so that a re-import keeps it, and the stamp that says which
// pages an import was made from.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/format.h"
#include "import/import.h"

namespace {

// The named sections whose file code is fixed. A section not listed takes
// the first letter no other section holds, kept in the list from then on.
struct named_code {
    const char* section;
    char code;
};
// The single letters are what file names and the list carry, so changing one makes an existing
// file's code mean another section. No letter may stand in two rows. Digits are left out because a
// one-digit section is its own code.
const named_code named_codes[] = {
    {"1p", 'A'},    {"3p", 'B'},        {"3tcl", 'C'},   {"5edit", 'E'}, {"7edit", 'F'},
    {"3pm", 'M'},   {"3ncurses", 'N'},  {"3perl", 'P'},  {"3readline", 'R'},
    {"3t", 'T'},    {"3x", 'X'},
};
static_assert(sizeof named_codes / sizeof named_codes[0] == 11, "one row per named section");

// Compared as a whole line. A list with any other first line is read as the earlier form, so
// changing this text drops every recorded range.
const char list_heading[] = "kvbuild import-man list 2";
const char stamp_heading[] = "kvbuild import-man stamp 2";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A line with n tabs gives n + 1 fields, empty ones included: "a", tab, tab, "b" gives "a", "" and
// "b". The list depends on this, since a file without a family has an empty fourth field.
std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

}  // namespace

// An empty result means that the group has no fixed code and the caller must find it a letter.
std::string import_fixed_code(const std::string& group)
{
    if (group.size() == 1 && is_digit(group[0]))
        return group;
    for (const named_code& row : named_codes)
        if (group == row.section)
            return std::string(1, row.code);
    return std::string();
}

std::vector<std::string> import_split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // For a last line without LF this passes the end of the text and stops the loop. A final
        // LF therefore adds no empty line, while blank lines in the middle are kept.
        from = end + 1;
    }
    return lines;
}

// True for the table's letters alone. A digit gives false, although import_fixed_code returns
// digits too.
bool import_code_is_fixed(const std::string& code)
{
    for (const named_code& row : named_codes)
        if (code.size() == 1 && code[0] == row.code)
            return true;
    return false;
}

std::string import_codes_help()
{
    // Six to a line, for the help's width.
    std::string text;
    for (size_t i = 0; i < sizeof named_codes / sizeof named_codes[0]; i++)
        text += std::string(i == 0 ? "" : i % 6 == 0 ? ",\n  " : ", ") + named_codes[i].section + " " +
                named_codes[i].code;
    return text;
}

// Numbers run from 1 to 999 and the code is one character, which keeps the base name within eight.
// Code "1" with number 7 gives man1_07.kvh, with 123 man1_123.kvh, and as a family with number 1
// man_1001.kvh.
std::string import_file_name(const std::string& code, bool family, unsigned number)
{
    char name[16];
    if (family)
        std::snprintf(name, sizeof name, "man_%s%03u.kvh", code.c_str(), number % 1000);
    else
        std::snprintf(name, sizeof name, number < 100 ? "man%s_%02u.kvh" : "man%s_%03u.kvh", code.c_str(), number % 1000);
    return name;
}

// The outputs may already be written when a later check fails, so they count only after a true
// result.
bool import_parse_file_name(const std::string& name, std::string* code, bool* family, unsigned* number)
{
    // man1_01.kvh, man1_123.kvh, man_1001.kvh: three letters, then what
    // tells a family, the code, a number, and the extension.
    if (name.size() < 11 || name.size() > 12 || name.compare(0, 3, "man") != 0 ||
        name.compare(name.size() - 4, 4, ".kvh") != 0)
        return false;
    // Four or five characters remain between "man" and the extension. "_1001" splits into code "1"
    // and digits "001", "1_01" into code "1" and digits "01".
    std::string base = name.substr(3, name.size() - 7);
    std::string digits;
    if (base[0] == '_') {
        if (base.size() != 5)
            return false;
        *family = true;
        *code = base.substr(1, 1);
        digits = base.substr(2);
    } else {
        if (base.size() < 4 || base[1] != '_')
            return false;
        *family = false;
        *code = base.substr(0, 1);
        digits = base.substr(2);
        if (digits.size() < 2 || digits.size() > 3)
            return false;
    }
    char c = (*code)[0];
    if (!is_digit(c) && !(c >= 'A' && c <= 'Z'))
        return false;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        return false;
    *number = unsigned(std::stoul(digits));
    // Numbering starts at 1, so 0 is refused. At most three digits get here, so the conversion
    // cannot overflow.
    return *number > 0;
}

bool import_earlier_name(const std::string& name)
{
    // The names the import wrote before its files had 8.3 names:
    // man3.kvh, man3-a-c.kvh, man3perl-x.kvh.
    if (name.size() < 8 || name.compare(0, 3, "man") != 0 || !is_digit(name[3]) ||
        name.compare(name.size() - 4, 4, ".kvh") != 0)
        return false;
    // The name must stay a plain file name within one directory, and a tab would split it in the
    // list.
    for (char c : name)
        if (c == '/' || c == '\\' || c == 0 || c == '\t')
            return false;
    return true;
}

// Expects a name that import_earlier_name accepted; a shorter one would make the length arithmetic
// wrap.
std::string import_earlier_group(const std::string& name)
{
    // Without a hyphen, find gives the largest size_t and the extension's position wins.
    // man3-a-c.kvh ends at 4 and gives "3"; man3perl-x.kvh ends at 8 and gives "3perl".
    size_t end = std::min(name.find('-'), name.size() - 4);
    return name.substr(3, end - 3);
}

// A false result can still leave names in list->earlier, both for a list without the heading and
// for one with a bad line further down.
bool import_read_list(const std::string& text, import_list* list)
{
    *list = import_list();
    std::vector<std::string> lines = import_split_lines(text);
    bool heading = !lines.empty() && lines[0] == list_heading;
    std::set<std::string> names;
    for (size_t l = heading ? 1 : 0; l < lines.size(); l++) {
        const std::string& line = lines[l];
        if (line.empty())
            continue;
        std::vector<std::string> fields = split_tabs(line);
        // Names of the earlier form may also stand below the current heading, so they are picked
        // out before the five-field check would refuse them.
        if (!heading || (fields.size() == 1 && import_earlier_name(line))) {
            // The list of the earlier form: one file name a line.
            if (fields.size() == 1 && import_earlier_name(line))
                list->earlier.push_back(line);
            continue;
        }
        import_list_file file;
        std::string code;
        bool family = false;
        unsigned number = 0;
        // The code must agree with the one in the file name, and a family must be given exactly
        // when the name has the family form. The insert comes last, so only a line that passed the
        // rest claims its name; a second line for the same file spoils the list.
        if (fields.size() != 5 || !import_parse_file_name(fields[0], &code, &family, &number) ||
            fields[1].empty() || fields[1].size() > 12 || fields[2] != code || fields[4].empty() ||
            (family != !fields[3].empty()) || !names.insert(fields[0]).second) {
            // One bad line discards every range, since a partial set would leave gaps. The earlier
            // names found so far stay.
            list->files.clear();
            return false;
        }
        file.name = fields[0];
        file.group = fields[1];
        file.code = fields[2];
        file.family = fields[3];
        file.first = fields[4];
        list->files.push_back(file);
    }
    list->usable = heading;
    return heading;
}

// The fields are written unescaped, so none may hold a tab or a line break. An empty family still
// gets its tab, which keeps the count at five.
std::string import_list_text(const std::vector<import_list_file>& files)
{
    std::string text = std::string(list_heading) + "\n";
    for (const import_list_file& file : files)
        text += file.name + "\t" + file.group + "\t" + file.code + "\t" + file.family + "\t" + file.first + "\n";
    return text;
}

// ---- the stamp --------------------------------------------------------------

std::string import_stamp_block(const std::string& group, const std::string& version, const std::string& manpath,
                               const std::vector<std::string>& directories)
{
    // import_read_stamp starts a new block at this line and takes the map's key from it, so it
    // must come first.
    std::string block = "section " + group + "\n";
    block += "version " + version + "\n";
    block += "manpath " + manpath + "\n";
    // A page added, removed or renamed changes its directory's modification
    // time; the count catches a change within the clock's granularity.
    auto note = [&](const std::string& path) {
        struct stat info;
        // A missing directory is recorded too, so the block changes once it appears.
        if (stat(path.c_str(), &info) != 0) {
            block += "none " + path + "\n";
            return;
        }
        // The count includes "." and "..", which does no harm as it is only a figure to compare.
        unsigned long count = 0;
        if (DIR* dir = opendir(path.c_str())) {
            while (readdir(dir))
                count++;
            closedir(dir);
        } else {
            block += "unreadable " + path + "\n";
            return;
        }
        char line[96];
        // The nanoseconds are padded to nine digits, so 5 ns reads .000000005 and not .5.
        std::snprintf(line, sizeof line, "%lld.%09ld %lu ", static_cast<long long>(info.st_mtim.tv_sec),
                      info.st_mtim.tv_nsec, count);
        block += "directory " + std::string(line) + path + "\n";
    };
    // The first character alone selects subdirectories: for "3perl" it is "3", so man3 and
    // man3perl are both noted.
    std::string digit = group.substr(0, 1);
    for (const std::string& directory : directories) {
        note(directory);
        std::vector<std::string> subdirectories;
        if (DIR* top = opendir(directory.c_str())) {
            while (dirent* item = readdir(top)) {
                std::string name = item->d_name;
                if (name.size() > 3 && name.compare(0, 3, "man") == 0 && name.compare(3, 1, digit) == 0)
                    subdirectories.push_back(name);
            }
            closedir(top);
        }
        // readdir promises no order; sorting gives unchanged directories the same text on every
        // run.
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string& subdirectory : subdirectories)
            note(directory + "/" + subdirectory);
    }
    return block;
}

// Each block is rebuilt with its "section" line and an LF after every line, so it can be compared
// directly with what import_stamp_block returns. A heading with no blocks is valid and gives an
// empty map.
bool import_read_stamp(const std::string& text, std::map<std::string, std::string>* blocks)
{
    blocks->clear();
    std::vector<std::string> lines = import_split_lines(text);
    if (lines.empty() || lines[0] != stamp_heading)
        return false;
    std::string group;
    for (size_t l = 1; l < lines.size(); l++) {
        const std::string& line = lines[l];
        if (line.compare(0, 8, "section ") == 0) {
            group = line.substr(8);
            // A repeated group would otherwise run two blocks together under one key.
            if (group.empty() || blocks->count(group)) {
                blocks->clear();
                return false;
            }
        } else if (group.empty()) {
            // Lines before the first "section" line, blank ones included, belong to no group and
            // make the stamp unusable.
            blocks->clear();
            return false;
        }
        (*blocks)[group] += line + "\n";
    }
    return true;
}

// The keys are not written, since each block names its group itself. Blocks must end in LF, and
// they come out in the map's key order.
std::string import_stamp_text(const std::map<std::string, std::string>& blocks)
{
    std::string text = std::string(stamp_heading) + "\n";
    for (const auto& block : blocks)
        text += block.second;
    return text;
}

// The import command: finds the manual pages, renders them with `man`, and
// writes them as help sources and data files into the user's data
// directory. Each phase is a function of the run; the run's one clean-up
// takes back what the phases left (the probe compile, the work files, the
// progress line) however it ended.
#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/format.h"
#include "import/import.h"
#include "maker/compiler/compiler.h"

namespace {

// Exit codes besides the compiler's statuses, which never reach the shell
// from here.
constexpr int exit_compile_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_no_pages = 3;
constexpr int exit_no_formatter = 4;
constexpr int exit_stopped = 130;

const char usage_text[] =
    "usage: kvbuild import-man [--section S]... [-o DIRECTORY] [--jobs N]\n"
    "                          [--manpath DIRS] [--required FILE] [--sources DIR]\n"
    "                          [--ceiling BYTES] [--list-pages] [--check]\n"
    "\n"
    "Turns the system's manual pages into help sources and data files: one\n"
    "entry for every name a page documents (its NAME line, and every link or\n"
    ".so stub that points at it), with its synopsis declaration, description,\n"
    "return value and see-also names, and the page as man renders it as the\n"
    "detail text. A page longer than one entry holds goes on in entries\n"
    "NAME (part 2), NAME (part 3), ... Each section is written to as many data\n"
    "files as the reader's tables need, each a range of names; a see-also name\n"
    "whose page went into another file is an entry that opens it there. No\n"
    "detail line is wider than the window: the rest of a wider line of text\n"
    "starts with a right-pointing triangle (code page 437 0x10); in the\n"
    "synopsis, code goes on at a blank.\n"
    "\n"
    "  --section S     a section to import, again for more; default: 1 to 8 of\n"
    "                  the C locale, with 1ssl; 2type; 3type, 3const, 3head and\n"
    "                  3ssl; 5ssl; 7ssl. Any other (1p, 3perl, 3pm, 5edit, ...)\n"
    "                  only when named\n"
    "  -o DIRECTORY    where the data files go; default: the reader's data\n"
    "                  directory, $XDG_DATA_HOME/kelvo-help (~/.local/share/kelvo-help)\n"
    "  --jobs N        formatters run at a time; default: the number of processors\n"
    "  --manpath DIRS  the page directories, separated by ':'; default: what\n"
    "                  manpath finds for the C locale\n"
    "  --required FILE required-entries file; default: share/kelvo-help/required.kvr\n"
    "                  beside kvbuild's bin/\n"
    "  --sources DIR   keep the help sources there (they are deleted otherwise)\n"
    "  --ceiling BYTES the reader's table ceiling the files are split for\n"
    "                  (default and most: the reader's own)\n"
    "  --list-pages    print the page files that would be rendered, and stop\n"
    "  --check         exit 0 when the import of the sections is current, 1 when\n"
    "                  the pages changed since or there is none (and say which)\n"
    "\n"
    "Files written: 8.3 names, man1_01.kvh for section 1 (man + the section's\n"
    "code + a number), man_1001.kvh for a family of names that fills files of\n"
    "its own (gcloud_*), with their compile logs. A named section's code is a\n"
    "letter:\n"
    "  %s;\n"
    "another takes the first free letter. import-man.list records each\n"
    "file's section and first keyword, and a re-import keeps those ranges:\n"
    "only a range that outgrows the ceiling is split. import-man.stamp\n"
    "records the pages the import was made from (see --check). A new import\n"
    "is made beside the directory and moved in whole; one stopped or failed\n"
    "leaves the earlier files as they were. Files of the sections imported\n"
    "that this import did not write again are removed; other sections' stay.\n"
    "A progress line shows on a terminal. The summary on standard output lists\n"
    "the files, the pages skipped, the names the reader cannot tell apart, and\n"
    "the file that holds printf (\"  printf: FILE\").\n"
    "\n"
    "Exit status: 0 done (pages the formatter could not render are skipped\n"
    "with a warning), or current for --check; 1 a data file could not be\n"
    "written, or not current for --check; 2 a command line refused; 3 no\n"
    "manual pages found; 4 man or manpath cannot be run; 130 stopped.\n";

// The version of what the import writes: a stamp of another one is stale.
const char import_version[] = "2";

// The most used names, kept on the "Info" menu of the file that holds them.
const char* const info_names[] = {
    "printf", "scanf",  "malloc", "free",  "fopen",  "fclose", "fgets",  "strlen",  "strcpy", "strcmp",
    "memcpy", "memset", "open",   "read",  "write",  "close",  "fork",   "execve",  "exit",   "errno",
};
static_assert(sizeof info_names / sizeof info_names[0] == 20, "the Info menu shows 20 items");

struct import_options {
    std::vector<std::string> sections;  // as named; empty: the defaults
    std::string directory;
    unsigned jobs = 0;
    std::string manpath;
    std::string required;
    std::string sources;
    bool list_pages = false;
    bool check = false;
    uint32_t ceiling = format_table_ceiling;
};

volatile int stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

int refuse(const std::string& message)
{
    std::fprintf(stderr, "kvbuild import-man: %s\n", message.c_str());
    return exit_usage;
}

bool parse_number(const char* text, unsigned long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = std::strtoul(text, &end, 10);
    return text[0] >= '0' && text[0] <= '9' && !errno && end && *end == 0;
}

int parse_options(int argc, char** argv, import_options* options, bool* help)
{
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        std::string name = argument, value;
        bool inline_value = false;
        size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            inline_value = true;
        }
        auto take = [&]() {
            if (inline_value)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            *help = true;
            return 0;
        } else if (name == "--section") {
            if (!take() || value.empty() || value[0] < '1' || value[0] > '9' || value.size() > 12 ||
                value.find('/') != std::string::npos)
                return refuse("--section takes a section such as 2, 3 or 3perl");
            options->sections.push_back(value);
        } else if (name == "-o" || name == "--output") {
            if (!take() || value.empty())
                return refuse("-o needs a directory");
            options->directory = value;
        } else if (name == "--jobs") {
            unsigned long jobs = 0;
            if (!take() || !parse_number(value.c_str(), &jobs) || jobs < 1 || jobs > 256)
                return refuse("--jobs takes a number from 1 to 256");
            options->jobs = unsigned(jobs);
        } else if (name == "--manpath") {
            if (!take() || value.empty())
                return refuse("--manpath needs directories");
            options->manpath = value;
        } else if (name == "--required") {
            if (!take() || value.empty())
                return refuse("--required needs a file name");
            options->required = value;
        } else if (name == "--sources") {
            if (!take() || value.empty())
                return refuse("--sources needs a directory");
            options->sources = value;
        } else if (name == "--list-pages") {
            options->list_pages = true;
        } else if (name == "--check") {
            options->check = true;
        } else if (name == "--ceiling") {
            unsigned long ceiling = 0;
            if (!take() || !parse_number(value.c_str(), &ceiling) || ceiling < 4096 || ceiling > format_table_ceiling)
                return refuse("--ceiling takes a number of bytes from 4096 to " + std::to_string(format_table_ceiling));
            options->ceiling = uint32_t(ceiling);
        } else {
            return refuse("unknown argument '" + argument + "' (see kvbuild import-man --help)");
        }
    }
    return 0;
}

double seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ---- progress ---------------------------------------------------------------

struct progress_line {
    bool shown = false;
    double last = 0;
    void say(const std::string& text, bool force)
    {
        if (!shown)
            return;
        double now = seconds_now();
        if (!force && now - last < 0.05)
            return;
        last = now;
        std::fprintf(stderr, "\r\033[Kimport-man: %s", text.c_str());
        std::fflush(stderr);
    }
    void clear()
    {
        if (shown) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
    }
};

// ---- finding the pages --------------------------------------------------------

struct section_set {
    std::set<std::string> sections;
    bool has(const std::string& section) const { return sections.count(section) > 0; }
};

// The sections a section name stands for: a digit with the suffixes that
// belong to it, or a named section alone.
void add_section(section_set* set, const std::string& section)
{
    static const char* const suffixes[][4] = {
        {"1ssl"}, {"2type"}, {"3type", "3const", "3head", "3ssl"}, {}, {"5ssl"}, {}, {"7ssl"}, {},
    };
    set->sections.insert(section);
    if (section.size() == 1 && section[0] >= '1' && section[0] <= '8')
        for (const char* suffix : suffixes[section[0] - '1'])
            if (suffix)
                set->sections.insert(suffix);
}

section_set chosen_sections(const std::vector<std::string>& named)
{
    section_set set;
    if (named.empty())
        for (const char* section : {"1", "2", "3", "4", "5", "6", "7", "8"})
            add_section(&set, section);
    for (const std::string& section : named)
        add_section(&set, section);
    return set;
}

std::set<std::string> chosen_groups(const section_set& sections)
{
    std::set<std::string> groups;
    for (const std::string& section : sections.sections)
        groups.insert(man_section_group(section));
    return groups;
}

// The output of a program run without a shell, in the C locale.
bool run_for_output(const std::vector<std::string>& arguments, std::string* output, std::string* message)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *message = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // manpath warns on standard error that it ignores its configuration
    // when MANPATH is set; its failure is told by its status.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; variable++) {
        std::string text = *variable;
        if (text.compare(0, 3, "LC_") != 0 && text.compare(0, 5, "LANG=") != 0 && text.compare(0, 9, "LANGUAGE=") != 0)
            environment.push_back(text);
    }
    environment.push_back("LC_ALL=C");
    std::vector<std::string> argument_copy = arguments;
    std::vector<char*> argv, envp;
    for (std::string& argument : argument_copy)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    for (std::string& variable : environment)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (result != 0) {
        close(fds[0]);
        *message = "cannot run " + arguments[0] + ": " + std::strerror(result);
        return false;
    }
    char block[4096];
    ssize_t got;
    while ((got = read(fds[0], block, sizeof block)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        if (output->size() < 65536)
            output->append(block, size_t(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *message = arguments[0] + " failed";
        return false;
    }
    return true;
}

std::vector<std::string> split_path(const std::string& text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= text.size()) {
        size_t colon = text.find(':', from);
        if (colon == std::string::npos)
            colon = text.size();
        std::string part = text.substr(from, colon - from);
        while (!part.empty() && (part.back() == '\n' || part.back() == '\r' || part.back() == ' '))
            part.pop_back();
        while (part.size() > 1 && part.back() == '/')
            part.pop_back();
        if (!part.empty())
            parts.push_back(part);
        from = colon + 1;
    }
    return parts;
}

const char* const compression_suffixes[] = {".gz", ".bz2", ".xz", ".lzma", ".Z", ".zst", ".br"};

// "printf.3.gz" -> printf, 3.
bool split_page_name(const std::string& file, std::string* name, std::string* section)
{
    std::string base = file;
    for (const char* suffix : compression_suffixes) {
        size_t length = std::strlen(suffix);
        if (base.size() > length && base.compare(base.size() - length, length, suffix) == 0) {
            base.erase(base.size() - length);
            break;
        }
    }
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= base.size())
        return false;
    *name = base.substr(0, dot);
    *section = base.substr(dot + 1);
    return true;
}

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A page file, a link to one, or a .so stub.
struct found_file {
    std::string path;       // canonical
    std::string name, section;
    std::string directory;  // the manpath directory it was found in
    bool is_link = false;   // a symbolic link
};

// What the import keeps of a page's facts until its entries are made: the
// few it needs of every page at once; the rest waits in the spool.
struct page_facts {
    std::string title, title_section;
    std::vector<std::string> names;
    man_spooled spooled;  // all of them, packed
};

// Strings as a 32-bit length and the bytes.
void pack_text(std::string* out, const std::string& text)
{
    uint32_t length = uint32_t(text.size());
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(char((length >> shift) & 0xFF));
    out->append(text);
}

void pack_list(std::string* out, const std::vector<std::string>& list)
{
    pack_text(out, std::to_string(list.size()));
    for (const std::string& text : list)
        pack_text(out, text);
}

// Reads back what pack_text and pack_list wrote; ok turns false at the
// first field that passes the end.
struct unpacker {
    const std::string& bytes;
    size_t at = 0;
    bool ok = true;
    explicit unpacker(const std::string& packed) : bytes(packed) {}
    std::string text()
    {
        if (!ok || bytes.size() - at < 4) {
            ok = false;
            return std::string();
        }
        uint32_t length = 0;
        for (int i = 0; i < 4; i++)
            length |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
        at += 4;
        if (bytes.size() - at < length) {
            ok = false;
            return std::string();
        }
        at += length;
        return bytes.substr(at - length, length);
    }
    std::vector<std::string> list()
    {
        unsigned long count = std::strtoul(text().c_str(), nullptr, 10);
        std::vector<std::string> items;
        for (unsigned long i = 0; ok && i < count; i++)
            items.push_back(text());
        return items;
    }
};

std::string pack_facts(const man_facts& facts)
{
    std::string out;
    for (const std::string* text : {&facts.title, &facts.title_section, &facts.description, &facts.return_sentence,
                                    &facts.exit_sentence, &facts.so_target})
        pack_text(&out, *text);
    for (const std::vector<std::string>* list :
         {&facts.names, &facts.declarations, &facts.return_sentences, &facts.return_mentions, &facts.usages})
        pack_list(&out, *list);
    std::vector<std::string> also;
    for (const man_see_also& item : facts.see_also) {
        also.push_back(item.name);
        also.push_back(item.section);
    }
    pack_list(&out, also);
    return out;
}

bool unpack_facts(const std::string& bytes, man_facts* facts)
{
    unpacker in(bytes);
    for (std::string* text : {&facts->title, &facts->title_section, &facts->description, &facts->return_sentence,
                              &facts->exit_sentence, &facts->so_target})
        *text = in.text();
    for (std::vector<std::string>* list :
         {&facts->names, &facts->declarations, &facts->return_sentences, &facts->return_mentions, &facts->usages})
        *list = in.list();
    std::vector<std::string> also = in.list();
    facts->see_also.clear();
    for (size_t i = 0; i + 1 < also.size(); i += 2)
        facts->see_also.push_back({also[i], also[i + 1]});
    return in.ok && in.at == bytes.size();
}

// What every page needs at once, read back from the facts in the spool:
// the threads that parse keep nothing, so that what they leave over is
// never pinned down by what lives on.
bool take_facts(man_spool* spool, const man_spooled& where, page_facts* kept)
{
    std::string bytes;
    if (!man_spool_bytes(spool, where, &bytes))
        return false;
    unpacker in(bytes);
    kept->title = in.text();
    kept->title_section = in.text();
    for (int skipped = 0; skipped < 4; skipped++)
        in.text();
    kept->names = in.list();
    kept->spooled = where;
    return in.ok;
}

struct page {
    std::string path;  // canonical; with its job while the page renders
    std::string file_section;
    bool inside = false;  // a page of the chosen sections, not only reached through links
    page_facts facts;
    std::vector<std::pair<std::string, std::string>> links;  // name, section
    size_t job = 0;
};

struct import_state {
    man_spool* facts_spool = nullptr;  // the pages' facts until their entries are made
    bool facts_lost = false;           // the spool could not take them
    std::deque<page> pages;  // a deque: never copied whole as it grows
    // The pages by path while they are found; the views are of the pages' own paths.
    std::unordered_map<std::string_view, size_t> page_of_path;
    std::vector<std::string> warnings;
    man_text_counts counts;
    std::vector<std::pair<std::string, unsigned long>> unmapped_pages;  // page, its '?' characters
};

// The page a .so stub names: the path is relative to the manpath
// directory; the file may be compressed.
std::string stub_target(const std::string& directory, const std::string& target)
{
    // Relative to the manpath directory and inside it, as man reads them.
    if (target.empty() || target[0] == '/' || target.find("..") != std::string::npos)
        return std::string();
    std::string base = directory + "/" + target;
    struct stat info;
    if (stat(base.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return canonical(base);
    for (const char* suffix : compression_suffixes)
        if (stat((base + suffix).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return canonical(base + suffix);
    return std::string();
}

size_t add_page(import_state* state, const std::string& path, const std::string& section, bool inside,
                page_facts&& facts)
{
    auto known = state->page_of_path.find(path);
    if (known != state->page_of_path.end()) {
        if (inside)
            state->pages[known->second].inside = true;
        return known->second;
    }
    page record;
    record.path = path;
    record.file_section = section;
    record.inside = inside;
    record.facts = std::move(facts);
    state->pages.push_back(std::move(record));
    state->page_of_path[std::string_view(state->pages.back().path)] = state->pages.size() - 1;
    return state->pages.size() - 1;
}

// Reads a page, following .so stubs (a few levels); false when it cannot
// be read, with *warning saying why.
bool read_real_page(std::string* path, const std::string& directory, man_facts* facts, std::string* warning)
{
    for (int level = 0; level < 8; level++) {
        std::string text, message;
        if (!man_read_page(*path, &text, &message)) {
            *warning = "skipped " + message;
            return false;
        }
        man_parse_page(text, facts);
        if (facts->so_target.empty() || !facts->names.empty())
            return true;
        std::string target = stub_target(directory, facts->so_target);
        if (target.empty()) {
            *warning = "skipped " + *path + ": its .so target " + facts->so_target + " is not there";
            return false;
        }
        *path = target;
    }
    *warning = "skipped " + *path + ": .so stubs that go round in a circle";
    return false;
}

// Bytes that threads may hold at once: a taker waits until what the others
// hold leaves room for its own, or until none holds any.
struct byte_budget {
    uint64_t most = 0, held = 0;
    std::mutex lock;
    std::condition_variable freed;
    void take(uint64_t bytes)
    {
        std::unique_lock<std::mutex> hold(lock);
        freed.wait(hold, [&]() { return held == 0 || held + bytes <= most; });
        held += bytes;
    }
    void give(uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            held -= bytes;
        }
        freed.notify_all();
    }
};

// Runs work(i) for i in [0, count) on `parallel` threads.
void parallel_for(size_t count, unsigned parallel, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next(0);
    auto worker = [&]() {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < std::min<size_t>(parallel, count); t++)
        threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
        thread.join();
}

void find_pages(import_state* state, const std::vector<std::string>& directories, const section_set& sections,
                unsigned parallel)
{
    std::set<std::pair<std::string, std::string>> seen;  // name, section: the first directory wins
    std::deque<found_file> links, candidates;
    for (const std::string& directory : directories) {
        DIR* top = opendir(directory.c_str());
        if (!top) {
            if (errno != ENOENT)
                state->warnings.push_back("skipped " + directory + ": " + std::strerror(errno));
            continue;
        }
        std::vector<std::string> subdirectories;
        while (dirent* item = readdir(top)) {
            std::string name = item->d_name;
            if (name.size() < 4 || name.compare(0, 3, "man") != 0)
                continue;
            bool wanted = false;
            for (const std::string& section : sections.sections)
                wanted |= section.compare(0, name.size() - 3, name, 3, std::string::npos) == 0;
            if (wanted)
                subdirectories.push_back(name);
        }
        closedir(top);
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string& subdirectory : subdirectories) {
            std::string where = directory + "/" + subdirectory;
            DIR* dir = opendir(where.c_str());
            if (!dir) {
                state->warnings.push_back("skipped " + where + ": " + std::strerror(errno));
                continue;
            }
            std::vector<std::string> files;
            while (dirent* item = readdir(dir))
                files.push_back(item->d_name);
            closedir(dir);
            std::sort(files.begin(), files.end());
            for (const std::string& file : files) {
                std::string name, section;
                if (!split_page_name(file, &name, &section) || !sections.has(section))
                    continue;
                if (!seen.insert({name, section}).second)
                    continue;
                std::string path = where + "/" + file;
                struct stat info;
                if (lstat(path.c_str(), &info) != 0)
                    continue;
                if (S_ISLNK(info.st_mode)) {
                    std::string target = canonical(path);
                    struct stat target_info;
                    std::string target_name, target_section;
                    if (target.empty() || stat(target.c_str(), &target_info) != 0 || !S_ISREG(target_info.st_mode) ||
                        !split_page_name(target.substr(target.rfind('/') + 1), &target_name, &target_section)) {
                        state->warnings.push_back("skipped " + path + ": a link to no manual page");
                        continue;
                    }
                    links.push_back({target, name, section, directory, true});
                    continue;
                }
                if (!S_ISREG(info.st_mode))
                    continue;
                candidates.push_back({canonical(path), name, section, directory, false});
            }
        }
    }
    std::set<std::pair<std::string, std::string>>().swap(seen);
    // Reading and parsing, many pages at a time; taken in order after.
    struct reading {
        std::string target, warning;  // target: the page a .so stub led to
        man_spooled facts;
        bool ok = false;
    };
    // A block of pages at a time, so that few readings wait at once.
    constexpr size_t block_pages = 512;
    std::atomic<bool> lost(false);
    while (!candidates.empty()) {
        size_t count = std::min(block_pages, candidates.size());
        std::vector<reading> readings(count);
        parallel_for(count, parallel, [&](size_t r) {
            const found_file& candidate = candidates[r];
            std::string path = candidate.path, warning;
            man_facts facts;
            readings[r].ok = read_real_page(&path, candidate.directory, &facts, &warning);
            if (!readings[r].ok)
                readings[r].warning = warning;
            else if (path != candidate.path)
                readings[r].target = path;
            else if (state->facts_spool &&
                     !man_spool_put_bytes(state->facts_spool, pack_facts(facts), &readings[r].facts))
                lost = true;
        });
        for (size_t r = 0; r < count; r++) {
            const found_file& candidate = candidates[r];
            reading& read = readings[r];
            if (!read.ok) {
                state->warnings.push_back(read.warning);
            } else if (!read.target.empty()) {
                links.push_back({read.target, candidate.name, candidate.section, candidate.directory, false});  // a .so stub
            } else {
                page_facts kept;
                if (state->facts_spool && !take_facts(state->facts_spool, read.facts, &kept))
                    lost = true;
                add_page(state, candidate.path, candidate.section, true, std::move(kept));
            }
        }
        candidates.erase(candidates.begin(), candidates.begin() + long(count));
    }
    std::deque<found_file>().swap(candidates);
    state->facts_lost = lost;
    for (const found_file& link : links) {
        size_t at;
        auto known = state->page_of_path.find(link.path);
        if (known != state->page_of_path.end()) {
            at = known->second;
        } else {
            std::string path = link.path;
            man_facts facts;
            page_facts kept;
            std::string warning;
            if (!read_real_page(&path, link.directory, &facts, &warning)) {
                state->warnings.push_back(warning);
                continue;
            }
            man_spooled where;
            if (state->facts_spool)
                state->facts_lost = state->facts_lost ||
                                    !man_spool_put_bytes(state->facts_spool, pack_facts(facts), &where) ||
                                    !take_facts(state->facts_spool, where, &kept);
            at = add_page(state, path, link.section, false, std::move(kept));
        }
        state->pages[at].links.push_back({link.name, link.section});
    }
    // Paths are looked up only while the pages are found.
    std::unordered_map<std::string_view, size_t>().swap(state->page_of_path);
}

// ---- entries ---------------------------------------------------------------

bool printable_name(const std::string& name)
{
    if (name.empty() || name.size() > format_mark_target_max)
        return false;
    for (unsigned char c : name)
        if (c < 0x21 || c == 0x7F || c == ',' || c == '\\')
            return false;
    return true;
}

// The category and type names of the entries, each kept once, so that an
// entry points at them.
struct name_table {
    std::mutex lock;
    std::set<std::string> names;
    const std::string* of(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        return &*names.insert(name).first;
    }
};

// An entry as the import holds it from its page to its source: its
// keyword and what the tables take of it; its texts wait in the spool.
struct lane_entry {
    std::string keyword;
    const std::string* category = nullptr;  // in the run's name table
    const std::string* type = nullptr;
    uint32_t record = 0, reserve = 0, references = 0;
    uint32_t action_bytes = 0;
    unsigned part = 1;
    bool info = false;
    bool named_page = false;  // from the page whose file bears its name
    man_spooled detail;       // its lines
    man_spooled fields;       // syntax, action, return and also candidates, packed
};

man_entry_size size_of(const lane_entry& entry)
{
    man_entry_size size;
    size.keyword = &entry.keyword;
    size.category = entry.category;
    size.type = entry.type;
    size.info = entry.info;
    size.continuation = entry.part > 1;
    size.record = entry.record;
    size.reserve = entry.reserve;
    size.references = entry.references;
    return size;
}

// The fields of an entry that wait in the spool.
struct entry_fields {
    std::string syntax, action, result;
    std::vector<std::string> also_candidates, also_sections;
};

std::string pack_fields(const man_entry& entry)
{
    std::string out;
    for (const std::string* text : {&entry.syntax, &entry.action, &entry.result})
        pack_text(&out, *text);
    pack_list(&out, entry.also_candidates);
    pack_list(&out, entry.also_sections);
    return out;
}

bool read_fields(man_spool* spool, const lane_entry& entry, entry_fields* fields)
{
    std::string bytes;
    if (!man_spool_bytes(spool, entry.fields, &bytes))
        return false;
    unpacker in(bytes);
    fields->syntax = in.text();
    fields->action = in.text();
    fields->result = in.text();
    fields->also_candidates = in.list();
    fields->also_sections = in.list();
    return in.ok;
}

// The entry whole again, its lines left in the spool.
man_entry entry_of(const lane_entry& entry, entry_fields&& fields)
{
    man_entry whole;
    whole.keyword = entry.keyword;
    whole.category = *entry.category;
    whole.type = *entry.type;
    whole.syntax = std::move(fields.syntax);
    whole.action = std::move(fields.action);
    whole.result = std::move(fields.result);
    whole.also_candidates = std::move(fields.also_candidates);
    whole.also_sections = std::move(fields.also_sections);
    whole.info = entry.info;
    whole.part = entry.part;
    whole.named_page = entry.named_page;
    whole.spooled = entry.detail;
    return whole;
}

// The entries of one lane: a section group's own names, or a family of
// names of it that fills files of its own.
struct group_entries {
    std::string group;
    std::string family;  // "" for the section's own
    // Before they are sorted: the entries in page order, and where each
    // run of a name and its continuations starts among them.
    std::deque<lane_entry> made;
    std::vector<uint32_t> run_starts;
    std::vector<lane_entry> sorted;
    size_t page_count = 0;
};

// What one page gives: its entries, by section group, and what went wrong.
struct page_entries {
    std::vector<std::pair<std::string, std::vector<lane_entry>>> runs;  // group, a name's entries
    std::vector<std::string> warnings;
    man_text_counts counts;
    bool long_page = false;
    bool spool_failed = false;
};

typedef std::vector<std::pair<std::string, std::string>> page_name_list;  // name, section

// The names a page gives: its NAME line's (for a page of the chosen
// sections), then its links' and stubs'; its file name when it has none.
void names_of_page(const page& record, page_name_list* kept, std::vector<std::string>* warnings)
{
    page_name_list names;
    std::string page_section = record.facts.title_section.empty() ? record.file_section : record.facts.title_section;
    if (record.inside)
        for (const std::string& name : record.facts.names)
            names.push_back({name, page_section});
    std::string page_name, page_file_section;
    split_page_name(record.path.substr(record.path.rfind('/') + 1), &page_name, &page_file_section);
    if (record.inside && names.empty())
        names.push_back({page_name, page_section});
    for (const auto& link : record.links) {
        bool again = false;
        for (const auto& have : names)
            again |= have.first == link.first;
        if (!again)
            names.push_back({link.first, record.inside ? page_section : link.second});
    }
    for (const auto& name : names) {
        if (printable_name(name.first))
            kept->push_back(name);
        else
            warnings->push_back(record.path + ": the name '" + man_to_cp437(name.first, nullptr) + "' is left out");
    }
}

std::string group_of_name(const page& record, const std::string& section)
{
    return man_section_group(record.inside ? man_section_group(record.file_section) : section);
}

// Within a section, a name that several pages give goes to one of them:
// the page named after it, else the page man -w would show (the first
// found, in manpath order). A page's file name is a name of its own when
// no page of its section gives it, and the name of a page whose names all
// went to others.
void settle_names(const import_state& state, std::vector<page_name_list>* names)
{
    // Every name a page gives, by group and name, in page order within
    // each: the names point into the lists, which change only after.
    struct giver {
        const std::string* group;
        const std::string* name;
        size_t page;
    };
    std::set<std::string> groups;
    std::vector<giver> givers;
    std::vector<std::string> file_names(state.pages.size());
    for (size_t p = 0; p < state.pages.size(); p++) {
        const page& record = state.pages[p];
        std::string section;
        split_page_name(record.path.substr(record.path.rfind('/') + 1), &file_names[p], &section);
        for (const auto& name : (*names)[p])
            givers.push_back({&*groups.insert(group_of_name(record, name.second)).first, &name.first, p});
    }
    auto before = [](const giver& a, const giver& b) {
        int order = a.group->compare(*b.group);
        return order < 0 || (order == 0 && *a.name < *b.name);
    };
    std::stable_sort(givers.begin(), givers.end(), before);
    // Whether a page's file name is a name some page of its group gives.
    std::vector<bool> file_name_given(state.pages.size());
    for (size_t p = 0; p < state.pages.size(); p++) {
        const page& record = state.pages[p];
        std::string section = record.facts.title_section.empty() ? record.file_section : record.facts.title_section;
        std::string group = group_of_name(record, section);
        giver key = {&group, &file_names[p], 0};
        file_name_given[p] = std::binary_search(givers.begin(), givers.end(), key, before);
    }
    std::vector<std::pair<size_t, std::pair<std::string, std::string>>> losers;  // page, group and name
    for (size_t first = 0; first < givers.size();) {
        size_t end = first + 1;
        while (end < givers.size() && !before(givers[first], givers[end]))
            end++;
        if (end - first >= 2) {
            size_t winner = givers[first].page;
            for (size_t g = first; g < end; g++)
                if (file_names[givers[g].page] == *givers[g].name) {
                    winner = givers[g].page;
                    break;
                }
            for (size_t g = first; g < end; g++)
                if (givers[g].page != winner)
                    losers.push_back({givers[g].page, {*givers[g].group, *givers[g].name}});
        }
        first = end;
    }
    std::vector<giver>().swap(givers);
    for (const auto& loser : losers) {
        page_name_list& list = (*names)[loser.first];
        for (size_t n = 0; n < list.size(); n++)
            if (list[n].first == loser.second.second &&
                group_of_name(state.pages[loser.first], list[n].second) == loser.second.first) {
                list.erase(list.begin() + long(n));
                break;
            }
    }
    for (size_t p = 0; p < state.pages.size(); p++) {
        const page& record = state.pages[p];
        page_name_list& list = (*names)[p];
        if (!record.inside || !printable_name(file_names[p]))
            continue;
        bool has = false;
        for (const auto& name : list)
            has |= name.first == file_names[p];
        std::string section = record.facts.title_section.empty() ? record.file_section : record.facts.title_section;
        if (!has && (list.empty() || !file_name_given[p]))
            list.push_back({file_names[p], section});
    }
}

// What the import keeps of a page's rendering once its lines are spooled.
struct render_outcome {
    bool ok = false, empty = false;
    std::string error;
};

void entries_of_page(const page& record, const render_outcome& job, const page_name_list& names,
                     const man_spooled& rendered, man_spool* spool, man_spool* facts_spool, name_table* table,
                     page_entries* out)
{
    if (!job.ok) {
        if (job.empty)
            out->warnings.push_back(record.path + ": the page is empty (skipped)");
        else
            out->warnings.push_back("skipped " + record.path + ": " + job.error);
        return;
    }
    std::string page_name, page_file_section;
    split_page_name(record.path.substr(record.path.rfind('/') + 1), &page_name, &page_file_section);
    std::vector<size_t> kept;
    for (size_t n = 0; n < names.size(); n++)
        kept.push_back(n);
    std::vector<std::string> lines;
    std::vector<std::string>* detail = &lines;
    man_facts facts;
    std::string packed;
    if (!kept.empty() && (!man_spool_get(spool, rendered, &lines) ||
                          !man_spool_bytes(facts_spool, record.facts.spooled, &packed) || !unpack_facts(packed, &facts))) {
        out->spool_failed = true;
        return;
    }
    packed.clear();
    for (size_t k = 0; k < kept.size(); k++) {
        const auto& name = names[kept[k]];
        std::string group = group_of_name(record, name.second);
        man_entry entry;
        entry.keyword = man_to_cp437(name.first, &out->counts);
        entry.category = man_cut_at_word(man_to_cp437(name.second, &out->counts), 15);
        man_fields fields = man_fields_of(facts, name.first, name.second);
        entry.type = fields.kind;
        entry.syntax = man_cut_at_word(man_to_cp437(fields.syntax, &out->counts), man_syntax_max);
        entry.action = man_cut_with_dots(man_to_cp437(facts.description, &out->counts), man_line_max);
        entry.result = man_cut_with_dots(man_to_cp437(fields.result, &out->counts), man_line_max);
        for (const man_see_also& also : facts.see_also) {
            entry.also_candidates.push_back(man_to_cp437(also.name, nullptr));
            entry.also_sections.push_back(also.section);
        }
        for (const char* info : info_names)
            entry.info |= name.first == info;
        // The last name takes the lines, the others a copy.
        if (k + 1 == kept.size())
            entry.detail = std::move(*detail);
        else
            entry.detail = *detail;
        entry.named_page = name.first == page_name;
        std::vector<man_entry> run = man_continue_entries(std::move(entry));
        // The lines and the fields wait on disk until the sources are written.
        std::vector<lane_entry> kept_run;
        for (man_entry& part : run) {
            if (!man_spool_put(spool, part.detail, &part.spooled))
                out->spool_failed = true;
            std::vector<std::string>().swap(part.detail);
            lane_entry held;
            held.keyword = part.keyword;
            held.category = table->of(part.category);
            held.type = table->of(part.type);
            man_entry_size size = man_size_of(part);
            held.record = size.record;
            held.reserve = size.reserve;
            held.references = size.references;
            held.action_bytes = uint32_t(part.action.size());
            held.part = part.part;
            held.info = part.info;
            held.named_page = part.named_page;
            held.detail = part.spooled;
            if (!man_spool_put_bytes(spool, pack_fields(part), &held.fields))
                out->spool_failed = true;
            kept_run.push_back(std::move(held));
        }
        out->long_page |= run.size() > 1;
        out->runs.push_back({group, std::move(kept_run)});
    }
}

bool build_entries(import_state* state, const std::vector<render_outcome>& jobs,
                   const std::vector<man_spooled>& details, man_spool* spool, name_table* table,
                   std::map<std::string, group_entries>* groups, size_t* long_pages, unsigned parallel)
{
    std::deque<std::vector<std::string>> name_warnings(state->pages.size());
    std::vector<page_name_list> settled(state->pages.size());
    for (size_t p = 0; p < state->pages.size(); p++)
        if (jobs[state->pages[p].job].ok)
            names_of_page(state->pages[p], &settled[p], &name_warnings[p]);
    settle_names(*state, &settled);
    std::deque<page_name_list> names;
    for (page_name_list& list : settled)
        names.push_back(std::move(list));
    std::vector<page_name_list>().swap(settled);
    // A block of pages at a time, taken from the front of the pages once
    // their entries are made, so that the pages and all of their entries
    // are never held at once.
    constexpr size_t block_pages = 512;
    bool spooled = true;
    // A page's lines are held a few times over while its entries are made:
    // long pages, which come in runs (cmake-*), take their turn alone.
    byte_budget budget;
    budget.most = uint64_t(1) << 20;
    while (spooled && !state->pages.empty()) {
        size_t count = std::min(block_pages, state->pages.size());
        std::vector<page_entries> made(count);
        parallel_for(count, parallel, [&](size_t b) {
            const page& record = state->pages[b];
            made[b].warnings = std::move(name_warnings[b]);
            uint64_t bytes = details[record.job].bytes;
            budget.take(bytes);
            entries_of_page(record, jobs[record.job], names[b], details[record.job], spool, state->facts_spool,
                            table, &made[b]);
            budget.give(bytes);
        });
        state->pages.erase(state->pages.begin(), state->pages.begin() + long(count));
        names.erase(names.begin(), names.begin() + long(count));
        name_warnings.erase(name_warnings.begin(), name_warnings.begin() + long(count));
        for (page_entries& page : made) {
            spooled = spooled && !page.spool_failed;
            if (!spooled)
                break;
            state->warnings.insert(state->warnings.end(), page.warnings.begin(), page.warnings.end());
            std::set<std::string> groups_used;
            for (auto& run : page.runs) {
                group_entries& entries = (*groups)[run.first];
                entries.group = run.first;
                entries.run_starts.push_back(uint32_t(entries.made.size()));
                for (lane_entry& entry : run.second)
                    entries.made.push_back(std::move(entry));
                groups_used.insert(run.first);
            }
            for (const std::string& group : groups_used)
                (*groups)[group].page_count++;
            if (page.long_page)
                (*long_pages)++;
            page = page_entries();
        }
    }
    // The entries hold all that is wanted of the pages from here on.
    std::deque<page>().swap(state->pages);
    man_spool_close(state->facts_spool);
    state->facts_spool = nullptr;
    for (auto& item : *groups) {
        group_entries& entries = item.second;
        std::vector<uint32_t> order(entries.run_starts.size());
        for (size_t r = 0; r < order.size(); r++)
            order[r] = uint32_t(r);
        const std::deque<lane_entry>& made_entries = entries.made;
        const std::vector<uint32_t>& starts = entries.run_starts;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            // A name two pages give: the page named after it first.
            const lane_entry& a = made_entries[starts[x]];
            const lane_entry& b = made_entries[starts[y]];
            int compared = keyword_compare(a.keyword.c_str(), b.keyword.c_str());
            return compared < 0 || (compared == 0 && a.named_page && !b.named_page);
        });
        entries.sorted.reserve(entries.made.size());
        for (uint32_t r : order) {
            size_t end = r + 1 < starts.size() ? starts[r + 1] : entries.made.size();
            for (size_t i = starts[r]; i < end; i++)
                entries.sorted.push_back(std::move(entries.made[i]));
        }
        std::deque<lane_entry>().swap(entries.made);
        std::vector<uint32_t>().swap(entries.run_starts);
    }
    return spooled;
}

// ---- compiling ---------------------------------------------------------------

// A marked entry: a see-also name whose page went into another file, which
// it opens there. Its category, type and action are its target's.
struct file_mark {
    std::string keyword;
    std::string mark;  // "TARGET in FILE"
    const lane_entry* target = nullptr;
    uint32_t record = 0, reserve = 0;
};

// Where a name's entry went, for the marks of the other files.
struct name_place {
    size_t file = 0;
    const lane_entry* entry = nullptr;
    const std::string* group = nullptr;
};

struct output_file {
    std::string group, name;  // name: "man3_01.kvh"
    std::string lane;                // the key of its entries in the run's groups
    std::string code, family;
    unsigned number = 0;
    std::vector<file_mark> marks;    // the entries that open pages of other files
    std::string source;              // host path of the source
    std::string data, log;           // host paths
    std::string notice;
    size_t first = 0, count = 0;
    int status = -1;
    uint32_t requirement = 0;
    uint32_t entry_count = 0;
    std::vector<std::string> log_warnings;
    std::string first_keyword;  // for the list
    unsigned printf_count = 0;  // its entries named printf
};

// Compiles one source in a child process of its own (the PC is one per
// process); returns its pid.
pid_t start_compile(const import_compile_link* link, const std::string& source, const std::string& data,
                    const std::string& required)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t importer = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // A compile ends with the import that started it (forked from its main
    // thread): an import killed outright leaves no compile behind, writing
    // into its staging directory and holding its lock.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != importer)
        _exit(compiler_no_memory);
    int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) {
        dup2(null_input, 0);
        close(null_input);
    }
    signal(SIGINT, SIG_DFL);
    int status = link->compile(link->context, source, data, required);
    std::fflush(stdout);
    _exit(status);
}

// Runs the compiles, `parallel` at a time; statuses into the files.
void compile_all(const import_compile_link* link, std::vector<output_file>* files, const std::string& required,
                 unsigned parallel, progress_line* progress)
{
    std::map<pid_t, size_t> running;
    size_t next = 0, done = 0;
    while (done < files->size()) {
        while (running.size() < parallel && next < files->size() && !stop_requested) {
            output_file& file = (*files)[next];
            progress->say("writing " + file.name, true);
            pid_t pid = start_compile(link, file.source, file.data, required);
            if (pid < 0) {
                file.status = compiler_no_memory;
                done++;
            } else {
                running[pid] = next;
            }
            next++;
        }
        if (running.empty())
            break;
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        auto found = running.find(pid);
        if (found == running.end())
            continue;
        (*files)[found->second].status = WIFEXITED(status) ? WEXITSTATUS(status) : compiler_escape;
        running.erase(found);
        done++;
    }
}

std::vector<std::string> log_warnings_of(const std::string& log)
{
    std::vector<std::string> warnings;
    FILE* file = std::fopen(log.c_str(), "rb");
    if (!file)
        return warnings;
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.compare(0, 7, "Warning") == 0)
            warnings.push_back(text);
    }
    std::fclose(file);
    return warnings;
}

bool read_requirement(const std::string& data, uint32_t* requirement, uint32_t* entries)
{
    FILE* file = std::fopen(data.c_str(), "rb");
    if (!file)
        return false;
    uint8_t header[format_header_bytes];
    bool ok = std::fread(header, 1, sizeof header, file) == sizeof header && format_header_valid(header);
    std::fclose(file);
    if (!ok)
        return false;
    format_header values;
    format_parse_header(header, &values);
    *requirement = format_requirement_wide(&values);
    *entries = values.entry_count;
    return true;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* message)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *message = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        *message = path + ": " + std::strerror(errno);
    return ok;
}

bool make_directories(const std::string& path)
{
    std::string at;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        at = path.substr(0, slash);
        if (!at.empty())
            mkdir(at.c_str(), 0755);
        from = slash + 1;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string default_directory()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/')
        return std::string(data_home) + "/kelvo-help";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.local/share/kelvo-help";
}

// The entry a file opens with: what it holds. It names nothing of the
// other files, so that a file changes only when its own range does. Its
// record stays within default_record_max bytes and its detail within
// default_lines_max lines, which the file plans count on.
const char default_keyword[] = "Default Record";
constexpr uint32_t default_record_max = 1200;
constexpr uint32_t default_lines_max = 40;

man_entry default_entry(const output_file& file)
{
    man_entry entry;
    entry.keyword = default_keyword;
    entry.category = file.group;
    entry.type = man_kind_other;
    entry.action = man_cut_at_word(file.notice, man_line_max);
    entry.detail.push_back("\\H" + file.notice + "\\E");
    entry.detail.push_back(std::string());
    entry.detail.push_back(std::to_string(file.count) + " entries, from the system's manual pages (section " +
                           file.group + ").");
    entry.detail.push_back("A page longer than one entry holds goes on in NAME (part 2), NAME (part 3).");
    entry.detail.push_back("A see-also name whose page is in another file opens it there.");
    // The mark is code page 437 0x10, as the text conversion writes it.
    entry.detail.push_back("A line of a page wider than the window goes on in the next line, which starts");
    entry.detail.push_back("with \x10 (in the synopsis, code goes on at a blank, without it).");
    return entry;
}

// Text from page files and names as the terminal shows it: control
// characters as visible escapes, never as commands to the terminal.
std::string visible(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(c));
            out += escape;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

std::string upper_key(const std::string& keyword)
{
    std::string key = keyword;
    for (char& c : key)
        c = char(keyword_upper(uint8_t(c)));
    return key;
}

// ---- the run ------------------------------------------------------------------

// What the phases of one import share.
struct import_run {
    const import_compile_link* link = nullptr;
    import_options options;
    double started = 0;
    progress_line progress;
    std::vector<std::string> directories;
    section_set sections;
    import_state state;
    size_t inside_pages = 0;

    std::string work;                     // where the sources are written
    std::vector<std::string> work_files;  // what the clean-up removes
    output_file probe;                    // the required entries alone
    pid_t probe_pid = -1;
    man_base_tables base;

    std::vector<man_render_job> jobs;
    std::vector<render_outcome> outcomes;  // the jobs' once rendered
    std::vector<man_spooled> details;  // each rendered page's lines, in the spool
    man_spool* spool = nullptr;
    double render_seconds = 0;
    name_table names;  // the entries' categories and types
    std::map<std::string, group_entries> groups;
    size_t long_pages = 0;
    std::vector<output_file> files;
    std::vector<name_place> places;  // by name and group, the first file's first
    std::vector<std::string> case_pairs, prefix_pairs;       // names the reader cannot tell apart
    std::vector<std::pair<std::string, std::string>> twice;  // file, name
    std::vector<man_entry> openings;

    std::set<std::string> groups_chosen;  // the section groups asked for
    std::string manpath_text;             // the page directories, joined
    import_list previous;                 // the earlier import's list
    std::string staging;                  // where the new set is made
    int staging_lock = -1;                // held on it while the import lives
    bool failed = false;                  // a file of the set is not sound

    std::string failure;  // said on standard error once the clean-up is done
};

bool read_whole_file(const std::string& path, std::string* text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char block[65536];
    size_t got;
    text->clear();
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        text->append(block, got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

void remove_directory_files(const std::string& directory)
{
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* item = readdir(dir))
            if (item->d_name[0] != '.')
                unlink((directory + "/" + item->d_name).c_str());
        closedir(dir);
    }
    rmdir(directory.c_str());
}

// A staging directory is locked for as long as its import lives: the lock
// goes with the process, however it ends, so an unlocked one was left by
// an import that is gone.
constexpr char staging_infix[] = ".new-";
constexpr size_t staging_suffix_length = 6;  // mkdtemp's XXXXXX

// Opens and locks the staging directory `path`; -1 when it is gone or
// another process holds it (a clean-up that took it first).
int lock_staging(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &info) != 0 || info.st_nlink == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes the staging directories earlier imports into `directory` left
// when they were killed: only those named as this import names its own,
// real directories (never a link) of this user with mkdtemp's mode, that
// no live import holds. Their entries are unlinked without following any.
void remove_stale_staging(const std::string& directory)
{
    size_t slash = directory.rfind('/');
    std::string parent = slash == 0 ? "/" : directory.substr(0, slash);
    std::string prefix = directory.substr(slash + 1) + staging_infix;
    int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        return;
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(dup(parent_fd))) {
        while (dirent* item = readdir(dir)) {
            std::string name = item->d_name;
            if (name.size() == prefix.size() + staging_suffix_length && name.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        struct stat seen;
        if (fstatat(parent_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
            seen.st_uid != geteuid() || (seen.st_mode & 07777) != 0700)
            continue;
        int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        // The same directory as the one checked, and no import holds it.
        if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
            flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (DIR* dir = fdopendir(dup(fd))) {
            while (dirent* item = readdir(dir))
                if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                    unlinkat(fd, item->d_name, 0);
            closedir(dir);
        }
        unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
        close(fd);
    }
    close(parent_fd);
}

// The probe's status, waiting for it once.
int probe_status(import_run* run)
{
    if (run->probe_pid < 0)
        return run->probe.status >= 0 ? run->probe.status : int(compiler_no_memory);
    int status = 0;
    while (waitpid(run->probe_pid, &status, 0) < 0 && errno == EINTR) {
    }
    run->probe_pid = -1;
    run->probe.status = WIFEXITED(status) ? WEXITSTATUS(status) : int(compiler_escape);
    return run->probe.status;
}

void clean_up(import_run* run)
{
    if (run->probe_pid >= 0)
        probe_status(run);
    for (const std::string& file : run->work_files)
        unlink(file.c_str());
    if (!run->work.empty() && run->options.sources.empty())
        rmdir(run->work.c_str());
    if (!run->staging.empty())
        remove_directory_files(run->staging);
    if (run->staging_lock >= 0)
        close(run->staging_lock);
    run->staging_lock = -1;
    man_spool_close(run->spool);
    run->spool = nullptr;
    man_spool_close(run->state.facts_spool);
    run->state.facts_spool = nullptr;
    run->progress.clear();
}

int fail(import_run* run, int code, const std::string& message)
{
    run->failure = message;
    return code;
}

// The page directories, and the pages of the chosen sections in them.
int find_phase(import_run* run)
{
    const import_options& options = run->options;
    std::string message;
    if (!options.manpath.empty()) {
        run->directories = split_path(options.manpath);
    } else {
        std::string output;
        if (!run_for_output({"manpath"}, &output, &message))
            return fail(run, exit_no_formatter, message + " (man-db installs manpath)");
        run->directories = split_path(output);
    }
    // Absolute, so that a check from another directory reads the same.
    for (std::string& directory : run->directories) {
        std::string absolute = canonical(directory);
        if (!absolute.empty())
            directory = absolute;
    }
    for (const std::string& directory : run->directories)
        run->manpath_text += (run->manpath_text.empty() ? "" : ":") + directory;
    run->sections = chosen_sections(options.sections);
    run->groups_chosen = chosen_groups(run->sections);
    if (options.check)
        return 0;
    run->progress.say("finding pages", true);
    // The facts wait in a file of their own, unlinked once open, until the
    // pages' entries are made (a list of the pages needs none of them).
    const char* temp = std::getenv("TMPDIR");
    if (!options.list_pages) {
        run->state.facts_spool = man_spool_open(temp && *temp ? temp : "/tmp", &message);
        // Where the sources are kept, the work goes without the temporary directory.
        if (!run->state.facts_spool && !options.sources.empty() && make_directories(options.sources))
            run->state.facts_spool = man_spool_open(options.sources, &message);
        // Said as a work directory that cannot be made is: it is the same place.
        if (!run->state.facts_spool)
            return fail(run, exit_compile_failed, std::string("cannot make a work directory: ") + std::strerror(errno));
    }
    // The pages are read and parsed on two threads at most: each more saves
    // little of the time (the reading waits on the files) and leaves the
    // heap with holes that what lives on pins down.
    find_pages(&run->state, run->directories, run->sections, std::min(options.jobs, 2u));
    if (run->state.facts_lost)
        return fail(run, exit_compile_failed,
                    "the work file cannot hold the pages' facts: " + std::string(std::strerror(errno)));
    // What the parse freed goes back to the system before the long rendering.
    malloc_trim(0);
    for (const page& record : run->state.pages)
        run->inside_pages += record.inside;
    if (run->inside_pages == 0) {
        std::string text = std::string("no manual pages of section") + (run->sections.sections.size() > 1 ? "s" : "");
        for (const std::string& section : run->sections.sections)
            text += " " + section;
        text += std::string(" found in ") +
                (run->directories.empty() ? "(no directories)" : options.manpath.empty() ? "the manpath" : options.manpath);
        return fail(run, exit_no_pages, text);
    }
    return 0;
}

// Where the files go, and a work directory for the sources.
int prepare_phase(import_run* run)
{
    const import_options& options = run->options;
    if (!make_directories(options.directory))
        return fail(run, exit_compile_failed,
                    options.directory + ": cannot make the directory: " + std::strerror(errno));
    std::string directory = canonical(options.directory);
    if (directory.empty())
        return fail(run, exit_compile_failed, options.directory + ": " + std::strerror(errno));
    run->options.directory = directory;
    // The reader keeps a data file's path in 64 characters, from the drive
    // (C:) on: the directory, a backslash and the longest 8.3 name.
    if (2 + directory.size() + 1 + 12 > 63)
        return fail(run, exit_compile_failed,
                    directory + ": the directory is too long for the reader's paths (at most " +
                        std::to_string(63 - 2 - 1 - 12) + " characters); name a shorter one with -o");
    std::string list_text;
    if (read_whole_file(directory + "/import-man.list", &list_text))
        import_read_list(list_text, &run->previous);
    remove_stale_staging(directory);
    // Another import's clean-up may take a new directory before it is
    // locked: then it is made again.
    for (int attempt = 0; run->staging_lock < 0; attempt++) {
        std::string staging = directory + staging_infix + std::string(staging_suffix_length, 'X');
        if (attempt == 8 || !mkdtemp(&staging[0]))
            return fail(run, exit_compile_failed, staging + ": cannot make the directory: " + std::strerror(errno));
        run->staging_lock = lock_staging(staging);
        if (run->staging_lock >= 0)
            run->staging = staging;
        else
            rmdir(staging.c_str());
    }
    if (!options.sources.empty()) {
        if (!make_directories(options.sources))
            return fail(run, exit_compile_failed, options.sources + ": cannot make the directory");
        run->work = options.sources;
    } else {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/kvbuild-import-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            return fail(run, exit_compile_failed, std::string("cannot make a work directory: ") + std::strerror(errno));
        run->work = pattern;
    }
    std::string message;
    run->spool = man_spool_open(run->work, &message);
    if (!run->spool)
        return fail(run, exit_compile_failed, "cannot make a work file: " + message);
    return 0;
}

// What the required entries alone take of the tables: a file compiled
// with no entries of its own, while the pages render.
int probe_phase(import_run* run)
{
    output_file& probe = run->probe;
    probe.source = run->work + "/base.kvs";
    probe.data = run->work + "/base.kvh";
    probe.log = run->work + "/base.kvl";
    run->work_files.insert(run->work_files.end(), {probe.source, probe.data, probe.log});
    std::string message;
    if (!write_text_file(probe.source, "The required entries alone\r\n", &message))
        return fail(run, exit_compile_failed, message);
    run->probe_pid = start_compile(run->link, probe.source, probe.data, run->options.required);
    if (run->probe_pid < 0)
        probe.status = compiler_no_memory;
    return 0;
}

// Renders every page, the largest first so that the last ones to finish
// are short, and converts each as soon as it is rendered, on threads of
// their own, so that little is left to do when the last page is in.
int render_phase(import_run* run)
{
    import_state& state = run->state;
    double render_started = seconds_now();
    std::vector<std::pair<off_t, size_t>> by_size;
    for (size_t i = 0; i < state.pages.size(); i++) {
        struct stat info;
        by_size.push_back({stat(state.pages[i].path.c_str(), &info) == 0 ? info.st_size : 0, i});
    }
    std::stable_sort(by_size.begin(), by_size.end(),
                     [](const std::pair<off_t, size_t>& a, const std::pair<off_t, size_t>& b) { return a.first > b.first; });
    std::vector<man_render_job>& jobs = run->jobs;
    jobs.assign(state.pages.size(), man_render_job());
    for (size_t j = 0; j < by_size.size(); j++) {
        const page& record = state.pages[by_size[j].second];
        jobs[j].path = std::move(state.pages[by_size[j].second].path);
        jobs[j].bytes = size_t(by_size[j].first);
        bool plain = !record.facts.title.empty() && !record.facts.title_section.empty();
        for (char c : record.facts.title + record.facts.title_section)
            plain = plain && c > ' ' && c < 0x7F && c != '(' && c != ')';
        if (plain)
            jobs[j].header = record.facts.title + "(" + record.facts.title_section + ")";
        state.pages[by_size[j].second].job = j;
    }
    std::vector<std::pair<off_t, size_t>>().swap(by_size);
    size_t total = jobs.size();
    std::vector<man_spooled>& details = run->details;
    details.assign(jobs.size(), man_spooled());
    std::atomic<bool> spool_failed(false);
    std::vector<man_text_counts> counts(jobs.size());
    std::mutex queue_lock;
    std::condition_variable queue_ready;
    std::deque<size_t> queue;
    bool rendering_over = false;
    auto converter = [&]() {
        for (;;) {
            size_t job;
            {
                std::unique_lock<std::mutex> hold(queue_lock);
                queue_ready.wait(hold, [&]() { return !queue.empty() || rendering_over; });
                if (queue.empty())
                    return;
                job = queue.front();
                queue.pop_front();
            }
            if (jobs[job].ok) {
                std::string output;
                output.swap(jobs[job].output);
                uint32_t line_count = 0;
                std::string text = man_detail_text(output, &counts[job], &line_count);
                std::string().swap(output);
                if (!man_spool_put_text(run->spool, text, line_count, &details[job]))
                    spool_failed = true;
            }
        }
    };
    std::vector<std::thread> converters;
    for (unsigned t = 0; t < std::max(1u, run->options.jobs / 4); t++)
        converters.emplace_back(converter);
    std::string message;
    bool rendered = man_render_all(&jobs, run->options.jobs,
                                   [&](size_t done, size_t finished) {
                                       {
                                           std::lock_guard<std::mutex> hold(queue_lock);
                                           queue.push_back(finished);
                                       }
                                       queue_ready.notify_one();
                                       run->progress.say("rendering " + std::to_string(done) + "/" +
                                                             std::to_string(total) + " pages",
                                                         done == total);
                                   },
                                   &stop_requested, &message);
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        rendering_over = true;
    }
    queue_ready.notify_all();
    for (std::thread& thread : converters)
        thread.join();
    // Counted on the rendering alone, which holds every text the fields
    // take from the page.
    for (size_t j = 0; j < counts.size(); j++) {
        state.counts.unmapped += counts[j].unmapped;
        if (counts[j].unmapped)
            state.unmapped_pages.push_back({jobs[j].path, counts[j].unmapped});
    }
    std::sort(state.unmapped_pages.begin(), state.unmapped_pages.end());
    for (page& record : state.pages)
        record.path = std::move(jobs[record.job].path);
    run->outcomes.resize(jobs.size());
    for (size_t j = 0; j < jobs.size(); j++) {
        run->outcomes[j].ok = jobs[j].ok;
        run->outcomes[j].empty = jobs[j].empty;
        run->outcomes[j].error = std::move(jobs[j].error);
    }
    std::vector<man_render_job>().swap(jobs);
    if (stop_requested)
        return fail(run, exit_stopped, "stopped; nothing was written");
    if (!rendered)
        return fail(run, exit_no_formatter, message);
    if (spool_failed)
        return fail(run, exit_compile_failed, "the work directory cannot hold the rendered pages: " +
                                                  std::string(std::strerror(errno)));
    run->render_seconds = seconds_now() - render_started;
    return 0;
}

// The entries of every page, then what the required entries take, which
// the probe has measured meanwhile.
int entries_phase(import_run* run)
{
    if (!build_entries(&run->state, run->outcomes, run->details, run->spool, &run->names, &run->groups, &run->long_pages,
                       run->options.jobs))
        return fail(run, exit_compile_failed, "the work directory cannot hold the entries' lines");
    std::vector<man_spooled>().swap(run->details);
    std::vector<render_outcome>().swap(run->outcomes);
    malloc_trim(0);

    output_file& probe = run->probe;
    std::string message;
    int status = probe_status(run);
    if (status != compiler_ok || !man_read_base(probe.data, &run->base, &message))
        return fail(run, exit_compile_failed,
                    "the required entries cannot be compiled (status " + std::to_string(status) + ")" +
                        (status == compiler_open_required ? ": required.kvr is not there (see --required)" : "") +
                        (status == compiler_ok ? ": " + message : ""));
    // Each file's own "Default Record" entry, whose size is small: its
    // keyword, its category (a section's name, at most what the compiler
    // keeps) and type names, and its record and lines at most these.
    man_base_tables& base = run->base;
    base.entry_count += 1;
    base.keyword_text_size += uint16_t(std::strlen(default_keyword) + 1);
    base.item_total += 3;
    base.menu_text_size +=
        uint16_t(compiler_tags[compiler_tag_category].kept + 1 + std::strlen(man_kind_other) + 1);
    base.largest_record = std::max<uint32_t>(base.largest_record, default_record_max);
    base.largest_reserve = std::max<uint32_t>(base.largest_reserve, format_line_reserve(default_lines_max));
    return 0;
}

// ---- lanes and their files -------------------------------------------------------

// The family a keyword belongs to: its part before the first '_' or '-'.
std::string family_of(const std::string& keyword)
{
    size_t cut = keyword.find_first_of("_-");
    return cut == std::string::npos || cut == 0 ? std::string() : upper_key(keyword.substr(0, cut));
}

std::string lane_key(const std::string& group, const std::string& family)
{
    return family.empty() ? group : group + "\t" + family;
}

// Moves the names of a family that one file cannot hold into a lane of
// their own, so that they neither push nor are pushed by the others.
void split_families(import_run* run)
{
    std::map<std::string, group_entries> lanes;
    for (auto& item : run->groups) {
        group_entries& entries = item.second;
        std::map<std::string, std::vector<man_entry_size>> by_family;
        std::map<std::string, size_t> runs;
        for (const lane_entry& entry : entries.sorted) {
            std::string family = family_of(entry.keyword);
            if (family.empty())
                continue;
            by_family[family].push_back(size_of(entry));
            runs[family] += entry.part == 1;
        }
        std::set<std::string> families;
        for (const auto& family : by_family)
            if (runs[family.first] >= 16 &&
                man_requirement_of_sizes(run->base, family.second.data(), family.second.size()) > run->options.ceiling)
                families.insert(family.first);
        by_family.clear();
        group_entries& own = lanes[entries.group];
        own.group = entries.group;
        own.page_count = entries.page_count;
        std::string family;  // a run's continuations follow their name
        if (families.empty()) {
            own.sorted = std::move(entries.sorted);
            continue;
        }
        for (lane_entry& entry : entries.sorted) {
            if (entry.part == 1)
                family = families.count(family_of(entry.keyword)) ? family_of(entry.keyword) : std::string();
            group_entries& lane = lanes[lane_key(entries.group, family)];
            lane.group = entries.group;
            lane.family = family;
            lane.page_count = entries.page_count;
            lane.sorted.push_back(std::move(entry));
        }
        std::vector<lane_entry>().swap(entries.sorted);
    }
    run->groups = std::move(lanes);
}

// A section group's code: fixed, kept from the list, or the first free
// letter.
std::string section_code(import_run* run, const std::string& group, std::set<std::string>* taken)
{
    std::string code = import_fixed_code(group);
    if (!code.empty())
        return code;
    for (const import_list_file& file : run->previous.files)
        if (file.group == group)
            return file.code;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        std::string candidate(1, letter);
        bool held = import_code_is_fixed(candidate);
        for (const import_list_file& file : run->previous.files)
            held |= file.code == candidate;
        if (!held && !taken->count(candidate)) {
            taken->insert(candidate);
            return candidate;
        }
    }
    return std::string();
}

// The first number no file of the list and no file of this import has
// for names of this code and kind.
unsigned next_number(const import_run* run, const std::string& code, bool family,
                     const std::vector<output_file>* more = nullptr)
{
    std::set<unsigned> used;
    for (const import_list_file& file : run->previous.files) {
        std::string file_code;
        bool file_family = false;
        unsigned number = 0;
        if (import_parse_file_name(file.name, &file_code, &file_family, &number) && file_code == code &&
            file_family == family)
            used.insert(number);
    }
    for (const std::vector<output_file>* files : {&run->files, more})
        if (files)
            for (const output_file& file : *files)
                if (file.code == code && !file.family.empty() == family)
                    used.insert(file.number);
    unsigned number = 1;
    while (used.count(number))
        number++;
    return number;
}

std::string file_notice(const output_file& file, const std::vector<lane_entry>& sorted, bool alone)
{
    std::string notice = "Linux manual, section " + file.group;
    if (alone || file.count == 0)
        return notice;
    // The range by its own first and last names, so that the notice changes
    // only with the file's own entries.
    size_t last = file.first + file.count - 1;
    while (last > file.first && sorted[last].part > 1)
        last--;
    size_t room = (format_notice_max - notice.size() - 6) / 2;
    auto shown = [&](const std::string& keyword) { return keyword.size() > room ? keyword.substr(0, room) : keyword; };
    std::string first = shown(sorted[file.first].keyword), final = shown(sorted[last].keyword);
    return notice + ", " + (first == final ? first : first + " to " + final);
}

void add_file(import_run* run, const group_entries& lane, const std::string& code, unsigned number, size_t first,
              size_t count)
{
    output_file file;
    file.group = lane.group;
    file.lane = lane_key(lane.group, lane.family);
    file.code = code;
    file.family = lane.family;
    file.number = number;
    file.name = import_file_name(code, !lane.family.empty(), number);
    file.first = first;
    file.count = count;
    run->files.push_back(file);
}

std::vector<man_entry_size> sizes_of_range(const std::vector<lane_entry>& sorted, size_t first, size_t count)
{
    std::vector<man_entry_size> sizes;
    sizes.reserve(count);
    for (size_t i = first; i < first + count; i++)
        sizes.push_back(size_of(sorted[i]));
    return sizes;
}

uint32_t requirement_of_range(const import_run* run, const std::vector<lane_entry>& sorted, size_t first, size_t count)
{
    std::vector<man_entry_size> sizes = sizes_of_range(sorted, first, count);
    return man_requirement_of_sizes(run->base, sizes.data(), sizes.size());
}

// The file plans of the entries [first, first + count) of `sorted`, their
// positions into `sorted`.
bool plan_entries(const import_run* run, const std::vector<lane_entry>& sorted, size_t first, size_t count,
                  uint32_t ceiling, std::vector<man_file_plan>* plans, std::string* message)
{
    std::vector<man_entry_size> sizes = sizes_of_range(sorted, first, count);
    if (!man_plan_sizes(run->base, sizes, 0, count, ceiling, plans, message))
        return false;
    for (man_file_plan& plan : *plans)
        plan.first += first;
    return true;
}

// The files of one lane: the ranges of the earlier import where the list
// gives them, each kept whole while it fits and split where it outgrew the
// ceiling; from the pages alone where there are none.
int plan_lane(import_run* run, const group_entries& lane, const std::string& code)
{
    std::string message;
    std::vector<const import_list_file*> ranges;
    for (const import_list_file& file : run->previous.files)
        if (file.group == lane.group && upper_key(file.family) == lane.family && file.code == code)
            ranges.push_back(&file);
    std::stable_sort(ranges.begin(), ranges.end(), [](const import_list_file* a, const import_list_file* b) {
        return keyword_compare(a->first.c_str(), b->first.c_str()) < 0;
    });
    const std::vector<lane_entry>& sorted = lane.sorted;
    bool family = !lane.family.empty();
    std::vector<man_file_plan> plans;
    if (ranges.empty()) {
        if (!plan_entries(run, sorted, 0, sorted.size(), run->options.ceiling, &plans, &message))
            return fail(run, exit_compile_failed, "section " + lane.group + ": " + message);
        for (const man_file_plan& plan : plans)
            add_file(run, lane, code, next_number(run, code, family), plan.first, plan.count);
        return 0;
    }
    // Each run of a name goes to the last range whose first name is not
    // after it (the first range takes what sorts before them all).
    size_t at = 0;
    for (size_t r = 0; r < ranges.size(); r++) {
        size_t end = at;
        while (end < sorted.size() &&
               (r + 1 == ranges.size() || sorted[end].part > 1 ||
                keyword_compare(sorted[end].keyword.c_str(), ranges[r + 1]->first.c_str()) < 0))
            end++;
        std::string name_code;
        bool name_family = false;
        unsigned number = 0;
        import_parse_file_name(ranges[r]->name, &name_code, &name_family, &number);
        if (end > at) {
            if (requirement_of_range(run, sorted, at, end - at) <= run->options.ceiling) {
                add_file(run, lane, code, number, at, end - at);
            } else {
                if (!plan_entries(run, sorted, at, end - at, run->options.ceiling, &plans, &message))
                    return fail(run, exit_compile_failed, "section " + lane.group + ": " + message);
                for (size_t p = 0; p < plans.size(); p++)
                    add_file(run, lane, code, p == 0 ? number : next_number(run, code, family), plans[p].first,
                             plans[p].count);
            }
        }
        at = end;
    }
    return 0;
}

// ---- see-also names across files ----------------------------------------------------

std::string dos_name(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        c = char(keyword_upper(uint8_t(c)));
    return upper;
}

// Names in the order of their upper-case forms, without making them.
int upper_compare(const std::string& a, const std::string& b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; i++) {
        uint8_t x = keyword_upper(uint8_t(a[i])), y = keyword_upper(uint8_t(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int place_compare(const std::string& keyword, const std::string& group, const name_place& place)
{
    int order = upper_compare(keyword, place.entry->keyword);
    return order ? order : group.compare(*place.group);
}

// The first entries of every file, by name and group; of a name two files
// hold, the first file's.
void find_places(import_run* run)
{
    std::vector<name_place>& places = run->places;
    places.clear();
    for (size_t f = 0; f < run->files.size(); f++) {
        const output_file& file = run->files[f];
        const std::vector<lane_entry>& sorted = run->groups.at(file.lane).sorted;
        for (size_t i = file.first; i < file.first + file.count; i++)
            if (sorted[i].part == 1)
                places.push_back({f, &sorted[i], &file.group});
    }
    std::stable_sort(places.begin(), places.end(), [](const name_place& a, const name_place& b) {
        return place_compare(a.entry->keyword, *a.group, b) < 0;
    });
}

const name_place* place_of(const import_run* run, const std::string& keyword, const std::string& group)
{
    auto found = std::lower_bound(run->places.begin(), run->places.end(), 0,
                                  [&](const name_place& place, int) { return place_compare(keyword, group, place) > 0; });
    return found != run->places.end() && place_compare(keyword, group, *found) == 0 ? &*found : nullptr;
}

// Chooses the \also value of each entry of file `f` (into *alsos, when
// given): the names of its own file first, and a name whose page went into
// another file as a marked entry of this file that opens it there. A
// marked entry takes the name, or NAME(SECTION) when the file holds an
// entry of that name already. False when the entries' fields cannot be
// read back.
bool choose_also_of(import_run* run, size_t f, std::vector<std::string>* alsos)
{
    output_file& file = run->files[f];
    file.marks.clear();
    const std::vector<lane_entry>& sorted = run->groups.at(file.lane).sorted;
    std::set<std::string> own;
    for (size_t i = file.first; i < file.first + file.count; i++)
        own.insert(upper_key(sorted[i].keyword));
    std::map<std::string, std::string> marks;  // upper keyword: its "TARGET in FILE"
    entry_fields fields;
    for (size_t i = file.first; i < file.first + file.count; i++) {
        const lane_entry& entry = sorted[i];
        if (!read_fields(run->spool, entry, &fields))
            return false;
        std::string also;
        std::set<std::string> taken;
        for (size_t c = 0; c < fields.also_candidates.size(); c++) {
            const std::string& name = fields.also_candidates[c];
            const std::string section = c < fields.also_sections.size() ? fields.also_sections[c] : std::string();
            std::string group = section.empty() ? file.group : man_section_group(section);
            std::string key = upper_key(name);
            if (name.find(',') != std::string::npos || (key == upper_key(entry.keyword) && group == file.group))
                continue;
            std::string chosen;
            if (group == file.group && own.count(key)) {
                chosen = name;
            } else {
                const name_place* place = place_of(run, name, group);
                if (!place || place->file == f)
                    continue;
                const output_file& target = run->files[place->file];
                std::string mark = place->entry->keyword + " in " + dos_name(target.name);
                chosen = own.count(key) ? name + "(" + section + ")" : name;
                std::string chosen_key = upper_key(chosen);
                auto known = marks.find(chosen_key);
                if (known != marks.end() && known->second != mark) {
                    chosen = name + "(" + section + ")";
                    chosen_key = upper_key(chosen);
                    known = marks.find(chosen_key);
                }
                if (chosen.size() > format_mark_target_max || (known != marks.end() && known->second != mark) ||
                    (known == marks.end() && own.count(chosen_key)))
                    continue;
                size_t grown = also.size() + (also.empty() ? 0 : 2) + chosen.size();
                if (grown > man_also_max || taken.count(chosen_key))
                    continue;
                if (known == marks.end()) {
                    marks[chosen_key] = mark;
                    // Its size as the tables take it: the target's names and
                    // action, no lines and no see-also names of its own.
                    man_entry marked;
                    marked.keyword = chosen;
                    marked.action.assign(place->entry->action_bytes, ' ');
                    marked.mark = mark;
                    man_entry_size size = man_size_of(marked);
                    file_mark held;
                    held.keyword = chosen;
                    held.mark = mark;
                    held.target = place->entry;
                    held.record = size.record;
                    held.reserve = size.reserve;
                    file.marks.push_back(std::move(held));
                }
            }
            std::string chosen_key = upper_key(chosen);
            size_t grown = also.size() + (also.empty() ? 0 : 2) + chosen.size();
            if (grown > man_also_max || taken.count(chosen_key))
                continue;
            also += (also.empty() ? "" : ", ") + chosen;
            taken.insert(chosen_key);
        }
        if (alsos)
            alsos->push_back(std::move(also));
    }
    return true;
}

// The marks of every file; false when the entries' fields cannot be read
// back.
bool choose_also(import_run* run)
{
    find_places(run);
    std::atomic<bool> read(true);
    parallel_for(run->files.size(), run->options.jobs, [&](size_t f) {
        if (!choose_also_of(run, f, nullptr))
            read = false;
    });
    return read;
}

man_entry_size size_of_mark(const file_mark& mark)
{
    man_entry_size size;
    size.keyword = &mark.keyword;
    size.category = mark.target->category;
    size.type = mark.target->type;
    size.record = mark.record;
    size.reserve = mark.reserve;
    return size;
}

// Which entries go to which file, with the marked entries counted against
// the ceiling: a file they push over it is split as one that outgrew it.
int plan_phase(import_run* run)
{
    split_families(run);
    std::set<std::string> taken;
    std::map<std::string, std::string> codes;
    for (auto& item : run->groups)
        if (!codes.count(item.second.group))
            codes[item.second.group] = section_code(run, item.second.group, &taken);
    for (auto& item : run->groups) {
        const group_entries& lane = item.second;
        if (lane.sorted.empty())
            continue;
        if (codes[lane.group].empty())
            return fail(run, exit_compile_failed, "section " + lane.group + ": no letter is left for its files");
        if (int code = plan_lane(run, lane, codes[lane.group]))
            return code;
    }
    for (int round = 0; round < 8; round++) {
        if (!choose_also(run))
            return fail(run, exit_compile_failed, "the work directory cannot give back the entries' fields");
        bool split = false;
        std::vector<output_file> files;
        for (output_file& file : run->files) {
            const std::vector<lane_entry>& sorted = run->groups.at(file.lane).sorted;
            std::vector<man_entry_size> entries = sizes_of_range(sorted, file.first, file.count);
            size_t own = entries.size();
            for (const file_mark& mark : file.marks)
                entries.push_back(size_of_mark(mark));
            uint32_t requirement = man_requirement_of_sizes(run->base, entries.data(), entries.size());
            if (requirement <= run->options.ceiling || own < 2) {
                files.push_back(std::move(file));
                continue;
            }
            // Split as the ceiling less what the marks took.
            uint32_t without = man_requirement_of_sizes(run->base, entries.data(), own);
            uint32_t lowered = run->options.ceiling - std::min(run->options.ceiling - 4096, requirement - without);
            std::vector<man_file_plan> plans;
            std::string message;
            if (!plan_entries(run, sorted, file.first, file.count, lowered, &plans, &message) ||
                plans.size() < 2) {
                size_t middle = file.first + file.count / 2;
                while (middle > file.first + 1 && sorted[middle].part > 1)
                    middle--;
                plans = {man_file_plan(), man_file_plan()};
                plans[0].first = file.first;
                plans[0].count = middle - file.first;
                plans[1].first = middle;
                plans[1].count = file.first + file.count - middle;
            }
            for (size_t p = 0; p < plans.size(); p++) {
                output_file part = file;
                part.marks.clear();
                part.first = plans[p].first;
                part.count = plans[p].count;
                if (p > 0) {
                    part.number = next_number(run, file.code, !file.family.empty(), &files);
                    part.name = import_file_name(part.code, !part.family.empty(), part.number);
                }
                files.push_back(std::move(part));
            }
            split = true;
        }
        run->files = std::move(files);
        if (!split)
            break;
    }
    std::map<std::string, size_t> in_group;
    std::set<std::string> names;
    for (const output_file& file : run->files) {
        in_group[file.group]++;
        if (!names.insert(file.name).second)
            return fail(run, exit_compile_failed, "two files would take the name " + file.name);
    }
    for (output_file& file : run->files) {
        const group_entries& lane = run->groups.at(file.lane);
        file.notice = man_cut_at_word(file_notice(file, lane.sorted, in_group[file.group] == 1), format_notice_max);
        file.data = run->staging + "/" + file.name;
        file.log = file.data.substr(0, file.data.size() - 1) + "l";
        file.source = run->work + "/" + file.name.substr(0, file.name.size() - 4) + ".kvs";
        run->openings.push_back(default_entry(file));
    }
    return 0;
}

// What the summary and the list say of the files' names, gathered before
// the compiles so that the entries can go first: the names the reader
// cannot tell apart in one file, each file's first keyword and where
// printf is.
void gather_names(import_run* run)
{
    std::vector<std::string>& case_pairs = run->case_pairs;
    std::vector<std::string>& prefix_pairs = run->prefix_pairs;
    std::vector<std::pair<std::string, std::string>>& twice = run->twice;
    for (output_file& file : run->files) {
        const std::vector<lane_entry>& sorted = run->groups.at(file.lane).sorted;
        std::map<std::string, std::string> by_key, by_prefix;
        for (size_t i = file.first; i < file.first + file.count; i++) {
            const std::string& keyword = sorted[i].keyword;
            file.printf_count += keyword == "printf";
            if (sorted[i].part > 1)
                continue;
            std::string key = upper_key(keyword);
            auto same = by_key.find(key);
            if (same != by_key.end()) {
                if (same->second != keyword)
                    case_pairs.push_back(same->second + " and " + keyword + " (" + file.name + ")");
                else if (twice.empty() || twice.back().second != keyword)
                    twice.push_back({file.name, keyword});
                continue;
            }
            by_key[key] = keyword;
            if (keyword.size() > format_keyword_width) {
                std::string prefix = key.substr(0, format_keyword_width);
                auto twin = by_prefix.find(prefix);
                if (twin != by_prefix.end())
                    prefix_pairs.push_back(twin->second + " and " + keyword + " (" + file.name + ")");
                else
                    by_prefix[prefix] = keyword;
            }
        }
    }

    for (output_file& file : run->files)
        file.first_keyword = run->groups.at(file.lane).sorted[file.first].keyword;
}

// Writes each file's source an entry at a time: its own entries, their
// fields read back from the spool and their \also values chosen again as
// the plans last chose them, then its marked entries and its opening one.
int write_phase(import_run* run)
{
    find_places(run);
    std::vector<std::string> write_errors(run->files.size());
    parallel_for(run->files.size(), run->options.jobs, [&](size_t f) {
        output_file& file = run->files[f];
        const group_entries& lane = run->groups.at(file.lane);
        std::vector<std::string> alsos;
        if (!choose_also_of(run, f, &alsos)) {
            write_errors[f] = file.source + ": the entries' fields cannot be read back";
            return;
        }
        size_t next = 0;
        auto make = [&](man_entry* entry, std::string* failure) {
            size_t at = next++;
            entry_fields fields;
            if (at < file.count) {
                const lane_entry& own = lane.sorted[file.first + at];
                if (!read_fields(run->spool, own, &fields)) {
                    *failure = "the entries' fields cannot be read back";
                    return false;
                }
                *entry = entry_of(own, std::move(fields));
                entry->also = std::move(alsos[at]);
                return true;
            }
            at -= file.count;
            if (at < file.marks.size()) {
                const file_mark& mark = file.marks[at];
                if (!read_fields(run->spool, *mark.target, &fields)) {
                    *failure = "the entries' fields cannot be read back";
                    return false;
                }
                *entry = man_entry();
                entry->keyword = mark.keyword;
                entry->category = *mark.target->category;
                entry->type = *mark.target->type;
                entry->action = std::move(fields.action);
                entry->mark = mark.mark;
                return true;
            }
            if (at == file.marks.size()) {
                *entry = run->openings[f];
                return true;
            }
            return false;
        };
        man_write_source_from(file.source, file.notice,
                              "manual pages of section " + file.group + ", imported by kvbuild import-man", make,
                              run->spool, &write_errors[f]);
    });
    for (size_t f = 0; f < run->files.size(); f++) {
        if (run->options.sources.empty())
            run->work_files.push_back(run->files[f].source);
        if (!write_errors[f].empty())
            return fail(run, exit_compile_failed, write_errors[f]);
    }
    // The compiles are forked from here: the entries are let go first, so
    // that each child starts with little of its parent's memory resident.
    gather_names(run);
    for (output_file& file : run->files)
        std::vector<file_mark>().swap(file.marks);
    std::vector<name_place>().swap(run->places);
    std::map<std::string, group_entries>().swap(run->groups);
    std::vector<man_entry>().swap(run->openings);
    man_spool_close(run->spool);
    run->spool = nullptr;
    malloc_trim(0);
    return 0;
}

int compile_phase(import_run* run)
{
    compile_all(run->link, &run->files, run->options.required, run->options.jobs, &run->progress);
    if (stop_requested)
        return fail(run, exit_stopped, "stopped; the earlier files are as they were");
    return 0;
}

// What the compiler said, read before the files move: the statuses, the
// tables' sizes and the log's warnings. Any file that failed keeps the
// whole set from being moved in.
int verify_phase(import_run* run)
{
    for (output_file& file : run->files) {
        file.log_warnings = log_warnings_of(file.log);
        if (file.status != compiler_ok) {
            std::string log, said;
            read_whole_file(file.log, &log);
            for (const std::string& line : import_split_lines(log))
                if (said.empty() && (line.compare(0, 5, "Error") == 0 || line.compare(0, 5, "ERROR") == 0))
                    said = line;
            run->state.warnings.push_back(file.name + ": the compiler ended with status " +
                                          std::to_string(file.status) + (said.empty() ? "" : ": " + said));
            run->failed = true;
            continue;
        }
        if (!read_requirement(file.data, &file.requirement, &file.entry_count) ||
            file.requirement > run->options.ceiling) {
            run->state.warnings.push_back(file.name + ": the reader's tables need " + std::to_string(file.requirement) +
                                          " bytes, more than " + std::to_string(run->options.ceiling));
            run->failed = true;
        }
    }
    return 0;
}

// A file written whole or not at all: through a temporary name beside it.
bool replace_text_file(const std::string& path, const std::string& text, std::string* message)
{
    std::string temporary = path + ".new";
    if (!write_text_file(temporary, text, message))
        return false;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *message = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Moves the new set in with the stop signals held, so that the directory
// never holds half of it: the files, then the list, the stamp last. Files
// of the imported sections that the list names and this import did not
// write go; other sections' files, list lines and stamp blocks stay.
int commit_phase(import_run* run)
{
    if (run->failed) {
        std::string said;
        for (const std::string& warning : run->state.warnings)
            if (warning.find(": the compiler ended") != std::string::npos ||
                warning.find(": the reader's tables need") != std::string::npos)
                said += "\n  " + visible(warning);
        return fail(run, exit_compile_failed, "a file could not be written; the earlier files are as they were:" + said);
    }
    const std::string& directory = run->options.directory;
    std::set<std::string> groups, written;
    for (const output_file& file : run->files) {
        groups.insert(file.group);
        written.insert(file.name);
    }
    for (const std::string& group : run->groups_chosen)
        groups.insert(group);
    std::vector<import_list_file> list;
    for (const output_file& file : run->files) {
        list.push_back({file.name, file.group, file.code, file.family, file.first_keyword});
    }
    std::vector<std::string> removed;
    for (const import_list_file& file : run->previous.files) {
        if (written.count(file.name))
            continue;
        if (groups.count(file.group))
            removed.push_back(file.name);
        else if (access((directory + "/" + file.name).c_str(), F_OK) == 0)
            list.push_back(file);
    }
    std::vector<std::string> earlier_kept;
    for (const std::string& name : run->previous.earlier) {
        if (groups.count(import_earlier_group(name)))
            removed.push_back(name);
        else if (access((directory + "/" + name).c_str(), F_OK) == 0)
            earlier_kept.push_back(name);
    }
    std::sort(list.begin(), list.end(),
              [](const import_list_file& a, const import_list_file& b) { return a.name < b.name; });
    std::string list_text = import_list_text(list);
    for (const std::string& name : earlier_kept)
        list_text += name + "\n";

    std::map<std::string, std::string> blocks;
    std::string old_stamp;
    if (read_whole_file(directory + "/import-man.stamp", &old_stamp))
        import_read_stamp(old_stamp, &blocks);
    for (const std::string& group : groups)
        blocks[group] = import_stamp_block(group, import_version, run->manpath_text, run->directories);

    // Every file is there before any moves, so that a move fails only
    // where the host does.
    for (const output_file& file : run->files) {
        struct stat info;
        if (stat(file.data.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fail(run, exit_compile_failed, file.data + ": not written; the earlier files are as they were");
    }
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &before);
    std::string message;
    bool ok = true;
    for (const output_file& file : run->files) {
        std::string log = file.name.substr(0, file.name.size() - 1) + "l";
        ok = ok && rename(file.data.c_str(), (directory + "/" + file.name).c_str()) == 0;
        if (ok)
            rename(file.log.c_str(), (directory + "/" + log).c_str());
        if (!ok && message.empty())
            message = directory + "/" + file.name + ": " + std::strerror(errno);
    }
    if (ok) {
        for (const std::string& name : removed) {
            unlink((directory + "/" + name).c_str());
            unlink((directory + "/" + name.substr(0, name.size() - 1) + "l").c_str());
        }
        ok = replace_text_file(directory + "/import-man.list", list_text, &message) &&
             replace_text_file(directory + "/import-man.stamp", import_stamp_text(blocks), &message);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    for (output_file& file : run->files) {
        file.data = directory + "/" + file.name;
        file.log = file.data.substr(0, file.data.size() - 1) + "l";
    }
    if (!ok)
        return fail(run, exit_compile_failed, message);
    return 0;
}

// The summary: what was written and what the compiler said about it.
int finish_phase(import_run* run)
{
    import_state& state = run->state;
    const import_options& options = run->options;
    std::vector<output_file>& files = run->files;
    int result = 0;
    size_t entry_total = 0;
    std::vector<std::string> compiler_warnings;
    for (output_file& file : files) {
        for (const std::string& warning : file.log_warnings)
            compiler_warnings.push_back(file.name + ": " + warning);
        entry_total += file.count;
    }
    const std::vector<std::string>& case_pairs = run->case_pairs;
    const std::vector<std::string>& prefix_pairs = run->prefix_pairs;
    const std::vector<std::pair<std::string, std::string>>& twice = run->twice;

    double seconds = seconds_now() - run->started;
    size_t warning_count = state.warnings.size() + compiler_warnings.size();
    std::printf("import-man: %zu pages (%zu continued in further entries), %zu entries, %zu files, %zu warning%s, "
                "%.1f s (rendering %.1f s, %u at a time)\n",
                run->inside_pages, run->long_pages, entry_total, files.size(), warning_count,
                warning_count == 1 ? "" : "s", seconds, run->render_seconds, options.jobs);
    for (const output_file& file : files)
        std::printf("  %-20s %-40s %5zu entries, %5u bytes of tables\n", visible(file.data).c_str(),
                    file.notice.c_str(), file.count, unsigned(file.requirement));
    // Where a look-up of printf goes, for a set-up that opens the C library.
    for (const output_file& file : files)
        for (unsigned i = 0; i < file.printf_count; i++)
            if (file.status == compiler_ok)
                std::printf("  printf: %s\n", visible(file.data).c_str());
    if (state.counts.unmapped) {
        std::printf("  %lu character%s without a code page 437 form or look-alike became '?', in %zu page%s:\n",
                    state.counts.unmapped, state.counts.unmapped == 1 ? "" : "s", state.unmapped_pages.size(),
                    state.unmapped_pages.size() == 1 ? "" : "s");
        for (const auto& page : state.unmapped_pages)
            std::printf("    %s: %lu\n", visible(page.first).c_str(), page.second);
    }
    for (const std::string& warning : state.warnings)
        std::printf("  warning: %s\n", visible(warning).c_str());
    for (const std::string& warning : compiler_warnings)
        std::printf("  warning: %s\n", visible(warning).c_str());
    if (!case_pairs.empty()) {
        std::printf("  names that differ only in letter case (a look-up finds the first):\n");
        for (const std::string& pair : case_pairs)
            std::printf("    %s\n", visible(pair).c_str());
    }
    if (!twice.empty()) {
        std::printf("  names that several pages give (a look-up finds the page named after it):\n");
        std::string line;
        for (size_t i = 0; i < twice.size(); i++) {
            bool new_file = i == 0 || twice[i].first != twice[i - 1].first;
            std::string word = visible(twice[i].second);
            if (new_file || line.size() + word.size() + 2 > 78) {
                if (!line.empty())
                    std::printf("%s%s\n", line.c_str(), new_file ? "" : ",");
                line = new_file ? "    " + twice[i].first + ": " + word : "      " + word;
            } else {
                line += ", " + word;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    if (!prefix_pairs.empty()) {
        std::printf("  names equal in their first 24 characters (the reader's keyword line):\n");
        for (const std::string& pair : prefix_pairs)
            std::printf("    %s\n", visible(pair).c_str());
    }
    return result;
}

// --check: the stamp's block of each section asked for against the pages
// as they are now. Says which section is stale, or that there is none.
int check_phase(import_run* run)
{
    std::string text;
    std::map<std::string, std::string> blocks;
    std::string where = run->options.directory + "/import-man.stamp";
    if (!read_whole_file(where, &text)) {
        std::printf("import-man: no import in %s\n", visible(run->options.directory).c_str());
        return exit_compile_failed;
    }
    if (!import_read_stamp(text, &blocks)) {
        std::printf("import-man: stale: %s is damaged or of another version\n", visible(where).c_str());
        return exit_compile_failed;
    }
    std::vector<std::string> missing, stale;
    for (const std::string& group : run->groups_chosen) {
        auto block = blocks.find(group);
        if (block == blocks.end())
            missing.push_back(group);
        else if (block->second != import_stamp_block(group, import_version, run->manpath_text, run->directories))
            stale.push_back(group);
    }
    auto joined = [](const std::vector<std::string>& groups) {
        std::string names;
        for (const std::string& group : groups)
            names += " " + group;
        return names;
    };
    if (missing.empty() && stale.empty()) {
        std::printf("import-man: current (section%s%s)\n", run->groups_chosen.size() > 1 ? "s" : "",
                    joined(std::vector<std::string>(run->groups_chosen.begin(), run->groups_chosen.end())).c_str());
        return 0;
    }
    if (!stale.empty())
        std::printf("import-man: stale: the pages of section%s%s changed since the import\n",
                    stale.size() > 1 ? "s" : "", joined(stale).c_str());
    if (!missing.empty())
        std::printf("import-man: stale: no import of section%s%s\n", missing.size() > 1 ? "s" : "",
                    joined(missing).c_str());
    return exit_compile_failed;
}

// The options checked and completed; 0, or the exit code of a refusal
// (-1: the help was asked for and printed).
int options_phase(import_run* run, int argc, char** argv)
{
    import_options& options = run->options;
    bool help = false;
    if (int code = parse_options(argc, argv, &options, &help))
        return code;
    if (help) {
        std::printf(usage_text, import_codes_help().c_str());
        return -1;
    }
    if (options.directory.empty()) {
        options.directory = default_directory();
        if (options.directory.empty())
            return refuse("HOME is not set: name the directory with -o");
    }
    while (options.directory.size() > 1 && options.directory.back() == '/')
        options.directory.pop_back();
    if (options.jobs == 0) {
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        options.jobs = unsigned(processors > 0 ? std::min<long>(processors, 256) : 2);
    }
    return 0;
}

}  // namespace

int import_man_main(int argc, char** argv, const import_compile_link* link)
{
    // A heap for each thread that parses keeps what the pages leave over,
    // and every compile forked later starts with all of it resident: two
    // heaps cost the parse and the rendering no time here.
    mallopt(M_ARENA_MAX, 2);
    // A page's rendering and its conversion take large blocks for a
    // moment: mapped apart, they go back to the system when freed rather
    // than growing the heap under what lives on.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    import_run run;
    run.link = link;
    run.started = seconds_now();
    if (int code = options_phase(&run, argc, argv))
        return code < 0 ? 0 : code;

    run.progress.shown = isatty(STDERR_FILENO) && !run.options.check;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    int code = find_phase(&run);
    if (code == 0 && run.options.check)
        return check_phase(&run);
    if (code == 0 && run.options.list_pages) {
        run.progress.clear();
        for (const page& record : run.state.pages)
            std::printf("%s\n", visible(record.path).c_str());
        return 0;
    }
    int (*const phases[])(import_run*) = {prepare_phase, probe_phase,   render_phase,  entries_phase, plan_phase,
                                          write_phase,   compile_phase, verify_phase,  commit_phase};
    for (auto phase : phases) {
        if (code)
            break;
        code = phase(&run);
    }
    clean_up(&run);
    if (code) {
        std::fprintf(stderr, "kvbuild import-man: %s\n", run.failure.c_str());
        return code;
    }
    return finish_phase(&run);
}

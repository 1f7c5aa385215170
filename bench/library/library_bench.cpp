// The library over 40 generated data files of 750 keywords each (30,000 in
// all): look-ups of 1,000 names (hits spread over every file, and misses,
// which try every file whole and then by prefix) against a look-up in one
// loaded file and against man -w of the same names; the index's memory per
// keyword against its limit of 64 bytes; and a detail search for a text in
// no file across the library against grep -F over the same rendered text.
//
//   library_bench [--files N] [--keywords N]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "reader/library/library.h"
#include "tests/reader/core/fixture.h"

namespace {

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

std::string name_of(int file, int entry)
{
    static const char* const stems[] = {"str", "mem", "pthread_", "xcb_", "Xt", "get", "set", "sig", "f", "w"};
    char text[64];
    std::snprintf(text, sizeof text, "%s%c%c%03d_%02d", stems[entry % 10], 'a' + entry % 26, 'a' + file % 26,
                  entry, file);
    return text;
}

fixture_file generated(int file, int keywords)
{
    fixture_file f;
    for (int e = 0; e < keywords; e++) {
        fixture_entry entry;
        entry.keyword = name_of(file, e);
        entry.syntax = "int " + entry.keyword + "(void *data, size_t length);";
        entry.detail = {"The " + entry.keyword + " function works on the data it is given.",
                        stored_line("RETURN VALUE    On success, zero; on error, -1 and errno is set."),
                        "SEE ALSO " + name_of(file, (e + 1) % keywords)};
        f.entries.push_back(entry);
    }
    std::sort(f.entries.begin(), f.entries.end(), [](const fixture_entry& a, const fixture_entry& b) {
        return keyword_compare(a.keyword.c_str(), b.keyword.c_str()) < 0;
    });
    return f;
}

int run_quiet(const std::vector<std::string>& argv)
{
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int file_count = 40, keywords = 750;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            file_count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keywords") == 0)
            keywords = std::atoi(argv[i + 1]);
    }
    fixture_boot();
    fixture_directory dir;
    std::string rendered;
    for (int f = 0; f < file_count; f++) {
        fixture_file file = generated(f, keywords);
        char name[32];
        std::snprintf(name, sizeof name, "LIB%02d.KVH", f);
        dir.write(name, build_data_file(file));
        for (const fixture_entry& e : file.entries)
            for (const std::string& line : e.detail) {
                uint8_t plain[256];
                size_t n = plain_line(reinterpret_cast<const uint8_t*>(line.c_str()), line.size() + 1, plain,
                                      sizeof plain);
                rendered.append(reinterpret_cast<const char*>(plain), n);
                rendered.push_back('\n');
            }
    }
    dos_change_directory(dir.dos.c_str());
    library_attach("");
    double start = now_ms();
    refresh_library();
    double build_ms = now_ms() - start;
    size_t total = 0, bytes = 0;
    for (const library_file& f : library.files) {
        total += f.entries.size();
        bytes += sizeof f + f.name.capacity() + f.keywords.capacity() + f.entries.capacity() * sizeof(library_entry) +
                 f.order.capacity() * sizeof(uint16_t) + f.marks.capacity();
    }

    // 1,000 names: 900 hits over every file, 100 misses.
    std::vector<std::string> names, misses;
    for (int i = 0; i < 900; i++)
        names.push_back(name_of(i % file_count, (i * 7) % keywords));
    for (int i = 0; i < 100; i++)
        misses.push_back("zz_no_such_name_" + std::to_string(i));
    auto look_up = [&](const std::vector<std::string>& list, int rounds) {
        int found = 0;
        double t0 = now_ms();
        for (int r = 0; r < rounds; r++)
            for (const std::string& n : list) {
                int step = 0, file = -1, entry_index = -1;
                found += library_find(n.c_str(), 0, false, &step, &file, &entry_index);
            }
        return std::make_pair((now_ms() - t0) / (rounds * double(list.size())), found / rounds);
    };
    look_up(names, 1);  // every mark read once, as a reader's first look-ups do
    auto hits = look_up(names, 20);
    auto missed = look_up(misses, 20);
    std::vector<std::string> all = names;
    all.insert(all.end(), misses.begin(), misses.end());
    auto mixed = look_up(all, 20);

    // One loaded file: the same look-up in its tables, names of that file.
    fixture_load(library.files[0].name);
    std::vector<std::string> own;
    for (int i = 0; i < 1000; i++)
        own.push_back(name_of(0, (i * 7) % keywords));
    double t0 = now_ms();
    int own_found = 0;
    for (int r = 0; r < 20; r++)
        for (const std::string& n : own)
            own_found += find_keyword(n.c_str()) >= 0;
    double one_file_ms = (now_ms() - t0) / (20 * 1000.0);

    // man -w of the same names (a sample: each is a process).
    const int man_sample = 40;
    t0 = now_ms();
    for (int i = 0; i < man_sample; i++)
        run_quiet({"man", "-w", all[size_t(i * 25)]});
    double man_ms = (now_ms() - t0) / man_sample;

    // A text in no file, across the library, against grep -F.
    const char* absent = "a text that no entry holds";
    t0 = now_ms();
    int examined = 0, line = 0, searched = -1;
    for (int f = 0; f < library_file_count() && searched == -1; f++)
        searched = library_search(f, absent, 0, nullptr, &examined, &line);
    double search_ms = now_ms() - t0;
    std::string text_path = dir.host + "/rendered.txt";
    std::ofstream(text_path, std::ios::binary) << rendered;
    t0 = now_ms();
    run_quiet({"grep", "-F", "-c", absent, text_path});
    double grep_ms = now_ms() - t0;

    // The same index as a start-up takes it from its cache file, and the
    // first look-up after it of a name in the last file, which tries every
    // file before it whole.
    std::string cache = dir.host + "/cache/library.cache";
    library_attach(cache);
    refresh_library();
    t0 = now_ms();
    library_attach(cache);
    refresh_library();
    double warm_ms = now_ms() - t0;
    bool warm = library.caches_taken == 1 && library.files_indexed == 0;
    t0 = now_ms();
    int step = 0, hit_file = -1, hit_index = -1;
    bool first_found = library_find(name_of(file_count - 1, 1).c_str(), 0, false, &step, &hit_file, &hit_index);
    double first_ms = now_ms() - t0;

    std::printf("library: %d files, %zu keywords, index built in %.1f ms\n", file_count, total, build_ms);
    std::printf("index from its cache: %.3f ms%s; / built: %.3f; then a first look-up across every file "
                "(%s): %.1f us\n",
                warm_ms, warm ? "" : " (NOT from the cache)", warm_ms / build_ms, first_found ? "found" : "NOT found",
                first_ms * 1000);
    std::printf("look-up, hits (%d of 900):   %8.2f us each\n", hits.second, hits.first * 1000);
    std::printf("look-up, misses (%d of 100): %8.2f us each (whole, then prefix, in every file)\n", missed.second,
                missed.first * 1000);
    std::printf("look-up, all 1,000:          %8.2f us each; limit 1000 us: %.4f of it\n", mixed.first * 1000,
                mixed.first / 1.0);
    std::printf("one loaded file (%d found):  %8.2f us each; library / one file: %.1f\n", own_found / 20,
                one_file_ms * 1000, mixed.first / one_file_ms);
    std::printf("man -w (%d names):           %8.2f us each; library / man -w: %.5f\n", man_sample, man_ms * 1000,
                mixed.first / man_ms);
    std::printf("index memory: %.1f bytes per keyword; limit 64: %.2f of it\n", double(bytes) / double(total),
                double(bytes) / double(total) / 64.0);
    std::printf("search for a text in no file: %.1f ms over %d entries; grep -F of the rendered text "
                "(%.1f MB): %.1f ms; ratio %.2f\n",
                search_ms, examined, double(rendered.size()) / 1e6, grep_ms, search_ms / grep_ms);
    return 0;
}

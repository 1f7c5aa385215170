// The reader's data core on a data file near the largest it loads (about
// 900 entries of about 12 KB): find_keyword against a linear scan of the
// index, and a full detail text search for a text in the last entry
// against grep -F over the same text in plain form. One run each, after the
// files were read once so that both find them in the page cache.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/reader/core/fixture.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

const char* const words[] = {"value", "string", "number", "returns", "the", "of", "file", "record", "line",
                             "array", "index", "when", "is", "an", "expression", "with", "handle", "mode"};

// Entry n's detail: about 12 KB of lines from 40 to 90 characters, some
// with blank runs and display codes, as reference texts have.
fixture_entry make_entry(int n, unsigned* seed)
{
    auto next = [seed]() {
        *seed = *seed * 1103515245u + 12345u;
        return (*seed >> 16) & 0x7FFF;
    };
    fixture_entry e;
    char keyword[32];
    std::snprintf(keyword, sizeof keyword, "KEYWORD%04d", n);
    e.keyword = keyword;
    e.category = uint8_t(n % 12);
    e.type = uint8_t(n % 5);
    e.syntax = e.keyword + "(expression, mode)";
    e.action = "Does what " + e.keyword + " does";
    e.result = "A number";
    size_t bytes = 0;
    while (bytes < 12000) {
        std::string line;
        size_t length = 40 + next() % 50;
        if (next() % 6 == 0)
            line += "    ";
        while (line.size() < length) {
            line += words[next() % (sizeof words / sizeof words[0])];
            line += next() % 9 == 0 ? "   " : " ";
            if (next() % 15 == 0)
                line += "\\H";
        }
        std::string stored = stored_line(line);
        bytes += stored.size() + 1;
        e.detail.push_back(stored);
    }
    return e;
}

struct timing {
    double seconds = 0;
    long count = 0;
};

int run_grep(const std::string& text, const std::string& file)
{
    std::vector<std::string> arguments = {"grep", "-F", "-q", "--", text, file};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // --profile N: only the detail search, N times (for a profiler).
    int profile_runs = argc == 3 && std::strcmp(argv[1], "--profile") == 0 ? std::atoi(argv[2]) : 0;
    fixture_file f;
    f.notice = "Benchmark reference";
    f.categories = {"KVREAD", "Statements", "Functions", "Operators", "Files", "Strings", "Numbers", "Arrays",
                    "Screen", "Keyboard", "Printer", "System"};
    f.types = {"Command", "Function", "Operator", "Variable", "Constant"};
    f.help = {"KEYWORD0000"};
    f.info = {"KEYWORD0001", "KEYWORD0002"};
    unsigned seed = 7;
    const int entries = 900;
    for (int n = 0; n < entries; n++)
        f.entries.push_back(make_entry(n, &seed));
    const std::string needle = "the last entry's own words";
    f.entries.back().detail.push_back(needle);

    fixture_directory dir;
    std::string bytes = build_data_file(f);
    std::string name = dir.write("BENCH.KVH", bytes);

    // The same detail texts in plain form, a line each, for grep.
    std::string plain;
    for (const fixture_entry& e : f.entries)
        for (const std::string& line : e.detail) {
            uint8_t out[1024];
            size_t n = plain_line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), out, sizeof out);
            if (n > 0 && out[n - 1] == '\r')
                n--;
            plain.append(reinterpret_cast<char*>(out), n);
            plain += '\n';
        }
    dir.write("bench.txt", plain);
    std::string plain_host = dir.host_name("bench.txt");

    fixture_boot();
    data.memory_reserve = fixture_requirement(f);
    if (!fixture_load(name)) {
        std::fprintf(stderr, "the benchmark file does not load\n");
        return 1;
    }
    std::printf("data file: %d entries, %zu bytes (%.1f MB), tables %u of %u bytes\n", entries, bytes.size(),
                bytes.size() / 1e6, unsigned(data.memory_reserve), unsigned(format_table_ceiling));

    if (profile_runs > 0) {
        for (int i = 0; i < profile_runs; i++)
            search_detail(needle.c_str(), 0);
        return 0;
    }

    // ---- find_keyword against a linear scan ----
    // Whole keywords, and prefixes that 100 keywords share (which the walk
    // back to the first of them pays for).
    std::vector<std::string> whole, shared;
    for (int n = 0; n < entries; n++) {
        whole.push_back(f.entries[size_t(n)].keyword);
        shared.push_back(f.entries[size_t(n)].keyword.substr(0, 9));
    }
    for (const std::vector<std::string>* texts : {&whole, &shared}) {
        const int rounds = 50;
        long checksum = 0;
        auto start = clock_type::now();
        for (int r = 0; r < rounds; r++)
            for (const std::string& t : *texts)
                checksum += find_keyword(t.c_str());
        double halving = seconds_since(start);
        start = clock_type::now();
        for (int r = 0; r < rounds; r++)
            for (const std::string& t : *texts) {
                int16_t found = -1;
                for (int16_t e = 0; e < int16_t(data.entry_count) && found < 0; e++) {
                    const char* k = entry_keyword(e);
                    size_t n = strnlen(k, t.size());
                    if (keyword_compare(reinterpret_cast<const uint8_t*>(t.data()), t.size(),
                                        reinterpret_cast<const uint8_t*>(k), n) == 0)
                        found = e;
                }
                checksum -= found;
            }
        double linear = seconds_since(start);
        double lookups = double(rounds) * double(texts->size());
        std::printf("find_keyword (%s): %.0f ns a lookup; linear scan %.0f ns; the scan takes %.1f x as long%s\n",
                    texts == &whole ? "whole keywords" : "prefixes of 100", halving / lookups * 1e9,
                    linear / lookups * 1e9, linear / halving, checksum == 0 ? "" : " (results differ!)");
    }

    // ---- the detail text search against grep -F ----
    // Both files are read once first, so both searches find them cached.
    run_grep(needle, plain_host);
    search_detail(needle.c_str(), 0);

    // The reads alone, one record at a time as the search makes them.
    auto start = clock_type::now();
    uint16_t detail = 0, end = 0;
    for (int16_t e = 0; e < int16_t(data.entry_count); e++)
        read_detail_for_search(e, &detail, &end);
    double reads = seconds_since(start);

    start = clock_type::now();
    int16_t found = search_detail(needle.c_str(), 0);
    double searching = seconds_since(start);

    start = clock_type::now();
    int grep_status = run_grep(needle, plain_host);
    double grepping = seconds_since(start);

    std::printf("detail search: found entry %d (last is %d) in %.2f ms, of which the reads %.2f ms (%.0f%%)\n",
                found, entries - 1, searching * 1e3, reads * 1e3, 100.0 * reads / searching);
    std::printf("grep -F over %.1f MB of plain text: %.2f ms (status %d)\n", plain.size() / 1e6, grepping * 1e3,
                grep_status);
    std::printf("ratio: the detail search takes %.2f x the time of grep -F (target: within 3 x)\n",
                searching / grepping);
    return found == entries - 1 && grep_status == 0 ? 0 : 1;
}

// The reader's data core on a compiled data file near the largest it loads
// (run.sh makes one of 900 entries of about 12 KB with bench_make_source):
// find_keyword against a linear scan of the index, and a full detail text
// search against grep -F over the same detail texts in plain form.
//
//   core_bench FILE TEXT [--rounds R]    TEXT stands in the last entry only
//   core_bench FILE TEXT --profile N     only the search for TEXT, N times
//
// Two searches are timed: TEXT, and a text of the commonest letters that
// stands nowhere (every line then holds the search's rarest byte of it, so
// this is the slowest case of its matching). Each round times the search,
// its reads alone and grep, one after the other, after both files were read
// once so that both find them in the page cache; the medians and the range
// of the rounds' ratios are printed.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// grep in the C locale, its fastest: the figure to be measured against.
int run_grep(const std::string& text, const std::string& file)
{
    std::vector<std::string> arguments = {"grep", "-F", "-q", "--", text, file};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    static std::string locale = "LC_ALL=C";
    std::vector<char*> environment;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            environment.push_back(*e);
    environment.push_back(&locale[0]);
    environment.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", nullptr, nullptr, argv.data(), environment.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every detail line of the loaded file in plain form, a line each, read as
// the search reads them.
std::string plain_text()
{
    std::string plain;
    for (int16_t e = 0; e < int16_t(data.entry_count); e++) {
        uint16_t detail = 0, end = 0;
        if (!read_detail_for_search(e, &detail, &end))
            continue;
        const uint8_t* at = segment_pointer(detail);
        const uint8_t* stop = segment_pointer(end);
        while (at < stop) {
            uint8_t out[1024];
            size_t n = plain_line(at, size_t(stop - at) + 1, out, sizeof out);
            if (n > 0 && out[n - 1] == '\r')
                n--;
            plain.append(reinterpret_cast<char*>(out), n);
            plain += '\n';
            at = static_cast<const uint8_t*>(std::memchr(at, 0, size_t(stop - at) + 1)) + 1;
        }
    }
    return plain;
}

void time_lookups()
{
    // Whole keywords, and one-letter prefixes (which the walk back to the
    // first keyword holding the prefix pays for).
    std::vector<std::string> whole, prefixes;
    for (int16_t e = 0; e < int16_t(data.entry_count); e++) {
        whole.push_back(entry_keyword(e));
        prefixes.push_back(whole.back().substr(0, 1));
    }
    double sharing = 0;
    for (const std::string& p : prefixes)
        sharing += double(std::count(prefixes.begin(), prefixes.end(), p));
    sharing /= double(prefixes.size());
    for (const std::vector<std::string>* texts : {&whole, &prefixes}) {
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
        char what[64];
        if (texts == &whole)
            std::snprintf(what, sizeof what, "whole keywords");
        else
            std::snprintf(what, sizeof what, "one-letter prefixes, %.0f keywords each", sharing);
        std::printf("find_keyword (%s): %.0f ns a lookup; linear scan %.0f ns; the scan takes %.1f x as long%s\n",
                    what, halving / lookups * 1e9, linear / lookups * 1e9, linear / halving,
                    checksum == 0 ? "" : " (results differ!)");
    }
}

// Times the search for `text` against grep over `rounds` rounds; false when
// either does not give `expected` (an entry, or -1 for none).
bool time_search(const char* label, const std::string& text, int16_t expected, const std::string& plain_host,
                 int rounds, double grep_start)
{
    run_grep(text, plain_host);
    search_detail(text.c_str(), 0);
    std::vector<double> searching, reading, grepping, ratios;
    int16_t found = -1;
    int grep_status = -1;
    for (int r = 0; r < rounds; r++) {
        auto start = clock_type::now();
        found = search_detail(text.c_str(), 0);
        searching.push_back(seconds_since(start));

        // The reads alone, one record at a time as the search makes them.
        start = clock_type::now();
        uint16_t detail = 0, end = 0;
        for (int16_t e = 0; e < int16_t(data.entry_count); e++)
            read_detail_for_search(e, &detail, &end);
        reading.push_back(seconds_since(start));

        start = clock_type::now();
        grep_status = run_grep(text, plain_host);
        grepping.push_back(seconds_since(start));
        ratios.push_back(searching.back() / grepping.back());
    }
    double search_ms = median(searching) * 1e3, read_ms = median(reading) * 1e3, grep_ms = median(grepping) * 1e3;
    std::printf("%s \"%s\": found %d (expected %d)\n", label, text.c_str(), found, expected);
    std::printf("  detail search %7.2f ms, of which the reads %.2f ms (%.0f%%) and the rest %.2f ms\n", search_ms,
                read_ms, 100.0 * read_ms / search_ms, search_ms - read_ms);
    std::printf("  grep -F       %7.2f ms (status %d), of which %.2f ms to start it\n", grep_ms, grep_status,
                grep_start * 1e3);
    std::printf("  ratio %.2f x grep -F (rounds from %.2f to %.2f; %.2f x grep's work without its start)"
                " (target: within 3 x)\n",
                search_ms / grep_ms, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), search_ms / (grep_ms - grep_start * 1e3));
    return found == expected && grep_status == (expected >= 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: core_bench FILE TEXT [--rounds R | --profile N]\n");
        return 2;
    }
    int rounds = 9, profile_runs = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--profile") == 0)
            profile_runs = std::atoi(argv[i + 1]);
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream read_in;
    read_in << in.rdbuf();
    std::string bytes = read_in.str();
    if (!in || bytes.size() < format_header_bytes) {
        std::fprintf(stderr, "%s: cannot read a data file\n", argv[1]);
        return 1;
    }
    const std::string text = argv[2];

    fixture_directory dir;
    std::string name = dir.write("BENCH.KVH", bytes);
    format_header header;
    format_parse_header(reinterpret_cast<const uint8_t*>(bytes.data()), &header);
    fixture_boot();
    data.memory_reserve = format_requirement(&header);
    if (!fixture_load(name)) {
        std::fprintf(stderr, "%s does not load\n", argv[1]);
        return 1;
    }
    std::printf("data file: %u entries, %zu bytes (%.1f MB), tables %u of %u bytes\n", unsigned(data.entry_count),
                bytes.size(), bytes.size() / 1e6, unsigned(data.memory_reserve), unsigned(format_table_ceiling));

    if (profile_runs > 0) {
        for (int i = 0; i < profile_runs; i++)
            search_detail(text.c_str(), 0);
        return 0;
    }

    time_lookups();

    std::string plain = plain_text();
    dir.write("bench.txt", plain);
    dir.write("empty.txt", "");
    std::string plain_host = dir.host_name("bench.txt");
    std::printf("plain text for grep: %.1f MB\n", plain.size() / 1e6);
    std::vector<double> starts;
    for (int r = 0; r < rounds; r++) {
        auto start = clock_type::now();
        run_grep(text, dir.host_name("empty.txt"));
        starts.push_back(seconds_since(start));
    }
    double grep_start = median(starts);

    bool good = time_search("a text in the last entry", text, int16_t(data.entry_count - 1), plain_host, rounds,
                            grep_start);
    good = time_search("common letters found nowhere", "the rat", -1, plain_host, rounds, grep_start) && good;
    return good ? 0 : 1;
}

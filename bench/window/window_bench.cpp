// The window's own work on the headless bridge, on a data file near the
// largest the format holds (run.sh makes one of 900 entries of about 12 KB
// with bench_make_source): the processor time from a key to the finished
// frame, for the next entry (Ctrl-PgDn), opening and closing a menu, paging
// the detail text, List all keywords and a Category pick list, each with
// the share spent reading from the data file. The peer, measured in the
// same run, is one whole-screen copy of video memory (the least a frame
// costs); the target is under 1 ms a key.
//
//   window_bench FILE [--rounds R]

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/window/window_fixture.h"

namespace {

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The data file's reads and seeks, timed as they happen.
double read_seconds = 0;
ssize_t (*real_read)(int, void*, size_t) = nullptr;
off_t (*real_lseek)(int, off_t, int) = nullptr;

ssize_t timed_read(int fd, void* buffer, size_t count)
{
    double start = cpu_seconds();
    ssize_t n = real_read(fd, buffer, count);
    read_seconds += cpu_seconds() - start;
    return n;
}

off_t timed_lseek(int fd, off_t offset, int whence)
{
    double start = cpu_seconds();
    off_t at = real_lseek(fd, offset, whence);
    read_seconds += cpu_seconds() - start;
    return at;
}

// Keys go in only when the window waits for one, so that its emptying of
// the keyboard buffer as it opens takes none of them.
struct feeder_state {
    far_ptr previous;
    std::deque<uint16_t> keys;
};
feeder_state feeder;

void feed_hook(pc_registers* r, void*)
{
    if ((r->ah() == 0x00 || r->ah() == 0x10) && !feeder.keys.empty() && headless_script_done()) {
        pc_registers check;
        check.set_ah(0x01);
        pc_call(feeder.previous, &check);
        if (check.zero()) {
            headless_key(feeder.keys.front());
            feeder.keys.pop_front();
        }
    }
    pc_call(feeder.previous, r);
}

// One pop-up on `keyword` with `keys` and then Alt-X: its processor time
// and the part of it spent reading the data file.
struct popup_time {
    double total = 0, reading = 0;
};

popup_time run_popup_with(const char* keyword, const std::vector<uint16_t>& keys)
{
    feeder.previous = pc_get_vector(0x16);
    far_ptr at = pc_rom_address();
    pc_set_handler(at, feed_hook, nullptr);
    pc_set_vector(0x16, at);
    feeder.keys.assign(keys.begin(), keys.end());
    feeder.keys.push_back(0x2D00);  // Alt-X
    reader.command_keyword = keyword;
    reader.fresh_data = true;
    read_seconds = 0;
    double start = cpu_seconds();
    run_popup(popup_body);
    popup_time t;
    t.total = cpu_seconds() - start;
    t.reading = read_seconds;
    pc_set_vector(0x16, feeder.previous);
    return t;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct scenario {
    const char* what;
    const char* keyword;
    std::vector<uint16_t> keys;
    int frames;  // what the figure is for: keys, or sequences of keys that open and close
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_bench FILE [--rounds R]\n");
        return 2;
    }
    int rounds = 7;
    if (argc >= 4 && std::strcmp(argv[2], "--rounds") == 0)
        rounds = std::max(1, std::atoi(argv[3]));
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    fixture_directory dir;
    std::string name = dir.write("BENCH.KVH", bytes.str());
    if (!window_start(dir.dos_name("BENCH.KVH"))) {
        std::fprintf(stderr, "%s does not load\n", argv[1]);
        return 1;
    }
    real_read = host_calls.read;
    real_lseek = host_calls.lseek;
    host_calls.read = timed_read;
    host_calls.lseek = timed_lseek;
    int16_t entries = int16_t(data.entry_count);
    const char* first = entry_keyword(0);
    std::printf("data file: %d entries, %zu bytes (%.1f MB), largest record %u bytes\n", entries, bytes.str().size(),
                bytes.str().size() / 1e6, unsigned(data.largest_size));

    // The peer: one whole-screen copy into a save slot and back.
    std::vector<double> copies;
    for (int r = 0; r < rounds; r++) {
        double start = cpu_seconds();
        for (int i = 0; i < 1000; i++) {
            save_screen(0, 0, 24, 79, 1);
            restore_screen(1);
        }
        copies.push_back((cpu_seconds() - start) / 2000);
    }
    double copy = median(copies);

    std::vector<scenario> scenarios;
    scenarios.push_back({"the next entry (Ctrl-PgDn)", first, std::vector<uint16_t>(size_t(entries - 1), 0x7600),
                         entries - 1});
    // The entry shown has some 150 detail lines: down to the end and back.
    std::vector<uint16_t> paging;
    for (int i = 0; i < 12; i++)
        paging.push_back(0x5100);  // PgDn
    for (int i = 0; i < 12; i++)
        paging.push_back(0x4900);  // PgUp
    scenarios.push_back({"a detail page (PgDn or PgUp)", first, paging, int(paging.size())});
    std::vector<uint16_t> menus;
    for (int i = 0; i < 50; i++) {
        menus.push_back(0x3E00);  // F4: the Category menu
        menus.push_back(0x011B);  // Esc
    }
    scenarios.push_back({"a menu opened and closed (F4 Esc)", first, menus, 50});
    std::vector<uint16_t> lists;
    for (int i = 0; i < 20; i++) {
        lists.push_back(0x3D00);  // F3: List all keywords
        lists.push_back(0x011B);
    }
    scenarios.push_back({"List all keywords and back (F3 Esc)", first, lists, 20});
    std::vector<uint16_t> picks;
    for (int i = 0; i < 20; i++) {
        picks.push_back(0x3E00);  // F4
        picks.push_back(0x1C0D);  // Enter: the category's pick list
        picks.push_back(0x011B);  // Esc: the list
        picks.push_back(0x011B);  // Esc: the menu
    }
    scenarios.push_back({"a Category pick list (F4 Enter Esc Esc)", first, picks, 20});

    std::printf("one whole-screen copy (the peer): %.2f us\n", copy * 1e6);
    double next_entry_key = 0;
    for (const scenario& s : scenarios) {
        std::vector<double> per_key, shares;
        for (int r = 0; r < rounds; r++) {
            popup_time base = run_popup_with(s.keyword, {});
            popup_time t = run_popup_with(s.keyword, s.keys);
            double work = std::max(0.0, t.total - base.total);
            double reading = std::max(0.0, t.reading - base.reading);
            per_key.push_back(work / s.frames);
            shares.push_back(work > 0 ? reading / work : 0);
        }
        double key = median(per_key);
        if (&s == &scenarios.front())
            next_entry_key = key;
        std::printf("%-42s %8.1f us each, %4.1f%% in the data file's reads; %6.1f x a screen copy;"
                    " %.3f of the 1 ms target\n",
                    s.what, key * 1e6, 100 * median(shares), key / copy, key / 1e-3);
    }
    // The record reading on its own, for the entries Ctrl-PgDn went through.
    check_data_file();
    double start = cpu_seconds();
    for (int16_t e = 0; e < entries; e++)
        read_entry(e);
    double reading = (cpu_seconds() - start) / entries;
    close_data_file();
    std::printf("read_entry alone (read, unscramble, split): %.1f us an entry, %.0f%% of a Ctrl-PgDn key\n",
                reading * 1e6, next_entry_key > 0 ? 100 * reading / next_entry_key : 0.0);
    return 0;
}

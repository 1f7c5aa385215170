// Runs a command and reports its wall time and peak memory: the command is
// run `times` times in a row per sample, `repeat` samples are taken, and
// the median sample is printed with the largest peak resident size seen.
//
//   bench_measure [--repeat R] [--times K] [--fresh FILE] -- COMMAND [ARGUMENTS]
// prints: "<median ms> <max resident KiB>". With --fresh, FILE is removed
// before each sample, so that the command makes it anew.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    int repeat = 5, times = 1, at = 1;
    const char* fresh = nullptr;
    for (; at < argc; at++) {
        if (std::strcmp(argv[at], "--repeat") == 0 && at + 1 < argc)
            repeat = std::atoi(argv[++at]);
        else if (std::strcmp(argv[at], "--times") == 0 && at + 1 < argc)
            times = std::atoi(argv[++at]);
        else if (std::strcmp(argv[at], "--fresh") == 0 && at + 1 < argc)
            fresh = argv[++at];
        else if (std::strcmp(argv[at], "--") == 0) {
            at++;
            break;
        } else
            break;
    }
    if (at >= argc || repeat < 1 || times < 1) {
        std::fprintf(stderr, "usage: bench_measure [--repeat R] [--times K] [--fresh FILE] -- COMMAND [ARGUMENTS]\n");
        return 2;
    }
    std::vector<double> samples;
    long max_rss_kb = 0;
    for (int r = 0; r < repeat; r++) {
        if (fresh)
            unlink(fresh);
        auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < times; t++) {
            pid_t child = fork();
            if (child == 0) {
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                execvp(argv[at], argv + at);
                _exit(127);
            }
            int status = 0;
            struct rusage usage;
            wait4(child, &status, 0, &usage);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "bench_measure: %s failed\n", argv[at]);
                return 1;
            }
            max_rss_kb = std::max(max_rss_kb, long(usage.ru_maxrss));
        }
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    std::printf("%.2f %ld\n", samples[samples.size() / 2], max_rss_kb);
    return 0;
}

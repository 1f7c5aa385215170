// What the importer's tests share: a file's bytes, whether man is there,
// and a command's exit code and output (standard error with it).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool have_formatter() { return std::system("man --version >/dev/null 2>&1") == 0; }

struct run_result {
    int exit_code = -1;
    std::string out;
};

// Runs `command` through the shell, standard error joined to the output.
inline run_result run_command(const std::string& command)
{
    run_result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
        result.out.append(block, got);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

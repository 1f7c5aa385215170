/*
 * Forks a child, waits for it to end and hands back its output and exit code. The output goes to
 * temporary files read only after waitpid, so a long output can't block the child as a full pipe
 * would. If fork fails, the exit code stays -1.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string read_and_remove(FILE* file)
{
    std::string text;
    if (!file)
        return text;
    // The child wrote through a duplicate of this descriptor and moved the shared offset to the
    // end; without the rewind nothing would be read.
    std::rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

}  // namespace

support_run_result support_run(const std::string& program, const std::vector<std::string>& arguments,
                               const support_run_options& options)
{
    // Unnamed files, so that nothing is left in the directory the program
    // works in and a test listing it sees only what the program wrote.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (options.new_session)
            setsid();
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (out)
            dup2(fileno(out), 1);
        if (err)
            dup2(fileno(err), 2);
        for (const auto& variable : options.set_environment)
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        for (const std::string& name : options.unset_environment)
            unsetenv(name.c_str());
        execv(program.c_str(), argv.data());
        // _exit leaves the stdio buffers copied by fork unflushed, so pending output of the test
        // itself isn't written twice.
        _exit(127);
    }
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    support_run_result r;
    if (child > 0)
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_and_remove(out);
    r.err = read_and_remove(err);
    return r;
}

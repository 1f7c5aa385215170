// Running a program of the system as a test's child: standard input from
// /dev/null, standard output and error captured, the exit code (128 + the
// signal for a child a signal ended).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct support_run_options {
    std::string directory;     // where the child starts; "" for the test's own
    bool new_session = false;  // setsid(): no controlling terminal
    std::vector<std::pair<std::string, std::string>> set_environment;
    std::vector<std::string> unset_environment;
};

struct support_run_result {
    int exit_code = -1;
    std::string out, err;
};

support_run_result support_run(const std::string& program, const std::vector<std::string>& arguments,
                               const support_run_options& options = support_run_options());

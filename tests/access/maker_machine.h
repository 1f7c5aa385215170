// A simulated PC for the maker's routines: booted without a terminal, with
// a fresh maker heap and no data file open, and a scratch directory for the
// files a test writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "maker/access/access.h"
#include "maker/utility/utility.h"
#include "platform/platform.h"

extern char** environ;

class maker_machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelvo-maker-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        host_calls_reset();
        pc_boot(&host, environ, "/usr/bin/kvbuild");
        maker_heap_reset();
        kvh_reset();
    }
    void TearDown() override
    {
        kvh_reset();
        host_calls_reset();
        std::string command = "rm -rf '" + directory + "'";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << directory;
    }
    std::string path(const char* name) const { return directory + "/" + name; }

    host_ops host;
    std::string directory;
};

inline maker_value text(const std::string& s) { return maker_make_string(s); }
inline maker_value number(int32_t n) { return maker_make_number(n); }
inline maker_value array(size_t n) { return maker_make_array(n); }

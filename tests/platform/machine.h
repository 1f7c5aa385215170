// Fixtures for the platform tests: a booted PC on the headless bridge, and
// a scratch host directory that is the DOS current directory.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "host/headless/headless.h"
#include "platform/platform.h"

class machine_test : public ::testing::Test {
protected:
    void SetUp() override { headless_boot(); }
    void TearDown() override { host_calls_reset(); }

    // INT 21h with AH (and AL) in `ax`; the registers come back.
    static pc_registers dos(uint16_t ax, pc_registers r = pc_registers())
    {
        r.ax = ax;
        dos_call(&r);
        return r;
    }
    // Puts an ASCIIZ text at a far address.
    static void poke_text(far_ptr at, const std::string& text)
    {
        for (size_t i = 0; i <= text.size(); i++)
            pc_write8({at.segment, uint16_t(at.offset + i)}, i < text.size() ? uint8_t(text[i]) : 0);
    }
    static std::string peek_text(far_ptr at)
    {
        std::string out;
        for (uint16_t i = 0; pc_read8({at.segment, uint16_t(at.offset + i)}); i++)
            out += char(pc_read8({at.segment, uint16_t(at.offset + i)}));
        return out;
    }
};

// A machine whose DOS current directory is a fresh host directory.
class directory_test : public machine_test {
protected:
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd = cwd;
        char pattern[] = "/tmp/kelvo-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(chdir(root.c_str()), 0);
        machine_test::SetUp();
    }
    void TearDown() override
    {
        machine_test::TearDown();
        dos_files_reset();
        if (chdir(saved_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << saved_cwd;
        nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    void host_file(const std::string& name, const std::string& content = "x")
    {
        std::ofstream out(root + "/" + name, std::ios::binary);
        out << content;
    }
    void host_directory(const std::string& name) { ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0777), 0); }
    // The DOS name of the scratch directory ("C:\TMP\KELVO-PLATFORM-...").
    std::string dos_root()
    {
        char directory[dos_directory_max];
        dos_get_current_directory(0, directory);
        return std::string(1, char('A' + dos_current_drive())) + ":\\" + directory;
    }

    std::string saved_cwd;
    std::string root;
};

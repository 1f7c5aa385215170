/*
 * Drives the terminal printer against a fresh temporary directory and reads back what reached a
 * file or a shell command. Each test names a destination with terminal_printer_begin and then
 * writes bytes stamped with an invented millisecond time, so the idle time-out is tried without
 * waiting for it. Bytes are held as a job until a form feed, a second without writes or
 * terminal_printer_end hands them over. A refused job shows up as a false result from a write.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/terminal/terminal.h"

namespace {

class Printer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/kelvo-printer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        file = directory + "/printed.txt";
    }
    void TearDown() override
    {
        // Ending comes before the removals because it hands over a job still held, which could
        // otherwise create the file again.
        terminal_printer_end();
        std::remove(file.c_str());
        std::remove((directory + "/command.txt").c_str());
        rmdir(directory.c_str());
    }
    static std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool write(const std::string& bytes, uint64_t now_ms)
    {
        return terminal_printer_write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now_ms);
    }

    std::string directory, file;
};

TEST_F(Printer, AFormFeedHandsTheJobOverToAFileAppendedTo)
{
    {
        // The inner block closes this stream, so the earlier text is on disk before the printer
        // appends.
        std::ofstream earlier(file);
        earlier << "earlier job\n";
    }
    terminal_printer_begin(file);
    ASSERT_TRUE(write("PRINT$\r\nSyntax: PRINT", 1000));
    EXPECT_EQ(contents(file), "earlier job\n") << "a job goes out whole";
    ASSERT_TRUE(write(" expr\r\n\x0c", 1100));
    EXPECT_EQ(contents(file), "earlier job\nPRINT$\r\nSyntax: PRINT expr\r\n\x0c");
    EXPECT_EQ(terminal_printer_jobs_sent(), 1u);
}

TEST_F(Printer, AJobIdleForASecondIsHandedOver)
{
    terminal_printer_begin(file);
    ASSERT_TRUE(write("no form feed", 5000));
    // 5999 is 999 ms after the write at 5000, one short of the time-out.
    terminal_printer_poll(5999);
    EXPECT_EQ(contents(file), "");
    // The time-out falls at 5000 + 1000 = 6000, so 500 ms are left at 5500; -1 means that no job
    // is waiting.
    EXPECT_EQ(terminal_printer_idle_in(5500), 500);
    terminal_printer_poll(6000);
    EXPECT_EQ(contents(file), "no form feed");
    EXPECT_EQ(terminal_printer_idle_in(6000), -1);
}

TEST_F(Printer, AJobOfNulBytesAloneIsNotSent)
{
    terminal_printer_begin(file);
    ASSERT_TRUE(write(std::string(4, '\0'), 100)) << "the printer test's write succeeds";
    terminal_printer_poll(2000);
    terminal_printer_end();
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "a printer probe leaves no file behind";
    EXPECT_EQ(terminal_printer_jobs_sent(), 0u);
}

TEST_F(Printer, ACommandGetsEachJobOnItsInput)
{
    std::string out = directory + "/command.txt";
    terminal_printer_begin("|cat >> '" + out + "'");
    // Two form feeds in one write make two jobs, and the >> in the command keeps the first when
    // the second arrives.
    ASSERT_TRUE(write("page one\x0cpage two\x0c", 0));
    EXPECT_EQ(contents(out), "page one\x0cpage two\x0c");
    EXPECT_EQ(terminal_printer_jobs_sent(), 2u);
}

TEST_F(Printer, AJobTheCommandRefusesFailsTheWriteThatHandsItOver)
{
    // As `lp` does when it cannot queue the job: it reads it all, then fails.
    std::string out = directory + "/refused.txt";
    terminal_printer_begin("|cat > '" + out + "'; exit 1");
    EXPECT_TRUE(write("page one", 0)) << "nothing is handed over yet";
    // The form feed completes the job, so this write gets the command's exit status of 1. The text
    // did reach the file, yet the job is not counted as sent.
    EXPECT_FALSE(write(" ends\x0c", 10));
    EXPECT_EQ(contents(out), "page one ends\x0c");
    EXPECT_EQ(terminal_printer_jobs_sent(), 0u);

    // A command that cannot be run at all.
    terminal_printer_begin("|/no/such/lp");
    EXPECT_FALSE(write("page\x0c", 0));
    // The printer is taken again afterwards: a new job goes to it afresh.
    EXPECT_FALSE(write("next\x0c", 0));
}

TEST_F(Printer, AJobRefusedAtItsTimeOutFailsTheNextWrite)
{
    terminal_printer_begin("|cat > /dev/null; exit 1");
    ASSERT_TRUE(write("no form feed", 0));
    // The job is handed over here, well past its second, and the refusal is kept for the next
    // write to report.
    terminal_printer_poll(5000);
    EXPECT_FALSE(write("more", 5001));
    EXPECT_TRUE(write("more", 5002)) << "the refusal is told once";
}

TEST_F(Printer, AFileThatCannotBeWrittenIsAPrinterNotReady)
{
    terminal_printer_begin(directory + "/no/such/directory/out.txt");
    // No form feed is needed for this failure, unlike a refusing command, which fails only at the
    // hand-over.
    EXPECT_FALSE(write("text", 0));
}

TEST_F(Printer, EndingHandsOverWhatIsLeft)
{
    terminal_printer_begin(file);
    ASSERT_TRUE(write("last words", 0));
    terminal_printer_end();
    EXPECT_EQ(contents(file), "last words");
}

}  // namespace

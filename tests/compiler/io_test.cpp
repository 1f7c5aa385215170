// The compiler's reads and writes: a few large DOS calls, a seek only where
// the position moves, and a write the disk refuses found late but reported
// as though it had been found at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

#include "platform/platform.h"
#include "tests/compiler/compiler_fixture.h"

namespace {

// ---- what the host is asked, file by file ---------------------------------------

struct call_counts {
    int reads = 0, writes = 0, seeks = 0;
};

struct host_log {
    std::map<int, std::string> names;  // descriptor -> the file's name (temporaries: "temporary N")
    std::map<std::string, call_counts> calls;
    int temporaries = 0;
    bool seek_between_reads = false;  // on the source, within one phase
};
host_log traced;

std::string name_of(int fd)
{
    auto found = traced.names.find(fd);
    return found == traced.names.end() ? std::string() : found->second;
}

int open_tracing(const char* path, int flags, mode_t mode)
{
    int fd = ::open(path, flags, mode);
    if (fd >= 0) {
        bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
        std::string name = path;
        traced.names[fd] = temporary ? "temporary " + std::to_string(traced.temporaries++)
                                     : name.substr(name.rfind('/') + 1);
    }
    return fd;
}

ssize_t read_tracing(int fd, void* buffer, size_t count)
{
    traced.calls[name_of(fd)].reads++;
    return ::read(fd, buffer, count);
}

ssize_t write_tracing(int fd, const void* buffer, size_t count)
{
    traced.calls[name_of(fd)].writes++;
    return ::write(fd, buffer, count);
}

off_t lseek_tracing(int fd, off_t offset, int whence)
{
    traced.calls[name_of(fd)].seeks++;
    return ::lseek(fd, offset, whence);
}

// Entries of about `bytes` bytes each; in keyword order or shuffled.
std::string book(int count, size_t bytes, bool shuffled)
{
    std::vector<int> order(size_t(count), 0);
    for (int i = 0; i < count; i++)
        order[size_t(i)] = i;
    if (shuffled)
        for (int i = count - 1; i > 0; i--)
            std::swap(order[size_t(i)], order[size_t((i * 7919) % (i + 1))]);
    std::string text = "\n";
    for (int i : order) {
        std::string detail;
        while (detail.size() < bytes)
            detail += "Text of entry " + std::to_string(i) + ", long enough to fill a line of the window.\n";
        text += entry("K" + std::to_string(10000 + i), "\\category C\n\\type T\n\\detail\n" + detail);
    }
    return text;
}

class CompilerIoTest : public CompilerTest {
protected:
    kvm_result traced_compile(const std::string& source)
    {
        write_file("book.kvs", support_crlf(source));
        write_required("");
        traced = host_log();
        host_calls.open = open_tracing;
        host_calls.read = read_tracing;
        host_calls.write = write_tracing;
        host_calls.lseek = lseek_tracing;
        kvm_result r = run_kvm();
        host_calls_reset();
        return r;
    }
};

// The source is read twice (Pass 1, Writing; Pass 2 takes the heads Pass 1
// kept), each time in pieces of 32 KiB or more; the data
// file goes out in pieces of 32 KiB.
TEST_F(CompilerIoTest, ASourceInKeywordOrderIsReadInLargePiecesAndSeekedOncePerPhase)
{
    kvm_result r = traced_compile(book(300, 2000, false));
    ASSERT_EQ(r.status, 0);
    size_t source_bytes = read_file("book.kvs").size();
    ASSERT_GT(source_bytes, 600000u);
    const call_counts& source = traced.calls["book.kvs"];
    size_t pieces = source_bytes / 0x8000 + 2;  // per reading of the whole source
    // (Each reading that meets the end asks once more and gets nothing.)
    EXPECT_LE(size_t(source.reads), 2 * pieces + 12) << "two readings of the source";
    EXPECT_LE(source.seeks, 8) << "a seek where a phase starts, not per entry";

    const call_counts& data = traced.calls["temporary 0"];
    EXPECT_LE(size_t(data.writes), r.data.size() / 0x8000 + 4);
    EXPECT_LE(data.seeks, 4) << "the start, and back to the tables at the end";
    EXPECT_EQ(decode_data_file(r.data).entries.size(), 300u);
}

// Out of keyword order, every entry is one read in Writing, of little more
// than the entry itself; Pass 2 reads none, for Pass 1 kept their heads.
TEST_F(CompilerIoTest, ASourceOutOfOrderReadsEachEntryOncePerPhase)
{
    kvm_result sorted = traced_compile(book(200, 3000, false));
    ASSERT_EQ(sorted.status, 0);
    kvm_result r = traced_compile(book(200, 3000, true));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, sorted.data) << "the order of the source changes nothing in the data file";
    const call_counts& source = traced.calls["book.kvs"];
    size_t source_bytes = read_file("book.kvs").size();
    EXPECT_LE(size_t(source.reads), source_bytes / 0x8000 + 2 + 200 + 20);
    EXPECT_LE(size_t(source.seeks), 200u + 8) << "a seek per entry in Writing alone";
}

// The disk fills at some record. Writing goes on past that record until
// what it gathered is written out, but the log holds what it held when the
// record was written at once: the warnings of the entries up to that one,
// then the error; none of the entries after it.
TEST_F(CompilerIoTest, ARefusedWriteLeavesTheLogOfAWriteRefusedAtOnce)
{
    std::string source = "\n";
    for (int i = 0; i < 40; i++)
        source += entry("K" + std::to_string(10000 + i),
                        "\\category C\n\\type T\n\\also Nowhere\n\\detail\n" + std::string(900, 'x') + "\n");
    kvm_result good = compile(source);
    ASSERT_EQ(good.status, 0);
    decoded_file decoded = decode_data_file(good.data);
    ASSERT_EQ(decoded.entries.size(), 40u);
    std::vector<std::string> good_lines;
    {
        std::istringstream lines(log_text(good));
        for (std::string line; std::getline(lines, line);)
            good_lines.push_back(line);
    }

    for (size_t at : {size_t(3), size_t(17), size_t(39)}) {
        const decoded_entry& failing = decoded.entries[at];
        size_t room = failing.offset + failing.size / 2;
        SCOPED_TRACE("the disk fills within " + failing.keyword + "'s record");
        struct room_fault {
            static int& target() { static int fd = -1; return fd; }
            static size_t& left() { static size_t bytes = 0; return bytes; }
            static int open(const char* path, int flags, mode_t mode)
            {
                int fd = ::open(path, flags, mode);
                if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE && target() < 0)
                    target() = fd;
                return fd;
            }
            static ssize_t write(int fd, const void* buffer, size_t count)
            {
                if (fd != target())
                    return ::write(fd, buffer, count);
                if (left() == 0) {
                    errno = ENOSPC;
                    return -1;
                }
                ssize_t put = ::write(fd, buffer, std::min(count, left()));
                if (put > 0)
                    left() -= size_t(put);
                return put;
            }
        };
        room_fault::target() = -1;
        room_fault::left() = room;
        host_calls.open = room_fault::open;
        host_calls.write = room_fault::write;
        kvm_result r = run_kvm();
        host_calls_reset();
        EXPECT_EQ(r.status, 3);
        // The good log up to the last warning of the failing entry.
        std::string expected, kept;
        for (const std::string& line : good_lines) {
            kept += line + "\n";
            std::string tail = " for keyword " + failing.keyword;
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                expected = kept;
        }
        ASSERT_FALSE(expected.empty());
        expected += "ERROR: Writing Entries\n";
        EXPECT_EQ(log_text(r), expected);
    }
}

}  // namespace

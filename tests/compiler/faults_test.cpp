// What a failed compilation leaves: an older data file untouched, no
// partial file, no temporary files; a full disk, the format's limits,
// permissions and links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/platform.h"
#include "tests/compiler/compiler_fixture.h"
#include "tests/support/data_file.h"

namespace {

// Plain text that no compilation would produce, so a comparison shows at once whether the file was
// touched.
const std::string old_data = "the data file from yesterday";

// Counting from 10000 keeps the keywords at one length, so they are distinct and already in order
// up to 90000 entries.
std::string entries(int count, const std::string& body = "\\category C\n\\type T\n")
{
    std::string text = "\n";
    for (int i = 0; i < count; i++)
        text += entry("K" + std::to_string(10000 + i), body);
    return text;
}

// Covers errors found at different stages, each with and without an earlier data file, since a
// failed run must neither replace a file nor leave a new one.
TEST_F(CompilerTest, FailureLeavesTheOlderDataFileAsItWas)
{
    struct failure_case {
        const char* name;
        std::string source;
        kvm_setup setup;
        int status;
    };
    kvm_setup escape_while_writing, missing_required;
    // The text appears when the second of the five records is reported, so the Esc arrives with
    // the output partly written.
    escape_while_writing.escape_at = "Writing: 2/";
    missing_required.required_name = "gone.kvr";
    // The flags case has nine names where the format has room for eight. The case without required
    // entries works because compile writes its empty default under another name than gone.kvr.
    const failure_case cases[] = {
        {"entry without keyword", "\n\\keyword\n\n\\category C\n\\end\n", kvm_setup(), 9},
        {"escape while writing records", entries(5), escape_while_writing, 10},
        {"too many flags", entries(1, "\\flag a,b,c,d,e,f,g,h,i\n"), kvm_setup(), 14},
        {"missing required entries", entries(2), missing_required, 6},
        {"entry too long", "\n\\keyword Huge\n\\detail\n" + std::string(33000, 'x') + "\n\\end\n", kvm_setup(), 11},
    };
    for (const failure_case& c : cases) {
        for (bool had_one : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (had_one ? ", older file" : ", no older file"));
            // Clears what the previous round left. The result is ignored because there may be
            // nothing to remove.
            std::remove(path("book.kvh").c_str());
            if (had_one)
                write_file("book.kvh", old_data);
            kvm_result r = compile(c.source, c.setup);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.data_exists, had_one);
            if (had_one) {
                EXPECT_EQ(r.data, old_data);
            }
            // The log stays after a failure, and required.kvr is there even in the gone.kvr case.
            // The list is compared in sorted order, so book.kvh has to go in front.
            std::vector<std::string> left = {"book.kvl", "book.kvs", "required.kvr"};
            if (had_one)
                left.insert(left.begin(), "book.kvh");
            EXPECT_EQ(r.files, left) << "no temporary file stays";
        }
    }
}

// Checks that KVM compares its output names with its inputs before it writes: a clash of the log
// gives status 5, one of the data file status 4.
TEST_F(CompilerTest, ALogOrDataFileNamingASourceIsRefusedAndTheSourceKept)
{
    struct naming_case {
        const char* name;
        const char* primary;
        const char* data;
        const char* required;
        int status;
        const char* kept;  // the source that must come through unchanged
    };
    // The log's name follows from the data name, so book.kvh clashes with a source called
    // book.kvl, and req.kvh with req.kvl. BOOK.KVS differs from book.kvs in case alone, which DOS
    // takes for the same name.
    const naming_case cases[] = {
        {"log over the source", "book.kvl", "book.kvh", "required.kvr", 5, "book.kvl"},
        {"data file over the source", "book.kvs", "BOOK.KVS", "required.kvr", 4, "book.kvs"},
        {"data file over the required entries", "book.kvs", "required.kvr", "required.kvr", 4, "required.kvr"},
        {"log over the required entries", "book.kvs", "req.kvh", "req.kvl", 5, "req.kvl"},
    };
    for (const naming_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases use different file names, so the directory is made anew to keep one case's
        // files out of the next.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        kvm_setup setup;
        setup.primary_name = c.primary;
        setup.data_name = c.data;
        setup.required_name = c.required;
        write_required("\n\\keyword R\n\\end\n", c.required);
        write_file(c.primary, support_crlf(entries(2)));
        // Read back from the disk, so the comparison also fits the required file, whose stored
        // bytes are scrambled.
        std::string before = read_file(c.kept);
        kvm_result r = run_kvm(setup);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(c.kept), before);
    }
}

// The work name is taken before the run starts. KVM must succeed without using or removing that
// file, and its own work file must be gone afterwards.
TEST_F(CompilerTest, WorkFileGetsAUniqueNameAndGoes)
{
    write_file("WORK.TMP", "someone else's file");
    kvm_result r = compile(entries(3));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(read_file("WORK.TMP"), "someone else's file");
    EXPECT_EQ(r.files, (std::vector<std::string>{"WORK.TMP", "book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

// ---- a full disk ------------------------------------------------------------

struct disk_fault {
    // Temporaries (made unnamed, or with O_EXCL where the file system
    // cannot) are the new data file, then the work file; the one numbered
    // `target` (from 0) fills the disk.
    int target = 0;
    // Counts the temporaries opened so far and gives the next one its number.
    int made = 0;
    // The descriptor that the fault applies to; with a target of 1 this is the work file. -1
    // matches no open file.
    int data_fd = -1;
    size_t room = 0;          // bytes it takes before the disk is full
    size_t written = 0;
    bool short_count = false; // a short count rather than ENOSPC
};
// The hooks take no context argument, so their state is global. It has to be reset before a run,
// or the counts of the last one go on.
disk_fault fault;

// O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so the whole mask is compared.
// The count moves just for temporaries that did open: with a target of 1 the first compares 0 and
// passes, the second compares 1 and is noted.
int open_noting_data(const char* path, int flags, mode_t mode)
{
    int fd = ::open(path, flags, mode);
    bool temporary = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL);
    if (fd >= 0 && temporary && fault.made++ == fault.target)
        fault.data_fd = fd;
    return fd;
}

// Passes other descriptors through and lets the chosen one take bytes until its room is used up.
// With room for 300 and 256 written, a write of 100 stores 44 and returns that; the next one
// fails.
ssize_t write_filling_disk(int fd, const void* buffer, size_t count)
{
    if (fd != fault.data_fd)
        return ::write(fd, buffer, count);
    // The min keeps the unsigned difference from wrapping below zero.
    size_t left = fault.room - std::min(fault.room, fault.written);
    if (left == 0) {
        errno = ENOSPC;
        return fault.short_count ? 0 : -1;
    }
    ssize_t put = ::write(fd, buffer, std::min(count, left));
    if (put > 0)
        fault.written += size_t(put);
    return put;
}

TEST_F(CompilerTest, FullDiskGivesStatus3AndKeepsTheOlderFile)
{
    kvm_result good = compile(entries(40, "\\category C\n\\type T\n\\detail\nsome text here\n"));
    ASSERT_EQ(good.status, 0);
    // The fault counts bytes written, not the place in the file. With room for exactly this size
    // the first pass fits, and writing the tables again is what fails.
    size_t full_size = good.data.size();
    // Full at once, within the tables, within the records, and only when
    // the tables are written the second time.
    for (size_t room : {size_t(0), size_t(300), full_size / 2, full_size}) {
        for (bool short_count : {false, true}) {
            SCOPED_TRACE("room " + std::to_string(room) + (short_count ? " short count" : " ENOSPC"));
            // Put back for each round, as the good run above left a real data file in its place.
            write_file("book.kvh", old_data);
            fault = disk_fault();
            fault.room = room;
            fault.short_count = short_count;
            host_calls.open = open_noting_data;
            host_calls.write = write_filling_disk;
            // Runs on the sources that the good compile wrote, so the same output is being
            // produced when the disk fills up.
            kvm_result r = run_kvm();
            // Undone before the checks, so that a failed one cannot leave the hooks in force.
            host_calls_reset();
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.data, old_data);
            // The message is 23 characters long with its newline, so this demands that it ends the
            // log.
            EXPECT_EQ(log_text(r).substr(log_text(r).size() - 23), "ERROR: Writing Entries\n");
            EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
        }
    }
}

// Really closes the descriptor first, so none is leaked, and then reports an error for the chosen
// one.
int close_failing_for_data(int fd)
{
    int result = ::close(fd);
    if (fd != fault.data_fd)
        return result;
    errno = EIO;  // a write the file system could only refuse now
    return -1;
}

// All the writes succeed here and the fault shows up at close. Taking that result for success
// would put a doubtful file in place of the old one.
TEST_F(CompilerTest, AWriteFaultReportedAtCloseKeepsTheOlderFile)
{
    write_file("book.kvh", old_data);
    write_file("book.kvs", support_crlf(entries(10)));
    write_required("");
    fault = disk_fault();
    // The write hook is not set, so the zero room in the fresh fault has no effect.
    host_calls.open = open_noting_data;
    host_calls.close = close_failing_for_data;
    kvm_result r = run_kvm();
    host_calls_reset();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.data, old_data);
    EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

// The work file is the second temporary, hence target 1. Its failure has a status and a message of
// its own, apart from those of the data file.
TEST_F(CompilerTest, FullDiskForTheWorkFileGivesStatus13)
{
    // Once the disk is full at the first byte, once after 178 bytes (56 * 3 + 10), so the fault
    // also comes after something was stored.
    for (size_t room : {size_t(0), size_t(56 * 3 + 10)}) {
        write_file("book.kvh", old_data);
        write_file("book.kvs", support_crlf(entries(10)));
        write_required("");
        fault = disk_fault();
        fault.target = 1;
        fault.room = room;
        host_calls.open = open_noting_data;
        host_calls.write = write_filling_disk;
        kvm_result r = run_kvm();
        host_calls_reset();
        EXPECT_EQ(r.status, 13) << room;
        EXPECT_EQ(log_text(r), "ERROR: Writing file.\n");
        EXPECT_EQ(r.data, old_data);
        EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
    }
}

// ---- sources that cannot be read back --------------------------------------------

struct read_fault {
    int source_fd = -1;   // the primary source, opened for reading
    // Counts reads of the source alone, so fail_at does not depend on how often other files are
    // read.
    int reads = 0;
    int fail_at = 0;      // the read of the source that fails (from 1), 0 for none
    std::vector<bool> ended;  // reads that found the end of the file
};
// Shared by the hooks below and reset before a run, so that neither an old descriptor nor old
// counts carry over.
read_fault failing_read;

// Knows the source by the end of its path, nine characters with the slash. Opening it again moves
// the noted descriptor to the new one, so later phases are followed too.
int open_noting_source(const char* path, int flags, mode_t mode)
{
    int fd = ::open(path, flags, mode);
    std::string name = path;
    if (fd >= 0 && name.size() > 9 && name.compare(name.size() - 9, 9, "/book.kvs") == 0)
        failing_read.source_fd = fd;
    return fd;
}

ssize_t read_failing(int fd, void* buffer, size_t count)
{
    if (fd != failing_read.source_fd)
        return ::read(fd, buffer, count);
    // The count is raised first, so the first read is 1 and a fail_at of 0 never matches. One read
    // fails; later ones pass through again.
    if (++failing_read.reads == failing_read.fail_at) {
        errno = EIO;
        return -1;
    }
    ssize_t got = ::read(fd, buffer, count);
    // A read that was made to fail returns earlier and is not recorded, so the list matches the
    // read numbers just in a run without a failure.
    failing_read.ended.push_back(got == 0);
    return got;
}

// Every read of the source in every phase fails once in turn (Pass 2 reads
// the entry whose tags run past the head Pass 1 keeps of it). A read that
// only looks for more after the data (and finds the end) changes nothing;
// every other one stops the compilation.
TEST_F(CompilerTest, SourceThatCannotBeReadBackGivesStatus12)
{
    // The loop adds whole lines of 58 bytes to the 20 bytes of tags: 43 of them give 2514, the
    // first length not below 2500.
    std::string long_head = "\\category C\n\\type T\n";
    while (long_head.size() < 2500)
        long_head += "a line of the head that is no tag, before the detail text\n";
    write_file("book.kvs", support_crlf(entries(3) + entry("K20000", long_head + "\\detail\ntext\n")));
    write_required("");
    // With fail_at at 0 the first run fails nowhere and just records how many reads there are and
    // which of them found the end.
    failing_read = read_fault();
    host_calls.open = open_noting_source;
    host_calls.read = read_failing;
    kvm_result good = run_kvm();
    host_calls_reset();
    ASSERT_EQ(good.status, 0);
    // Copied because the loop resets failing_read in each round.
    std::vector<bool> ended = failing_read.ended;
    // Guards the loop below, which would prove little if the hook had missed most of the reads.
    ASSERT_GT(ended.size(), 6u);
    for (int fail_at = 1; fail_at <= int(ended.size()); fail_at++) {
        SCOPED_TRACE(fail_at);
        write_file("book.kvh", old_data);
        failing_read = read_fault();
        failing_read.fail_at = fail_at;
        host_calls.open = open_noting_source;
        host_calls.read = read_failing;
        kvm_result r = run_kvm();
        host_calls_reset();
        // Read numbers start at 1 and the list at 0. A failure in place of an empty read loses no
        // data, so the result must equal the good run byte for byte.
        if (ended[size_t(fail_at - 1)]) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.data, good.data);
            continue;
        }
        EXPECT_EQ(r.status, 12);
        // The message has 21 characters with its newline and must be the last thing in the log.
        EXPECT_EQ(log_text(r).substr(log_text(r).size() - 21), "ERROR: Reading file.\n");
        EXPECT_EQ(r.data, old_data);
    }
}

// A source cut short by another program after Pass 1 read it: the entries
// are no longer where Pass 1 found them, which is a read-back failure, not
// a crash and not a data file of what is left.
ssize_t read_truncating(int fd, void* buffer, size_t count)
{
    // Waits until a read of the source has found the end, then acts on the next one. fail_at
    // serves as the mark that this was done, so it must be 0 at the start.
    if (fd == failing_read.source_fd && failing_read.fail_at == 0 && !failing_read.ended.empty() &&
        failing_read.ended.back()) {
        failing_read.fail_at = 1;  // once
        if (ftruncate(fd, 40) != 0)
            return -1;
    }
    ssize_t got = ::read(fd, buffer, count);
    if (fd == failing_read.source_fd)
        failing_read.ended.push_back(got == 0);
    return got;
}

TEST_F(CompilerTest, SourceThatShrinksWhileItIsReadGivesStatus12)
{
    write_file("book.kvh", old_data);
    write_file("book.kvs", support_crlf(entries(30, "\\category C\n\\type T\n\\detail\nsome text\n")));
    write_required("");
    failing_read = read_fault();
    host_calls.open = open_noting_source;
    host_calls.read = read_truncating;
    kvm_result r = run_kvm();
    host_calls_reset();
    ASSERT_EQ(failing_read.fail_at, 1) << "the source was cut";
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(log_text(r).substr(log_text(r).size() - 21), "ERROR: Reading file.\n");
    EXPECT_EQ(r.data, old_data);
    EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

// ---- temporaries where the file system has no unnamed files --------------------

struct named_temporaries {
    // Grows in step with modes: the same index means the same file.
    std::vector<std::string> names;  // as created
    std::vector<mode_t> modes;       // their permissions while written
};
named_temporaries named;

// Answers an unnamed open as a file system without support for it would, so the caller has to
// create its temporaries by name. Those are noted with the mode they have right after creation.
int open_without_unnamed_files(const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = ::open(path, flags, mode);
    if (fd >= 0 && (flags & O_EXCL)) {
        struct stat info;
        fstat(fd, &info);
        named.names.push_back(std::filesystem::path(path).filename().string());
        named.modes.push_back(info.st_mode & 0777);
    }
    return fd;
}

TEST_F(CompilerTest, WithoutUnnamedFilesTemporariesArePrivateAndNamedForWhatTheyAre)
{
    kvm_result good = compile(entries(5));
    ASSERT_EQ(good.status, 0);
    write_file("book.kvh", old_data);
    // Unlike the 0600 of a temporary, so the check after the run can tell whose mode the new file
    // has.
    chmod(path("book.kvh").c_str(), 0640);
    named = named_temporaries();
    host_calls.open = open_without_unnamed_files;
    kvm_result r = run_kvm();
    host_calls_reset();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, good.data);
    // The order of creation is the order of the names: first the data file's temporary, then the
    // one of the work file.
    ASSERT_EQ(named.names.size(), 2u) << "the data file and the work file";
    EXPECT_TRUE(support_temporary_of(named.names[0], "book.kvh")) << named.names[0];
    EXPECT_TRUE(support_temporary_of(named.names[1], "WORK.TMP")) << named.names[1];
    // While it is being written a temporary may be read and written by its owner alone, even
    // though the file it replaces is open to the group.
    EXPECT_EQ(named.modes, (std::vector<mode_t>{0600, 0600}));
    struct stat info;
    ASSERT_EQ(stat(path("book.kvh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's mode at the rename";
    EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));

    // A failed compile leaves no named temporary either.
    write_file("book.kvs", support_crlf(entries(1, "\\flag a,b,c,d,e,f,g,h,i\n")));
    // The hook was reset after the first run and has to be set again, or the failed compile would
    // use unnamed files.
    host_calls.open = open_without_unnamed_files;
    r = run_kvm();
    host_calls_reset();
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

std::vector<std::string> links_made;

// Notes the new name and then makes the link for real, so the run takes its normal course.
int linkat_noting(int from_directory, const char* from, int to_directory, const char* to, int flags)
{
    links_made.push_back(to);
    return ::linkat(from_directory, from, to_directory, to, flags);
}

// The unnamed data file gets a name only when it is complete: a new file
// its own at once, one that replaces another a readable name beside it,
// renamed over the old file straight after.
TEST_F(CompilerTest, TheUnnamedDataFileIsLinkedBesideItsTarget)
{
    // Tries an unnamed file in the scratch directory itself, because support depends on the file
    // system. Without it nothing would be linked and the test would have no meaning.
    int probe = ::open(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system has no unnamed files";
    ::close(probe);
    write_file("book.kvs", support_crlf(entries(3)));
    write_required("");
    links_made.clear();
    host_calls.linkat = linkat_noting;
    kvm_result fresh = run_kvm();
    ASSERT_EQ(fresh.status, 0);
    // One link in the whole run: the data file gets a name, and the work file is never linked.
    ASSERT_EQ(links_made.size(), 1u);
    EXPECT_EQ(links_made[0], path("book.kvh"));

    links_made.clear();
    // The target exists now, and linkat does not replace an existing name. So the file is first
    // linked under a temporary name and then renamed.
    kvm_result again = run_kvm();
    host_calls_reset();
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.data, fresh.data);
    ASSERT_EQ(links_made.size(), 1u);
    // A rename works within one file system, so the temporary name has to be in the target's own
    // directory.
    EXPECT_EQ(std::filesystem::path(links_made[0]).parent_path().string(), directory);
    EXPECT_TRUE(support_temporary_of(std::filesystem::path(links_made[0]).filename().string(), "book.kvh"))
        << links_made[0];
    EXPECT_EQ(again.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));
}

// ---- existing targets ---------------------------------------------------------

int refuse_writing(const char* path, int flags, mode_t mode)
{
    std::string name = path;
    // Refuses an open of the data file for writing, alone or with reading, and lets plain reading
    // pass. Temporaries have other paths and are not affected, so the refusal shows that the
    // target itself is tried. It works for root too, whom file modes would not stop.
    if ((flags & O_ACCMODE) != O_RDONLY && name.size() > 9 && name.compare(name.size() - 9, 9, "/book.kvh") == 0) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode);
}

TEST_F(CompilerTest, TargetThatCannotBeWrittenGivesStatus4)
{
    write_file("book.kvh", old_data);
    write_file("book.kvs", support_crlf(entries(2)));
    write_required("");
    host_calls.open = refuse_writing;
    kvm_result r = run_kvm();
    host_calls_reset();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.data, old_data);
    // The path follows this text in the log, and as the scratch directory changes from run to run
    // only the fixed part is compared.
    EXPECT_NE(r.log.find("ERROR: Can't open file "), std::string::npos);
    EXPECT_EQ(r.files, (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "required.kvr"}));

    // A directory in the data file's place cannot be written either.
    std::remove(path("book.kvh").c_str());
    // No hook is needed for this half: the system itself refuses to open a directory for writing.
    mkdir(path("book.kvh").c_str(), 0755);
    EXPECT_EQ(run_kvm().status, 4);
}

TEST_F(CompilerTest, ReplacedFileKeepsItsPermissionsAndALinkKeepsPointing)
{
    write_file("book.kvh", old_data);
    chmod(path("book.kvh").c_str(), 0640);
    kvm_result r = compile(entries(2));
    ASSERT_EQ(r.status, 0);
    struct stat info;
    ASSERT_EQ(stat(path("book.kvh").c_str(), &info), 0);
    // The wider mask takes in the set-id and sticky bits, which must not appear on the new file.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    mkdir(path("real").c_str(), 0755);
    write_file("real/target.kvh", old_data);
    std::remove(path("book.kvh").c_str());
    // A relative target is resolved from the directory of the link, not from the one the test runs
    // in.
    ASSERT_EQ(symlink("real/target.kvh", path("book.kvh").c_str()), 0);
    // Three entries instead of the earlier two, so the count read from the target below proves
    // that this run wrote it.
    r = compile(entries(3));
    ASSERT_EQ(r.status, 0);
    // lstat looks at the link itself; stat would follow it and could not show that a plain file
    // had taken its place.
    ASSERT_EQ(lstat(path("book.kvh").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link itself stays";
    EXPECT_EQ(decode_data_file(read_file("real/target.kvh")).entries.size(), 3u);
    EXPECT_EQ(list_directory(), (std::vector<std::string>{"book.kvh", "book.kvl", "book.kvs", "real", "required.kvr"}));
    // The replacement may need a temporary beside the real target, so that directory too must hold
    // nothing but the file.
    EXPECT_EQ(std::vector<std::string>(1, "target.kvh"), [&] {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(path("real")))
            names.push_back(item.path().filename().string());
        return names;
    }());
}

// ---- the format's limits ----------------------------------------------------------

TEST_F(CompilerTest, LimitsOfTheFormatStopWithStatus1)
{
    struct limit_case {
        const char* name;
        // A function, so that a large source is built when its case comes up and not all of them
        // at once.
        std::function<std::string()> source;
        const char* line;  // "" when the source is within the limit
    };
    // The six digits in front keep the keywords distinct and in order; the rest is filled with 'k'
    // up to the wanted length, which must be at least six.
    auto keywords = [](int count, size_t length, const std::string& body) {
        std::string text = "\n";
        for (int i = 0; i < count; i++) {
            std::string keyword = std::to_string(100000 + i);
            keyword.resize(length, 'k');
            text += entry(keyword, body);
        }
        return text;
    };
    auto categories = [](int count) {
        std::string text = "\n";
        for (int i = 0; i < count; i++)
            text += entry("K" + std::to_string(i), "\\category C" + std::to_string(i) + "\n\\type T\n");
        return text;
    };
    // The sizes include a separator for each string. 700 keywords of 100 give 700 * 101 = 70700.
    // 700 of 50 give 35700, which is within the keyword limit; listed under both info and help
    // they make 71400, and "C" and "T" add 2 each, so the menu text is 71404. An entry without a
    // category counts as one more, which takes 255 to 256.
    const limit_case cases[] = {
        {"255 categories fit", [&] { return categories(255); }, ""},
        {"256 categories", [&] { return categories(256); }, "ERROR: category count 256 passes the limit of 255.\n"},
        {"255 categories and Uninitialized",
         [&] { return categories(255) + entry("No category", "\\type T\n"); },
         "ERROR: category count 256 passes the limit of 255.\n"},
        {"keyword text size", [&] { return keywords(700, 100, ""); },
         "ERROR: keyword text size 70700 passes the limit of 65535.\n"},
        {"menu text size", [&] { return keywords(700, 50, "\\category C\n\\type T\n\\info\n\\pleh\n"); },
         "ERROR: menu text size 71404 passes the limit of 65535.\n"},
        {"entry count", [&] {
             std::string text = "\n";
             // One entry more than the 65535 that a 16-bit count can hold. The entries have no
             // tags, which keeps the source small.
             for (int i = 0; i < 65536; i++)
                 text += "\\keyword " + std::to_string(i) + "\n\\end\n";
             return text;
         },
         "ERROR: entry count 65536 passes the limit of 65535.\n"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("book.kvh", old_data);
        kvm_result r = compile(c.source());
        std::string log = log_text(r);
        // The case just inside the limit must give a file that decodes without a problem: 255
        // categories use the numbers 0 to 254 and leave 0xFF for none.
        if (!*c.line) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(decode_data_file(r.data).problems.empty());
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.data, old_data);
        // The check above does not end the test, so a case with the wrong status skips the log,
        // which would just add a second failure.
        if (r.status != 1)
            continue;
        // The line that names the limit must stand directly before the general error; other lines
        // may come earlier in the log.
        EXPECT_NE(log.find(std::string(c.line) + "ERROR: Memory Allocation.\n"), std::string::npos) << log.substr(0, 300);
    }
}

// Passing the reader's limit is no error for the compiler: the status is 0 and the file is
// complete, and the log alone tells of it.
TEST_F(CompilerTest, FileTooBigForTheReaderIsWrittenWithAWarning)
{
    std::string text = "\n";
    // Keywords of 20 characters and a separator make 1500 * 21 = 31500 bytes, well within the
    // format's own 65535, so no other limit stops the run.
    for (int i = 0; i < 1500; i++)
        text += "\\keyword Keyword number " + std::to_string(10000 + i) + "\n\\category C\n\\type T\n\\end\n";
    kvm_result r = compile(text);
    ASSERT_EQ(r.status, 0);
    decoded_file f = decode_data_file(r.data);
    EXPECT_TRUE(f.problems.empty());
    uint32_t requirement = format_requirement_wide(&f.header);
    // Secures the premise: if the tables did fit, there would be no reason for a warning and the
    // search below would fail for the wrong cause.
    ASSERT_GT(requirement, format_table_ceiling);
    EXPECT_NE(log_text(r).find("Warning: the reader needs " + std::to_string(requirement) +
                               " bytes for the tables of this file, more than its " +
                               std::to_string(format_table_ceiling) + "; the reader cannot load it.\n"),
              std::string::npos);
}

}  // namespace

// DOS services through INT 21h and around it: critical errors, names that
// pass DOS's limits, dates and times, the busy flag.
#include "tests/platform/machine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace {

// A critical-error handler that records what DOS handed it and answers as
// told; with `insert_disk` a retry finds the disk in the drive.
struct critical_handler {
    uint8_t answer = dos_answer_fail;
    int calls = 0;
    pc_registers seen;
    std::string device;
    std::string insert_disk;
    bool make_printer_ready = false;
};

// install registers record_critical with a null context, so the handler finds its object through
// this pointer. The object is a local of the test and must outlive the DOS calls that can raise a
// critical error.
critical_handler* current_handler = nullptr;

void record_critical(pc_registers* r, void*)
{
    critical_handler* h = current_handler;
    h->calls++;
    // The copy is taken before AL is overwritten with the answer, so seen keeps the drive number
    // DOS passed there.
    h->seen = *r;
    h->device.clear();
    // For a character device BP:SI points to the device header, whose eight-character,
    // blank-padded name starts at offset 10. Disk errors leave device empty.
    if (r->ah() & dos_critical_character_device)
        for (int i = 0; i < 8; i++)
            h->device += char(pc_read8({r->bp, uint16_t(r->si + 10 + i)}));
    // The disk goes in, and the printer becomes ready, before the answer is returned, so the retry
    // that follows already finds the cause gone.
    if (!h->insert_disk.empty())
        dos_map_drive('A', h->insert_disk.c_str());
    if (h->make_printer_ready)
        headless_set_printer_ready(true);
    r->set_al(h->answer);
}

class DosTest : public directory_test {
protected:
    void install(critical_handler* h)
    {
        current_handler = h;
        far_ptr at{0x2000, 0x0024};
        pc_set_handler(at, record_critical, nullptr);
        pc_set_vector(0x24, at);
    }
};

TEST_F(DosTest, PrinterNotReadyAsksTheCriticalErrorHandler)
{
    struct row { bool ready; uint8_t answer; bool make_ready; uint16_t error; int calls; uint16_t printed; };
    // Ignore and fail part ways here: ignore reports success with done at 3 and an empty printer,
    // fail reports an error. Abort ends in the same error as fail, and retry prints all 3 bytes
    // after one call.
    const row rows[] = {
        {true, dos_answer_fail, false, dos_ok, 0, 3},
        {false, dos_answer_fail, false, dos_error_fail_on_int24, 1, 0},
        {false, dos_answer_ignore, false, dos_ok, 1, 0},  // counted as written, nothing printed
        {false, dos_answer_retry, true, dos_ok, 1, 3},
        {false, dos_answer_abort, false, dos_error_fail_on_int24, 1, 0},
    };
    for (const row& r : rows) {
        // The first row prints 3 bytes and the next expects none, so each row must start on a
        // fresh machine, and the handler is installed only after the boot.
        headless_boot();
        critical_handler h;
        h.answer = r.answer;
        h.make_printer_ready = r.make_ready;
        install(&h);
        headless_set_printer_ready(r.ready);
        const uint8_t nul[3] = {0, 0, 0};
        uint16_t done = 0;
        EXPECT_EQ(dos_write(dos_stdprn, nul, 3, &done), r.error) << "answer " << int(r.answer);
        EXPECT_EQ(h.calls, r.calls) << "answer " << int(r.answer);
        EXPECT_EQ(headless_printer_output().size(), r.printed) << "answer " << int(r.answer);
        if (r.error == dos_ok) {
            EXPECT_EQ(done, 3);
        }
        if (r.calls) {
            EXPECT_EQ(h.seen.ah() & 0x81, 0x81);  // a character device, writing
            EXPECT_EQ(h.seen.di & 0xFF, dos_critical_not_ready);
            EXPECT_EQ(h.device, "PRN     ");
        }
    }
}

TEST_F(DosTest, DriveWithoutDiskAsksTheCriticalErrorHandler)
{
    critical_handler h;
    install(&h);
    pc_registers r;
    // Function 36h takes 0 as the current drive and 1 as the first one, while the handler is given
    // 0 for the first, hence the two numbers for one drive.
    r.set_dl(1);  // A:
    EXPECT_EQ(dos(0x3600, r).ax, 0xFFFF);
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(h.seen.al(), 0);  // drive A:
    EXPECT_EQ(h.seen.ah() & dos_critical_character_device, 0);
    EXPECT_EQ(h.seen.di & 0xFF, dos_critical_not_ready);

    h.answer = dos_answer_ignore;  // ignoring cannot make the disk readable
    uint16_t handle;
    EXPECT_EQ(dos_open("A:\\HELP.KVH", dos_access_read, &handle), dos_error_fail_on_int24);
    EXPECT_EQ(dos_find_first("A:*.*", 0), dos_error_fail_on_int24);
    EXPECT_EQ(h.calls, 3);

    // A drive that is not there at all is no critical error.
    r.set_dl(2);  // B:
    EXPECT_EQ(dos(0x3600, r).ax, 0xFFFF);
    EXPECT_EQ(h.calls, 3);

    // Retry after the disk went in.
    host_file("help.kvh");
    h.answer = dos_answer_retry;
    // record_critical maps A: to root during the call, so the first attempt fails, the handler
    // runs once more, and the retry opens the file.
    h.insert_disk = root;
    EXPECT_EQ(dos_open("A:\\HELP.KVH", dos_access_read, &handle), dos_ok);
    EXPECT_EQ(h.calls, 4);
}

TEST_F(DosTest, HandlerThatAlwaysRetriesIsGivenUpOn)
{
    critical_handler h;
    h.answer = dos_answer_retry;
    install(&h);
    dos_disk_space space;
    // Nothing changes between attempts, so only the limit ends the loop; the handler runs
    // dos_critical_retry_limit times and the call then fails as if it had answered so.
    EXPECT_EQ(dos_free_space(1, &space), dos_error_fail_on_int24);
    EXPECT_EQ(h.calls, int(dos_critical_retry_limit));
}

TEST_F(DosTest, DosOwnHandlerFailsOrIgnoresByVersion)
{
    headless_set_printer_ready(false);
    uint16_t done = 0;
    const uint8_t byte = 'x';
    // No handler is installed here, so DOS's own answers: under the version set at start the write
    // fails, and under 2.11 the error is ignored and the write reports success.
    EXPECT_EQ(dos_write(dos_stdprn, &byte, 1, &done), dos_error_fail_on_int24);
    dos_set_version(2, 11);
    EXPECT_EQ(dos_write(dos_stdprn, &byte, 1, &done), dos_ok);
    // AL holds the major version and AH the minor one: 2 and 11 give 0x0B02.
    EXPECT_EQ(dos(0x3000).ax, 0x0B02);
}

TEST_F(DosTest, FreeSpaceOfAHostDrive)
{
    pc_registers r = dos(0x3600);
    EXPECT_EQ(r.ax, 64);   // sectors per cluster
    EXPECT_EQ(r.cx, 512);  // bytes per sector
    EXPECT_GT(r.dx, 0);
    EXPECT_LE(r.bx, r.dx);
}

TEST_F(DosTest, NamesLongerThanDosTakesAreRefusedNotCut)
{
    // A current directory longer than DOS's 63 characters gets a drive of
    // its own, as SUBST gives one.
    std::string deep = root;
    for (int i = 0; i < 4; i++) {
        // Each level adds 31 characters, 124 after four, well past the 63 allowed.
        deep += "/a-directory-with-a-long-name-" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    // The reset picks up the host's current directory, so it has to follow chdir.
    dos_files_reset();
    // Drives count from A: as 0, so 2 is C: and anything above is a letter given out for this
    // directory. The directory is then that drive's root, which is why its name below is empty.
    EXPECT_GT(dos_current_drive(), 2);
    char directory[dos_directory_max];
    ASSERT_EQ(dos_get_current_directory(0, directory), dos_ok);
    EXPECT_STREQ(directory, "");
    host_file("a-directory-with-a-long-name-0/a-directory-with-a-long-name-1/a-directory-with-a-long-name-2/"
              "a-directory-with-a-long-name-3/here.txt");
    uint16_t handle;
    ASSERT_EQ(dos_open("HERE.TXT", dos_access_read, &handle), dos_ok);
    dos_close(handle);
    char full[dos_path_max];
    ASSERT_EQ(dos_true_name("HERE.TXT", full), dos_ok);
    EXPECT_EQ(full, std::string(1, char('A' + dos_current_drive())) + ":\\HERE.TXT");

    // A short name whose true name is too long for DOS is refused.
    std::string far_away = root;
    for (int i = 0; i < 4; i++) {
        far_away += "/another-directory-with-a-long-name-" + std::to_string(i);
        ASSERT_EQ(mkdir(far_away.c_str(), 0777), 0);
    }
    std::ofstream(far_away + "/target.txt") << "x";
    // The link itself is short, but dos_true_name follows it to a target outside the current
    // drive's directory. Four levels of 37 characters add 148 to root, more than the 130-character
    // name refused further down.
    ASSERT_EQ(symlink((far_away + "/target.txt").c_str(), (deep + "/short.txt").c_str()), 0);
    EXPECT_EQ(dos_true_name("SHORT.TXT", full), dos_error_path_not_found);

    // On C: the same directory cannot become current.
    std::string on_c = "C:" + deep;
    for (char& c : on_c)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(dos_change_directory(on_c.c_str()), dos_error_path_not_found);
    EXPECT_EQ(dos_open(std::string(130, 'x').c_str(), dos_access_read, &handle), dos_error_path_not_found);
    // A relative name that is short alone but too long with the current
    // directory in front.
    ASSERT_EQ(chdir(root.c_str()), 0);
    dos_files_reset();
    host_file(std::string(100, 'r'));
    // Alone the name has 100 characters; behind the 29 of a root such as
    // "C:\TMP\KELVO-PLATFORM-XXXXXX\" it comes to 129.
    EXPECT_EQ(dos_open(std::string(100, 'r').c_str(), dos_access_read, &handle), dos_error_path_not_found);
    char small[8];
    EXPECT_EQ(dos_path_from_host((deep + "/here.txt").c_str(), small, sizeof small), dos_error_path_not_found);
}

TEST_F(DosTest, CurrentDirectoryKeepsToSixtyThreeCharactersWithItsDrive)
{
    // The length of the directory's whole DOS name ("C:\..."), and whether
    // it stays on C:.
    struct row { size_t length; bool on_c; };
    const row rows[] = {{63, true}, {64, false}, {66, false}};
    // The 1 is for the backslash between root and the new name. With a base of 29, a length of 63
    // leaves 34 letters. base must not exceed 63, as the subtraction below is unsigned and would
    // wrap.
    const size_t base = dos_root().size() + 1;  // "C:\TMP\KELVO-PLATFORM-XXXXXX\"
    for (const row& r : rows) {
        std::string host = root + "/" + std::string(r.length - base, char('a' + r.length % 26));
        ASSERT_EQ(mkdir(host.c_str(), 0777), 0);
        ASSERT_EQ(chdir(host.c_str()), 0);
        dos_files_reset();
        char directory[dos_directory_max];
        ASSERT_EQ(dos_get_current_directory(0, directory), dos_ok);
        std::string full = std::string(1, char('A' + dos_current_drive())) + ":\\" + directory;
        EXPECT_EQ(dos_current_drive() == 2, r.on_c) << r.length;
        // On a drive of its own the directory is the root, so the full name shrinks to three
        // characters such as "D:\".
        EXPECT_EQ(full.size(), r.on_c ? r.length : 3) << full;
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
}

TEST(DosDateTest, PackingTable)
{
    struct row { int year, month, day, hour, minute, second; uint16_t date, time; };
    // A date packs the year since 1980 shifted by 9, the month by 5 and the day: 43, 6 and 15 give
    // 0x5600 + 0xC0 + 0x0F = 0x56CF. A time packs the hour shifted by 11, the minute by 5 and the
    // halved seconds: 0x6800 + 0x5A0 + 0x0F = 0x6DAF.
    const row rows[] = {
        {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {2023, 6, 15, 13, 45, 31, 0x56CF, 0x6DAF},  // odd seconds halved
        {2107, 12, 31, 23, 59, 58, 0xFF9F, 0xBF7D},
        {1970, 1, 1, 0, 0, 0, 0x0021, 0x0000},      // before 1980: the first year DOS has
        {2150, 1, 1, 0, 0, 0, 0xFE21, 0x0000},      // after 2107: the last
    };
    for (const row& r : rows) {
        EXPECT_EQ(dos_pack_date(r.year, r.month, r.day), r.date) << r.year;
        EXPECT_EQ(dos_pack_time(r.hour, r.minute, r.second), r.time) << r.year;
    }
}

TEST_F(DosTest, FileTimeRoundTrips)
{
    host_file("stamp.txt");
    uint16_t handle;
    ASSERT_EQ(dos_open("STAMP.TXT", dos_access_read_write, &handle), dos_ok);
    pc_registers r;
    r.bx = handle;
    r.cx = dos_pack_time(9, 30, 44);
    r.dx = dos_pack_date(2001, 2, 3);
    EXPECT_FALSE(dos(0x5701, r).carry());
    pc_registers got = dos(0x5700, r);
    EXPECT_EQ(got.cx, r.cx);
    EXPECT_EQ(got.dx, r.dx);
    dos_host_info info;
    ASSERT_EQ(dos_host_file_info(handle, &info), dos_ok);
    // A DOS time has no part below a second, so setting it must leave the host's nanoseconds at
    // zero.
    EXPECT_EQ(info.modified_ns % 1000000000, 0);
    dos_close(handle);
}

TEST_F(DosTest, FilesThroughRegistersAndMemory)
{
    // Names and data sit at separate offsets of one segment, so r can carry DS and BX from call to
    // call.
    far_ptr buffer{dos_program_data_segment(), 0x0200};
    poke_text(buffer, "NEW.TXT");
    pc_registers r;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    pc_registers created = dos(0x3C00, r);
    ASSERT_FALSE(created.carry());
    uint16_t handle = created.ax;
    EXPECT_GE(handle, 5);
    poke_text({buffer.segment, 0x0300}, "hello, world");
    r.bx = handle;
    r.cx = 12;
    r.dx = 0x0300;
    EXPECT_EQ(dos(0x4000, r).ax, 12);
    r.cx = 0;
    r.dx = 5;  // CX:DX = 5 from the start
    pc_registers sought = dos(0x4200, r);
    EXPECT_EQ(sought.ax, 5);
    EXPECT_EQ(sought.dx, 0);
    r.cx = 100;
    r.dx = 0x0400;
    EXPECT_EQ(dos(0x3F00, r).ax, 7);
    EXPECT_EQ(peek_text({buffer.segment, 0x0400}).substr(0, 7), ", world");
    EXPECT_FALSE(dos(0x3E00, r).carry());
    pc_registers closed_again = dos(0x3E00, r);
    EXPECT_TRUE(closed_again.carry());
    EXPECT_EQ(closed_again.ax, dos_error_invalid_handle);

    // Rename refuses a name that is there.
    host_file("other.txt");
    poke_text({buffer.segment, 0x0500}, "OTHER.TXT");
    r.es = buffer.segment;
    r.di = 0x0500;
    // DS:DX names the old file and ES:DI the new one. buffer still holds NEW.TXT from the create.
    r.dx = buffer.offset;
    pc_registers renamed = dos(0x5600, r);
    EXPECT_TRUE(renamed.carry());
    EXPECT_EQ(renamed.ax, dos_error_access_denied);
    poke_text({buffer.segment, 0x0500}, "FRESH.TXT");
    EXPECT_FALSE(dos(0x5600, r).carry());
    struct stat info;
    EXPECT_EQ(stat((root + "/fresh.txt").c_str(), &info), 0);

    // Find first through INT 21h into a DTA set by 1Ah.
    r.dx = 0x0600;
    dos(0x1A00, r);
    pc_registers dta = dos(0x2F00);
    EXPECT_EQ(dta.es, buffer.segment);
    EXPECT_EQ(dta.bx, 0x0600);
    poke_text(buffer, "*.TXT");
    r.dx = buffer.offset;
    r.cx = 0;
    ASSERT_FALSE(dos(0x4E00, r).carry());
    EXPECT_EQ(peek_text({buffer.segment, 0x0600 + dos_find_name_at}), "FRESH.TXT");
    ASSERT_FALSE(dos(0x4F00, r).carry());
    EXPECT_EQ(peek_text({buffer.segment, 0x0600 + dos_find_name_at}), "OTHER.TXT");
    pc_registers done = dos(0x4F00, r);
    EXPECT_TRUE(done.carry());
    EXPECT_EQ(done.ax, dos_error_no_more_files);
}

TEST_F(DosTest, SmallServices)
{
    EXPECT_EQ(dos(0x3000).ax, 0x0005);
    pc_registers switch_character = dos(0x3700);
    EXPECT_EQ(switch_character.dl(), '/');
    EXPECT_EQ(switch_character.al(), 0);
    pc_registers indos = dos(0x3400);
    EXPECT_EQ(indos.es, dos_kernel_segment);
    EXPECT_EQ(indos.bx, dos_indos_at);
    EXPECT_EQ(dos(0x1900).al(), 2);  // C:
    far_ptr buffer{dos_program_data_segment(), 0};
    pc_registers r;
    r.ds = buffer.segment;
    r.si = buffer.offset;
    ASSERT_FALSE(dos(0x4700, r).carry());
    // Function 47h gives the directory without drive or leading backslash, so both are put in
    // front before comparing.
    EXPECT_EQ("C:\\" + peek_text(buffer), dos_root());

    // Into a subdirectory by a name in another case, and to another drive.
    std::string start = dos_root();
    host_directory("Sub");
    poke_text({buffer.segment, 0x100}, "SUB");
    r.dx = 0x100;
    EXPECT_FALSE(dos(0x3B00, r).carry());
    ASSERT_FALSE(dos(0x4700, r).carry());
    EXPECT_EQ("C:\\" + peek_text(buffer), start + "\\SUB");
    poke_text({buffer.segment, 0x100}, "NOWHERE");
    pc_registers missing = dos(0x3B00, r);
    EXPECT_TRUE(missing.carry());
    EXPECT_EQ(missing.ax, dos_error_path_not_found);
    dos_map_drive('E', root.c_str());
    r.set_dl(4);
    EXPECT_EQ(dos(0x0E00, r).al(), 26);
    EXPECT_EQ(dos(0x1900).al(), 4);
    r.set_dl(1);  // B: is not there: the drive stays
    dos(0x0E00, r);
    EXPECT_EQ(dos(0x1900).al(), 4);
    pc_registers execute = dos(0x4B00);
    EXPECT_TRUE(execute.carry());
    EXPECT_EQ(execute.ax, dos_error_function);
}

// Starts at a value that is neither set nor clear, so a hook that never ran can't pass. It is a
// global because the hook below is a lambda without captures.
uint8_t busy_seen = 0xFF;

TEST_F(DosTest, BusyFlagIsSetWhileACallRuns)
{
    host_file("busy.txt");
    // The host's open runs in the middle of function 3Dh, the moment at which the flag has to read
    // 1; after the call it must be 0 again.
    host_calls.open = [](const char* path, int flags, mode_t mode) {
        busy_seen = pc_read8(dos_indos_address());
        return ::open(path, flags, mode);
    };
    far_ptr buffer{dos_program_data_segment(), 0};
    poke_text(buffer, "BUSY.TXT");
    pc_registers r;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    pc_registers opened = dos(0x3D00, r);
    ASSERT_FALSE(opened.carry());
    EXPECT_EQ(busy_seen, 1);
    EXPECT_EQ(pc_read8(dos_indos_address()), 0);
    dos_close(opened.ax);
}

}  // namespace

// The resident reader's hooks on the headless PC: the hot key from the
// keyboard interrupt and from the idle call, the request state, the disk
// flag, the private services and the typing answers, the dispatcher's own
// stack and DTA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reader/core/core.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/window/window_fixture.h"

namespace {

// What the test body saw in each pop-up.
struct seen_popup {
    int16_t state = 0;
    far_ptr dta, key_vector, stack;
    uint8_t indos = 0;
    bool interrupts = false;
    std::string handed;
};
// Shared by the tests and filled by recording_body. start_resident empties it, so the count covers
// only the pop-ups since the last start.
std::vector<seen_popup> popups;

// Stands in for the window. It copies the state first, while the dispatcher's stack, DTA and key
// vector are still in force, and only then reads keys.
void recording_body()
{
    seen_popup seen;
    seen.state = resident.popup_state;
    seen.dta = dos_get_dta();
    seen.key_vector = pc_get_vector(0x09);
    seen.stack = far_ptr{pc.cpu.ss, pc.cpu.sp};
    seen.indos = pc_read8(dos_indos_address());
    seen.interrupts = pc.cpu.interrupts_enabled;
    // Takes the keyword over and clears the pointer, so the same word is not seen again by the
    // next pop-up. No keyword is recorded as an empty string.
    seen.handed = popup_window.handed_keyword ? popup_window.handed_keyword : "";
    popup_window.handed_keyword = nullptr;
    popups.push_back(seen);
    // The hot key and what was typed before the window opened; what the
    // user types after it is the application's again.
    while (bios_keys_waiting() > 0)
        read_key(0);
}

// A PC with the reader assembled and its hooks in, every pop-up running the
// recording body.
void start_resident()
{
    // Boots a new machine each time, so tests that loop over cases can call this once per case
    // without carrying over vectors, waiting keys or a pending request. A test that wants another
    // body has to set it afterwards, since recording_body is put in here.
    headless_boot();
    reader_assemble();
    display_setup();
    install_hooks();
    resident.body = recording_body;
    popups.clear();
}

// Splits a key word back into the scan code and character that the keyboard event carries, e.g.
// 1E61h into 1Eh and 'a'.
host_event key_event(uint16_t word, uint8_t modifiers = 0)
{
    host_event e;
    e.kind = host_event_key;
    e.scan = uint8_t(word >> 8);
    e.character = uint8_t(word);
    e.modifiers = modifiers;
    return e;
}

// Sets the InDOS flag directly, which lets a test pretend that a DOS call is under way without
// making one.
void set_dos_busy(bool busy) { pc_write8(dos_indos_address(), busy ? 1 : 0); }

// INT 28h is what DOS raises while it waits for console input; it gives the reader its chance to
// serve a request the hot key had to leave pending.
void idle_call()
{
    pc_registers r;
    pc_interrupt(0x28, &r);
}

// Calls INT 16h with the function in AH and returns AX. AL goes in as zero, so a function that
// leaves AX alone returns its own number in the high byte. The zero flag is stored only when the
// caller passes a place for it.
uint16_t services(uint8_t function, uint16_t bx = 0, uint16_t dx = 0, bool* zero = nullptr)
{
    pc_registers r;
    r.set_ah(function);
    r.bx = bx;
    r.dx = dx;
    pc_interrupt(0x16, &r);
    if (zero)
        *zero = r.zero();
    return r.ax;
}

TEST(Hooks, InstallPutsFourHooksInAndRecordsWhatWasThere)
{
    headless_boot();
    reader_assemble();
    // Read after the reader is assembled and just before the hooks go in, so these are the very
    // handlers that install_hooks has to save.
    far_ptr before[4] = {pc_get_vector(0x09), pc_get_vector(0x28), pc_get_vector(0x13), pc_get_vector(0x16)};
    install_hooks();
    EXPECT_TRUE(hooks_intact());
    EXPECT_EQ(resident.saved_key_vector, before[0]);
    EXPECT_EQ(resident.saved_idle_vector, before[1]);
    EXPECT_EQ(resident.saved_disk_vector, before[2]);
    EXPECT_EQ(resident.saved_services_vector, before[3]);
    EXPECT_EQ(resident.indos_address, dos_indos_address());
    // The handlers lie in the reader's own code, after its PSP.
    EXPECT_EQ(pc_get_vector(0x09).segment, uint16_t(dos_current_psp() + dos_psp_paragraphs));
}

TEST(Hooks, AnotherProgramHookingAnyVectorBreaksTheChain)
{
    // Every round starts again with all four hooks in place, so only the one vector replaced here
    // can be the reason that hooks_intact() fails.
    for (uint8_t vector : {0x09, 0x28, 0x13, 0x16}) {
        start_resident();
        far_ptr theirs{0x9000, 0x0010};
        pc_set_handler(theirs, [](pc_registers*, void*) {}, nullptr);
        pc_set_vector(vector, theirs);
        EXPECT_FALSE(hooks_intact()) << "vector " << int(vector);
    }
}

TEST(Hooks, HotKeyPopsUpAtOnceWhenDosIsNotBusy)
{
    start_resident();
    headless_key(bios_word_of_character('a'));
    headless_key(headless_alt_f1);
    headless_key(bios_word_of_character('b'));
    headless_application application;
    std::vector<uint16_t> keys;
    headless_run_application(application, &keys);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].state, popup_running);
    EXPECT_EQ(popups[0].indos, 0);
    EXPECT_TRUE(popups[0].interrupts);
    // The hot key was the window's; the application got the others.
    EXPECT_EQ(keys, (std::vector<uint16_t>{bios_word_of_character('a'), bios_word_of_character('b')}));
    EXPECT_EQ(resident.popup_state, popup_idle);
}

TEST(Hooks, HotKeyWhileDosIsBusyWaitsForTheNextIdleCall)
{
    start_resident();
    set_dos_busy(true);
    bios_deliver_key(key_event(headless_alt_f1));
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(resident.popup_state, popup_requested);
    idle_call();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].indos, 1);
    EXPECT_EQ(resident.popup_state, popup_idle);

    // And with DOS waiting at its prompt as an application does.
    start_resident();
    headless_key(headless_alt_f1);
    headless_key(bios_word_of_character('a'));
    headless_application waiting;
    waiting.waits_in_dos = true;
    std::vector<uint16_t> keys;
    headless_run_application(waiting, &keys);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].indos, 1);
    EXPECT_EQ(keys, (std::vector<uint16_t>{bios_word_of_character('a')}));
}

TEST(Hooks, AnUnreadHotKeySeenTwiceCancelsItsRequest)
{
    struct {
        const char* name;
        uint16_t second;
        int16_t state;
    } cases[] = {
        {"the hot key twice", headless_alt_f1, popup_idle},
        {"another key behind it", bios_word_of_character('x'), popup_idle},
    };
    for (const auto& c : cases) {
        start_resident();
        set_dos_busy(true);
        bios_deliver_key(key_event(headless_alt_f1));
        bios_deliver_key(key_event(c.second));
        EXPECT_EQ(resident.popup_state, c.state) << c.name;
        idle_call();
        EXPECT_TRUE(popups.empty()) << c.name;
    }
    // A key that is not the hot key leaves a request alone.
    start_resident();
    set_dos_busy(true);
    bios_deliver_key(key_event(bios_word_of_character('x')));
    bios_deliver_key(key_event(headless_alt_f1));
    EXPECT_EQ(resident.popup_state, popup_idle);  // the head is still x
}

TEST(Hooks, NothingPopsUpDuringADiskCallOrAHardwareInterrupt)
{
    start_resident();
    // DOS is not busy here, so the disk flag alone holds the pop-up back, and the request stays
    // pending.
    resident.in_disk_call = 1;
    bios_deliver_key(key_event(headless_alt_f1));
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(resident.popup_state, popup_requested);

    // The idle call needs the InDOS flag set, the opposite of the hot key's own path. Starting
    // from the one allowed case, each further row changes a single condition, and each change is
    // enough to refuse.
    struct {
        const char* name;
        bool busy;
        uint8_t disk;
        int irq;
        bool allowed;
    } cases[] = {
        {"DOS waiting, nothing in service", true, 0, -1, true},
        {"DOS not busy", false, 0, -1, false},
        {"a disk call", true, 1, -1, false},
        {"the timer in service", true, 0, 0, false},
    };
    for (const auto& c : cases) {
        start_resident();
        set_dos_busy(c.busy);
        resident.in_disk_call = c.disk;
        if (c.irq >= 0)
            pic_begin_irq(c.irq);
        EXPECT_EQ(idle_popup_allowed(), c.allowed) << c.name;
    }
}

TEST(Hooks, TheDiskHookMarksTheCallAndKeepsTheAnswer)
{
    headless_boot();
    reader_assemble();
    // Static, so that the lambda can reach it without a capture. FFh differs from both flag values
    // and would show that the handler never ran.
    static uint8_t seen_flag = 0xFF;
    far_ptr disk{0x9000, 0x0020};
    pc_set_handler(
        disk,
        [](pc_registers* r, void*) {
            seen_flag = resident.in_disk_call;
            r->ax = 0x0400;
            r->set_carry(true);
        },
        nullptr);
    // The test's handler has to be in place before install_hooks, which saves it as the one the
    // disk hook passes calls on to.
    pc_set_vector(0x13, disk);
    install_hooks();
    pc_registers r;
    r.ax = 0x0201;
    pc_interrupt(0x13, &r);
    // The flag is 1 while the original handler runs and 0 again afterwards. The error answer, AX
    // 0400h with carry set, must reach the caller unchanged by that clean-up.
    EXPECT_EQ(seen_flag, 1);
    EXPECT_EQ(resident.in_disk_call, 0);
    EXPECT_EQ(r.ax, 0x0400);
    EXPECT_TRUE(r.carry());
}

TEST(Hooks, DispatchRunsOnItsOwnStackDtaAndKeyVector)
{
    start_resident();
    far_ptr application_dta{0x5000, 0x0080};
    dos_set_dta(application_dta);
    far_ptr someone{0x9000, 0x0030};
    // Behaves like a well-mannered later program: it takes the interrupt and passes it on to the
    // reader's hook.
    pc_set_handler(someone, [](pc_registers* r, void*) { pc_call(resident.key_hook_at, r); }, nullptr);
    pc_set_vector(0x09, someone);  // a program that hooked 09h after the reader
    // Made-up stack values that differ from the reader's own, so the checks below can tell that
    // the dispatcher switched stacks and came back to exactly these.
    pc.cpu.ss = 0x4000;
    pc.cpu.sp = 0x0FFE;
    // Sets the request by hand and calls the dispatcher directly, leaving the keyboard and idle
    // paths out of the test. During the pop-up vector 09h points at the reader's own hook;
    // afterwards the later program has it back, as the application has its DTA.
    resident.popup_state = popup_requested;
    popup_dispatch();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].dta, segment_far(segment_dta_at));
    EXPECT_EQ(popups[0].key_vector, resident.key_hook_at);
    EXPECT_EQ(popups[0].stack, (far_ptr{segment.data_segment, segment_stack_top}));
    EXPECT_EQ(dos_get_dta(), application_dta);
    EXPECT_EQ(pc_get_vector(0x09), someone);
    EXPECT_EQ(pc.cpu.ss, 0x4000);
    EXPECT_EQ(pc.cpu.sp, 0x0FFE);
    EXPECT_EQ(resident.popup_state, popup_idle);
}

TEST(Hooks, TheHotKeyInsideTheWindowStartsNoSecondPopUp)
{
    start_resident();
    // Replaces the body after start_resident, which would otherwise put recording_body back.
    resident.body = [] {
        recording_body();
        read_key(0);  // the window reads the hot key as one of its keys
    };
    headless_key(headless_alt_f1);
    headless_key(headless_alt_f1);
    headless_application application;
    headless_run_application(application);
    EXPECT_EQ(popups.size(), 1u);
}

TEST(Hooks, PrivateServicesAnswerOnlyWhenResident)
{
    headless_boot();
    reader_assemble();
    // Before the hooks are in, the call reaches the BIOS, which does not know the function; that
    // difference is how a second copy can tell whether the reader is resident.
    EXPECT_NE(services(service_presence), presence_answer);
    install_hooks();
    EXPECT_EQ(services(service_presence), presence_answer);
    // Changed after the hooks went in, so the service has to report the current key and not one
    // noted at installation. Alt-K has scan code 25h, and 256 + 37 gives 293.
    reader.popup_key = KeyCode(293);  // Alt-K
    EXPECT_EQ(services(service_hot_key), 293);
    EXPECT_FALSE(resident.unload_requested);
    // The service only answers and notes the request in unload_requested; the check before it
    // makes sure that the earlier services left the flag alone.
    EXPECT_EQ(services(service_unload), unload_answer);
    EXPECT_TRUE(resident.unload_requested);
    // Another function goes to the BIOS with the caller's AX.
    pc_registers r;
    // Function 02h returns the shift state in AL, so only AH is compared.
    r.ax = 0x0200;
    pc_interrupt(0x16, &r);
    EXPECT_EQ(r.ah(), 0x02);
}

TEST(Hooks, AHandedKeywordIsCutTo24CharactersAndPopsUpWhenAllowed)
{
    start_resident();
    // 36 characters, so the cut to 24 falls after the 'X'.
    const char* long_word = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    far_ptr at{0x6000, 0x0010};
    std::memcpy(pc_pointer(at), long_word, std::strlen(long_word) + 1);
    // What lies after the buffer must stay as it is.
    uint8_t* after = segment_pointer(segment_handed_at + segment_handed_bytes);
    std::memset(after, 0x5A, 4);
    // The keyword is passed as a far pointer, segment in DX and offset in BX, because it lies in
    // the caller's memory.
    services(service_popup, at.offset, at.segment);
    EXPECT_TRUE(popups.empty());  // DOS not busy: not safe from here
    EXPECT_EQ(resident.popup_state, popup_requested);
    ASSERT_NE(popup_window.handed_keyword, nullptr);
    EXPECT_EQ(std::string(popup_window.handed_keyword), std::string(long_word, 24));
    EXPECT_EQ(after[0], 0x5A);
    EXPECT_EQ(after[3], 0x5A);

    start_resident();
    // With DOS waiting and nothing in service the pop-up runs before the service returns, so the
    // body has already recorded and cleared the keyword.
    set_dos_busy(true);
    std::memcpy(pc_pointer(at), "PRINTF", 7);
    services(service_popup, at.offset, at.segment);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].handed, "PRINTF");
}

TEST(Hooks, AHandedKeywordDuringAPopUpWaitsForTheNext)
{
    start_resident();
    set_dos_busy(true);
    // Hands over a word while the pop-up is running, after recording_body has cleared its own, so
    // the new word survives. No second pop-up may start inside the first, and the state still ends
    // idle: the word waits for the next pop-up without asking for one.
    resident.body = [] {
        recording_body();
        far_ptr at{0x6000, 0x0010};
        std::memcpy(pc_pointer(at), "LATER", 6);
        services(service_popup, at.offset, at.segment);
    };
    resident.popup_state = popup_requested;
    idle_call();
    EXPECT_EQ(popups.size(), 1u);
    EXPECT_EQ(resident.popup_state, popup_idle);
    EXPECT_STREQ(popup_window.handed_keyword, "LATER");
}

TEST(Typing, ASingleTextIsAnsweredBeforeTheApplicationsKeys)
{
    start_resident();
    bios_deliver_key(key_event(bios_word_of_character('x')));
    static char text[] = "a(";
    typing.typing_next = text;
    typing.typing_multiline = false;
    typing.typing_active = true;
    bool zero = true;
    EXPECT_EQ(services(0x01, 0, 0, &zero), 0x1E61);
    EXPECT_FALSE(zero);
    EXPECT_EQ(services(0x01), 0x1E61);  // looking does not take it
    EXPECT_EQ(services(0x00), 0x1E61);
    EXPECT_EQ(services(0x00), 0x0A28);
    EXPECT_FALSE(typing.typing_active);
    EXPECT_EQ(services(0x00), bios_word_of_character('x'));  // the key that waited in the buffer
    EXPECT_EQ(services(0x01, 0, 0, &zero), 0x0100);
    EXPECT_TRUE(zero);

    // An empty text types nothing.
    static char empty[] = "";
    typing.typing_next = empty;
    typing.typing_active = true;
    services(0x01, 0, 0, &zero);
    EXPECT_TRUE(zero);
    EXPECT_FALSE(typing.typing_active);
}

struct DetailTyping : ::testing::Test {
    fixture_directory dir;
    void SetUp() override
    {
        ASSERT_EQ(window_compile(dir, "Book\n\\keyword OUT\n\\syntax out(x)\n\\detail\n"
                                      "x\nbEGIN OUTPUT here\na\nb   c\nEnd Output\nlast\n\\end\n"),
                  0);
        ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
        install_hooks();
        int16_t index = find_keyword("OUT");
        ASSERT_GE(index, 0);
        check_data_file();  // opens the file, as a pop-up does
        read_entry(index);
        ASSERT_TRUE(entry.detail_lines);
    }
    // Starts at detail line `first` (its plain text in the scratch text),
    // as the typing preparation leaves it.
    void start_at(int16_t first, int16_t stop)
    {
        uint16_t line = segment_word(uint16_t(entry.detail_lines + first * 2));
        size_t n = plain_line(segment_pointer(line), 400, reinterpret_cast<uint8_t*>(scratch_text),
                              scratch_text_bytes - 1);
        scratch_text[n] = 0;
        typing.typing_next = scratch_text;
        typing.typing_line = first;
        typing.typing_stop_line = stop;
        typing.typing_multiline = true;
        typing.typing_active = true;
    }
    std::string typed()
    {
        // Checks typing_active before each read, so that no read is made once the text has run
        // out. The limit of 100 ends the loop if the typing never stops.
        std::string out;
        for (int i = 0; i < 100 && typing.typing_active; i++)
            out += char(services(0x00) & 0xFF);
        return out;
    }
};

TEST_F(DetailTyping, LinesUpToTheEndOutputLineEachWithACarriageReturn)
{
    start_at(2, 4);
    EXPECT_EQ(typed(), "a\rb   c\r");
}

TEST_F(DetailTyping, WithoutAStopLineEverythingToTheLastLine)
{
    // With -1 no line stops the typing, and the end line goes out as ordinary text.
    start_at(2, -1);
    EXPECT_EQ(typed(), "a\rb   c\rEnd Output\rlast\r");
}

// A line longer than the scratch text goes out in pieces, each the next
// when the last is used up: the application gets it whole, then the lines
// after it, as Ctrl-W in the window starts the typing.
TEST(Typing, ALongDetailLineIsTypedWhole)
{
    fixture_directory dir;
    std::string long_line;
    // Sixty words of six characters and the final "end" make 363 characters. The numbered words
    // make a piece that is lost, repeated or out of place show up in the comparison.
    for (int i = 0; i < 60; i++)
        long_line += "word" + std::to_string(i % 10) + " ";
    long_line += "end";
    ASSERT_GT(long_line.size(), scratch_text_bytes);
    ASSERT_EQ(window_compile(dir, "Book\n\\keyword OUT\n\\syntax out(x)\n\\detail\nBegin output\n" + long_line +
                                      "\nnext\nEnd output\nafter\n\\end\n"),
              0);
    ASSERT_TRUE(window_start(dir.dos_name("book.kvh")));
    install_hooks();
    int16_t index = find_keyword("OUT");
    ASSERT_GE(index, 0);
    check_data_file();
    read_entry(index);
    // Here the reader finds the output block itself: the begin and end lines and "after" must not
    // appear in what is typed.
    start_typing(nullptr, true);
    std::string out;
    // The expected text has 363 + 1 + 5 = 369 characters, so the limit of 1000 is reached only if
    // the typing fails to end.
    for (int i = 0; i < 1000 && typing.typing_active; i++)
        out += char(services(0x00) & 0xFF);
    EXPECT_EQ(out, long_line + "\rnext\r");
    EXPECT_FALSE(typing.typing_active);
}

}  // namespace

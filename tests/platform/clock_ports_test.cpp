// Time of day from the host clock, and the ports the system programs.
#include "tests/platform/machine.h"

namespace {

// The tests that start the clock at a chosen count have no fixture to boot the machine, so they
// call this before they read any ticks.
void boot_at(uint32_t start_ticks)
{
    headless_options options;
    options.start_ticks = start_ticks;
    headless_boot(options);
}

// Waits as a DOS program does: reads the count until it has moved on.
void wait_one_tick()
{
    uint32_t start = bios_read_ticks();
    // Testing for a changed count, not a greater one, ends the wait even if the count falls back
    // to 0 at midnight.
    for (int polls = 0; bios_read_ticks() == start; polls++)
        ASSERT_LT(polls, 1000) << "the clock does not move";
}

TEST(ClockTest, CountsEighteenPointTwoTicksASecond)
{
    boot_at(1000);
    uint32_t before = bios_read_ticks();
    // Ten seconds at 18.2 ticks each make 182; the tolerance of 1 allows for a tick already under
    // way.
    headless_advance_ms(10000);
    uint32_t after = bios_read_ticks();
    EXPECT_NEAR(double(after - before), 182.0, 1.0);
}

TEST(ClockTest, PassingMidnightSetsTheFlagOnce)
{
    // A second is about 18 ticks, so 5 take the count to midnight and about 13 remain after it,
    // under the limit of 20.
    boot_at(bios_ticks_per_day - 5);
    headless_advance_ms(1000);
    bool midnight = false;
    uint32_t ticks = bios_read_ticks(&midnight);
    EXPECT_TRUE(midnight);
    EXPECT_LT(ticks, 20u);
    // The first read took the flag and cleared it, so this one reports false and the byte in the
    // data area is 0.
    bios_read_ticks(&midnight);
    EXPECT_FALSE(midnight);
    EXPECT_EQ(pc_bda8(bios_midnight_flag_at), 0);
}

TEST(ClockTest, CountWrittenByAProgramMovesOnFromThere)
{
    boot_at(0);
    bios_set_ticks(0x0000FFFF);
    EXPECT_EQ(bios_read_ticks() & 0xFFFF, 0xFFFFu);
    wait_one_tick();
    EXPECT_EQ(pc_bda16(bios_tick_count_at + 2), 1);  // the low word wrapped into the high one
    pc_set_bda16(bios_tick_count_at, 500);  // straight into the data area
    // The high word still holds 1 from the wrap above; left there, the count would be 65536 + 500.
    pc_set_bda16(bios_tick_count_at + 2, 0);
    wait_one_tick();
    EXPECT_GE(bios_read_ticks(), 501u);
    EXPECT_LT(bios_read_ticks(), 510u);
}

TEST(ClockTest, TimeOfDayTable)
{
    struct row { int hour, minute, second; uint32_t ticks; };
    // The rate is 1193182 / 65536, about 18.2065 ticks a second, with fractions dropped: an hour
    // works out at 65543.4 and gives 65543.
    const row rows[] = {{0, 0, 0, 0}, {0, 0, 1, 18}, {1, 0, 0, 65543}, {12, 0, 0, 786521}, {23, 59, 59, 1573024}};
    for (const row& r : rows)
        EXPECT_EQ(bios_ticks_of_time(r.hour, r.minute, r.second), r.ticks) << r.hour << ":" << r.minute;
}

using PortTest = machine_test;

TEST_F(PortTest, SpeakerRecordsEachNoteOfATone)
{
    const uint16_t divisors[] = {6087, 3615, 4485};
    uint8_t control = uint8_t(port_in(port_system_control) | 0x10);  // a bit that is not the speaker's
    port_out(port_system_control, control);
    for (uint16_t divisor : divisors) {
        // The divisor goes out low byte first: 6087 is 0x17C7, sent as C7 and then 17.
        port_out(port_timer_channel2, uint8_t(divisor));
        port_out(port_timer_channel2, uint8_t(divisor >> 8));
        // Bits 0 and 1 turn the speaker on. They stay set between notes, so from the second pass
        // on it is the new divisor that begins a new note.
        port_out(port_system_control, uint8_t(port_in(port_system_control) | 3));
        wait_one_tick();
    }
    port_out(port_system_control, uint8_t(port_in(port_system_control) & ~3));
    EXPECT_EQ(port_in(port_system_control), control);
    const std::vector<speaker_note>& notes = speaker_notes();
    ASSERT_EQ(notes.size(), 3u);
    // The timer's 1193182 Hz divided by each divisor: 1193182 / 6087 is 196.
    const unsigned hertz[] = {196, 330, 266};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(notes[size_t(i)].divisor, divisors[i]);
        EXPECT_EQ(notes[size_t(i)].hertz, hertz[i]);
        EXPECT_GE(notes[size_t(i)].ticks, 1u);
        ASSERT_GT(headless_sounds().size(), size_t(i));
        EXPECT_EQ(headless_sounds()[size_t(i)].hertz, hertz[i]);
    }
}

TEST_F(PortTest, TimerTakesTheAccessModeOfItsModeRegister)
{
    // Bits 4 and 5 of the mode choose which bytes the channel takes: 3 for low then high, 1 for
    // low only, 2 for high only. The byte that is not sent counts as 0.
    struct row { uint8_t mode; std::vector<uint8_t> bytes; uint16_t divisor; };
    const row rows[] = {
        {0xB6, {0x34, 0x12}, 0x1234},  // low then high
        {0x96, {0x34}, 0x0034},        // low only
        {0xA6, {0x12}, 0x1200},        // high only
    };
    for (const row& r : rows) {
        // Each row starts afresh, so that neither the mode nor the notes of the row before can
        // affect it.
        ports_reset();
        speaker_clear_notes();
        port_out(port_timer_mode, r.mode);
        for (uint8_t b : r.bytes)
            port_out(port_timer_channel2, b);
        port_out(port_system_control, 3);
        port_out(port_system_control, 0);
        ASSERT_EQ(speaker_notes().size(), 1u) << std::hex << int(r.mode);
        EXPECT_EQ(speaker_notes()[0].divisor, r.divisor);
    }
}

TEST_F(PortTest, ColourStatusRetraceComesAndGoes)
{
    // The snow-safe copy's two waits: while in retrace, then until retrace.
    for (int copies = 0; copies < 100; copies++) {
        // One counter serves both waits, so together they must finish in fewer than 10 polls.
        int polls = 0;
        while (port_in(port_colour_status) & 1)
            ASSERT_LT(++polls, 10);
        while (!(port_in(port_colour_status) & 1))
            ASSERT_LT(++polls, 10);
    }
    // Bit 3 is the vertical retrace, which is rarer than bit 0; one sighting in 64 reads is
    // enough.
    bool vertical_seen = false;
    for (int i = 0; i < 64; i++)
        vertical_seen |= (port_in(port_colour_status) & 8) != 0;
    EXPECT_TRUE(vertical_seen);
}

TEST_F(PortTest, InterruptControllerAnswersTheRegisterAskedFor)
{
    // IRQ 1 in service is bit 1 of the in-service register, hence 0x02. Command 0x0B selects that
    // register for reading and 0x0A the request register.
    pic_begin_irq(1);
    port_out(port_pic_command, 0x0B);
    EXPECT_EQ(port_in(port_pic_command), 0x02);
    port_out(port_pic_command, 0x0A);
    EXPECT_EQ(port_in(port_pic_command), 0x00);  // no request pending
    // 0x20 is the end of interrupt and clears the in-service bit. The in-service register must
    // then be selected again, as the last choice was the request register.
    port_out(port_pic_command, 0x20);
    port_out(port_pic_command, 0x0B);
    EXPECT_EQ(port_in(port_pic_command), 0x00);
}

}  // namespace

// The error tone and the tick wait, on the speaker and the BIOS tick count.
#include <gtest/gtest.h>

#include <vector>

#include "platform/bios_clock.h"
#include "platform/ports.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

class Tone : public ::testing::Test {
protected:
    void SetUp() override { fixture_boot(); }
};

TEST_F(Tone, ThreeNotesOfATickEachThenTheSpeakerIsOff)
{
    speaker_clear_notes();
    // Bits 4 and 5 are set beforehand so that the last check can see whether error_tone keeps them
    // while it switches bits 0 and 1.
    port_out(port_system_control, 0x30);
    error_tone();
    const std::vector<speaker_note>& notes = speaker_notes();
    ASSERT_EQ(notes.size(), 3u);
    // The timer's clock of about 1193182 Hz is divided by these: roughly 196, 330 and 266 Hz, so
    // low, high, middle.
    const uint16_t divisors[3] = {6087, 3615, 4485};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(notes[size_t(i)].divisor, divisors[i]);
        // A note can start partway through a tick, so its count may come out one higher.
        EXPECT_GE(notes[size_t(i)].ticks, 1u);
        EXPECT_LE(notes[size_t(i)].ticks, 2u);
    }
    EXPECT_EQ(port_in(port_system_control) & 0x03, 0) << "speaker off";
    EXPECT_EQ(port_in(port_system_control) & 0x30, 0x30) << "the other bits stay";
}

TEST_F(Tone, TickWaitsEndAfterTheirTicksOrWhenTheCountWraps)
{
    // The wait ends once the low word of the count reaches start + ticks, taken modulo 65536.
    // 65530 + 10 wraps to 4, which the count has already passed. 70000 has the low word 4464, so
    // the target is 4466 and two ticks go by.
    struct {
        uint32_t start;
        uint16_t ticks;
        uint32_t least, most;  // ticks passed
    } cases[] = {
        {1000, 3, 3, 4},
        {1000, 0, 0, 0},
        {65535, 1, 0, 0},   // t0 + n wraps to 0: at once
        {65530, 10, 0, 0},  // likewise
        {70000, 2, 2, 3},   // only the low word counts
    };
    for (const auto& c : cases) {
        bios_set_ticks(c.start);
        wait_ticks(c.ticks);
        uint32_t passed = bios_read_ticks() - c.start;
        EXPECT_GE(passed, c.least) << "start " << c.start << ", " << c.ticks << " ticks";
        EXPECT_LE(passed, c.most) << "start " << c.start << ", " << c.ticks << " ticks";
    }
}

}  // namespace

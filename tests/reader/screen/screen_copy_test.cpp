// The one routine every rectangle copy goes through.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/screen_fixture.h"

namespace {

TEST(ScreenCopy, MovesOverlappingBytesSafelyInBothModes)
{
    fixture_boot();
    // Both copy modes must give the same bytes. The letters are written anew in each pass because
    // the copies change them.
    for (bool snow_safe : {false, true}) {
        SCOPED_TRACE(snow_safe ? "snow-safe" : "words");
        reader.snow_safe = snow_safe;
        far_ptr base{0x8000, 0x0100};
        for (int i = 0; i < 16; i++)
            pc_write8({base.segment, uint16_t(base.offset + i)}, uint8_t('A' + i));
        // Source bytes 4 to 7 are also the first four of the target. Copied forwards they would be
        // overwritten before they were read, giving ABCDABCDABCD in place of ABCDABCDEFGH.
        screen_copy(base, far_ptr{base.segment, uint16_t(base.offset + 4)}, 8);  // up: copied backwards
        std::string up;
        for (int i = 0; i < 16; i++)
            up += char(pc_read8({base.segment, uint16_t(base.offset + i)}));
        EXPECT_EQ(up, "ABCDABCDEFGHMNOP");
        // Now the target lies below the source, so going forwards reads each byte before it is
        // overwritten.
        screen_copy(far_ptr{base.segment, uint16_t(base.offset + 4)}, base, 8);  // down: forwards
        std::string down;
        for (int i = 0; i < 16; i++)
            down += char(pc_read8({base.segment, uint16_t(base.offset + i)}));
        EXPECT_EQ(down, "ABCDEFGHEFGHMNOP");
        // A lower segment with a higher offset still lies below.
        screen_copy(far_ptr{0x7FF0, 0x0200}, base, 2);
        // Looked at after the copies, so a mode that turns interrupts off has to turn them on
        // again before it returns.
        EXPECT_TRUE(pc.cpu.interrupts_enabled) << "interrupts enabled again";
    }
}

}  // namespace

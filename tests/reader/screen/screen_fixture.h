// A PC on the headless bridge for the tests of the reader's screen layer and
// of the layers above it: the display of the test's choice, the reader's
// program-wide and video state reset, and save slot buffers in the memory
// image. Golden screens are the bridge's (screens/<name>.txt beside the
// test; KELVO_UPDATE_GOLDEN=1 rewrites them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/headless/headless.h"
#include "platform/bios_video.h"

// Boots the PC on the headless bridge with the given display and resets the
// reader's program-wide and video state, slot buffers attached.
void fixture_boot(bios_video_config config = bios_video_config());

// Scripted keys: BIOS key words, typed in turn as the program reads them.
void fixture_keys(std::initializer_list<uint16_t> key_words);

// Fills the visible page with a recognisable application screen: rows of
// letters in varied attributes.
void fixture_application_screen();

// The visible page as golden text.
std::string fixture_snapshot();

// From now on, the visible page is recorded just before each key a
// program waits for (INT 16h function 00h), so that a test sees every
// screen of a dialogue.
void fixture_record_screens();
const std::vector<std::string>& fixture_recorded_screens();

::testing::AssertionResult fixture_matches_golden(const std::string& directory, const std::string& name);

// The same for a screen recorded earlier.
::testing::AssertionResult fixture_recorded_matches_golden(const std::string& directory, const std::string& name,
                                                           const std::string& screen);

#define EXPECT_SCREEN(name) EXPECT_TRUE(fixture_matches_golden(SCREENS_DIR, name))
#define EXPECT_RECORDED_SCREEN(name, screen) \
    EXPECT_TRUE(fixture_recorded_matches_golden(SCREENS_DIR, name, screen))

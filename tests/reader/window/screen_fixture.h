// A PC for the window and resident tests: a scripted keyboard, a clock that
// moves on whenever it is read (so tick waits end), the reader's save slot
// buffers in the memory image, and golden screens.
//
// Golden screen files (screens/<name>.txt) hold the visible page: 25 lines
// of characters in UTF-8, 25 lines of attributes (two hex digits a cell),
// then the cursor. KELVO_UPDATE_GOLDEN=1 rewrites them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "platform/bios_video.h"
#include "platform/host.h"

struct screen_fixture_host {
    std::deque<host_event> events;
    uint64_t clock_ms = 0;
    unsigned waits_past_script = 0;  // reads that found the script empty
};

extern screen_fixture_host fixture_host;

// Boots the PC on the scripted host with the given display and resets the
// reader's window and resident state, slot buffers attached.
void fixture_boot(bios_video_config config = bios_video_config());

// Queues a key: BIOS key word and the modifiers held.
void fixture_key(uint16_t key_word, uint8_t modifiers = 0);
void fixture_keys(std::initializer_list<uint16_t> key_words);

// Fills the visible page with a recognisable application screen: rows of
// letters in varied attributes.
void fixture_application_screen();

// The visible page (or the page at `segment:offset`) as golden text.
std::string fixture_snapshot();
std::string fixture_snapshot_at(uint16_t segment, uint16_t offset);

// Compares a snapshot with screens/<name>.txt under `directory`; the
// message names the first line that differs.
::testing::AssertionResult fixture_matches_golden(const std::string& directory, const std::string& name,
                                                  const std::string& snapshot);

#define EXPECT_SCREEN(name) EXPECT_TRUE(fixture_matches_golden(SCREENS_DIR, name, fixture_snapshot()))

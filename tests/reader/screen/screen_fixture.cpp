/*
 * Sets up the PC for the screen tests and gives them snapshots, scripted keys and golden
 * comparisons, mostly by passing calls on to the headless bridge and the scenes. It can also hook
 * the keyboard interrupt and keep a snapshot of the page each time a key is waited for. Boot
 * first, then start the recording, then run the code under test.
 */
#include "tests/reader/screen/screen_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/pc.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/scenes.h"

namespace {

struct recorder_state {
    far_ptr previous;
    std::vector<std::string> screens;
};
recorder_state recorder;

void record_hook(pc_registers* r, void*)
{
    // Functions 00h and 10h are the two that wait for a key; calls that only look are not
    // recorded. The snapshot is taken before the call goes on, while the screen still awaits the
    // answer.
    if (r->ah() == 0x00 || r->ah() == 0x10)
        recorder.screens.push_back(headless_snapshot());
    pc_call(recorder.previous, r);
}

}  // namespace

void fixture_record_screens()
{
    recorder = recorder_state();
    // The old vector must be saved before the new one is set. Call this only while the hook is not
    // installed: otherwise previous would be the hook's own address and the call would never get
    // past it.
    recorder.previous = pc_get_vector(0x16);
    far_ptr at = pc_rom_address();
    pc_set_handler(at, record_hook, nullptr);
    pc_set_vector(0x16, at);
}

// This refers to the live list: it grows with later keys and is emptied by the next
// fixture_record_screens.
const std::vector<std::string>& fixture_recorded_screens() { return recorder.screens; }

void fixture_boot(bios_video_config config)
{
    headless_boot();
    bios_video_setup(&config);
    scene_prepare(config);
}

void fixture_keys(std::initializer_list<uint16_t> key_words)
{
    for (uint16_t k : key_words)
        headless_key(k);
}

void fixture_application_screen() { scene_application_screen(); }

std::string fixture_snapshot() { return headless_snapshot(); }

::testing::AssertionResult fixture_matches_golden(const std::string& directory, const std::string& name)
{
    std::string message;
    if (headless_match_golden(directory + "/" + name + ".txt", &message))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << message;
}

::testing::AssertionResult fixture_recorded_matches_golden(const std::string& directory, const std::string& name,
                                                           const std::string& screen)
{
    std::string message;
    if (headless_match_golden_text(directory + "/" + name + ".txt", screen, &message))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << message;
}

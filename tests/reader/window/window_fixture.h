// The whole reader on the headless bridge over a data file compiled from a
// small source by the real compiler: what the window tests and their golden
// screens start from.
#pragma once

#include <string>

#include "host/headless/headless.h"
#include "tests/reader/core/fixture.h"
#include "tests/reader/screen/screen_fixture.h"

// The reader's own help entries that every compiled fixture carries: one
// "KVREAD" entry for the Help menu. Sources are written with "\n" line ends;
// the fixture turns them into CR LF.
extern const char* const window_required_source;

// Compiles `source` (with `required`) into BOOK.KVH in `dir` on a PC of its
// own, as the maker would; returns KVM's status.
int window_compile(const fixture_directory& dir, const std::string& source,
                   const std::string& required = window_required_source, const char* name = "book");

// Boots the PC afresh on the headless bridge (`options`), assembles the
// reader, draws the application screen (cursor at row 10, column 20), sets
// up the display and loads `dos_name` as start-up would: data_path set,
// first load done. False when the load fails.
bool window_start(const std::string& dos_name, const headless_options& options = headless_options());

// Runs one pop-up (run_popup with the real popup_body) with the keys
// scripted so far; the script ends with Esc for every key it lacks, which
// the test sees as headless_overruns().
void window_popup();

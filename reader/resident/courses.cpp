// The resident and launch courses of start-up and the resident-copy test.
//
// These are stand-ins until the reader can stay resident: no copy is ever
// resident, so the presence test answers none and an unload request has
// no one to go to; both courses refuse with one line on standard error and
// exit code 1 before anything is installed, so nothing is left half done.

#include <cstring>

#include "platform/dos_file.h"
#include "reader/resident/resident.h"

namespace {

int refuse(const char* line)
{
    uint16_t done = 0;
    dos_write(dos_stderr, line, uint16_t(std::strlen(line)), &done);
    return 1;
}

}  // namespace

bool resident_copy_answers(KeyCode*) { return false; }

void resident_copy_unload() {}

int resident_course(bool)
{
    return refuse("kvread: staying resident is not available yet; -r runs the reader once\r\n");
}

int launch_course(const char*)
{
    return refuse("kvread: -p (running a program under the reader) is not available yet; -r runs the reader once\r\n");
}

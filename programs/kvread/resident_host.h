// The host edge of the resident reader: its application in a
// pseudo-terminal of the user's terminal, the socket through which other
// processes reach its private services, and, inside such a session, the
// private services of this process routed to the resident copy.
#pragma once

#include <string>

// Call once the PC is booted and the reader assembled, before start-up
// reads its options: links the resident and launch courses to the
// pseudo-terminal bridge, and routes INT 16h 45h, 60h, 61h and 62h to the
// resident reader of this terminal session when there is one.
// `before_application` (when given) is called just before the application
// takes the terminal, so that the console lines start-up has composed so
// far (the installed message) reach the terminal's normal screen first; the
// text it leaves in `*shown` (UTF-8 lines) is also where the application's
// screen starts;
// `after_application` once it has ended and the terminal is back, while the
// PC screen still mirrors the application's last screen, or when it could
// not be started (after the error's message).
void resident_host_prepare(void (*before_application)(std::string* shown) = nullptr,
                           void (*after_application)() = nullptr);

// Call when start-up has returned, with the exit code it chose: after the
// resident course, runs the application until it ends and returns 0 (1 when
// it could not be started); otherwise returns `code` as it is.
int resident_host_finish(int code);

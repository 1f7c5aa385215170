// An application that records every byte it receives, for the tests of what
// reaches a program under the resident reader. It puts its terminal in raw
// mode, writes $KELVO_RECORD_SETUP to it (the modes it asks for), and
// appends each byte it reads to $KELVO_RECORD_FILE. Ctrl-Q asks the
// terminal for the cursor position, as a program does while it runs.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main()
{
    const char* path = std::getenv("KELVO_RECORD_FILE");
    const char* setup = std::getenv("KELVO_RECORD_SETUP");
    if (!path)
        return 2;
    termios raw;
    if (tcgetattr(0, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    int record = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (record < 0)
        return 2;
    ssize_t ignored = 0;
    if (setup)
        ignored = write(1, setup, std::strlen(setup));
    ignored = write(1, "recording\r\n", 11);
    char bytes[4096];
    for (;;) {
        ssize_t n = read(0, bytes, sizeof bytes);
        if (n <= 0)
            break;
        ignored = write(record, bytes, size_t(n));
        if (std::memchr(bytes, 0x11, size_t(n)))
            ignored = write(1, "\x1b[6n", 4);
    }
    (void)ignored;
    return 0;
}

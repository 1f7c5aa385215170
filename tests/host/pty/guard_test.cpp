// The guard in front of libvterm: what reaches libvterm of the output that
// made it fault or hang, and that libvterm then takes it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cstring>
#include <string>

#include "host/pty/guard.h"

namespace {

std::string guarded(const std::string& bytes, unsigned cells = pty_guard_repeat_max)
{
    pty_guard guard;
    guard.repeat_limit = cells;
    std::string out;
    pty_guard_filter(&guard, bytes.data(), bytes.size(), &out);
    return out;
}

std::string parameters(int count, char separator, char final)
{
    std::string text = "\x1b[";
    for (int i = 1; i <= count; i++)
        text += (i > 1 ? std::string(1, separator) : std::string()) + std::to_string(i);
    return text + final;
}

// Whether a fresh libvterm, as the bridge sets it up, takes the bytes
// without faulting or hanging (in a child of its own, with a time limit).
bool libvterm_takes(const std::string& bytes, int columns = 80)
{
    pid_t child = fork();
    if (child == 0) {
        alarm(5);
        VTerm* vt = vterm_new(25, columns);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        vterm_input_write(vt, bytes.data(), bytes.size());
        vterm_screen_flush_damage(screen);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct guard_case {
    const char* name;
    std::string in, out;
    unsigned cells = pty_guard_repeat_max;
};

const guard_case guard_cases[] = {
    {"text and ordinary sequences pass", "ab\r\n\x1b[1;31mc\x1b[?1049h\x1b(0q\x1b(B\x1b]0;t\x07",
     "ab\r\n\x1b[1;31mc\x1b[?1049h\x1b(0q\x1b(B\x1b]0;t\x07"},
    {"sixteen parameters pass", parameters(16, ';', 'm'), parameters(16, ';', 'm')},
    {"the seventeenth is dropped", parameters(17, ';', 'm'), parameters(16, ';', 'm')},
    {"sub-parameters count as parameters", parameters(20, ':', 'm'), parameters(16, ':', 'm')},
    {"leaders and controls stay after the cut", "\x1b[?" + parameters(18, ';', 'h').substr(2),
     "\x1b[?" + parameters(16, ';', 'h').substr(2)},
    // REP: a cancel ends it in libvterm, the characters take its place.
    {"REP repeats the last character", "x\x1b[3b", "x\x1b[3\x18xxx"},
    {"REP without a count repeats once", "x\x1b[b", "x\x1b[\x18x"},
    {"REP of a UTF-8 character", "\xc3\xa9\x1b[2b", "\xc3\xa9\x1b[2\x18\xc3\xa9\xc3\xa9"},
    {"REP with nothing before is only cancelled", "\x1b[5b", "\x1b[5\x18"},
    {"REP after controls only is only cancelled", "\t\a\x1b[b", "\t\a\x1b[\x18"},
    {"REP keeps the controls inside it", "x\x1b[2\rb", "x\x1b[2\r\x18xx"},
    {"REP with DEL or a byte past ASCII inside", "x\x1b[\x7f" "2\xcc" "b", "x\x1b[\x7f" "2\xcc\x18xx"},
    {"REP does not repeat a title", "y\x1b]0;ab\x07\x1b[1b", "y\x1b]0;ab\x07\x1b[1\x18y"},
    {"REP's count has a ceiling", "x\x1b[99999999999999999999b",
     "x\x1b[99999999999999999999\x18" + std::string(pty_guard_repeat_max, 'x')},
    {"REP's ceiling is the screen's cells", "x\x1b[12b", "x\x1b[12\x18" + std::string(10, 'x'), 10},
    {"a byte past ASCII leaves the Esc pending", "\x1b\xd9[b", "\x1b\xd9[\x18"},
    {"a C1 control in UTF-8 is dropped", "a\xc2\x95" "b\xc2\x9f" "c\xc2\x80", "abc"},
    {"other characters after C2 stay", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
    {"a C2 that is not UTF-8 is dropped", "\xc2" "x\xc2\xc2\xa9", "x\xc2\xa9"},
    {"no C1 is made of what is left", "\xc2\xc2\x95\x97", "\x97"},
    {"CSI b with a leader is not REP", "\x1b[?5b", "\x1b[?5b"},
    {"CSI b with an intermediate is not REP", "\x1b[5 b", "\x1b[5 b"},
    {"an Esc leaves the sequence", "\x1b[1;2\x1b[m", "\x1b[1;2\x1b[m"},
    {"a cancel leaves the sequence", "\x1b[1\x18z", "\x1b[1\x18z"},
    // DCS: libvterm only answers a status request from one, and faults on some.
    {"a DCS string is dropped to its ST", "a\x1bP$qm\x1b\\b", "a\x1b\x18" "b"},
    {"an Esc inside a DCS string starts a sequence", "\x1bP1$r\x1b[1mx", "\x1b\x18\x1b[1mx"},
    {"a cancel ends a DCS string", "\x1bPq#0\x18y", "\x1b\x18y"},
};

TEST(PtyGuard, WhatReachesLibvterm)
{
    for (const guard_case& c : guard_cases)
        EXPECT_EQ(guarded(c.in, c.cells), c.out) << c.name;
}

TEST(PtyGuard, TheOutputDoesNotDependOnHowItIsCut)
{
    std::string sample = "x\xc3\xa9\x1b[2b" + parameters(19, ';', 'm') + "\x1b]0;a;b\x1b\\z\x1b[5b\x1b(0q";
    std::string whole = guarded(sample);
    for (size_t cut = 0; cut <= sample.size(); cut++) {
        pty_guard guard;
        std::string out;
        pty_guard_filter(&guard, sample.data(), cut, &out);
        pty_guard_filter(&guard, sample.data() + cut, sample.size() - cut, &out);
        EXPECT_EQ(out, whole) << "cut at " << cut;
    }
}

TEST(PtyGuard, LibvtermTakesWhatMadeItFaultOrHang)
{
    const std::string hostile[] = {
        parameters(17, ';', 'm'),  // SGR: a fault
        parameters(40, ':', 'H'),
        "\x1b[b",                  // REP first: a loop for ever
        "\t\x1b[5b",
        "x\r\xcc\x81\x1b[3b",      // after a lone combining mark
        "\x1b" "c\x1b[b",
        "\x1b\xd9[b",
        "\x1b]0;\x1b*[b",         // Esc [ after an intermediate, inside a title
        "A\x1b[\r\x7f" "44bA",
        "\x1b[4h\xc2\x95x",          // a C1 control in insert mode
        "\x1b[4h\x1b[1\xc2\xc2\x95x",
        "\x1b[4h\xc2\xc2\x95\x97" "b",
        "\x1b# [" + parameters(20, ';', 'm').substr(2),
        "\x01\x1b[?1049h\x1b[\xfb" "8:\x05\x1b[1;;5r\x1bP$q544e\x1b\\",  // a status request
    };
    // The first is what the guard is for: without it libvterm faults.
    EXPECT_FALSE(libvterm_takes(hostile[0])) << "this libvterm takes 17 parameters: the guard may be lifted";
    for (const std::string& bytes : hostile)
        EXPECT_TRUE(libvterm_takes(guarded(bytes))) << testing::PrintToString(bytes);
    // A wide character on a screen of one column faults; the screen is
    // never that narrow.
    const std::string wide = "\xe4\xa4\xa4\x1b" "A\x1b" "b";
    EXPECT_FALSE(libvterm_takes(wide, 1));
    EXPECT_TRUE(libvterm_takes(wide, pty_guard_columns_min));
}

void fault_handler(int number)
{
    pty_guard_recover();
    signal(number, SIG_DFL);
    raise(number);
}

TEST(PtyGuard, AFaultInsideARunComesBackAsFalse)
{
    struct sigaction action, saved;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = fault_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &saved);
    int runs = 0;
    auto faulting = [](void* context) {
        ++*static_cast<int*>(context);
        raise(SIGSEGV);
    };
    auto working = [](void* context) { ++*static_cast<int*>(context); };
    EXPECT_FALSE(pty_guard_run(faulting, &runs));
    // Twice: the signal is not left blocked after the first.
    EXPECT_FALSE(pty_guard_run(faulting, &runs));
    EXPECT_TRUE(pty_guard_run(working, &runs));
    EXPECT_EQ(runs, 3);
    sigaction(SIGSEGV, &saved, nullptr);
}

}  // namespace

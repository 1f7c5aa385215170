// The resident reader over a real program in its pseudo-terminal, for the
// tmux tests and for trying it by hand. It starts as the reader's start-up
// would (the data file is not loaded), with a small window of its own:
//
//   resident_demo [-a] [-u] [-F TEXT] [-p WORD]...
//
// The hot key (Alt-F1) opens a box naming the word under the application's
// cursor and the handed-in keyword; Alt-W types "typed(word)" into the
// application, Alt-K changes the hot key, Alt-U unloads the reader, Esc
// closes the box. With -F, a write into libvterm that holds TEXT faults, as
// a fault in libvterm would.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/pty/pty.h"
#include "platform/platform.h"
#include "programs/kvread/resident_host.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

extern char** environ;

namespace {

char typed_text[64];
std::string fault_text;

bool faults_on_text(const char* bytes, size_t length)
{
    return std::string(bytes, length).find(fault_text) != std::string::npos;
}

void demo_body()
{
    const char* word = popup_window.handed_keyword ? popup_window.handed_keyword : reader.command_keyword;
    popup_window.handed_keyword = nullptr;
    flush_keyboard();
    draw_box(3, 10, 9, 69, frame_double, reader.box_colour, true);
    put_text(3, 12, " Kelvo HELP ", reader.note_colour);
    char line[80];
    std::snprintf(line, sizeof line, "Word: %s", word ? word : "(none)");
    put_text(5, 12, line, reader.text_colour);
    put_text(7, 12, "Alt-W types it, Alt-K hot key, Alt-U unloads, Esc closes.", reader.text_colour);
    set_cursor_look(false, false);
    for (;;) {
        KeyCode key = read_key(0);
        if (key == key_esc)
            break;
        if (key == key_alt_w) {
            std::snprintf(typed_text, sizeof typed_text, "typed(%s)", word ? word : "");
            typing.typing_next = typed_text;
            typing.typing_multiline = false;
            typing.typing_line = 0;
            typing.typing_stop_line = -1;
            typing.typing_active = true;
            break;
        }
        if (key == key_alt_k)
            change_popup_key();
        if (key == key_alt_u) {
            if (unload_reader() == 0)
                return;
        }
    }
    reader.command_keyword = nullptr;
    set_cursor_look(true, false);
}

}  // namespace

int main(int argc, char** argv)
{
    bool at_once = false, unload = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-a") == 0)
            at_once = true;
        else if (std::strcmp(argv[i], "-u") == 0)
            unload = true;
        else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            words.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "-F") == 0 && i + 1 < argc)
            fault_text = argv[++i];
        else {
            std::fprintf(stderr, "Usage: resident_demo [-a] [-u] [-F TEXT] [-p WORD]...\n");
            return 1;
        }
    }
    if (!fault_text.empty())
        pty_set_shadow_fault(faults_on_text);
    host_ops ops;
    pty_fill_ops(&ops);
    pc_boot(&ops, environ, "/opt/kelvo/kvread");
    reader_assemble();
    reader.auto_lookup = true;
    display_setup();
    resident_host_prepare();
    resident.body = demo_body;
    if (unload) {
        if (resident_copy_answers(nullptr))
            resident_copy_unload();
        return 0;
    }
    KeyCode their_key = 0;
    if (resident_copy_answers(&their_key)) {
        std::fprintf(stderr, "ALREADY LOADED.  Activate with %s.\n", key_name(their_key));
        return 1;
    }
    if (!words.empty()) {
        reader.resident = false;
        std::string command;
        for (const std::string& w : words)
            command += (command.empty() ? "" : " ") + w;
        launch_course(command.c_str());
        std::printf("Kelvo HELP unloaded.\n");
        return resident_host_finish(0);
    }
    std::printf("Activate with %s.\n", key_name(reader.popup_key));
    std::fflush(stdout);
    resident_course(at_once);
    return resident_host_finish(0);
}

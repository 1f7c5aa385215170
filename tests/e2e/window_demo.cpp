// A developer's look at the reader's window before kvread: opens the window
// on the terminal bridge over a given data file, above the same application
// screen that the window's golden screen tests use, and ends when the
// window closes (after the kept image, with Alt-I). Not installed.
//
//   window_demo [--menus-off] [--keyword WORD] FILE.KVH
#include <cstdio>
#include <cstring>
#include <string>

#include "host/terminal/terminal.h"
#include "platform/dos_file.h"
#include "platform/platform.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/screen/scenes.h"

extern char** environ;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: window_demo [--menus-off] [--keyword WORD] FILE.KVH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool menus_off = false;
    const char* keyword = nullptr;
    const char* file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--menus-off") == 0)
            menus_off = true;
        else if (std::strcmp(argv[i], "--keyword") == 0 && i + 1 < argc)
            keyword = argv[++i];
        else if (argv[i][0] != '-' && !file)
            file = argv[i];
        else
            return usage();
    }
    if (!file)
        return usage();

    terminal_screen_options options = terminal_screen_environment();
    host_ops ops;
    if (!terminal_screen_begin(&options, &ops)) {
        std::fprintf(stderr, "window_demo: standard input and output must be a terminal\n");
        return 2;
    }
    pc_boot(&ops, environ, argv[0]);
    bios_video_config config = terminal_screen_video(&options);
    bios_video_setup(&config);

    // As the window's tests start it: the application screen, its cursor
    // at row 10, column 20, then the display set up and the file loaded.
    reader_assemble();
    scene_application_screen();
    video_set_cursor(10, 20);
    display_setup();
    char dos_name[data_path_bytes] = {};
    bool loaded = dos_path_from_host(file, dos_name, sizeof dos_name) == dos_ok;
    if (loaded) {
        // In upper case, as start-up names its files to DOS.
        for (char* c = dos_name; *c; c++)
            *c = char(keyword_upper(uint8_t(*c)));
        std::snprintf(reader.data_path, sizeof reader.data_path, "%s", dos_name);
        loaded = load_data_file(reader.data_path);
    }
    if (!loaded) {
        terminal_screen_end();
        std::fprintf(stderr, "window_demo: cannot load %s\n", file);
        return 1;
    }
    reader.menus_on = !menus_off;
    reader.command_keyword = keyword;
    run_popup(popup_body);
    terminal_screen_end();
    if (typing.typing_active)
        std::printf("window closed; typing %s\n", typing.typing_next);
    else
        std::printf("window closed\n");
    return 0;
}

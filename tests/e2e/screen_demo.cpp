// A small program on the terminal bridge's screen mode, for the tmux test:
// a framed screen that names every key it reads, the change-key dialogue on
// Alt-K, a message box on Alt-M, the error tone on Alt-T; F10 ends it. With
// --cancel, Ctrl-C means "cancel" instead of being a key.
//
// With --scene NAME it draws instead one of the scenes that the golden
// screen tests draw on the headless bridge, from the same code, answers the
// keys that scene reads, then waits for one more key and ends, printing the
// pop-up key.
#include <cstdio>
#include <cstring>

#include "host/terminal/terminal.h"
#include "platform/platform.h"
#include "reader/resident/resident.h"
#include "reader/screen/screen.h"
#include "tests/reader/screen/scenes.h"

extern char** environ;

namespace {

void draw_screen()
{
    clear_region(0, 0, 24, 79, reader.screen_colour);
    draw_box(0, 0, 24, 79, frame_double, reader.box_colour, false);
    put_text(0, 2, " Kelvo HELP screen demo ", reader.note_colour);
    put_text(2, 3, video.colour_display ? "Display: colour" : "Display: monochrome (mode 7)", reader.text_colour);
    put_text(4, 3, "Alt-K changes the pop-up key, Alt-M shows a message box, F10 ends.", reader.text_colour);
    draw_box(6, 2, 10, 77, frame_single, reader.box_colour, true);
}

void show_key(KeyCode key, uint16_t word, uint8_t flags)
{
    char line[80];
    const char* name = key_name(key);
    std::snprintf(line, sizeof line, "Last key: %-18s code %-4d word %04X flags %02X", name ? name : "(no name)", key,
                  word, flags);
    put_text(8, 4, fill_blanks(' ', 72, scratch_text), reader.text_colour);
    put_text(8, 4, line, reader.text_colour);
}

void show_popup_key()
{
    char line[60];
    const char* name = key_name(reader.popup_key);
    std::snprintf(line, sizeof line, "Pop-up key: %-20s", name ? name : "(no name)");
    put_text(12, 3, line, reader.highlight_colour);
}

void leaving_popup_body()
{
    scene_popup_window();
    scene_keep_popup_image();
}

void change_key_scene()
{
    scene_application_screen();
    change_popup_key();
}

void message_box_one_line_scene()
{
    scene_application_screen();
    scene_message_box_one_line();
}

void message_box_three_lines_scene()
{
    scene_application_screen();
    scene_message_box_three_lines();
}

void leave_image_scene()
{
    display_setup();
    scene_popup_background();
    run_popup(leaving_popup_body);
}

struct demo_scene {
    const char* name;
    void (*run)();
};

const demo_scene scenes[] = {
    {"change_key", change_key_scene},  // the dialogue over the application screen
    {"message_box_one_line", message_box_one_line_scene},  // boxes left on the screen
    {"message_box_three_lines", message_box_three_lines_scene},
    {"leave_image", leave_image_scene},  // the pop-up window, its image then moved by keys
};
static_assert(sizeof scenes / sizeof scenes[0] == 4, "one entry per scene");

const demo_scene* find_scene(const char* name)
{
    for (const demo_scene& scene : scenes)
        if (std::strcmp(scene.name, name) == 0)
            return &scene;
    return nullptr;
}

uint16_t wait_for_key()
{
    pc_registers r;
    r.set_ah(0x00);
    pc_interrupt(0x16, &r);
    return r.ax;
}

}  // namespace

int main(int argc, char** argv)
{
    terminal_screen_options options = terminal_screen_environment();
    const demo_scene* scene = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--cancel") == 0) {
            options.ctrl_c_cancels = true;
        } else if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc) {
            scene = find_scene(argv[++i]);
            if (!scene) {
                std::fprintf(stderr, "screen_demo: no scene %s\n", argv[i]);
                return 2;
            }
        }
    }
    host_ops ops;
    if (!terminal_screen_begin(&options, &ops)) {
        std::fprintf(stderr, "screen_demo: standard input and output must be a terminal\n");
        return 2;
    }
    pc_boot(&ops, environ, argv[0]);
    bios_video_config config = terminal_screen_video(&options);
    bios_video_setup(&config);
    scene_prepare(config);
    if (scene) {
        scene->run();
        wait_for_key();
        terminal_screen_end();
        const char* name = key_name(reader.popup_key);
        std::printf("scene %s ended; pop-up key %s\n", scene->name, name ? name : "(no name)");
        return 0;
    }
    display_setup();

    draw_screen();
    show_popup_key();
    set_cursor_look(false, false);
    for (;;) {
        uint16_t word = wait_for_key();
        KeyCode key = (word & 0xFF) ? KeyCode(word & 0xFF) : KeyCode(256 + (word >> 8));
        uint8_t flags = bios_shift_flags();
        if (key == 324)  // F10
            break;
        show_key(key, word, flags);
        if (terminal_screen_cancelled())
            put_text(14, 3, "Cancelled.", reader.highlight_colour);
        if (key == 293) {  // Alt-K
            change_popup_key();
            show_popup_key();
            set_cursor_look(false, false);
        } else if (key == 276) {  // Alt-T
            error_tone();
        } else if (key == 306) {  // Alt-M
            message_box("A message box", "Press any key to continue", nullptr, message_wait, false, -1, -1);
        }
    }
    terminal_screen_end();
    std::printf("screen demo ended\n");
    return 0;
}

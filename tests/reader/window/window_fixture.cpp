/*
 * Compiles a small source with the real compiler and starts the reader on the result.
 * window_compile and window_start each boot a PC of their own, so only the files in the directory
 * pass from one to the other. window_popup then runs on the reader that window_start left loaded.
 */
#include "tests/reader/window/window_fixture.h"

#include <cstdio>

#include "maker/compiler/compiler.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"
#include "tests/reader/screen/scenes.h"

const char* const window_required_source =
    "Required entries\n"
    "\\keyword Keys\n"
    "\\category KVREAD\n"
    "\\type Help\n"
    "\\pleh\n"
    "\\detail\n"
    "The keys of the reader.\n"
    "\\end\n";

int window_compile(const fixture_directory& dir, const std::string& source, const std::string& required,
                   const char* name)
{
    headless_boot();
    std::string base = name;
    dir.write(base + ".kvs", support_crlf(source));
    std::string scrambled = support_crlf(required);
    // Scrambled in place before it is written, so the required file on disk is never plain text.
    compiler_scramble_required(reinterpret_cast<uint8_t*>(&scrambled[0]), scrambled.size());
    dir.write("required.kvr", scrambled);
    // The arguments are positional: source, output, required file and work file come first, in
    // that order.
    maker_arguments arguments = {
        maker_make_string(dir.dos_name(base + ".kvs")), maker_make_string(dir.dos_name(base + ".kvh")),
        maker_make_string(dir.dos_name("required.kvr")), maker_make_string(dir.dos_name("WORK.TMP")),
        maker_make_string("K"), maker_make_number(3), maker_make_number(10),
        maker_make_string(std::string(32768, ' ')),
    };
    return KVM(arguments);
}

bool window_start(const std::string& dos_name, const headless_options& options)
{
    headless_boot(options);
    reader_assemble();
    scene_application_screen();
    video_set_cursor(10, 20);
    display_setup();
    std::snprintf(reader.data_path, sizeof reader.data_path, "%s", dos_name.c_str());
    return load_data_file(reader.data_path);
}

void window_popup() { run_popup(popup_body); }

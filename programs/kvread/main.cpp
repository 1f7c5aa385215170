// kvread: the reader on a Linux terminal. The host edge takes out the GNU
// options, finds the reader's directories, boots the PC and hands the rest
// of the command line to start-up as it was given. Start-up runs without a
// screen; only when it has succeeded and the window is to open does the
// controlling terminal show the PC screen, so a failure never flashes it.
// Console messages, typed-out text and a kept image reach the user as text
// lines once the terminal is back as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "programs/kvread/edge.h"
#include "programs/kvread/resident_host.h"
#include "reader/library/library.h"
#include "reader/resident/resident.h"
#include "reader/window/window.h"

namespace {

const char version_text[] = "kvread (Kelvo HELP) " KELVO_VERSION "\n";

const char help_text[] =
    "Usage: KVREAD -a -r -u -g -s -f<file> -k<keyword> -p<program>\n"
    "\n"
    "Pops up a compiled reference (a .kvh data file made by kvbuild compile) in a\n"
    "window of 80 x 25 on the terminal.\n"
    "\n"
    "Options (a letter after - or /, upper or lower case; a value follows its\n"
    "letter directly, as in -kprintf; each option is an argument of its own):\n"
    "  -r           run once: open the window now and end when it closes\n"
    "  -k<keyword>  show the first entry whose keyword begins with <keyword>\n"
    "  -f<file>     the data file <file>.KVH (\".KVH\" is always added), tried in\n"
    "               the program's data directory, then as given (current\n"
    "               directory, then the search path below), then in the start-up\n"
    "               directory; a DOS name such as -fPYTHON or -fC:\\BOOKS\\PYTHON\n"
    "  -a           pop up at once after going resident\n"
    "  -g           treat a monochrome display as a colour one\n"
    "  -s           wait for retrace on every screen copy (adapters with snow)\n"
    "  -u           unload the resident copy\n"
    "  -p<word>     run a program ($SHELL -c) with the reader hooked in and leave\n"
    "               when it ends; several -p form one command line (eight words\n"
    "               at most); -p alone runs an interactive shell\n"
    "  Without -r or -p kvread stays resident: it runs your shell ($SHELL) in a\n"
    "  pseudo-terminal of the whole terminal, the hot key (Alt-F1) opens the\n"
    "  window over the program in it, and kvread ends when the shell ends. Inside\n"
    "  that session kvread -r opens a window of its own as outside it, a second\n"
    "  resident kvread or -p says ALREADY LOADED, kvread -u unloads it and\n"
    "  kvlookup WORD opens its window on WORD (KVREAD_SOCKET leads to it).\n"
    "\n"
    "Options of this program (taken out before the reader sees the rest):\n"
    "  --file PATH     the data file at the host path PATH, of any case and\n"
    "                  length, as it is when that file exists (else .kvh is\n"
    "                  added, as -f adds it)\n"
    "  --keyword WORD  as -kWORD, for callers that cannot join the two\n"
    "  --program WORD  as -pWORD: --program 'make test' runs make test\n"
    "  --where WORD    print the data file that holds WORD and the keyword found\n"
    "                  there (PATH, a tab, KEYWORD) and exit 0; exit 1 and print\n"
    "                  nothing when no data file holds it; needs no terminal\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Keys in the window: Ctrl-K, a keyword (or its first letters) and Enter look\n"
    "it up. While the menu bar is on (as it starts), letters open its menus;\n"
    "Alt-M or F2 switches the bar off, and then letters go straight to the entry\n"
    "line. Esc opens the Exit menu (Enter on \"Exit only\" closes the window);\n"
    "Alt-X, Alt-Q or F10 close it at once. Alt-O or F7 switches auto look-up on\n"
    "(the resident reader's hot key then opens on the word under the cursor) and\n"
    "Alt-S keeps it, with the other options, for the next start. Alt-W or F9\n"
    "close the window and write the syntax line to standard output, Ctrl-W the\n"
    "entry's output section; Alt-I keeps the top of the window on the terminal;\n"
    "F1 help, Alt-L or F3 every keyword, Up, Down, PgUp, PgDn, Home and End\n"
    "scroll the detail text. Ctrl-C is a key like any other there (it does\n"
    "nothing). The window is drawn on the controlling terminal (/dev/tty), so\n"
    "standard input and output stay free; a terminal of 24 rows shows all but\n"
    "the window's bottom row, a smaller one a message that Esc, q, Ctrl-C or\n"
    "Alt-X leaves.\n"
    "\n"
    "Which data file: -f or --file when given; else the one named in CONFIG.KVH\n"
    "(while it exists); else, of the data files found in the directories\n"
    "searched, the one with the largest memory requirement.\n"
    "\n"
    "The library: every data file found answers a look-up. A keyword (-k, the\n"
    "entry line, Info and Also, the hot key's word, kvlookup) is looked for as a\n"
    "whole keyword in the file shown, then in the others; only when no file holds\n"
    "it whole, as the start of a keyword, in the same order. A hit in another file\n"
    "loads it (as File read does); Alt-P leads back. A detail search goes on\n"
    "through the other files. The index is kept in\n"
    "$XDG_CACHE_HOME/kelvo-help/library.cache (default ~/.cache), checked\n"
    "against every file at each pop-up and rebuilt whenever it does not match.\n"
    "\n"
    "Files:\n"
    "  <prefix>/share/kelvo-help/          the bundled data files (the program's\n"
    "                                      own directory, found from the running\n"
    "                                      executable)\n"
    "  $XDG_CONFIG_HOME/kelvo-help/config.kvh   settings (colours, keys, the data\n"
    "                                      file), read at start and written by\n"
    "                                      \"Options save\"; default ~/.config;\n"
    "                                      a CONFIG.KVH in the current directory\n"
    "                                      is read instead\n"
    "  $XDG_DATA_HOME/kelvo-help/*.kvh     your own data files; default\n"
    "                                      ~/.local/share\n"
    "  Data files are searched in the current directory, the start-up\n"
    "  directory, the program's data directory, then the configuration and user\n"
    "  data directories (the reader's search path; the host PATH is not used).\n"
    "  The reader's directories have drive letters of their own, the same on\n"
    "  every run: D: the user data directory, E: the configuration directory,\n"
    "  F: the program's data directory; C: is the whole host file system.\n"
    "\n"
    "Environment:\n"
    "  NO_COLOR          draw in monochrome\n"
    "  COLORTERM, TERM   how many colours the terminal takes\n"
    "  LANG, LC_ALL      UTF-8 or ASCII look-alikes for the PC's characters\n"
    "  ESCDELAY          milliseconds a lone Esc waits for the rest of a key\n"
    "                    sequence in the window (default 100)\n"
    "  KELVO_HOTKEY_HOLD_MS  milliseconds a byte that may begin the hot key\n"
    "                    waits for the rest of it under the resident reader\n"
    "                    (default 10)\n"
    "  KELVO_PRINTER     where printing goes: |command or a file (default: lp\n"
    "                    when installed, else kelvo-printer.txt)\n"
    "  XDG_CONFIG_HOME, XDG_DATA_HOME, HOME   the directories above\n"
    "\n"
    "Exit codes: 0 orderly end (also when the resident reader's shell or the\n"
    "command of -p ends); 1 usage error, a copy already resident, a data file\n"
    "that cannot be located or loaded, no terminal for the window or no mode\n"
    "for it (-g on a monochrome display), a shell or command that cannot be\n"
    "started, or a command line too long to run.\n";

struct edge_state {
    host_ops startup_ops;
    host_ops screen_ops;
    terminal_screen_options screen_options;
    kvread_places places;
    bool screen_on = false;
    // The console lines written before the application took the terminal,
    // which head its screen.
    std::string console_shown;
    std::string typed;
    std::vector<std::string> kept;
    bool where = false;
    std::string where_word;
};

edge_state edge;

// The monotonic clock does not jump when the system time is set, so differences between two
// readings stay meaningful. 2 s and 500,000,000 ns give 2500.
uint64_t monotonic_ms(void*)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// Without a screen no key can come: a wait for one gets Esc at once, so
// that nothing in start-up can wait for ever.
bool startup_next_event(void*, int timeout_ms, host_event* event)
{
    // A wait with a time limit returns at once with no event; only a wait without limit, marked by
    // a negative timeout, gets the Esc.
    if (timeout_ms >= 0)
        return false;
    *event = host_event();
    event->kind = host_event_key;
    event->scan = 0x01;
    event->character = 0x1B;
    return true;
}

void startup_console_write(void*, int handle, const uint8_t* bytes, size_t length)
{
    std::string text = kvread_terminal_text(std::string(reinterpret_cast<const char*>(bytes), length),
                                            edge.screen_options.look.utf8);
    std::FILE* stream = handle == 2 ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    edge.console_shown += text;
}

void startup_sound(void*, unsigned hertz, unsigned)
{
    // Zero stands for no bell so far, which lets the first one through.
    static uint64_t last = 0;
    uint64_t now = monotonic_ms(nullptr);
    // A frequency of zero makes no sound. Bells come at least 500 ms apart: after one at 1000, a
    // call at 1300 is dropped and one at 1500 rings, since a dropped call does not move last.
    // Nothing is written when standard error is redirected, so no bell character lands in a log.
    if (hertz == 0 || (last && now - last < 500) || !isatty(STDERR_FILENO))
        return;
    last = now;
    std::fputc('\a', stderr);
}

// The run-once window opens on the controlling terminal.
bool window_opens()
{
    if (!terminal_screen_begin(&edge.screen_options, &edge.screen_ops)) {
        std::fprintf(stderr, "kvread: no terminal to draw the window on (/dev/tty: %s)\n",
                     errno ? std::strerror(errno) : "not a terminal");
        return false;
    }
    edge.screen_on = true;
    pc.host = edge.screen_ops;
    return true;
}

// Runs as the reader's hook, and once more from main if the window is still open after the run.
// The terminal is given back first; the text and image are then only collected here, for main to
// print later.
void window_closed()
{
    if (edge.screen_on) {
        terminal_screen_end();
        edge.screen_on = false;
    }
    pc.host = edge.startup_ops;
    startup_typed_text(&edge.typed);
    if (startup.image_kept) {
        // Both top and bottom belong to the image, so equal values keep one row.
        for (int row = startup.kept_rows.top; row <= startup.kept_rows.bottom; row++) {
            // A row is 80 cells of two bytes, character then attribute, hence 160. kept_cells
            // begins with the top row, not with row 0 of the screen: with top at 5, row 7 starts
            // at byte 320.
            std::string line(reinterpret_cast<const char*>(startup.kept_cells) + (row - startup.kept_rows.top) * 160, 160);
            std::string characters;
            // Stepping by two takes the characters and skips the attributes.
            for (size_t i = 0; i < line.size(); i += 2)
                characters += line[i];
            size_t end = characters.find_last_not_of(' ');
            // A blank row is kept as an empty line, so the image keeps its vertical spacing.
            edge.kept.push_back(end == std::string::npos ? std::string() : characters.substr(0, end + 1));
        }
    }
}

// Fills the PC screen with blanks in attribute 07h and puts the cursor at
// the top left: every run starts from the same screen.
void clear_pc_screen()
{
    // The size comes from the visible video mode, so the whole screen is cleared whatever its rows
    // and columns are.
    bios_video_view view = bios_video_visible();
    uint8_t* cells = pc_pointer(view.segment, view.offset);
    for (int i = 0; i < view.rows * view.columns; i++) {
        cells[i * 2] = ' ';
        cells[i * 2 + 1] = 0x07;
    }
    bios_set_cursor(0, 0, 0);
}

void write_lines(std::FILE* stream, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        std::string text = kvread_terminal_text(line, edge.screen_options.look.utf8);
        std::fprintf(stream, "%s\n", text.c_str());
    }
}

// The kept image goes to the terminal's normal screen at its cursor.
void write_kept_image()
{
    if (edge.kept.empty())
        return;
    // The image goes to the terminal itself, so redirecting standard output does not catch it;
    // standard error stands in when there is no terminal. O_NOCTTY keeps the open from making it
    // the controlling terminal.
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    std::string out;
    for (const std::string& line : edge.kept)
        out += kvread_terminal_text(line, edge.screen_options.look.utf8) + "\n";
    terminal_write_all(tty >= 0 ? tty : STDERR_FILENO, out.data(), out.size());
    if (tty >= 0)
        close(tty);
}

// The resident and launch courses: the console lines start-up has written
// so far (the banner and the installed message) are on the terminal
// already, and what it has put on the PC screen goes there as lines too,
// before the application takes the terminal over; both head the
// application's screen.
void show_console_lines(std::string* shown)
{
    // "Options save" in the window over the application writes config.kvh
    // there when start-up read none.
    if (!reader.config_path[0])
        kvread_make_directories(edge.places.config_dir);
    std::string lines;
    for (const std::string& line : kvread_screen_lines())
        lines += kvread_terminal_text(line, edge.screen_options.look.utf8) + "\n";
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    *shown = edge.console_shown + lines;
    edge.console_shown.clear();
    clear_pc_screen();
    video.cursor_row = 0;
    video.cursor_column = 0;
}

// The application has ended. The PC screen still mirrors its last screen,
// which the terminal shows already, with the cursor where the application
// left it: the cursor keeps its column, so that the reader's last lines
// (unloaded) start on a row of their own, and what the PC writes goes to
// standard output and error again.
void application_ended()
{
    pc.host = edge.startup_ops;
    uint8_t column = bios_video_visible().cursor_column;
    clear_pc_screen();
    bios_set_cursor(0, 0, column);
    video.cursor_row = 0;
    video.cursor_column = column;
}

// The host's reason when the data file named is there but cannot be read
// (the reader's own line says only "Error loading").
void explain_data_file()
{
    std::string host;
    if (!reader.data_path[0] || dos_host_path(reader.data_path, &host) != dos_ok)
        return;
    struct stat info;
    int error = 0;
    if (stat(host.c_str(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = ENODEV;
    else {
        int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        else
            error = errno;
    }
    if (error != 0 && error != ENOENT && error != ENOTDIR)
        std::fprintf(stderr, "kvread: %s: %s\n", visible_utf8(host).c_str(), std::strerror(error));
}

// Expects an argument that is_option has accepted, so the character after the name is "=" or the
// end. "--file=x" gives "x" and "--file=" an empty value. In the separate form the next argument
// is taken whatever it looks like, and *at moves on so that main's loop does not read it again.
bool take_value(int argc, char** argv, int* at, const char* option, std::string* value)
{
    const char* argument = argv[*at];
    size_t length = std::strlen(option);
    if (argument[length] == '=') {
        *value = argument + length + 1;
        return true;
    }
    if (*at + 1 >= argc) {
        std::fprintf(stderr, "kvread: %s needs a value (kvread --help lists the options)\n", option);
        return false;
    }
    *value = argv[++*at];
    return true;
}

// The name must end there or go on with "=", so "--files" does not pass for "--file".
bool is_option(const char* argument, const char* option)
{
    size_t length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 && (argument[length] == 0 || argument[length] == '=');
}

// Host paths are kept apart from finished DOS arguments because kvread_file_option may give a
// directory a drive, which has to wait until the PC is booted.
enum argument_kind { argument_dos, argument_file };
struct host_argument {
    argument_kind kind;
    std::string text;
};

// --where WORD: the file that a look-up of WORD at start-up would show,
// by the same rule as the window's, and the keyword found there.
int where(const std::vector<const char*>& arguments)
{
    if (!reader_locate(int(arguments.size()), arguments.data()))
        return 1;
    std::string word = kvread_dos_text(edge.where_word);
    int step = 0, file = -1, index = -1;
    while (library_find(word.c_str(), library_file_number(reader.data_path), false, &step, &file, &index)) {
        if (library_requirement(file) > data.memory_reserve)
            continue;
        std::string host;
        if (dos_host_path(library_file_name(file), &host) != dos_ok)
            continue;
        const library_file& f = library.files[size_t(file)];
        std::string keyword = kvread_terminal_text(library_keyword(f, uint16_t(index)), edge.screen_options.look.utf8);
        // A keyword of a hostile file stays one field of one line.
        for (char& c : keyword)
            if (uint8_t(c) < 0x20 || c == 0x7F)
                c = '?';
        std::printf("%s\t%s\n", host.c_str(), keyword.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<host_argument> arguments;
    bool passing = false;  // after "--" everything is the reader's
    for (int at = 1; at < argc; at++) {
        const char* argument = argv[at];
        if (passing || std::strncmp(argument, "--", 2) != 0) {
            arguments.push_back({argument_dos, kvread_dos_text(argument)});
            continue;
        }
        std::string value;
        if (std::strcmp(argument, "--") == 0) {
            passing = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            std::fputs(help_text, stdout);
            return 0;
        } else if (std::strcmp(argument, "--version") == 0) {
            std::fputs(version_text, stdout);
            return 0;
        } else if (is_option(argument, "--keyword")) {
            if (!take_value(argc, argv, &at, "--keyword", &value))
                return 1;
            arguments.push_back({argument_dos, "-k" + kvread_dos_text(value)});
        } else if (is_option(argument, "--program")) {
            if (!take_value(argc, argv, &at, "--program", &value))
                return 1;
            arguments.push_back({argument_dos, "-p" + kvread_dos_text(value)});
        } else if (is_option(argument, "--where")) {
            if (!take_value(argc, argv, &at, "--where", &value))
                return 1;
            edge.where = true;
            edge.where_word = value;
        } else if (is_option(argument, "--file")) {
            if (!take_value(argc, argv, &at, "--file", &value))
                return 1;
            arguments.push_back({argument_file, value});
        } else {
            std::fprintf(stderr, "kvread: unknown option %s (kvread --help lists the options)\n",
                         visible_utf8(argument).c_str());
            return 1;
        }
    }

    edge.screen_options = terminal_screen_environment();
    // On a terminal too small for the window, its keys would act on a
    // window nobody sees: only the keys the message names are taken, and
    // they close the window.
    edge.screen_options.keys_need_view = true;
    edge.screen_options.leave_key = {host_event_key, 0x2D, 0, host_mod_alt, 0};
    edge.places = kvread_find_places();
    host_ops& ops = edge.startup_ops;
    ops.next_event = startup_next_event;
    ops.clock_ms = monotonic_ms;
    ops.console_write = startup_console_write;
    ops.sound = startup_sound;
    kvread_boot(&ops, edge.places);
    bios_video_config adapter = terminal_screen_video(&edge.screen_options);
    bios_video_setup(&adapter);
    clear_pc_screen();

    // The option values point into these texts for the whole run.
    std::vector<std::string> dos_arguments;
    size_t as_is_at = arguments.size();  // the last --file that names a file as it is
    for (const host_argument& a : arguments) {
        if (a.kind == argument_dos) {
            dos_arguments.push_back(a.text);
            continue;
        }
        std::string name;
        bool as_is = false;
        if (!kvread_file_option(a.text, &name, &as_is)) {
            std::fprintf(stderr, "kvread: %s: the path has no DOS name the reader can use\n", visible_utf8(a.text).c_str());
            return 1;
        }
        if (as_is)
            as_is_at = dos_arguments.size();
        dos_arguments.push_back("-f" + name);
    }
    std::vector<const char*> pointers;
    for (const std::string& a : dos_arguments)
        pointers.push_back(a.c_str());
    if (as_is_at < dos_arguments.size())
        startup_hooks.file_as_is = pointers[as_is_at] + 2;

    reader_assemble();
    library_attach(edge.places.library_cache);
    if (edge.where)
        return where(pointers);
    std::string config_file = kvread_config_file_dos(edge.places);
    if (config_file.size() < sizeof reader.config_default)
        std::snprintf(reader.config_default, sizeof reader.config_default, "%s", config_file.c_str());
    // "Options save" writes config.kvh there when start-up read none: the
    // directory is made then, not at every start.
    shell.make_config_directory = [] { return kvread_make_directories(edge.places.config_dir); };
    startup_hooks.window_opens = window_opens;
    startup_hooks.window_closed = window_closed;
    resident_host_prepare(show_console_lines, application_ended);
    int code = reader_startup(int(pointers.size()), pointers.data());
    // In the resident course this runs the application until it ends.
    code = resident_host_finish(code);
    if (edge.screen_on)
        window_closed();

    write_kept_image();
    if (!edge.typed.empty()) {
        std::string text = kvread_terminal_text(edge.typed, edge.screen_options.look.utf8);
        if (text.back() != '\n')
            text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    write_lines(code == 0 ? stdout : stderr, kvread_screen_lines());
    std::fflush(stdout);
    if (code != 0)
        explain_data_file();
    return code;
}

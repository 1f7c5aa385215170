// kvbuild pick: the maker's pick list (XFUNC) on the terminal, as a menu
// for shell scripts: the chosen item's number goes to standard output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maker/utility/utility.h"
#include "programs/kvbuild/edge.h"
#include "programs/kvbuild/maker_cli.h"

namespace {

constexpr int exit_escape = 1;
constexpr int exit_cancelled = 130;

// The reader's default colours as the pick list's four specs: the frame in
// the box colour (1Bh), items in the text colour (1Eh), the inside in the
// screen colour's background (10h), the bar in the highlight colour's
// background (2Fh). On a monochrome display, the reader's monochrome set:
// box 07h, text 0Fh, screen 00h, highlight 70h.
const char* const colour_specs = "BG+/B,GR+/B,B,G";
const char* const monochrome_specs = "W/N,W+/N,N,W";

void print_help()
{
    std::printf(
        "usage: kvbuild pick [--title T] [--columns N] [--start N] [--colors SPECS] ITEM...\n"
        "\n"
        "Shows the maker's pick list on the terminal: a double-lined box with the\n"
        "title and the items in 1 to 3 columns, scrolling when they do not fit.\n"
        "Cursor keys, Home, End, PgUp and PgDn move the bar, a letter jumps to the\n"
        "next item that starts with it, Enter chooses, Esc leaves, Ctrl-Z suspends.\n"
        "The box is as tall as the items need; items longer than their column\n"
        "holds (74 characters in one column, 37 in two, 24 in three) are cut. While\n"
        "the terminal is too small for the box, it says so and only Esc acts.\n"
        "\n"
        "The chosen item's number (from 1) is printed on standard output, 0 for Esc,\n"
        "so that a script can use it as a menu:  n=$(kvbuild pick One Two Three)\n"
        "The list is drawn on the terminal itself (/dev/tty).\n"
        "\n"
        "  --title T       the title on the top frame\n"
        "  --columns N     1, 2 or 3 columns (default 1)\n"
        "  --start N       the item highlighted first (default 1)\n"
        "  --colors SPECS  four colour specs separated by commas: frame, items,\n"
        "                  inside (a background), bar (a background); for example\n"
        "                  \"W+/B,W/B,B,R\". Colours are N B G BG R BR GR W, + bright;\n"
        "                  a blank where a colour belongs reads as N.\n"
        "                  Default: the reader's colours (%s),\n"
        "                  or %s on a monochrome display (NO_COLOR).\n"
        "\n"
        "Title and items are converted from UTF-8 to code page 437; -- before the\n"
        "items lets an item start with -.\n"
        "\n"
        "Exit status: 0 when an item was chosen, 1 for Esc, 2 for a usage error,\n"
        "20 when there is no terminal to show the list on, 21 when the output could\n"
        "not be written, 130 for Ctrl-C.\n",
        colour_specs, monochrome_specs);
}

int usage(const std::string& message)
{
    std::fprintf(stderr, "kvbuild pick: %s (see kvbuild pick --help)\n", edge_visible(message).c_str());
    return kvbuild_usage_error;
}

// The pick list's box has to lie inside the screen's 80 columns: the
// routine widens its columns to the longest item and moves a box that
// would pass the right edge to the left, past column 0 if it must. So
// items are cut to what their columns hold (one column: 74 characters;
// two: 37; three: the routine's fixed 24) and the title to the box.
constexpr int item_width_max[4] = {0, 74, 37, 24};
constexpr int screen_rows = 25;

struct pick_box {
    int bottom = 0;          // the box's bottom row (its top is row 0)
    int rows = 0, columns = 0;  // the screen part it covers
};

// The box for `count` items in `columns` columns: as many rows as the
// items need, not the whole screen, so that few items in two or three
// columns do not sit in a mostly empty box.
pick_box box_for(size_t count, int columns, int title_length, int longest)
{
    pick_box box;
    int rows = int((count + size_t(columns) - 1) / size_t(columns));
    box.bottom = std::min(rows + 1, screen_rows - 1);
    int width = columns == 1 ? std::max(title_length, longest) : std::max(24, longest);
    int inner = columns == 3 ? 77 : columns * width + 3;
    box.rows = box.bottom + 1;
    box.columns = inner + 2;
    return box;
}

bool whole_number(const char* text, int low, int high, int* out)
{
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || n < low || n > high)
        return false;
    *out = int(n);
    return true;
}

}  // namespace

int kvbuild_pick(int argc, char** argv, const kvbuild_globals* globals)
{
    std::string title, colours;
    bool colours_given = false;
    int columns = 1, start = 1;
    std::vector<std::string> items;
    bool options_done = false;
    for (int at = 1; at < argc; at++) {
        std::string arg = argv[at];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            items.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        const char* names[] = {"--title", "--columns", "--start", "--colors"};
        std::string value;
        bool known = false;
        for (const char* name : names) {
            size_t length = std::strlen(name);
            if (arg == name) {
                if (at + 1 >= argc)
                    return usage(arg + " wants a value");
                value = argv[++at];
            } else if (arg.compare(0, length + 1, std::string(name) + "=") == 0) {
                value = arg.substr(length + 1);
            } else {
                continue;
            }
            known = true;
            arg = name;
            break;
        }
        if (!known)
            return usage("unknown option '" + arg + "'");
        std::string message;
        if (arg == "--title") {
            if (!maker_text_from_host(value, &title, &message))
                return usage("--title: " + message);
        } else if (arg == "--columns") {
            if (!whole_number(value.c_str(), 1, 3, &columns))
                return usage("--columns wants 1, 2 or 3");
        } else if (arg == "--start") {
            if (!whole_number(value.c_str(), 1, 32767, &start))
                return usage("--start wants an item number from 1");
        } else {
            colours = value;
            colours_given = true;
        }
    }
    if (items.empty())
        return usage("no items to pick from");
    if (items.size() > 32767)
        return usage("at most 32767 items");
    if (start > int(items.size()))
        return usage("--start is beyond the last item");
    maker_value list = maker_make_array(items.size());
    int longest = 0;
    for (size_t i = 0; i < items.size(); i++) {
        std::string text, message;
        if (!maker_text_from_host(items[i], &text, &message))
            return usage("item " + std::to_string(i + 1) + ": " + message);
        if (text.size() > size_t(item_width_max[columns]))
            text.resize(size_t(item_width_max[columns]));
        longest = std::max(longest, int(text.size()));
        list.items[i] = maker_make_string(text);
    }
    // The title goes on the top frame, inside its corners.
    int title_room = columns == 1 ? item_width_max[1] : box_for(items.size(), columns, 0, longest).columns - 4;
    if (title.size() > size_t(title_room))
        title.resize(size_t(title_room));
    pick_box box = box_for(items.size(), columns, int(title.size()), longest);

    if (!maker_screen_begin(globals, "pick", box.rows, box.columns))
        return kvbuild_no_terminal;
    bool colour = maker_screen_colour();
    if (!colours_given)
        colours = colour ? colour_specs : monochrome_specs;
    maker_arguments arguments = {maker_make_number(0),       maker_make_number(0),
                                 maker_make_number(box.bottom), maker_make_number(0),
                                 maker_make_number(columns), maker_make_number(start),
                                 maker_make_string(title),   maker_make_logical(colour),
                                 list,                       maker_make_number(int32_t(items.size())),
                                 maker_make_string(colours)};
    maker_value chosen = XFUNC(arguments);
    bool cancelled = maker_screen_cancelled();
    maker_screen_end();
    if (cancelled)
        return exit_cancelled;
    if (chosen.number < 0) {
        std::fprintf(stderr, "kvbuild pick: the maker's heap has no room for %zu items (see --heap)\n", items.size());
        return 1;
    }
    std::printf("%d\n", chosen.number);
    return chosen.number == 0 ? exit_escape : 0;
}

// Reading a manual page's roff source: the few sections an entry's fields
// come from. The page is formatted by `man` for the detail text; here only
// its words matter, so fonts, spacing and layout requests are dropped.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "import/import.h"

// man_declaration_of stores one of these pointers through its `kind` argument, without copying the
// text. man_kind_other is what it leaves when no declaration fits, and what man_fields_of keeps
// for entries of sections 1, 4, 5, 6, 7 and 8, where no declaration is looked up.
const char* const man_kind_function = "Function";
const char* const man_kind_macro = "Macro";
const char* const man_kind_type = "Type";
const char* const man_kind_variable = "Variable";
const char* const man_kind_other = "Other";

namespace {

// Counted on the text after decompression, so a small compressed file that unpacks to far more is
// stopped as well.
constexpr size_t page_bytes_max = size_t(16) << 20;  // no manual page is near this

// unicode_to_utf8 fills `bytes` and returns how many it wrote, which is the length appended. Four
// bytes hold the longest UTF-8 sequence, enough for 0x10FFFF, the highest code point
// append_special lets through.
void append_utf8(std::string* out, uint32_t code_point)
{
    char bytes[4];
    out->append(bytes, unicode_to_utf8(code_point, bytes));
}

// The characters of roff's special character names that pages use in the
// sections read here; the rest become '?' through the conversion.
struct special_character {
    const char* name;
    uint32_t code_point;
};
// Searched from the top with an exact comparison of the whole name, so upper and lower case
// differ. Values are Unicode code points and leave append_special as UTF-8, like the rest of the
// text gathered here.
const special_character special_characters[] = {
    {"aq", '\''}, {"dq", '"'},     {"em", 0x2014}, {"en", 0x2013}, {"hy", '-'},    {"mi", '-'},
    {"rs", '\\'}, {"ti", '~'},     {"ha", '^'},    {"bu", 0x2022}, {"lq", 0x201C}, {"rq", 0x201D},
    {"oq", 0x2018}, {"cq", 0x2019}, {"co", 0xA9},  {"rg", 0xAE},   {"tm", 0x2122}, {"de", 0xB0},
    {"ga", '`'},  {"aa", 0xB4},    {"pl", '+'},    {"eq", '='},    {"lt", '<'},    {"gt", '>'},
    {"<=", 0x2264}, {">=", 0x2265}, {"!=", 0x2260}, {"mu", 0xD7},  {"di", 0xF7},   {"+-", 0xB1},
    {"sl", '/'},  {"ba", '|'},     {"br", '|'},    {"at", '@'},    {"sh", '#'},    {"Do", '$'},
    {"fm", '\''}, {"->", 0x2192},  {"<-", 0x2190}, {"ua", 0x2191}, {"da", 0x2193}, {"sq", 0x25A1},
    {"ss", 0xDF}, {"a:", 0xE4},    {"o:", 0xF6},   {"u:", 0xFC},   {"e'", 0xE9},   {"'e", 0xE9},
};
// Catches a pair lost or added by accident: a missing one would otherwise show up merely as '?' in
// some page's text. Change the count together with the table.
static_assert(sizeof special_characters / sizeof special_characters[0] == 48, "eight rows of six");

void append_special(std::string* out, const std::string& name)
{
    for (const special_character& special : special_characters)
        if (name == special.name) {
            append_utf8(out, special.code_point);
            return;
        }
    // \[u00E9] and \[u2014]: a code point by number.
    if (name.size() >= 5 && name[0] == 'u') {
        char* end = nullptr;
        unsigned long code = std::strtoul(name.c_str() + 1, &end, 16);
        // The whole name after the 'u' has to be hexadecimal. For u00E9 `end` reaches the
        // terminator and 0xE9 is appended; for a composite such as u0041_0301 strtoul stops at the
        // underscore, and the name falls through to '?'.
        if (end && *end == 0 && code > 0 && code <= 0x10FFFF) {
            append_utf8(out, uint32_t(code));
            return;
        }
    }
    // An unknown name still leaves a mark, so the words around it do not run together as if
    // nothing had stood there.
    out->push_back('?');
}

// Skips an escape's argument: `(xx`, `[name]` or one character; returns
// the name.
std::string escape_name(const std::string& line, size_t* at)
{
    if (*at >= line.size())
        return std::string();
    // On entry `*at` is on the character after the escape's letter, or on the bracket itself. All
    // three forms leave it on the first character after the name.
    char c = line[*at];
    if (c == '(') {
        // For \(em this takes "em" and moves three places: the parenthesis and two letters. substr
        // shortens the name when the line ends early, and the min below keeps the position inside
        // the line.
        std::string name = line.substr(*at + 1, 2);
        *at = std::min(line.size(), *at + 3);
        return name;
    }
    if (c == '[') {
        // Without a closing bracket the name runs to the end of the line, and the position stops
        // there too.
        size_t close = line.find(']', *at);
        if (close == std::string::npos)
            close = line.size();
        std::string name = line.substr(*at + 1, close - *at - 1);
        *at = std::min(line.size(), close + 1);
        return name;
    }
    (*at)++;
    return std::string(1, c);
}

// Skips a quoted escape argument such as \h'1m' (any delimiter).
void skip_delimited(const std::string& line, size_t* at)
{
    if (*at >= line.size())
        return;
    char delimiter = line[*at];
    // The search starts after the opening delimiter, since that is the same character as the
    // closing one. With \h'1m'x the position ends on the x; an unclosed argument swallows the rest
    // of the line.
    size_t close = line.find(delimiter, *at + 1);
    *at = close == std::string::npos ? line.size() : close + 1;
}

// The words of a text line: escapes resolved, fonts and spacing dropped.
std::string plain_text(const std::string& line)
{
    // One pass from left to right: `i` stands on the next unread character, and each escape's
    // branch must move it past its own argument, or the argument would come out as text.
    // \fBopen\fP(2) becomes open(2).
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c != '\\') {
            out.push_back(c == '\t' ? ' ' : c);
            i++;
            continue;
        }
        // Steps over the backslash. One that ends the text has nothing to escape and is dropped.
        i++;
        if (i >= line.size())
            break;
        char e = line[i++];
        switch (e) {
        case 'e': case '\\': out.push_back('\\'); break;
        case '-': out.push_back('-'); break;
        case ' ': case '~': case '0': out.push_back(' '); break;
        case '.': out.push_back('.'); break;
        case '\'': out.push_back('\''); break;
        case '`': out.push_back('`'); break;
        case 't': out.push_back(' '); break;
        // Escapes that take no argument and leave no character here: spacing, break hints and the
        // like. One missing from this list would reach the default branch and print its own
        // letter.
        case '&': case '%': case 'c': case ':': case '/': case ',': case '|': case '^': case ')': case '{': case '}':
        case 'p': case 'r': case 'd': case 'u': case 'a':
            break;
        case '"': return out;  // a comment to the end of the line
        case '(': case '[':
            // Back onto the bracket, because escape_name tells the two forms apart by it.
            i--;
            append_special(&out, escape_name(line, &i));
            break;
        // The name that follows is read just to get past it: a font, colour, register or macro
        // argument has no words of its own here.
        case 'f': case 'F': case 'm': case 'M': case 'n': case 'g': case 'k': case 'V': case 'Y': case '$':
            escape_name(line, &i);
            break;
        // Strings are not looked up, since definitions are skipped in split_sections. A few
        // well-known names are replaced by the character they stand for, and other names leave
        // nothing.
        case '*': {
            std::string name = escape_name(line, &i);
            if (name == "lq" || name == "rq" || name == "Lq" || name == "Rq")
                out.push_back('"');
            else if (name == "R")
                append_utf8(&out, 0xAE);
            else if (name == "Tm")
                append_utf8(&out, 0x2122);
            break;
        }
        case 's':
            // A size is an optional sign followed by a bracketed, quoted or bare number. In
            // \s-1ABC\s0 the sign and the 1 are passed over, ABC is kept, and the closing \s0 goes
            // the same way.
            if (i < line.size() && (line[i] == '+' || line[i] == '-'))
                i++;
            if (i < line.size() && (line[i] == '(' || line[i] == '[' || line[i] == '\''))
                line[i] == '\'' ? skip_delimited(line, &i) : (void)escape_name(line, &i);
            else
                while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                    i++;
            break;
        case 'h': case 'v': case 'w': case 'o': case 'X': case 'Z': case 'l': case 'L': case 'D': case 'b':
        case 'x': case 'H': case 'S': case 'R': case 'A': case 'B': case 'C':
            skip_delimited(line, &i);
            break;
        // A character by its decimal number. For \N'65' the four characters from `start` include
        // both quotes, so two are cut out, "65", and 'A' is appended. An empty argument, or a
        // number outside 1 to 127, adds nothing.
        case 'N': {
            size_t start = i;
            skip_delimited(line, &i);
            if (i > start + 2) {
                unsigned long code = std::strtoul(line.substr(start + 1, i - start - 2).c_str(), nullptr, 10);
                if (code > 0 && code < 0x80)
                    out.push_back(char(code));
            }
            break;
        }
        // An escape not known here prints the character after the backslash.
        default: out.push_back(e); break;
        }
    }
    return out;
}

// A request's arguments: blank-separated, a double quote keeps blanks and
// "" inside quotes is one quote.
std::vector<std::string> request_arguments(const std::string& rest)
{
    // Escapes stay in the arguments as written; plain_text resolves them later. Resolving them
    // before the split would turn an escaped blank into one that separates arguments.
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
            i++;
        if (i >= rest.size())
            break;
        std::string argument;
        if (rest[i] == '"') {
            i++;
            while (i < rest.size()) {
                if (rest[i] == '"') {
                    // A doubled quote is tested before the closing one, because both start with
                    // the same character. The argument "a ""b"" c" is read as a "b" c.
                    if (i + 1 < rest.size() && rest[i + 1] == '"') {
                        argument.push_back('"');
                        i += 2;
                        continue;
                    }
                    // Past the closing quote. Text standing directly against it starts the next
                    // argument, so "a"b gives two. A quote that is not closed takes the rest of
                    // the line.
                    i++;
                    break;
                }
                if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"')
                    break;  // a comment starts inside the quotes
                argument.push_back(rest[i++]);
            }
        } else {
            while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') {
                if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') {
                    i = rest.size();
                    break;
                }
                if (rest[i] == '\\' && i + 1 < rest.size()) {
                    argument.push_back(rest[i++]);
                }
                argument.push_back(rest[i++]);
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// Changes the 26 ASCII letters alone, independent of the locale, so the bytes of UTF-8 sequences
// pass through untouched.
std::string upper_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return text;
}

std::string trim(const std::string& text)
{
    size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return std::string();
    size_t to = text.find_last_not_of(" \t");
    return text.substr(from, to - from + 1);
}

std::string collapse_blanks(const std::string& text)
{
    // A blank is added when something precedes it that is not a blank already, which drops leading
    // blanks and shortens runs, tabs included, to one. The one that can remain at the end is left
    // to trim.
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return trim(out);
}

// A section as lines of plain text; an empty line marks a paragraph break.
typedef std::vector<std::string> section_lines;

// Filled by split_sections and turned into facts by man_parse_page. The title keeps its escapes
// because man_parse_page has to see whether there are any; the sections are already plain text.
struct page_sections {
    std::string title;  // as written, escapes and all
    // From .TH, or from an mdoc .Dt in lower case when no .TH has given one.
    std::string title_section;
    // The argument of the first .so on the page; later ones do not replace it.
    std::string so_target;
    section_lines name, synopsis, description, return_value, exit_status, see_also;
};

// Requests after which split_sections writes an empty line. That line ends a declaration, a usage
// line or a sentence in the functions below, so a name added here also cuts the text at every
// place a page uses it.
bool is_break_request(const std::string& macro)
{
    static const char* const breaks[] = {"PP", "LP", "P", "sp", "br", "TP", "IP", "HP", "RS", "RE", "nf", "fi",
                                         "EX", "EE", "in", "ti", "SS", "TQ", "bp", "ne"};
    for (const char* name : breaks)
        if (macro == name)
            return true;
    return false;
}

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return text;
}

// Arguments of an mdoc macro as text: punctuation stands against the word
// before it.
std::string mdoc_words(const std::vector<std::string>& arguments, size_t from)
{
    std::string text;
    for (size_t i = from; i < arguments.size(); i++) {
        std::string word = plain_text(arguments[i]);
        // A word counts as punctuation when it is a single character of this set: the arguments
        // `file` and `,` give "file,". An opening bracket works the other way round and keeps the
        // next word against itself.
        bool punctuation = word.size() == 1 && std::strchr(".,:;)]?!", word[0]);
        if (!text.empty() && !punctuation && text.back() != '(' && text.back() != '[')
            text.push_back(' ');
        text += word;
    }
    return text;
}

// The few mdoc macros the fields come from: names and description, the
// synopsis's headers and functions, cross references; other inline
// macros as their words. True when the macro was taken.
bool mdoc_text(const std::string& macro, const std::vector<std::string>& arguments, std::string* pending_type,
               section_lines* into)
{
    if (macro == "Pp" || macro == "Bl" || macro == "El" || macro == "Bd" || macro == "Ed" || macro == "It") {
        // The empty line ends the paragraph before; an item's heading words then start the new
        // one.
        into->push_back(std::string());
        if (macro == "It" && !arguments.empty())
            into->push_back(mdoc_words(arguments, 0));
        return true;
    }
    if (macro == "Nd") {
        // The dash stands for the \- a man page writes itself. Joined behind the names it makes
        // the " - " at which man_parse_page separates names from description.
        into->push_back("- " + mdoc_words(arguments, 0));
        return true;
    }
    if (macro == "In") {
        // Empty lines on both sides keep the header from being joined to its neighbours when
        // usage_lines collects the synopsis.
        into->push_back(std::string());
        if (!arguments.empty())
            into->push_back("#include <" + plain_text(arguments[0]) + ">");
        into->push_back(std::string());
        return true;
    }
    if (macro == "Fd") {
        into->push_back(std::string());
        into->push_back(mdoc_words(arguments, 0));
        into->push_back(std::string());
        return true;
    }
    if (macro == "Ft") {
        *pending_type = mdoc_words(arguments, 0);
        return true;
    }
    // The type saved by .Ft goes in front. `.Ft int` and then `.Fn open "const char *path" "int
    // flags"` give "int open(const char *path, int flags);".
    if (macro == "Fn" || macro == "Fo") {
        std::string name = arguments.empty() ? std::string() : plain_text(arguments[0]);
        std::string call = (pending_type->empty() ? "" : *pending_type + " ") + name + "(";
        if (macro == "Fn") {
            for (size_t i = 1; i < arguments.size(); i++)
                call += (i > 1 ? ", " : "") + plain_text(arguments[i]);
            // With no type before it the function is being mentioned, not declared. It then gets
            // no semicolon, and man_declaration_of passes over entries that lack one.
            call += pending_type->empty() ? ")" : ");";
            pending_type->clear();
        } else {
            *pending_type = call;  // the arguments follow in .Fa lines until .Fc
            return true;
        }
        into->push_back(call);
        return true;
    }
    // An opening parenthesis in `pending_type` tells that .Fo has started a call there. Without it
    // .Fa is an ordinary inline macro and is handled by the list below.
    if (macro == "Fa" && !pending_type->empty() && pending_type->back() != ' ' &&
        pending_type->find('(') != std::string::npos) {
        std::string& call = *pending_type;
        // The first argument follows the parenthesis directly and later ones a comma: "int open("
        // grows to "int open(const char *path" and then to "int open(const char *path, int flags".
        // .Fc closes it.
        call += (call.back() == '(' ? "" : ", ") + mdoc_words(arguments, 0);
        return true;
    }
    if (macro == "Fc") {
        if (!pending_type->empty())
            into->push_back(*pending_type + ");");
        // Cleared so that the type of this function is not put before the next one.
        pending_type->clear();
        return true;
    }
    if (macro == "Xr") {
        // `.Xr open 2 ,` becomes "open(2),", the same form a man page's own references have, which
        // is what see_also_names searches for.
        if (!arguments.empty())
            into->push_back(plain_text(arguments[0]) + (arguments.size() > 1 ? "(" + plain_text(arguments[1]) + ")" : "") +
                            mdoc_words(arguments, 2));
        return true;
    }
    static const char* const inline_macros[] = {"Nm", "Ar", "Va", "Vt", "Dv", "Er", "Li", "Sy", "Em", "Ql", "Pa",
                                                "Cm", "Fl", "Ev", "Ic", "Dq", "Sq", "Qq", "Pq", "Ns", "No", "Lb",
                                                "St", "Ta", "Fa", "An", "Lk", "Mt", "Bx", "Ux", "At", "Ox", "Cd"};
    for (const char* name : inline_macros)
        if (macro == name) {
            into->push_back(mdoc_words(arguments, 0));
            return true;
        }
    // Not an mdoc macro known here: split_sections goes on to try it as a break request or a font
    // macro.
    return false;
}

void split_sections(const std::string& source, page_sections* page)
{
    // Lines, with a trailing backslash joining a line to the next.
    std::vector<std::string> lines;
    std::string pending;
    size_t start = 0;
    // The limit itself is included, so text after the last line feed, even an empty one, is still
    // taken as a line. That also completes a continuation whose next line is empty.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos)
            end = source.size();
        std::string line = source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t backslashes = 0;
        while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\')
            backslashes++;
        // An odd number of backslashes leaves the last one unpaired, and that one joins the lines.
        // Two at the end are an escaped backslash and stay as text.
        if (backslashes % 2 == 1) {
            line.pop_back();
            pending += line;
        } else {
            lines.push_back(pending + line);
            pending.clear();
        }
        start = end + 1;
    }

    // The section that lines are added to. It is null before the first heading and under headings
    // not wanted here, and their text is dropped.
    section_lines* into = nullptr;
    bool in_table = false, in_definition = false;
    std::string pending_type;  // an mdoc .Ft waiting for its function
    std::string mdoc_name;     // the first .Nm's, which a bare .Nm stands for
    for (const std::string& line : lines) {
        // Tested before anything else, because the body of a definition holds requests and text
        // that must not be taken for the page's own.
        if (in_definition) {
            // A definition ends at "..", also written ".  ." inside a block.
            size_t dot = line.find_first_not_of(" \t", 1);
            if (!line.empty() && line[0] == '.' && dot != std::string::npos && line[dot] == '.')
                in_definition = false;
            continue;
        }
        bool request = !line.empty() && (line[0] == '.' || line[0] == '\'');
        if (!request) {
            if (in_table)
                continue;
            if (into) {
                // A line of blanks is stored as empty, so it counts as a paragraph break like the
                // ones the requests write.
                std::string text = plain_text(line);
                into->push_back(trim(text).empty() ? std::string() : text);
            }
            continue;
        }
        size_t at = 1;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            at++;
        size_t name_end = at;
        while (name_end < line.size() && line[name_end] != ' ' && line[name_end] != '\t')
            name_end++;
        // Blanks may stand between the control character and the name, as in ".  SH", so the name
        // is taken from the first character after them.
        std::string macro = line.substr(at, name_end - at);
        if (macro.compare(0, 1, "\\") == 0 && macro.size() >= 2 && macro[1] == '"')
            continue;  // a comment line
        std::string rest = name_end < line.size() ? line.substr(name_end) : std::string();
        std::vector<std::string> arguments = request_arguments(rest);
        // Table borders and definitions are recognised before the in_table test below. If that
        // test came first, .TE would be skipped as well and the rest of the page would be lost.
        if (macro == "TS") {
            in_table = true;
            continue;
        }
        if (macro == "TE") {
            in_table = false;
            continue;
        }
        if (macro == "de" || macro == "am" || macro == "ig") {
            in_definition = true;
            continue;
        }
        if (in_table)
            continue;
        if (macro == "TH") {
            if (arguments.size() >= 2) {
                // Kept raw, unlike the section beside it, so that man_parse_page can tell a title
                // with escapes from a plain one.
                page->title = arguments[0];
                page->title_section = plain_text(arguments[1]);
            }
            continue;
        }
        if (macro == "so") {
            if (!arguments.empty() && page->so_target.empty())
                page->so_target = arguments[0];
            continue;
        }
        if (macro == "Dt") {
            if (arguments.size() >= 2 && page->title_section.empty())
                page->title_section = lower_ascii(plain_text(arguments[1]));
            continue;
        }
        if (macro == "SH" || macro == "Sh") {
            std::string heading;
            for (const std::string& argument : arguments)
                heading += (heading.empty() ? "" : " ") + plain_text(argument);
            // Brought to one form before the comparison, so `.SH "Return  value"` is found as
            // RETURN VALUE.
            heading = upper_ascii(collapse_blanks(heading));
            // A section given twice is continued rather than replaced, since its lines are
            // appended to the same list.
            into = heading == "NAME"           ? &page->name
                   : heading == "SYNOPSIS" || heading == "SYNTAX" ? &page->synopsis
                   : heading == "EXIT STATUS"  ? &page->exit_status
                   : heading == "DESCRIPTION"  ? &page->description
                   : heading == "RETURN VALUE" || heading == "RETURN VALUES" ? &page->return_value
                   : heading == "SEE ALSO"     ? &page->see_also
                                               : nullptr;
            continue;
        }
        if (!into)
            continue;
        // Has to come before mdoc_text, which writes out the arguments: a bare .Nm receives the
        // stored name here. The name is learnt from the first .Nm with an argument inside one of
        // the followed sections, usually NAME.
        if (macro == "Nm") {
            if (arguments.empty() && !mdoc_name.empty())
                arguments.push_back(mdoc_name);
            else if (!arguments.empty() && mdoc_name.empty())
                mdoc_name = plain_text(arguments[0]);
        }
        // In an mdoc synopsis every name and every configuration line
        // after the first begins a line of its own.
        if (into == &page->synopsis && (macro == "Nm" || macro == "Cd") && !into->empty() && !trim(into->back()).empty())
            into->push_back(std::string());
        if (mdoc_text(macro, arguments, &pending_type, into))
            continue;
        if (is_break_request(macro)) {
            into->push_back(std::string());
            // .IP's tag is text of its own.
            if ((macro == "IP" || macro == "TQ") && !arguments.empty())
                into->push_back(plain_text(arguments[0]));
            continue;
        }
        std::string text;
        // The two-letter font macros, such as BR and BI, set their arguments against each other
        // with no blank between: `.BR open (2)` gives "open(2)". The single-letter ones below put
        // a blank between arguments.
        bool alternating = macro.size() == 2 && std::strchr("BIR", macro[0]) && std::strchr("BIR", macro[1]);
        if (alternating) {
            for (const std::string& argument : arguments)
                text += plain_text(argument);
        } else if (macro == "B" || macro == "I" || macro == "SM" || macro == "SB") {
            for (const std::string& argument : arguments)
                text += (text.empty() ? "" : " ") + plain_text(argument);
        } else if (macro == "MR") {
            // .MR name section [after]
            if (!arguments.empty())
                text = plain_text(arguments[0]);
            // Builds the same name(section) form that .BR and .Xr leave, so see_also_names needs
            // one rule for all three.
            if (arguments.size() >= 2)
                text += "(" + plain_text(arguments[1]) + ")";
            if (arguments.size() >= 3)
                text += plain_text(arguments[2]);
        } else if (macro == "UR" || macro == "MT" || macro == "UE" || macro == "ME") {
            if (!arguments.empty() && (macro == "UE" || macro == "ME"))
                text = plain_text(arguments[0]);
        } else {
            continue;  // a request that prints nothing read here
        }
        into->push_back(text);
    }
}

// A line of code without its // comment (one outside a string).
std::string without_line_comment(const std::string& line)
{
    // Holds the quote that opened the literal, or 0 outside one. Two slashes inside a string, as
    // in "a//b", therefore do not end the line, and an escaped quote does not close the literal.
    char quote = 0;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quote) {
            if (c == '\\')
                i++;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

// The synopsis as declarations: a declaration runs to a ';' outside
// brackets and braces, a preprocessor line is one of its own, a paragraph
// break ends one, and lines that are only a comment are left out.
std::vector<std::string> synopsis_declarations(const section_lines& lines)
{
    std::vector<std::string> declarations;
    std::string current;
    // Open brackets of any kind. In `struct s { int a; int b; };` the inner semicolons are met at
    // depth 1 and kept, and the last one at depth 0 ends the declaration.
    int depth = 0;
    auto flush = [&]() {
        std::string declaration = collapse_blanks(current);
        if (!declaration.empty())
            declarations.push_back(declaration);
        current.clear();
        // Starting again at 0 keeps an unclosed bracket in one declaration from swallowing those
        // after the next break.
        depth = 0;
    };
    for (const std::string& raw : lines) {
        std::string line = trim(without_line_comment(raw));
        if (line.find("Feature Test Macro Requirements") != std::string::npos)
            break;
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') {
            // Whatever was being collected is closed first, then the directive is stored alone, as
            // it has no semicolon to end it.
            flush();
            current = line;
            flush();
            continue;
        }
        // Asked only at the start of a declaration, since inside one such a line may be a
        // parameter or an enumerator. man_declaration_of knows the stored entry again by comparing
        // it whole with the name.
        if (current.empty() && line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos) {
            // A constant named on a line of its own (INFINITY, NAN).
            current = line;
            flush();
            continue;
        }
        if (current.empty() && line.compare(0, 2, "/*") == 0 && line.size() >= 4 &&
            line.compare(line.size() - 2, 2, "*/") == 0)
            continue;
        current += ' ';
        for (char c : line) {
            current.push_back(c);
            if (c == '(' || c == '{' || c == '[')
                depth++;
            else if ((c == ')' || c == '}' || c == ']') && depth > 0)
                depth--;
            else if (c == ';' && depth == 0)
                flush();
        }
    }
    // Text left without a semicolon is kept too. man_declaration_of sorts out prose among the
    // entries by that missing semicolon.
    flush();
    return declarations;
}

std::string joined(const section_lines& lines, std::vector<size_t>* paragraph_ends)
{
    // Paragraphs run together here with one blank between lines, which suits NAME and SEE ALSO,
    // where a break in the source means nothing to the reader of the list.
    std::string text;
    for (const std::string& line : lines) {
        if (line.empty() || trim(line).empty()) {
            if (paragraph_ends && !text.empty() && (paragraph_ends->empty() || paragraph_ends->back() != text.size()))
                paragraph_ends->push_back(text.size());
            continue;
        }
        if (!text.empty())
            text.push_back(' ');
        text += line;
    }
    if (paragraph_ends)
        paragraph_ends->push_back(text.size());
    return collapse_blanks(text);
}

// The sentences of a text: each to a full stop followed by a blank (not
// one of "e.g." or "i.e.") or to the end of its paragraph.
std::vector<std::string> sentences_of(const section_lines& lines)
{
    std::vector<std::string> sentences;
    // There is at least one paragraph, and a new one is opened only when the last has text, so
    // several empty lines in a row count as one break.
    std::vector<std::string> paragraphs(1);
    for (const std::string& line : lines) {
        if (trim(line).empty()) {
            if (!trim(paragraphs.back()).empty())
                paragraphs.push_back(std::string());
            continue;
        }
        paragraphs.back() += ' ' + line;
    }
    for (std::string paragraph : paragraphs) {
        paragraph = collapse_blanks(paragraph);
        size_t from = 0;
        for (size_t i = 0; i < paragraph.size(); i++) {
            // A full stop inside a word is no end: in "errno.h" the next character is a letter.
            // One at the very end of the paragraph is.
            if (paragraph[i] != '.' || (i + 1 < paragraph.size() && paragraph[i + 1] != ' '))
                continue;
            // `i` is on the last stop of the abbreviation, so the four characters from i - 3 are
            // compared. "See e.g. open(2). It fails" is cut after "open(2)." and the rest becomes
            // a second sentence.
            bool abbreviation =
                i >= 3 && (paragraph.compare(i - 3, 4, "e.g.") == 0 || paragraph.compare(i - 3, 4, "i.e.") == 0);
            if (abbreviation)
                continue;
            sentences.push_back(trim(paragraph.substr(from, i + 1 - from)));
            from = i + 1;
        }
        // The remainder of a paragraph that does not end in a full stop is still a sentence.
        if (!trim(paragraph.substr(std::min(from, paragraph.size()))).empty())
            sentences.push_back(trim(paragraph.substr(from)));
    }
    return sentences;
}

// The synopsis as usage lines: each run of lines between breaks, joined.
std::vector<std::string> usage_lines(const section_lines& lines)
{
    std::vector<std::string> usages(1);
    for (const std::string& raw : lines) {
        std::string line = trim(raw);
        if (line.empty()) {
            if (!usages.back().empty())
                usages.push_back(std::string());
            continue;
        }
        usages.back() += (usages.back().empty() ? "" : " ") + line;
    }
    // The last entry may have been opened by a trailing break and got no text. Removing it means a
    // synopsis without text gives an empty list, which man_fields_of tests before taking the first
    // usage.
    if (usages.back().empty())
        usages.pop_back();
    for (std::string& usage : usages)
        usage = collapse_blanks(usage);
    return usages;
}

// The first sentence of a text: to the first full stop followed by a blank
// (not one of "e.g." or "i.e.") or to the end of its first paragraph.
std::string first_sentence(const section_lines& lines)
{
    std::string paragraph;
    for (const std::string& line : lines) {
        if (trim(line).empty()) {
            // Empty lines ahead of the first text are passed over; the first one after it ends the
            // search.
            if (!trim(paragraph).empty())
                break;
            continue;
        }
        paragraph += ' ' + line;
    }
    paragraph = collapse_blanks(paragraph);
    for (size_t i = 0; i < paragraph.size(); i++) {
        if (paragraph[i] != '.' || (i + 1 < paragraph.size() && paragraph[i + 1] != ' '))
            continue;
        bool abbreviation = (i >= 3 && (paragraph.compare(i - 3, 4, "e.g.") == 0 || paragraph.compare(i - 3, 4, "i.e.") == 0));
        if (!abbreviation)
            return paragraph.substr(0, i + 1);
    }
    return paragraph;
}

bool name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-' || c == '+';
}

std::vector<man_see_also> see_also_names(const section_lines& lines)
{
    // Finds each parenthesis and works outwards: the section stands inside it and the name before
    // it. "open(2), read(2)" gives open with 2 and read with 2.
    std::string text = joined(lines, nullptr);
    std::vector<man_see_also> names;
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t close = text.find(')', open);
        if (close == std::string::npos)
            break;
        std::string section = text.substr(open + 1, close - open - 1);
        // A section starts with a digit and is at most eight characters long, which admits
        // 3pthread and turns down a remark such as "(see above)".
        if (section.empty() || section[0] < '0' || section[0] > '9' || section.size() > 8)
            continue;
        size_t from = open;
        while (from > 0 && text[from - 1] == ' ')
            from--;
        size_t end = from;
        while (from > 0 && name_character(text[from - 1]))
            from--;
        // name_character also accepts marks like '-' and ':' that occur inside names but do not
        // start one. They are taken off the front here, and if nothing is left no reference is
        // added.
        while (from < end && !((text[from] >= 'a' && text[from] <= 'z') || (text[from] >= 'A' && text[from] <= 'Z') ||
                               (text[from] >= '0' && text[from] <= '9') || text[from] == '_'))
            from++;
        if (from < end)
            names.push_back({text.substr(from, end - from), section});
    }
    return names;
}

bool identifier_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool man_read_page(const std::string& path, std::string* text, std::string* message)
{
    text->clear();
    // gzopen reads a file that is not compressed as it stands.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        *message = path + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    char block[65536];
    for (;;) {
        int got = gzread(file, block, sizeof block);
        if (got < 0) {
            // The text gzerror returns belongs to the open file, so it is copied into the message
            // before gzclose.
            int code = 0;
            *message = path + ": " + gzerror(file, &code);
            gzclose(file);
            return false;
        }
        if (got == 0)
            break;
        text->append(block, size_t(got));
        // Checked after each block, so the text can pass the limit by less than one block before
        // reading stops. On this failure, as on a read error, `text` keeps what was read so far;
        // the return value decides whether to use it.
        if (text->size() > page_bytes_max) {
            *message = path + ": larger than any manual page";
            gzclose(file);
            return false;
        }
    }
    gzclose(file);
    return true;
}

void man_parse_page(const std::string& source, man_facts* facts)
{
    *facts = man_facts();
    page_sections page;
    split_sections(source, &page);
    facts->title_section = collapse_blanks(page.title_section);
    // A title with escapes renders as something else: it stays unknown.
    if (page.title.find('\\') == std::string::npos)
        facts->title = page.title;
    facts->so_target = page.so_target;

    // NAME: "name, name \- description".
    std::string name_text = joined(page.name, nullptr);
    // The blanks around the dash are part of the search, so a hyphen within a name, as in apt-get,
    // does not split it. With no such dash the whole section is read as names.
    size_t dash = name_text.find(" - ");
    std::string names = dash == std::string::npos ? name_text : name_text.substr(0, dash);
    if (dash != std::string::npos)
        facts->description = collapse_blanks(name_text.substr(dash + 3));
    size_t from = 0;
    while (from <= names.size()) {
        size_t comma = names.find(',', from);
        if (comma == std::string::npos)
            comma = names.size();
        std::string name = collapse_blanks(names.substr(from, comma - from));
        // A piece that still has a blank in it is a phrase, not a name, and is left out. Empty
        // pieces come from a comma at the end.
        if (!name.empty() && name.find(' ') == std::string::npos)
            facts->names.push_back(name);
        from = comma + 1;
    }
    facts->declarations = synopsis_declarations(page.synopsis);
    facts->return_sentence = first_sentence(page.return_value);
    facts->return_sentences = sentences_of(page.return_value);
    facts->exit_sentence = first_sentence(page.exit_status);
    // Kept for man_fields_of, which turns to them when the return value section does not name the
    // entry. The test is for the letters "return", so "returns" and "returned" match as well.
    for (std::string& sentence : sentences_of(page.description))
        if (sentence.find("return") != std::string::npos)
            facts->return_mentions.push_back(std::move(sentence));
    facts->usages = usage_lines(page.synopsis);
    facts->see_also = see_also_names(page.see_also);
}

std::string man_declaration_of(const man_facts& facts, const std::string& name, const char** kind)
{
    *kind = man_kind_other;
    if (name.empty())
        return std::string();
    // The first declaration that fits wins, in the order of the synopsis. Within one declaration
    // each occurrence of the name is tried, as the first may be part of a longer word or a mere
    // use of a type.
    for (const std::string& declaration : facts.declarations) {
        if (declaration.compare(0, 8, "#include") == 0)
            continue;
        // A note in prose ("glibc provides no wrapper for openat2()...")
        // is no declaration.
        if (declaration == name && name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
            // A constant named alone on a line of its own (INFINITY, NAN).
            *kind = man_kind_macro;
            return declaration;
        }
        if (declaration[0] != '#' && declaration.back() != ';')
            continue;
        for (size_t at = declaration.find(name); at != std::string::npos; at = declaration.find(name, at + 1)) {
            size_t end = at + name.size();
            // In SYS_name the underscore would count as part of a longer identifier and hide the
            // name, so this prefix is exempted from the test on the left. Otherwise "read" is
            // refused in both "pread" and "readv".
            bool system_call = at >= 4 && declaration.compare(at - 4, 4, "SYS_") == 0;
            if ((at > 0 && identifier_character(declaration[at - 1]) && !system_call) ||
                (end < declaration.size() && identifier_character(declaration[end])))
                continue;
            size_t next = end;
            while (next < declaration.size() && declaration[next] == ' ')
                next++;
            // The next character that is not a blank, or 0 at the end. It and the text before the
            // name are what the cases below decide by, and their order matters: the narrower ones
            // come first.
            char after = next < declaration.size() ? declaration[next] : 0;
            std::string before = trim(declaration.substr(0, at));
            auto ends_with = [&](const char* word) {
                size_t length = std::strlen(word);
                return before.size() >= length && before.compare(before.size() - length, length, word) == 0 &&
                       (before.size() == length || !identifier_character(before[before.size() - length - 1]));
            };
            if (at >= 4 && declaration.compare(at - 4, 4, "SYS_") == 0) {
                // A call with no wrapper: syscall(SYS_name, ...) is how the page says to make it.
                *kind = man_kind_function;
                return declaration;
            }
            if (before == "#define" || before == "# define") {
                *kind = man_kind_macro;
                return declaration;
            }
            if (ends_with("struct") || ends_with("union") || ends_with("enum")) {
                // `struct stat {` and `struct stat;` declare the type, while `struct stat *buf`
                // merely uses it, and the search goes on to the next occurrence. That is how the
                // function of the same name is still found.
                if (after == '{' || after == ';' || after == 0) {
                    *kind = man_kind_type;
                    return declaration;
                }
                continue;
            }
            if (before.empty() && after != '(')
                continue;  // a name alone is no declaration
            // The closing parenthesis covers a function pointer type: in `typedef int
            // (*compare)(int);` the name is followed by it. Without this case before the later
            // ones, a typedef name would be called a variable.
            if (declaration.compare(0, 7, "typedef") == 0 && (after == ';' || after == ')' || after == '[')) {
                *kind = man_kind_type;
                return declaration;
            }
            if (before.size() >= 1 && (before.back() == '.' || before.back() == '>'))
                continue;  // a member
            if (after == '(') {
                // "(*name)(" is a pointer, not the function.
                *kind = man_kind_function;
                return declaration;
            }
            // Reached by objects such as `extern char **environ;` and by a pointer to a function,
            // `int (*handler)(int);`, where a parenthesis closes right after the name.
            if (after == ';' || after == '[' || after == '=' || after == ',' || after == ')') {
                *kind = man_kind_variable;
                return declaration;
            }
        }
    }
    return std::string();
}

std::string man_cut_at_word(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // A blank exactly at `limit` counts, because the text before it just fits: "alpha beta gamma"
    // cut at 10 gives "alpha beta", and at 9 gives "alpha". The limit is in bytes.
    size_t cut = text.rfind(' ', limit);
    // One long word has no place to break and is cut at the limit itself. A blank at the very
    // start is no use either, as it would leave nothing.
    if (cut == std::string::npos || cut == 0)
        return text.substr(0, limit);
    std::string out = text.substr(0, cut);
    while (!out.empty() && (out.back() == ' ' || out.back() == ','))
        out.pop_back();
    return out;
}

std::string man_cut_with_dots(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Three bytes are set aside for the dots, so `limit` has to be at least 3. "alpha beta gamma"
    // with a limit of 10 is cut at 7 to "alpha" and returned as "alpha...". Closing marks are
    // removed first so that they do not run into the dots.
    std::string cut = man_cut_at_word(text, limit - 3);
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ';' || cut.back() == ':'))
        cut.pop_back();
    return cut + "...";
}

namespace {

// Whether `text` names the function `name`: the name as a word, then "(".
bool names_function(const std::string& text, const std::string& name)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t end = at + name.size();
        while (end < text.size() && text[end] == ' ')
            end++;
        // The left side is checked for a longer identifier; on the right the parenthesis itself
        // does that work, since in "readv(" the character after "read" is a v.
        if ((at == 0 || !identifier_character(text[at - 1])) && end < text.size() && text[end] == '(')
            return true;
    }
    return false;
}

}  // namespace

man_fields man_fields_of(const man_facts& facts, const std::string& name, const std::string& section)
{
    man_fields fields;
    fields.kind = man_kind_other;
    // An entry without a section is treated as a library function. Just the first character
    // decides, so 3pthread goes the way of 3.
    char digit = section.empty() ? '3' : section[0];
    if (digit == '1' || digit == '6' || digit == '8') {
        // The usage has to begin with the name as a whole word: "git-log" is not taken for "git".
        // If none does, the syntax stays empty.
        for (const std::string& usage : facts.usages)
            if (usage.compare(0, name.size(), name) == 0 &&
                (usage.size() == name.size() || usage[name.size()] == ' ')) {
                fields.syntax = usage;
                break;
            }
        fields.result = facts.exit_sentence;
        return fields;
    }
    if (digit == '4' || digit == '5' || digit == '7') {
        if (!facts.usages.empty())
            fields.syntax = facts.usages[0];
        return fields;
    }
    fields.syntax = man_declaration_of(facts, name, &fields.kind);
    // With no declaration found, the header to include is shown instead, and `kind` remains what
    // man_declaration_of set, man_kind_other.
    if (fields.syntax.empty())
        for (const std::string& declaration : facts.declarations)
            if (declaration.compare(0, 8, "#include") == 0) {
                fields.syntax = declaration;
                break;
            }
    // The sentence that names the function, else the first.
    fields.result = facts.return_sentences.empty() ? std::string() : facts.return_sentences[0];
    // On a page that describes several functions, the sentence about this one may not be the
    // first. Finding it ends the search; otherwise the first sentence stays in place while the
    // description is tried.
    for (const std::string& sentence : facts.return_sentences)
        if (names_function(sentence, name)) {
            fields.result = sentence;
            return fields;
        }
    // A macro the page describes beside its functions (FD_ISSET on the
    // select page) says what it returns in the description: that sentence
    // rather than another function's.
    for (const std::string& sentence : facts.return_mentions)
        if (sentence.compare(0, name.size(), name) == 0 && names_function(sentence, name)) {
            // Taken only when the sentence begins with the name, a stricter test than above,
            // because a description may mention the function in passing while speaking of another.
            fields.result = sentence;
            return fields;
        }
    return fields;
}

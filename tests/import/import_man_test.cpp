// kvbuild import-man: the roff reading, the rendering's conversion and the
// split on their own, then the real command over the manual pages kept in
// pages/ (written for these tests), its data files read back by the
// reader's core.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/format.h"
#include "platform/dos_file.h"
#include "import/import.h"
#include "tests/import/command.h"
#include "tests/reader/core/fixture.h"

namespace {

// Built from KELVO_SOURCE_DIR so that the tests run from any working directory. facts_of reads
// single pages below it, and run_import hands the whole of it to --manpath. It ends without a
// slash, because callers append "/" or, for the directory of broken pages beside it, "_broken".
const std::string pages = std::string(KELVO_SOURCE_DIR) + "/tests/import/pages";


// Reads one fixture page and parses it. The page is given with its manual directory, as in
// man3/kvfmt.3. A failed read is an EXPECT, so the test goes on with the facts of whatever text
// there is, and the reader's message stands in the failure.
man_facts facts_of(const std::string& page)
{
    std::string text, message;
    EXPECT_TRUE(man_read_page(pages + "/" + page, &text, &message)) << message;
    man_facts facts;
    man_parse_page(text, &facts);
    return facts;
}

// ---- the page's source -------------------------------------------------------

TEST(ImportManRoff, NameSynopsisReturnAndSeeAlsoComeFromTheSource)
{
    // A page in the man macros. Its names come from the NAME line alone: kvprint, which the
    // command test finds through a link, is not among them.
    man_facts facts = facts_of("man3/kvfmt.3");
    EXPECT_EQ(facts.title_section, "3");
    EXPECT_EQ(facts.names, (std::vector<std::string>{"kvfmt", "kvfmtv", "kvnfmt"}));
    EXPECT_EQ(facts.description, "format a reference line");
    EXPECT_EQ(facts.return_sentence,
              "On success, these functions return the number of bytes written, not counting the terminating null "
              "byte.");
    // An ASSERT, because the lines below index the vector, and a short list would be read past its
    // end.
    ASSERT_EQ(facts.see_also.size(), 4u);
    EXPECT_EQ(facts.see_also[1].name, "kvtype");
    EXPECT_EQ(facts.see_also[1].section, "3type");
    EXPECT_EQ(facts.see_also[3].name, "printf");

    // What a page does not have stays empty: no RETURN VALUE, no sentence. A page that is a .so
    // link gives the target as written in it, relative to the manual's root and not to its own
    // directory.
    EXPECT_TRUE(facts_of("man3/kvtype.3type").return_sentence.empty());
    EXPECT_EQ(facts_of("man3/kvfmtv.3").so_target, "man3/kvfmt.3");

    // The same facts from a page in the mdoc macros. Both macro sets must fill the same man_facts
    // fields, since the code after the parser takes them without asking which kind of page it was.
    man_facts mdoc = facts_of("man3/kvmdoc.3");
    EXPECT_EQ(mdoc.title_section, "3");
    EXPECT_EQ(mdoc.names, (std::vector<std::string>{"kvmdoc", "kvmdoc_r"}));
    EXPECT_EQ(mdoc.description, "read a reference the other way");
    EXPECT_EQ(mdoc.return_sentence, "The kvmdoc() function returns a string, or NULL on error.");
    ASSERT_EQ(mdoc.see_also.size(), 2u);
    EXPECT_EQ(mdoc.see_also[1].name, "kvopen");
    EXPECT_EQ(mdoc.see_also[1].section, "2");
}

// Parses the row's page afresh and asks man_declaration_of for one name. A name the page does not
// declare gives an empty declaration and the kind "Other", as kvprint does. KVNAN shows a macro
// that stands in the synopsis without a #define.
TEST(ImportManRoff, EachNameGetsItsFirstDeclarationAndItsKind)
{
    struct row {
        const char* page;
        const char* name;
        const char* kind;
        const char* declaration;
    } rows[] = {
        // Two declarations: the first counts; a declaration over two lines is one.
        {"man3/kvfmt.3", "kvfmt", "Function", "int kvfmt(const char *format, ...);"},
        {"man3/kvfmt.3", "kvnfmt", "Function", "int kvnfmt(char buffer[.size], size_t size, const char *format, ...);"},
        // The comment line before it and the note in prose after it are no declarations.
        {"man3/kvfmt.3", "kvfmtv", "Function", "int kvfmtv(const char *format, va_list ap);"},
        {"man3/kvfmt.3", "kvprint", "Other", ""},
        {"man3/kvtype.3type", "kvtype", "Type",
         "struct kvtype { int kind; /* What it is */ char *name; /* What it is called */ };"},
        {"man3/kvtype.3type", "kvtype_t", "Type", "typedef /* ... */ kvtype_t;"},
        {"man3/KVMAX.3const", "KVMAX", "Macro", "#define KVMAX 64"},
        {"man3/kvnan.3", "KVNAN", "Macro", "KVNAN"},
        {"man2/kvopen.2", "kverrno", "Variable", "extern int kverrno;"},
        // A page in the mdoc macros.
        {"man3/kvmdoc.3", "kvmdoc", "Function", "char * kvmdoc(const char *name, int flags);"},
        {"man3/kvmdoc.3", "kvmdoc_r", "Function", "int kvmdoc_r(const char *name, char *buffer, size_t size);"},
    };
    for (const row& r : rows) {
        // Null beforehand, so a call that leaves the kind unset fails the comparison below instead
        // of passing on the kind of the row before.
        const char* kind = nullptr;
        EXPECT_EQ(man_declaration_of(facts_of(r.page), r.name, &kind), r.declaration) << r.name;
        EXPECT_STREQ(kind, r.kind) << r.name;
    }
}

// The syntax and return lines each entry takes from its page, by the kind
// of page.
TEST(ImportManRoff, FieldsAreTheEntrysOwn)
{
    // .BI sets its arguments in alternating fonts and joins them without blanks, so "int kvset(int
    // " n ); reads as int kvset(int n);. The RETURN VALUE section has one paragraph for each
    // function, and a name must get the sentence that speaks of it. That sentence is spread over
    // three source lines and must come out as one.
    const std::string two_functions =
        ".TH kvset 3\n.SH NAME\nkvset, KV_ISSET \\- sets\n.SH SYNOPSIS\n.nf\n.B #include <kvset.h>\n.PP\n"
        ".BI \"int kvset(int \" n );\n.BI \"int KV_ISSET(int \" n );\n.fi\n.SH \"RETURN VALUE\"\n"
        "On success,\n.BR kvset ()\nreturns the number of sets.\n.PP\n.BR KV_ISSET ()\n"
        "returns nonzero if the set is set, and zero if not.\n";
    // An X11 page heads its synopsis SYNTAX, and changes fonts inside the line. The \fI and \fP
    // escapes must leave no trace in the declaration.
    const std::string x11 = ".TH XkvClose 3\n.SH NAME\nXkvClose \\- close a display\n.SH SYNTAX\n"
                            ".HP\nvoid XkvClose(Display *\\fIdisplay\\fP);\n.SH ARGUMENTS\n.IP display 1i\nThe display.\n";
    // The // note after the declaration belongs to the page and not to the code, so the syntax
    // stops at the semicolon. The line that is a comment alone must not be taken for a declaration
    // either.
    const std::string commented = ".TH kvcomment 2\n.SH NAME\nkvcomment \\- a note\n.SH SYNOPSIS\n.nf\n"
                                  ".B #include <kvc.h>\n.PP\n.BI \"int kvcomment(int \" fd ); \"  // since 2.6\"\n"
                                  ".B // a line that is a comment alone\n.fi\n";
    // Two forms of use, parted by .br: the syntax is the first form, its source lines joined. The
    // \| escapes are thin spaces and vanish, so [ OPTION .\|.\|.] becomes [OPTION...]. A command
    // has no RETURN VALUE; its result is the first sentence of EXIT STATUS, which ends before
    // "However, more."
    const std::string command = ".TH kvgrep 1\n.SH NAME\nkvgrep \\- print lines\n.SH SYNOPSIS\n.B kvgrep\n"
                                ".RI [ OPTION .\\|.\\|.]\n.I PATTERNS\n.RI [ FILE .\\|.\\|.]\n.br\n.B kvgrep\n"
                                ".RI [ OPTION .\\|.\\|.]\n.B \\-e\n.I PATTERNS\n.SH DESCRIPTION\nSearches.\n"
                                ".SH \"EXIT STATUS\"\nNormally the exit status is 0 if a line is selected, 1 if no "
                                "lines were selected, and 2 if an error occurred. However, more.\n";
    // KV_ISSET is named twice in the description. "KV_ISSET() tests a set." says nothing of a
    // return, so the second mention has to be the one chosen.
    const std::string macro_beside = ".TH kvselect 2\n.SH NAME\nkvselect, KV_ISSET \\- wait\n.SH SYNOPSIS\n"
                                     ".BI \"int kvselect(int \" n );\n.BI \"int KV_ISSET(int \" fd );\n"
                                     ".SH DESCRIPTION\n.TP\n.BR KV_ISSET ()\ntests a set.\n.BR KV_ISSET ()\n"
                                     "returns nonzero if fd is in the set.\n.SH \"RETURN VALUE\"\nOn success,\n"
                                     ".BR kvselect ()\nreturns the number ready.\n";
    // A section 7 page declares no function. Its #include serves as the syntax, and its RETURN
    // VALUE text is left out of the result.
    const std::string overview = ".TH kvoverview 7\n.SH NAME\nkvoverview \\- the whole\n.SH SYNOPSIS\n"
                                 ".B #include <kvall.h>\n.SH \"RETURN VALUE\"\nNone, ever.\n";
    // mdoc pages: a file's paths, each .Nm of the synopsis on a line of its
    // own; a bare .Nm stands for the page's name; a device's lines.
    const std::string files = ".Dd January 1 2026\n.Dt KVCONF 5\n.Os\n.Sh NAME\n.Nm kvconf\n"
                              ".Nd the configuration file\n.Sh SYNOPSIS\n.Nm ~/.kvconf\n.Nm /etc/kvconf\n"
                              ".Sh DESCRIPTION\nThe file.\n";
    const std::string bare_name = ".Dd January 1 2026\n.Dt KVEDITRC 5\n.Os\n.Sh NAME\n.Nm kveditrc\n"
                                  ".Nd the editor's file\n.Sh SYNOPSIS\n.Nm\n.Sh DESCRIPTION\nRead at start.\n";
    const std::string path = ".Dd January 1 2026\n.Dt KVNET 5\n.Os\n.Sh NAME\n.Nm kvnet\n.Nd networks\n"
                             ".Sh SYNOPSIS\n.Pa /etc/kvnet\n.Sh DESCRIPTION\nThe networks.\n";
    // Two .Cd lines, of which the first becomes the syntax and the second is dropped.
    const std::string device = ".Dd January 1 2026\n.Dt KVDEV 4\n.Os\n.Sh NAME\n.Nm kvdev\n.Nd a device\n"
                               ".Sh SYNOPSIS\n.Cd \"device kvdev\"\n.Cd \"options KVDEV_DEBUG\"\n"
                               ".Sh DESCRIPTION\nThe device.\n";
    // Without a SYNOPSIS the syntax stays empty; the name is not put in its place, unlike the bare
    // .Nm of the page above, which stands inside a synopsis.
    const std::string no_synopsis = ".Dd January 1 2026\n.Dt KVCLIENT 5\n.Os\n.Sh NAME\n.Nm kvclient\n"
                                    ".Nd the client's file\n.Sh DESCRIPTION\n.Xr kv 1\nreads it.\n";
    // The page is a pointer because several rows ask the same text for different names. The
    // section is given apart from the page's own .TH: kvgrep asked for as section 8 gets the same
    // command fields as in section 1. The name egrep is not in the synopsis, so it has no syntax,
    // yet the exit status of the page still holds for it.
    struct field_case {
        const std::string* page;
        const char* name;
        const char* section;
        const char* syntax;
        const char* result;
    } cases[] = {
        {&two_functions, "kvset", "3", "int kvset(int n);", "On success, kvset() returns the number of sets."},
        {&two_functions, "KV_ISSET", "3", "int KV_ISSET(int n);",
         "KV_ISSET() returns nonzero if the set is set, and zero if not."},
        {&x11, "XkvClose", "3", "void XkvClose(Display *display);", ""},
        {&commented, "kvcomment", "2", "int kvcomment(int fd);", ""},
        // No declaration of its own: the page's #include.
        {&commented, "kvother", "2", "#include <kvc.h>", ""},
        {&command, "kvgrep", "1", "kvgrep [OPTION...] PATTERNS [FILE...]",
         "Normally the exit status is 0 if a line is selected, 1 if no lines were selected, and 2 if an error "
         "occurred."},
        {&command, "kvgrep", "8", "kvgrep [OPTION...] PATTERNS [FILE...]",
         "Normally the exit status is 0 if a line is selected, 1 if no lines were selected, and 2 if an error "
         "occurred."},
        {&command, "egrep", "1", "", "Normally the exit status is 0 if a line is selected, 1 if no lines were "
                                     "selected, and 2 if an error occurred."},
        {&overview, "kvoverview", "7", "#include <kvall.h>", ""},
        // RETURN VALUE names another function only: the description's
        // sentence on what the macro returns.
        {&macro_beside, "KV_ISSET", "2", "int KV_ISSET(int fd);", "KV_ISSET() returns nonzero if fd is in the set."},
        {&macro_beside, "kvselect", "2", "int kvselect(int n);", "On success, kvselect() returns the number ready."},
        {&files, "kvconf", "5", "~/.kvconf", ""},
        {&bare_name, "kveditrc", "5", "kveditrc", ""},
        {&path, "kvnet", "5", "/etc/kvnet", ""},
        {&device, "kvdev", "4", "device kvdev", ""},
        {&no_synopsis, "kvclient", "5", "", ""},
    };
    for (const field_case& c : cases) {
        man_facts facts;
        man_parse_page(*c.page, &facts);
        man_fields fields = man_fields_of(facts, c.name, c.section);
        EXPECT_EQ(fields.syntax, c.syntax) << c.name << "(" << c.section << ")";
        EXPECT_EQ(fields.result, c.result) << c.name << "(" << c.section << ")";
        // A rule of its own beside the exact comparison: even a row whose expected text is edited
        // to hold a // comment still fails here.
        EXPECT_EQ(fields.syntax.find("//"), std::string::npos) << c.name;
    }
    // Lines of the entry cut at a word, with "..." when cut.
    EXPECT_EQ(man_cut_with_dots("short enough", 76), "short enough");
    // The dots count toward the limit. The 70 letters, a blank and "words" make exactly 76, but
    // with "..." they would be 79, so the cut falls back to the 70 letters and the result is 73
    // long.
    std::string cut = man_cut_with_dots(std::string(70, 'a') + " words that go on and on.", 76);
    EXPECT_EQ(cut, std::string(70, 'a') + "...");
    EXPECT_LE(man_cut_with_dots(std::string(90, 'b'), 76).size(), 76u);
}

// The plain cut, without dots. "one two three" at 9 would end in "one two t" and goes back to the
// last whole word. At 12, "one two, three" goes back to "one two," and then loses the comma too. A
// text with no blank is cut hard at the limit.
TEST(ImportManRoff, TextsAreCutAtAWord)
{
    struct row {
        const char* text;
        size_t limit;
        const char* cut;
    } rows[] = {
        {"short", 76, "short"},
        {"one two three", 9, "one two"},
        {"one two, three", 12, "one two"},
        {"unbroken", 4, "unbr"},
    };
    for (const row& r : rows)
        EXPECT_EQ(man_cut_at_word(r.text, r.limit), r.cut) << r.text;
}

// ---- the formatter's output --------------------------------------------------------

std::string bold(const std::string& text)
{
    // Overstrike as the formatter writes bold: the character, a backspace, the same character
    // again, so N becomes N\bN. Blanks stay single, which leaves gaps of plain text between bold
    // words that the conversion has to bridge.
    std::string out;
    for (char c : text)
        out += c == ' ' ? std::string(" ") : std::string(1, c) + "\b" + c;
    return out;
}

// Underline in overstrike is an underscore, a backspace and the character. Unlike bold(), this
// treats blanks like other characters, so pass it text without blanks.
std::string underlined(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += std::string("_\b") + c;
    return out;
}

// Runs one small rendering through man_detail_lines and then through man_detail_text, which must
// give the same lines. The lines hold display codes: \H begins bold, \N begins underline and \E
// goes back to normal.
TEST(ImportManRender, BoldUnderlineBackslashesAndTheSynopsisMarks)
{
    // The sample ends one line in trailing blanks and the whole in two empty lines; neither may
    // reach the result. The feature test heading is indented by three columns and follows the
    // declarations, so the output section has to close before it, and before the blank line above
    // it.
    std::string rendered = bold("NAME") + "\n" +
                           "       kvfmt - format\n"
                           "\n" +
                           bold("SYNOPSIS") + "\n" +
                           "       " + bold("#include <kvfmt.h>") + "\n"
                           "\n"
                           "       " + bold("int kvfmt(const char *") + underlined("format") + bold(", ...);") + "\n"
                           "\n"
                           "   Feature Test Macro Requirements for glibc:\n" +
                           bold("DESCRIPTION") + "\n"
                           "       A backslash \\n, a dash \xE2\x80\x94 and a snowman \xE2\x98\x83.   \n"
                           "\n"
                           "\n";
    man_text_counts counts;
    std::vector<std::string> lines = man_detail_lines(rendered, &counts);
    // A backslash begins a display code in the stored text, so one from the page is doubled: \n on
    // the page is stored as \\n, written with four backslashes in this source.
    std::vector<std::string> expected = {
        "\\HNAME\\E",
        "       kvfmt - format",
        "",
        "\\HSYNOPSIS\\E",
        "Begin output",
        "       \\H#include <kvfmt.h>\\E",
        "",
        // From bold straight to underline and back: no \E between.
        "       \\Hint kvfmt(const char *\\Nformat\\H, ...);\\E",
        "End output",
        "",
        "   Feature Test Macro Requirements for glibc:",
        "\\HDESCRIPTION\\E",
        std::string("       A backslash \\\\n, a dash ") + man_to_cp437("\xE2\x80\x94", nullptr) + " and a snowman ?.",
    };
    EXPECT_EQ(lines, expected);
    // Counts characters with no counterpart in code page 437, here the snowman that became "?".
    // The dash has a replacement and is not counted.
    EXPECT_EQ(counts.unmapped, 1u);

    // The same lines as the one text the spool takes, each with its CR LF.
    std::string joined;
    for (const std::string& line : expected)
        joined += line + "\r\n";
    // The count takes in the blank lines and the Begin output and End output marks, since these
    // are lines of the text like the others.
    uint32_t line_count = 0;
    EXPECT_EQ(man_detail_text(rendered, nullptr, &line_count), joined);
    EXPECT_EQ(line_count, expected.size());
}

// A line wider than the window's 77 columns, in the page's text and in the
// output section (the synopsis, which Detail write types).
TEST(ImportManRender, ALineWiderThanTheWindowIsBrokenSoThatNothingIsHidden)
{
    const std::string mark = "\x10";  // the continuation mark in code page 437
    // One source line and the lines it must become. The first row breaks exactly at the limit: 7
    // blanks and the 70 characters up to "as" make 77. In the last row 7 blanks, the 6 characters
    // of puts(" and 64 letters make 77, which leaves 11 of the 75 letters for the marked line.
    struct wide_case {
        const char* what;
        bool output;  // inside the synopsis
        std::string line;
        std::vector<std::string> lines;
    } cases[] = {
        {"text: at the last blank, the rest marked", false,
         "       The call returns its first, second, third, fourth and fifth values, as said.",
         {"       The call returns its first, second, third, fourth and fifth values, as",
          "       " + mark + "said."}},
        {"text without a blank: at column 77", false, "    " + std::string(80, 'x'),
         {"    " + std::string(73, 'x'), "    " + mark + std::string(7, 'x')}},
        {"code: at a blank, no mark", true,
         "       int call(int first, int second, int third, int fourth, int fifth, int sixth);",
         {"       int call(int first, int second, int third, int fourth, int fifth, int",
          "       sixth);"}},
        {"code: never inside a string", true,
         "       printf(\"%d and %d and %d and more words\", first, second_value, third_one);",
         {"       printf(\"%d and %d and %d and more words\", first, second_value,",
          "       third_one);"}},
        {"code: never inside a // comment", true,
         "       int call(int first, int second); // says what the call does to the page text",
         {"       int call(int first, int second);", "       // says what the call does to the page text"}},
        {"code: a # line goes on after a backslash", true,
         "       #define KV_LIMITS(first, second) (first) + (second) + (first) * (second) * 2",
         {"       #define KV_LIMITS(first, second) (first) + (second) + (first) * \\\\",
          "       (second) * 2"}},
        {"code without a blank outside a string: the text rule", true,
         "       puts(\"" + std::string(75, 'y') + "\");",
         {"       puts(\"" + std::string(64, 'y'), "       " + mark + std::string(11, 'y') + "\");"}},
    };
    for (const wide_case& c : cases) {
        // Whether a line counts as code depends on where it stands. An output case is therefore
        // put under a SYNOPSIS heading with a section after it; a text case stands alone.
        std::string rendered = c.output ? "SYNOPSIS\n" + c.line + "\nDESCRIPTION\n       Text.\n" : c.line + "\n";
        std::vector<std::string> lines = man_detail_lines(rendered, nullptr);
        if (c.output) {
            // The three beyond the expected lines are the heading, Begin output and End output.
            // This has to be an ASSERT, since the slice below would otherwise run past the end of
            // a short result.
            ASSERT_GE(lines.size(), c.lines.size() + 3) << c.what;
            EXPECT_EQ(lines[1], "Begin output") << c.what;
            lines = std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + long(c.lines.size()));
        }
        EXPECT_EQ(lines, c.lines) << c.what;
        for (const std::string& line : lines) {
            // Measures what the window shows and not what is stored: a doubled backslash takes one
            // column. The first line of the #define row is 73 bytes long and shows 72 columns.
            std::string shown = line;
            for (size_t at; (at = shown.find("\\\\")) != std::string::npos;)
                shown.replace(at, 2, "\\");
            EXPECT_LE(shown.size(), man_detail_width) << c.what << ": " << line;
        }
    }
    // Look-alikes wider than the character they stand for, and no blank.
    std::string marks;
    // The line has 105 characters in the page but 225 columns once converted: 45 blanks and 60
    // times three dots. Widths must therefore be measured after the conversion, or the line would
    // be broken too late.
    for (int i = 0; i < 60; i++)
        marks += "\xE2\x80\xA6";  // an ellipsis, "..." in code page 437 text
    std::vector<std::string> lines = man_detail_lines(std::string(45, ' ') + marks + "\n", nullptr);
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    // Puts the text together again by taking off the indent and the continuation mark. If the
    // result equals the plain conversion, the breaks lost nothing and doubled nothing. A line of
    // blanks alone would make substr throw, so each piece must hold some text.
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), man_detail_width);
        std::string text = line.substr(line.find_first_not_of(' '));
        joined += text[0] == '\x10' ? text.substr(1) : text;
    }
    EXPECT_EQ(joined, man_to_cp437(marks, nullptr));
}

// Several pages rendered in one run come back as one text, and the cut has to find where each
// begins. The pieces must be the input byte for byte, overstrike included, because the conversion
// to bold and underline comes later.
TEST(ImportManRender, SeveralPagesFromOneFormatterAreCutAtTheirHeaders)
{
    // The title stands in the header in bold, again at the start of a line of the text, and in the
    // footer. Just the header, with the title at both ends of its line, may begin a page.
    std::string first = bold("kva(3)") + "     Library Functions Manual     " + bold("kva(3)") + "\n\nkva(3) in the text\nfooter kva(3)\n";
    std::string second = "kvb(3)     Library Functions Manual     kvb(3)\n\nbody\nfooter kvb(3)\n";
    std::vector<std::string> pieces;
    ASSERT_TRUE(man_split_rendering(first + second, {"kva(3)", "kvb(3)"}, &pieces));
    EXPECT_EQ(pieces, (std::vector<std::string>{first, second}));
    // A header that is not there, or pages out of order: no cut at all.
    EXPECT_FALSE(man_split_rendering(first + second, {"kva(3)", "kvc(3)"}, &pieces));
    // The titles are looked for in the order given, so a caller must list them in the order in
    // which the pages were formatted.
    EXPECT_FALSE(man_split_rendering(second + first, {"kva(3)", "kvb(3)"}, &pieces));
    // A header line alone is no page.
    EXPECT_FALSE(man_split_rendering(first + "kvb(3) x\n", {"kva(3)", "kvb(3)"}, &pieces));
}

TEST(ImportManRender, FieldTextNeverHoldsBytesTheFileGivesAMeaning)
{
    // A no-break space (0xFF in code page 437) and control characters.
    man_text_counts counts;
    // The literals are split because a hex escape takes in every hex digit that follows: "\xA0b"
    // would be one escape, and so would "\x1Bc". The three characters become blanks and not "?",
    // and so they are not counted as unmapped.
    EXPECT_EQ(man_to_cp437("a\xC2\xA0" "b\x1B" "c\x7F", &counts), "a b c ");
    EXPECT_EQ(counts.unmapped, 0u);
}

// ---- entries and files ---------------------------------------------------------

man_entry long_entry(const std::string& keyword, size_t lines)
{
    // Makes an entry whose size follows from the number of detail lines alone. It has one See also
    // candidate, "other", with its section in also_sections, so that tests can tell the page's own
    // link from those added between parts.
    man_entry entry;
    entry.keyword = keyword;
    entry.category = "3";
    entry.type = "Function";
    entry.syntax = "void " + keyword + "(void);";
    entry.also_candidates = {"other"};
    entry.also_sections = {"3"};
    for (size_t i = 0; i < lines; i++)
        entry.detail.push_back("       Line " + std::to_string(i) + " of " + keyword + ", with words enough to fill it.");
    return entry;
}

// Cuts an entry of 900 lines into parts and then undoes the cut. The first part keeps the plain
// keyword and the later ones are numbered from 2, as in "kvlong (part 2)". Each part must fit
// man_entry_bytes_max even when measured with man_also_max links.
TEST(ImportManBook, ALongPageGoesOnInEntriesOfItsOwnAndLosesNothing)
{
    man_entry whole = long_entry("kvlong", 900);
    std::vector<man_entry> parts = man_continue_entries(whole);
    ASSERT_GE(parts.size(), 3u);
    std::vector<std::string> joined;
    for (size_t i = 0; i < parts.size(); i++) {
        const man_entry& part = parts[i];
        EXPECT_EQ(part.keyword, i == 0 ? std::string("kvlong") : "kvlong (part " + std::to_string(i + 1) + ")");
        EXPECT_LE(man_entry_source_bytes(part, man_also_max), man_entry_bytes_max);
        // Linked to the previous and the next part, before the page's own names.
        std::vector<std::string> links;
        // Rebuilds the expected links: previous part, next part, then the page's own. The first
        // part has no previous one and the last no next one, so a middle part has three links and
        // the outer two parts have two.
        if (i > 0)
            links.push_back(parts[i - 1].keyword);
        if (i + 1 < parts.size())
            links.push_back(parts[i + 1].keyword);
        links.push_back("other");
        EXPECT_EQ(part.also_candidates, links);
        std::vector<std::string> detail = part.detail;
        if (i + 1 < parts.size()) {
            EXPECT_EQ(detail.back(), "Continued in " + parts[i + 1].keyword + ".");
            // Takes off the two lines a continued part has at its end, the "Continued in" line and
            // the one before it. The last part has neither, and without this step the joined text
            // could not equal the original.
            detail.resize(detail.size() - 2);
        }
        joined.insert(joined.end(), detail.begin(), detail.end());
    }
    EXPECT_EQ(joined, whole.detail);

    // An entry that fits comes back as a single part with its keyword unchanged, so callers can
    // pass every entry through without asking for its size first.
    std::vector<man_entry> short_one = man_continue_entries(long_entry("kvshort", 10));
    ASSERT_EQ(short_one.size(), 1u);
    EXPECT_EQ(short_one[0].keyword, "kvshort");
}

TEST(ImportManBook, TheSplitKeepsEachFileUnderTheCeilingAndANameWithItsContinuations)
{
    // Made-up table sizes. The same base goes to man_plan_files and to the man_requirement calls
    // below, so that the test measures a file by the rule the planner works with.
    man_base_tables base;
    base.entry_count = 41;
    base.keyword_text_size = 600;
    base.menu_text_size = 300;
    base.item_total = 80;
    base.largest_record = 3000;
    base.largest_reserve = 200;
    std::vector<man_entry> sorted;
    // 450 names from a000 to c149. The three digits keep them in order as they are made, and parts
    // are pushed right after their name, so the vector needs no sorting. The entries numbered 7
    // get 400 lines instead of 30 and are by far the largest.
    for (const char* letter : {"a", "b", "c"})
        for (int i = 0; i < 150; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%03d", letter, i);
            for (man_entry& part : man_continue_entries(long_entry(name, i == 7 ? 400 : 30)))
                sorted.push_back(part);
        }
    // A ceiling between what the largest name alone and everything need.
    std::vector<const man_entry*> all, largest;
    for (const man_entry& entry : sorted) {
        all.push_back(&entry);
        // Matching four characters takes in "a007" and its continuations, such as "a007 (part 2)".
        // They have to go into one file together, so their joint need is the least a ceiling must
        // allow.
        if (entry.keyword.compare(0, 4, "a007") == 0)
            largest.push_back(&entry);
    }
    // Halfway between the two needs, so that the largest name fits and everything at once does
    // not. The ASSERT after it makes sure of this, since a ceiling with room for all would leave
    // no split to test.
    const uint32_t ceiling = (man_requirement(base, all) + man_requirement(base, largest)) / 2;
    ASSERT_GT(man_requirement(base, all), ceiling);
    std::vector<man_file_plan> plans;
    std::string message;
    ASSERT_TRUE(man_plan_files(base, sorted, ceiling, &plans, &message)) << message;
    ASSERT_GE(plans.size(), 2u);
    // Where the next plan must begin. Each plan has to start where the one before it ended, and
    // the last has to end at sorted.size(), which rules out gaps, overlaps and lost entries.
    size_t next = 0;
    for (const man_file_plan& plan : plans) {
        EXPECT_EQ(plan.first, next);
        next = plan.first + plan.count;
        std::vector<const man_entry*> entries;
        for (size_t i = plan.first; i < next; i++)
            entries.push_back(&sorted[i]);
        EXPECT_LE(man_requirement(base, entries), ceiling);
        EXPECT_EQ(sorted[plan.first].part, 1u) << "a file starts with a name, not a continuation";
    }
    EXPECT_EQ(next, sorted.size());

    // One name alone over the ceiling cannot be placed.
    EXPECT_FALSE(man_plan_files(base, sorted, 8000, &plans, &message));
    // The small entries before a007 fit under 8000, so a007 is the first that cannot be placed,
    // and the message must name it for the user to find the page.
    EXPECT_NE(message.find("a007"), std::string::npos) << message;
}

// ---- the command on the fixture pages ------------------------------------------

run_result run_import(const std::string& arguments)
{
    // The caller's arguments come last, so a test can follow the fixture's --manpath with one of
    // its own. Paths are in single quotes for the shell; an argument holding a path has to bring
    // its own quotes.
    return run_command(std::string("'") + KVBUILD_PATH + "' import-man --manpath '" + pages + "' " + arguments);
}

// Reads from the header how many bytes of tables the file asks for. A file too short for a header
// gives the largest value, so that a "not above the ceiling" check fails on it instead of passing.
uint32_t file_requirement(const std::string& path)
{
    std::string bytes = slurp(path);
    if (bytes.size() < format_header_bytes)
        return 0xFFFFFFFF;
    format_header header;
    format_parse_header(reinterpret_cast<const uint8_t*>(bytes.data()), &header);
    return format_requirement_wide(&header);
}


// Looks through the entries of the file loaded last, so fixture_load must come first. The
// comparison is exact and heeds case, because kvnan and KVNAN stand in the same file. It gives -1
// when there is no such name; check this before passing the index to read_entry.
int16_t exact_entry(const std::string& keyword)
{
    for (int16_t i = 0; i < int16_t(data.entry_count); i++)
        if (entry_keyword(i) && keyword == entry_keyword(i))
            return i;
    return -1;
}

// Takes the links of the entry that read_entry read last. Call it before something else reads
// another entry, is_marked among them.
std::vector<std::string> also_names()
{
    std::vector<std::string> names;
    for (int16_t i = 0; i < int16_t(entry.also_count); i++)
        names.push_back(bar_item_text(bar_also, i));
    return names;
}

// Tells an entry that points to another file from one with its page in this file. It reads the
// entry into the shared `entry`, so whatever the caller had there is gone afterwards.
bool is_marked(int16_t index)
{
    read_entry(index);
    return entry.has_output == format_mark_output;
}

// The files import-man.list names, in its order.
std::vector<std::string> listed_files(const std::string& directory)
{
    import_list list;
    EXPECT_TRUE(import_read_list(slurp(directory + "/import-man.list"), &list));
    std::vector<std::string> names;
    for (const import_list_file& file : list.files)
        names.push_back(file.name);
    return names;
}

// Base of the tests that run the real command. A skip in SetUp keeps the test's body from running,
// so machines without man report a skip and not a failure. gtest makes a new object for each test,
// and with it a new output directory.
class ImportManCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_formatter())
            GTEST_SKIP() << "man is not installed";
    }
    fixture_directory out;
};

TEST_F(ImportManCommand, TheFieldsOfEveryNameAreThePages)
{
    // Three jobs over seven pages: the files must not depend on the order in which the formatters
    // finish. The 16 entries include "kvlong (part 2)", but not the marked entries that point to
    // the other file.
    run_result result = run_import("-o '" + out.host + "' --jobs 3");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("7 pages (1 continued in further entries), 16 entries, 2 files, 0 warnings"),
              std::string::npos)
        << result.out;
    // The page's own case pair is named in the summary.
    EXPECT_NE(result.out.find("kvnan and KVNAN (man3_01.kvh)"), std::string::npos) << result.out;

    // One entry as the reader shows it. A field the page cannot fill is stored as a single blank,
    // hence the " " results. A marked entry names the file to open in its syntax and has no links.
    struct row {
        const char* file;
        const char* keyword;
        const char* category;
        const char* type;
        const char* syntax;
        const char* action;
        // The full sentence goes on with "counting". Up to "not" it has 67 characters and with the
        // dots 70; the next word would make it 79, over the limit of 76.
        const char* result;
        std::vector<std::string> also;  // in keyword order
    } rows[] = {
        {"man3_01.kvh", "kvfmt", "3", "Function", "int kvfmt(const char *format, ...);", "format a reference line",
         // The first sentence, cut at a word to 76 characters, with "...".
         "On success, these functions return the number of bytes written, not...",
         // kvopen(2) went into the section 2 file: a marked entry here opens
         // it. printf(3) is no page of these.
         {"KVMAX", "kvopen", "kvtype"}},
        {"man3_01.kvh", "kvfmtv", "3", "Function", "int kvfmtv(const char *format, va_list ap);",
         "format a reference line", "On success, these functions return the number of bytes written, not...",
         {"KVMAX", "kvopen", "kvtype"}},
        // A name through a link only: no declaration of its own, so the
        // page's first #include.
        {"man3_01.kvh", "kvprint", "3", "Other", "#include <kvfmt.h>", "format a reference line",
         "On success, these functions return the number of bytes written, not...",
         {"KVMAX", "kvopen", "kvtype"}},
        // A page without RETURN VALUE.
        {"man3_01.kvh", "kvtype_t", "3type", "Type", "typedef /* ... */ kvtype_t;", "a reference's type", " ",
         {"kvfmt"}},
        {"man3_01.kvh", "KVMIN", "3const", "Macro", "#define KVMIN 1", "limits of a reference line", " ", {"kvfmt"}},
        {"man3_01.kvh", "kvlong", "3", "Function", "void kvlong(void);", "a page longer than one entry holds", " ",
         {"kvfmt", "kvlong (part 2)"}},
        {"man3_01.kvh", "kvlong (part 2)", "3", "Function", "void kvlong(void);", "a page longer than one entry holds", " ",
         {"kvfmt", "kvlong"}},
        // SEE ALSO into section 3 from section 2: a marked entry.
        {"man2_01.kvh", "kverrno", "2", "Variable", "extern int kverrno;", "open a reference",
         "On success, kvopen() returns a handle (a small number).", {"kvfmt"}},
        {"man2_01.kvh", "kvfmt", "3", "Function", "See kvfmt in MAN3_01.KVH", "format a reference line", " ", {}},
    };
    // The file now in the reader. Rows of the same file stand together, so each file is loaded
    // once; a row out of its group costs another load but stays correct.
    std::string loaded;
    for (const row& r : rows) {
        if (loaded != r.file) {
            fixture_boot();
            ASSERT_TRUE(fixture_load(out.dos_name(r.file))) << r.file;
            loaded = r.file;
        }
        int16_t index = exact_entry(r.keyword);
        ASSERT_GE(index, 0) << r.keyword;
        read_entry(index);
        ASSERT_TRUE(entry.entry_valid) << r.keyword;
        EXPECT_STREQ(category_name(index), r.category) << r.keyword;
        EXPECT_STREQ(type_name(index), r.type) << r.keyword;
        EXPECT_STREQ(segment_text(entry.syntax_text), r.syntax) << r.keyword;
        EXPECT_STREQ(segment_text(entry.action_text), r.action) << r.keyword;
        EXPECT_STREQ(segment_text(entry.return_text), r.result) << r.keyword;
        EXPECT_EQ(also_names(), r.also) << r.keyword;
    }

    // Those of other files are marked, and the summary does not count them.
    fixture_boot();
    ASSERT_TRUE(fixture_load(out.dos_name("man2_01.kvh")));
    read_entry(exact_entry("kvfmt"));
    EXPECT_EQ(entry.has_output, format_mark_output);

    // The synopsis is the output section; the page's backslash is doubled
    // in the source, so the reader shows one.
    fixture_boot();
    ASSERT_TRUE(fixture_load(out.dos_name("man3_01.kvh")));
    read_entry(exact_entry("kvfmt"));
    // 1 means a real output section. The marked kvfmt of the section 2 file has format_mark_output
    // in the same field, so the two must not be tested as a plain yes or no.
    EXPECT_EQ(entry.has_output, 1);
    EXPECT_EQ(search_detail("format, as in '\\n', is written", 0), exact_entry("kvfmt"));
    EXPECT_GE(search_detail("Begin output", 0), 0);
    // The "Info" menu holds none of these names, the Default Record opens the file.
    EXPECT_STREQ(entry_keyword(int16_t(data.default_entry)), "Default Record");
}

// Looks for every paragraph of the long page through the reader's own search, so that it checks
// the text as stored and read back and not the importer's own account of it.
TEST_F(ImportManCommand, NothingOfALongPageIsCut)
{
    ASSERT_EQ(run_import("-o '" + out.host + "'").exit_code, 0);
    fixture_boot();
    ASSERT_TRUE(fixture_load(out.dos_name("man3_01.kvh")));
    int16_t first = exact_entry("kvlong"), second = exact_entry("kvlong (part 2)");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The words after the number matter: "Paragraph 1" alone would also match paragraph 10 or 100.
    // Which part holds a paragraph is left open, so that the place of the cut may move; the two
    // checks after the loop pin the ends.
    for (int paragraph = 1; paragraph <= 300; paragraph++) {
        int16_t found = search_detail(("Paragraph " + std::to_string(paragraph) + " of the long page").c_str(), 0);
        EXPECT_TRUE(found == first || found == second) << paragraph;
    }
    EXPECT_EQ(search_detail("Last paragraph of the long page", 0), second);
    EXPECT_EQ(search_detail("Continued in kvlong (part 2).", 0), first);
}

// Learns from a first import how much section 3 needs, then allows one byte less. This forces a
// split whatever the fixture pages grow to, with no fixed number to keep up.
TEST_F(ImportManCommand, ASmallCeilingSplitsASectionAndEveryFileLoads)
{
    run_result whole = run_import("-o '" + out.host + "/whole'");
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    size_t at = whole.out.find("man3_01.kvh");
    ASSERT_NE(at, std::string::npos) << whole.out;
    // Picks the number out of the summary: the first " bytes of tables" after the file's name,
    // then back to the blank before the digits.
    size_t bytes_at = whole.out.find(" bytes of tables", at);
    size_t number_at = whole.out.rfind(' ', bytes_at - 1);
    unsigned long requirement = std::strtoul(whole.out.c_str() + number_at + 1, nullptr, 10);
    // Also guards the subtraction below. If no digits were found, strtoul gives 0, and 0 - 1 would
    // wrap to a huge ceiling under which nothing is split.
    ASSERT_GT(requirement, 4096u);

    // Just under what one file needs: two files, each under the ceiling.
    std::string ceiling = std::to_string(requirement - 1);
    run_result split = run_import("-o '" + out.host + "/split' --ceiling " + ceiling);
    ASSERT_EQ(split.exit_code, 0) << split.out;
    std::string list = slurp(out.host + "/split/import-man.list");
    std::vector<std::string> files = listed_files(out.host + "/split");
    // At least two files for section 3 and one for section 2.
    ASSERT_GE(files.size(), 3u) << list;
    std::map<std::string, int> seen;
    for (const std::string& file : files) {
        fixture_boot();
        ASSERT_TRUE(fixture_load(out.dos_name("split/" + file))) << file;
        EXPECT_LE(file_requirement(out.host + "/split/" + file), requirement - 1) << file;
        // Counts the entries that come from pages. The KVREAD category, the Default Record and the
        // marked entries do not hold a page of this file and would be counted again in other
        // files.
        for (int16_t i = 0; i < int16_t(data.entry_count); i++)
            if (category_name(i) != std::string("KVREAD") && entry_keyword(i) != std::string("Default Record") &&
                !is_marked(i))
                seen[entry_keyword(i)]++;
        // The index is tested first, because is_marked would read entry -1 in a file without
        // kvlong. A marked kvlong just points elsewhere, and its continuation need not be here.
        if (exact_entry("kvlong") >= 0 && !is_marked(exact_entry("kvlong"))) {
            EXPECT_GE(exact_entry("kvlong (part 2)"), 0) << "a continuation stays with its name";
        }
    }
    // The 16 entries of the unsplit import, each in exactly one file: a smaller count means a lost
    // entry, and a count of 2 under a name means a doubled one.
    EXPECT_EQ(seen.size(), 16u);
    for (const auto& name : seen)
        EXPECT_EQ(name.second, 1) << name.first;

    // A second import of section 3 alone, with room for all of it in one
    // file, keeps the ranges that still fit, and section 2's file.
    ASSERT_EQ(run_import("-o '" + out.host + "/split' --section 3").exit_code, 0);
    EXPECT_EQ(listed_files(out.host + "/split"), files);
    for (const std::string& file : files)
        EXPECT_EQ(access((out.host + "/split/" + file).c_str(), F_OK), 0) << file;
}

// One bad page costs a warning and nothing else: the exit code stays 0, and the entries and files
// are as many as without it.
TEST_F(ImportManCommand, APageTheFormatterCannotRenderIsSkippedAndTheImportGoesOn)
{
    run_result result = run_import("-o '" + out.host + "' --manpath '" + pages + ":" + pages + "_broken'");
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("16 entries, 2 files, 1 warning,"), std::string::npos) << result.out;
    // The page renders to nothing, and the warning says so.
    EXPECT_NE(result.out.find("warning: " + pages + "_broken/man3/kvempty.3: the page is empty (skipped)\n"),
              std::string::npos)
        << result.out;
}

// Tells two failures apart by exit code: 3 when the manual path holds no pages, 2 when an
// argument's value is refused.
TEST_F(ImportManCommand, NoPagesAndBadArgumentsAreRefused)
{
    fixture_directory empty;
    // Built by hand because run_import would put the fixture pages in the path. std::system
    // returns a wait status, so the exit code has to be taken out with WEXITSTATUS.
    std::string command = std::string("'") + KVBUILD_PATH + "' import-man --manpath '" + empty.host + "' -o '" +
                          out.host + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(run_import("--jobs 0").exit_code, 2);
    EXPECT_EQ(run_import("--section ../x").exit_code, 2);
    EXPECT_EQ(run_import("--ceiling 100").exit_code, 2);
}

// An import of this machine's own pages, when KELVO_IMPORTED names its
// directory (kvbuild import-man -o DIR): every file it lists loads and
// every entry of it reads.
// Columns a stored detail line takes in the window: display codes take
// none, a doubled backslash one, a run of blanks its count.
size_t shown_width(const std::string& line)
{
    size_t width = 0;
    for (size_t i = 0; i < line.size(); i++) {
        // Unsigned, since a plain char may be signed and would then never equal 0xFF.
        unsigned char c = line[i];
        // A code is two bytes, both passed over here. The stored text \Ha\\b\E takes 3 columns: a,
        // one backslash and b. A lone backslash or 0xFF at the very end has no second byte and
        // counts as one column.
        if (c == '\\' && i + 1 < line.size()) {
            width += line[i + 1] == '\\';
            i++;
        } else if (c == 0xFF && i + 1 < line.size()) {
            // The byte after 0xFF is the number of blanks in the run, so 0xFF 0x07 adds 7 columns.
            width += static_cast<unsigned char>(line[++i]);
        } else {
            width++;
        }
    }
    return width;
}

// Runs just when KELVO_IMPORTED is set, over real manual pages. It checks what must hold on any
// machine, such as files that load, valid entries and lines that fit, and asks for few names, as
// the installed pages differ.
TEST(ImportManImported, EveryFileLoadsAndEveryEntryReads)
{
    const char* directory = std::getenv("KELVO_IMPORTED");
    if (!directory || !*directory)
        GTEST_SKIP() << "KELVO_IMPORTED names no imported directory";
    import_list list;
    ASSERT_TRUE(import_read_list(slurp(std::string(directory) + "/import-man.list"), &list));
    std::set<std::string> groups, found;
    const std::set<std::string> wanted = {"grep", "ssh_config", "signal", "tar"};
    // Fields that belong to their entry: name, the text its line starts
    // with or holds.
    const std::map<std::string, std::pair<bool, std::string>> fields = {
        {"FD_ISSET", {false, "FD_ISSET"}},     // its return line names it
        {"XtCloseDisplay", {true, "XtCloseDisplay("}},  // its syntax line declares it
        {"grep", {true, "grep"}},              // its syntax line starts with it
    };
    // Counts every line that is too wide, while the loop reports the first five with their text. A
    // fault common to all pages thus does not flood the output, and the total still shows in the
    // last check.
    size_t wide = 0;
    for (const import_list_file& file : list.files) {
        std::string host = std::string(directory) + "/" + file.name;
        char dos[dos_path_max];
        fixture_boot();
        ASSERT_EQ(dos_path_from_host(host.c_str(), dos, sizeof dos), dos_ok) << host;
        // At most 63 characters, which leaves room for the closing null in 64.
        EXPECT_LT(std::strlen(dos), 64u) << "the reader's paths hold 64 characters";
        ASSERT_TRUE(fixture_load(dos)) << host;
        EXPECT_LE(file_requirement(host), format_table_ceiling) << host;
        groups.insert(file.group);
        for (int16_t i = 0; i < int16_t(data.entry_count); i++) {
            read_entry(i);
            EXPECT_TRUE(entry.entry_valid) << host << ": " << entry_keyword(i);
            // A marked entry has no page text of its own, so it is checked for validity alone. It
            // must not count as found either, or a name could pass without its page.
            if (entry.has_output == format_mark_output)
                continue;
            if (wanted.count(entry_keyword(i)))
                found.insert(entry_keyword(i));
            auto field = fields.find(entry_keyword(i));
            if (field != fields.end()) {
                std::string syntax = segment_text(entry.syntax_text), result = segment_text(entry.return_text);
                const std::string& shown = field->second.first ? syntax : result;
                EXPECT_NE(shown.find(field->second.second), std::string::npos) << field->first << ": " << shown;
                if (field->first == "grep") {
                    // With the blank, and at the start: the search above would also be content
                    // with "grep" inside another word or further along the line.
                    EXPECT_EQ(syntax.compare(0, 5, "grep "), 0) << syntax;
                }
            }
            // No detail line wider than the window shows.
            for (int16_t line = 0; line <= entry.detail_last && entry_keyword(i) != std::string("Default Record");
                 line++) {
                std::string text = segment_text(segment_word(uint16_t(entry.detail_lines + 2 * line)));
                if (shown_width(text) > man_detail_width && wide++ < 5)
                    ADD_FAILURE() << file.name << ": " << entry_keyword(i) << ": " << text;
            }
        }
    }
    EXPECT_EQ(groups, (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(found, wanted) << "each has a page of that name";
    EXPECT_EQ(wide, 0u) << "detail lines wider than the window";

    // Through the reader, when it knows --where.
    run_result where = run_command(std::string("'") + KVREAD_PATH + "' --where tar");
    // A kvread that does not know the option names it in its complaint or prints its usage. By
    // then the checks on the files have been made, so the skip leaves out just the reader's part.
    if (where.out.find("--where") != std::string::npos || where.out.compare(0, 5, "usage") == 0)
        GTEST_SKIP() << "this kvread has no --where: " << where.out;
    EXPECT_EQ(where.exit_code, 0) << where.out;
    EXPECT_NE(where.out.find("\ttar"), std::string::npos) << where.out;
}

}  // namespace

// ---- the whole output against the files it gave before -------------------------

// Every file an import writes (sources, list) and its summary, against the
// ones kept in golden/CASE/. The summary's times and the output directory
// are masked, and its runs of blanks (a padding that follows the
// directory's length) read as one. KELVO_UPDATE_GOLDEN=1 writes them anew.
std::string masked_summary(const std::string& summary)
{
    std::string out;
    for (size_t at = 0; at < summary.size();) {
        // DIGITS.DIGIT s, a time, becomes "T s".
        size_t end = at;
        // Finds the end of a run of digits; without a digit here, end stays at `at` and the time
        // test fails at once.
        while (end < summary.size() && std::isdigit(static_cast<unsigned char>(summary[end])))
            end++;
        // For "12.3 s" end is 2, the point stands at 2, a digit at 3 and " s" at 4, so "T s" is
        // written and the scan goes on at 6. Other numbers, such as counts of bytes, are copied
        // and still compared. The test of end + 1 against the size comes before the last compare,
        // which throws on a position past the end.
        if (end > at && summary.compare(end, 1, ".") == 0 && end + 1 < summary.size() &&
            std::isdigit(static_cast<unsigned char>(summary[end + 1])) && summary.compare(end + 2, 2, " s") == 0) {
            out += "T s";
            at = end + 4;
            continue;
        }
        // Keeps the first blank of a run and drops the rest.
        if (summary[at] == ' ' && at > 0 && summary[at - 1] == ' ') {
            at++;
            continue;
        }
        out += summary[at++];
    }
    return out;
}

// Runs one import into a directory of its own and compares what it wrote with golden/NAME, or
// rewrites that directory. An ASSERT that fails here leaves this function alone, so the caller
// goes on to its next case.
void expect_golden(const std::string& name, const std::string& arguments)
{
    const std::string golden = std::string(KELVO_SOURCE_DIR) + "/tests/import/golden/" + name;
    fixture_directory out;
    run_result result = run_import("--jobs 2 -o '" + out.host + "/data' --sources '" + out.host + "/sources' " + arguments);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::string summary = result.out;
    // The temporary directory differs from run to run, so its path is replaced wherever it stands
    // in the summary.
    for (size_t at; (at = summary.find(out.host)) != std::string::npos;)
        summary.replace(at, out.host.size(), "OUT");
    summary = masked_summary(summary);

    // What the import made, by file name: the masked summary, the list and every source. The data
    // files are not compared themselves; their sources stand for them.
    std::map<std::string, std::string> made;
    made["summary.txt"] = summary;
    made["import-man.list"] = slurp(out.host + "/data/import-man.list");
    // Closes the directory on every way out, including the return inside a failed ASSERT. The
    // check after it is needed because readdir must not get a null pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> sources(opendir((out.host + "/sources").c_str()), closedir);
    ASSERT_TRUE(sources);
    while (dirent* item = readdir(sources.get()))
        if (item->d_name[0] != '.')
            made[item->d_name] = slurp(out.host + "/sources/" + item->d_name);

    // The variable turns this on by being set, whatever its value, even 0 or empty. Nothing is
    // compared in such a run, so it passes whatever the import wrote: look at the changed files
    // before keeping them.
    if (std::getenv("KELVO_UPDATE_GOLDEN")) {
        // Removes the directory first, so that sources which are no longer made do not stay behind
        // and fail the comparison of names. NAME goes into rm -rf as it is: it must be a plain
        // directory name, since an empty one would delete all the cases.
        std::system(("rm -rf '" + golden + "' && mkdir -p '" + golden + "'").c_str());
        for (const auto& file : made)
            std::ofstream(golden + "/" + file.first, std::ios::binary) << file.second;
        return;
    }
    std::set<std::string> kept;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(golden.c_str()), closedir);
    ASSERT_TRUE(folder) << golden;
    while (dirent* item = readdir(folder.get()))
        if (item->d_name[0] != '.')
            kept.insert(item->d_name);
    std::set<std::string> names;
    for (const auto& file : made)
        names.insert(file.first);
    // Compares the names both ways, so a source too many is noticed like a missing one. The loop
    // below then skips files without a kept counterpart, which have been reported here.
    EXPECT_EQ(names, kept);
    for (const auto& file : made) {
        if (kept.count(file.first)) {
            // Compares inside EXPECT_TRUE so that a failure names the file instead of printing two
            // whole sources.
            EXPECT_TRUE(file.second == slurp(golden + "/" + file.first)) << name << "/" << file.first << " differs";
        }
    }
}

// Uses the fixture class for its skip without man; the output goes to the directories
// expect_golden makes. The two cases cover a section in one file and the same section split.
TEST_F(ImportManCommand, TheOutputIsTheOneKeptByteForByte)
{
    expect_golden("whole", "");
    // Just under what section 3 takes in one file: two files.
    expect_golden("split", "--ceiling 17700");
}

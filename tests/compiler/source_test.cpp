// The source format as the compiler reads it: header tags, entry tags and
// their values, names and lists, sorting, the detail text's stored form.
#include <functional>

#include "maker/compiler/compiler.h"
#include "tests/compiler/compiler_fixture.h"

namespace {

// Casting with char(v) lets a test mix characters and raw counts, as in bytes({'a', 0xFF, 5,
// 'b'}), which gives the four bytes 61 FF 05 62 in hex. In a literal, a hex escape would also
// swallow a following letter such as 'a' or 'b' as one more digit.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

// One row of a test table. The row's sources are compiled, and the check then gets the decoded
// data file and the log text. A row that leaves out its last member is compiled with an empty
// required source.
struct source_case {
    const char* name;
    std::string primary;
    std::function<void(const decoded_file&, const std::string& log)> check;
    std::string required = "";
};

// Takes each row through the same path: compile, demand status 0, decode the data file, demand
// that the decoder found no problems, then run the row's own check. A check can therefore rely on
// a well-formed file and look only at the values it cares about.
void run_cases(CompilerTest* test, const std::vector<source_case>& cases,
               const std::function<kvm_result(const std::string&, const std::string&)>& compile)
{
    (void)test;
    for (const source_case& c : cases) {
        // Names the row in every failure below, including those raised inside its check, since all
        // rows share these lines.
        SCOPED_TRACE(c.name);
        kvm_result r = compile(c.primary, c.required);
        // ASSERT returns from this function, so a row that does not compile also ends the rows
        // after it. An ASSERT inside a check leaves only that check's lambda, and the next row
        // still runs.
        ASSERT_EQ(r.status, 0) << log_text(r);
        decoded_file f = decode_data_file(r.data);
        EXPECT_EQ(f.problems, std::vector<std::string>());
        c.check(f, log_text(r));
    }
}

class SourceTest : public CompilerTest {
protected:
    // Hands the table to run_cases with a compile step bound to this fixture. The required source
    // is rewritten before every row, so one row's required entries cannot leak into the next.
    void run(const std::vector<source_case>& cases)
    {
        run_cases(this, cases, [this](const std::string& primary, const std::string& required) {
            write_required(required);
            return compile(primary);
        });
    }
};

// Header tags are looked for from the second line up to the first keyword. This is why the sources
// in these tests start with a newline: without it their first line would be passed over.
TEST_F(SourceTest, HeaderTags)
{
    // Five and ten characters over the limits of 50 and 80, so a cut at the wrong length shows up
    // in the comparison.
    std::string fifty_five(55, 'n'), ninety(90, 'c');
    run({
        {"first line cannot carry a tag", "\\notice First\n\\comment Second\n" + entry("A"),
         [](const decoded_file& f, const std::string&) {
             // The tag on line one is ignored, and a missing notice is stored as one space, not as
             // an empty string.
             EXPECT_STREQ(f.header.notice, " ");
             EXPECT_STREQ(f.header.comment, "Second");
         }},
        {"no header tags", "\n" + entry("A"),
         [](const decoded_file& f, const std::string&) {
             EXPECT_STREQ(f.header.notice, " ");
             EXPECT_STREQ(f.header.comment, " ");
             // Folds the three version digits into one number, so a single comparison with 0
             // covers them all. Version 1.03 would give 1 * 100 + 0 * 10 + 3 = 103.
             EXPECT_EQ(f.header.version_major * 100 + f.header.version_minor1 * 10 + f.header.version_minor2, 0);
         }},
        {"cut to 50 and 80", "\n\\notice " + fifty_five + "\n\\comment " + ninety + "\n" + entry("A"),
         [](const decoded_file& f, const std::string&) {
             EXPECT_EQ(std::string(f.header.notice), std::string(50, 'n'));
             EXPECT_EQ(std::string(f.header.comment), std::string(80, 'c'));
         }},
        {"value on the next line, tags in any order", "\n\\version 2\n\\notice\n\n   Next line  \n" + entry("A"),
         [](const decoded_file& f, const std::string&) {
             // The value is found past an empty line and loses the blanks on both sides.
             EXPECT_STREQ(f.header.notice, "Next line");
             EXPECT_EQ(f.header.version_major, 2);
             EXPECT_EQ(f.header.version_minor1, 0);
         }},
        {"notice with high bytes", "\n\\notice \x82t\xE9\n" + entry("A"),
         [](const decoded_file& f, const std::string&) { EXPECT_STREQ(f.header.notice, "\x82t\xE9"); }},
        {"tags after the first keyword are not header tags", "\n" + entry("A") + "\\notice Late\n",
         [](const decoded_file& f, const std::string&) { EXPECT_STREQ(f.header.notice, " "); }},
    });
    struct version_case {
        const char* value;
        int digits;
    };
    // A missing digit counts as 0, so "1.5" is 1, 5, 0 and gives 150. Anything after the second
    // minor digit is dropped, so "9.99.1" gives 999. A character that is no digit counts as 0 in
    // its own place, so "3.x7" gives 3, 0, 7.
    const version_case versions[] = {{"1.5", 150}, {"1.03", 103}, {"2", 200}, {"abc", 0}, {"9.99.1", 999}, {"3.x7", 307}};
    for (const version_case& v : versions) {
        kvm_result r = compile(std::string("\n\\version ") + v.value + "\n" + entry("A"));
        decoded_file f = decode_data_file(r.data);
        EXPECT_EQ(f.header.version_major * 100 + f.header.version_minor1 * 10 + f.header.version_minor2, v.digits)
            << v.value;
    }
}

TEST_F(SourceTest, KeywordsAndSingleLineValues)
{
    run({
        {"blanks before the keyword, keyword on the next line",
         "\n\\keyword    Beta\n\\end\n\\keyword\nGamma  \n\\end\n\\keyword\tDelta\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // The source holds Beta, Gamma, Delta; the file lists them sorted. Blanks or a tab
             // may stand between tag and keyword, and blanks after the keyword are dropped.
             EXPECT_EQ(f.keywords, (std::vector<std::string>{"Beta", "Delta", "Gamma"}));
         }},
        {"missing and empty texts are single spaces, values cut to their limits",
         "\n\\keyword A\n\\syntax\n\\action " + std::string(90, 'a') + "\n\\return  r  \n\\end\n",
         [](const decoded_file& f, const std::string&) {
             EXPECT_EQ(f.entries[0].syntax, " ");
             // The 90 characters given are cut to 76.
             EXPECT_EQ(f.entries[0].action, std::string(76, 'a'));
             EXPECT_EQ(f.entries[0].return_text, "r");
         }},
        {"value on the line after an empty tag line", "\n\\keyword A\n\\syntax\n\n  A(x)\n\\action Does\n\\end\n",
         [](const decoded_file& f, const std::string&) { EXPECT_EQ(f.entries[0].syntax, "A(x)"); }},
        {"the first of two tags counts, extra lines are ignored",
         "\n\\keyword A\n\\syntax one\nmore text\n\\syntax two\n\\end\n",
         [](const decoded_file& f, const std::string&) { EXPECT_EQ(f.entries[0].syntax, "one"); }},
        {"tag words match as prefixes and only in lower case",
         "\n\\keyword A\n\\syntaxX wide\n\\Action loud\n\\filename x.kvs\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // "\syntaxX" is accepted as the syntax tag, and the rest of that word is skipped, so
             // the value is "wide" and not "X wide". "\Action" has a capital and is not seen as a
             // tag, which leaves the action at its single space.
             EXPECT_EQ(f.entries[0].syntax, "wide");
             EXPECT_EQ(f.entries[0].action, " ");
         }},
        {"protect numbers", "\n" + entry("A", "\\protect 12\n") + entry("B", "\\protect  -3\n") +
                                entry("C", "\\protect x9\n") + entry("D", "\\protect 123456\n"),
         [](const decoded_file& f, const std::string&) {
             EXPECT_EQ(f.find("A")->protect, 12);
             // The field is an unsigned 16-bit number, so -3 is stored wrapped round, as 65533.
             EXPECT_EQ(f.find("B")->protect, uint16_t(-3));
             EXPECT_EQ(f.find("C")->protect, 0);
             EXPECT_EQ(f.find("D")->protect, 12345);  // five characters kept
         }},
        {"an entry with nothing but its keyword", "\n\\keyword Bare\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             const decoded_entry& e = f.entries[0];
             // The size of a record with no tags at all. It pins the stored layout, so a change to
             // the record's fixed part or to the way empty texts are stored shows up here.
             EXPECT_EQ(e.size, 13);
             // The terms are unsigned, so the sum is 0 only when each of them is 0.
             EXPECT_EQ(e.has_output + e.protect + e.also.size(), 0u);
             // Three spaces in a row stand for three missing texts of one space each.
             EXPECT_EQ(e.syntax + e.action + e.return_text, "   ");
             // An entry without detail text decodes as one empty line, not as an empty list.
             EXPECT_EQ(e.detail, (std::vector<std::string>{""}));
         }},
    });
}

TEST_F(SourceTest, CategoriesTypesAndMenus)
{
    run({
        {"missing category: two warnings, empty one: one, both Uninitialized",
         "\n\\keyword A\n\\type T\n\\end\n\\keyword B\n\\category\n\\type T\n\\end\n",
         [](const decoded_file& f, const std::string& log) {
             EXPECT_EQ(f.categories, (std::vector<std::string>{"Uninitialized"}));
             EXPECT_EQ(f.category_of(*f.find("A")), "Uninitialized");
             EXPECT_EQ(f.category_of(*f.find("B")), "Uninitialized");
             // A has no \category line and is warned about twice; B has the tag without a value
             // and is warned about once. Comparing the position with 0 also demands that these
             // lines open the log, in this order.
             EXPECT_EQ(log.find("Warning: recordrec can't find \\category for A\n"
                                "Warning: recordrec can't find \\category for A\n"
                                "Warning: recordrec can't find \\category for B\n"),
                       0u)
                 << log;
         }},
        {"letter case: one item, spelt as the first entry in index order",
         "\n" + entry("B", "\\category Stmt\n\\type T\n") + entry("A", "\\category STMT\n\\type t\n"),
         [](const decoded_file& f, const std::string&) {
             // B comes first in the source, but A comes first in keyword order, so A's spellings
             // "STMT" and "t" are the ones kept.
             EXPECT_EQ(f.categories, (std::vector<std::string>{"STMT"}));
             EXPECT_EQ(f.types, (std::vector<std::string>{"t"}));
             // Entry 1 is B. Its category number is 0, the same item A uses, although B spelt it
             // "Stmt".
             EXPECT_EQ(f.entries[1].category, 0);
         }},
        {"names cut to 15 and sorted", "\n" + entry("A", "\\category Twentycharacterslong\n\\type b\n") +
                                           entry("B", "\\category alpha\n\\type A\n"),
         [](const decoded_file& f, const std::string&) {
             // "Twentycharacter" is the first 15 characters of the name given. The lists are
             // sorted without regard to letter case, so "alpha" comes before it.
             EXPECT_EQ(f.categories, (std::vector<std::string>{"alpha", "Twentycharacter"}));
             EXPECT_EQ(f.types, (std::vector<std::string>{"A", "b"}));
         }},
        {"help and info items", "\n" + entry("Keys", "\\category KVREAD\n\\type T\n\\pleh\n\\info\n") + entry("Other"),
         [](const decoded_file& f, const std::string&) {
             EXPECT_EQ(f.help, (std::vector<std::string>{"Keys"}));
             EXPECT_EQ(f.info, (std::vector<std::string>{"Keys"}));
         }},
    });
}

TEST_F(SourceTest, SeeAlsoAndFlags)
{
    std::string sixty;
    std::string many;
    // Builds sixty entries, N10 to N69, and one comma-separated list naming them all. Starting at
    // 10 keeps every number at two digits, so the names sort as text in the same order as their
    // numbers.
    for (int i = 0; i < 60; i++) {
        many += entry("N" + std::to_string(10 + i));
        sixty += (i ? "," : "") + std::string("N") + std::to_string(10 + i);
    }
    run({
        {"see-also in keyword order of the names, first entry of a keyword",
         "\n" + entry("Main", "\\also Zeta, alpha ,Beta, nothing\n") + entry("Zeta") + entry("alpha") +
             entry("Beta") + entry("beta"),
         [](const decoded_file& f, const std::string& log) {
             // The list follows keyword order, not the order written after \also. "Beta" and
             // "beta" are equal as keywords, and the reference goes to the one that comes first in
             // the source, "Beta".
             EXPECT_EQ(f.also_of(*f.find("Main")), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
             // A name that matches no entry is left out of the list with a warning, and the
             // compilation still succeeds.
             EXPECT_NE(log.find("Warning: see_also nothing not found for keyword Main\n"), std::string::npos);
         }},
        {"sixty references raise also_capacity to 61", "\n" + entry("Hub", "\\also " + sixty + "\n") + many,
         [](const decoded_file& f, const std::string&) {
             // The capacity is one more than the longest see-also list, here 60 + 1.
             EXPECT_EQ(f.header.also_capacity, 61);
             EXPECT_EQ(f.find("Hub")->also.size(), 60u);
         }},
        {"flags: empty items skipped, names cut to 15, list in keyword order, bits by position",
         "\n" + entry("A", "\\flag  Zed, , ANSI , averyveryverylongname\n") + entry("B", "\\flag ansi,iso\n"),
         [](const decoded_file& f, const std::string&) {
             // The long flag name comes out as its first 14 characters, while a category name
             // keeps 15. "ANSI" and "ansi" are one flag, spelt as in entry A.
             EXPECT_EQ(f.flags, (std::vector<std::string>{"ANSI", "averyveryveryl", "iso", "Zed"}));
             // An entry's flags come back in the order of the file's flag list, so Zed is last
             // here although A names it first.
             EXPECT_EQ(f.flags_of(*f.find("A")), (std::vector<std::string>{"ANSI", "averyveryveryl", "Zed"}));
             EXPECT_EQ(f.flags_of(*f.find("B")), (std::vector<std::string>{"ANSI", "iso"}));
         }},
    });
}

// The limit counts distinct names over both sources together, ignoring letter case.
TEST_F(SourceTest, NineDistinctFlagsStopTheCompilation)
{
    std::string source = "\n" + entry("A", "\\flag f1,f2,f3,f4,f5\n");
    // F1 is the f1 of the primary source, so five names and four names make eight distinct ones,
    // the largest number allowed. The required source stays in place for both compilations below.
    write_required("\n" + entry("R", "\\flag F1,f6,f7,f8\n"));
    kvm_result r = compile(source);
    EXPECT_EQ(r.status, 0) << "eight names across both sources are allowed";
    // f9 is the ninth name and the only change from the run before, so the failure can come from
    // nothing else.
    kvm_result nine = compile(source + entry("B", "\\flag f9\n"));
    EXPECT_EQ(nine.status, 14);
    // The expected line is 23 bytes long with its newline. Comparing the tail of the log shows
    // that the error is the last thing written.
    EXPECT_EQ(log_text(nine).substr(log_text(nine).size() - 23), "ERROR: Too many flags.\n");
    // The failed run leaves the data file as the successful run wrote it, byte for byte.
    EXPECT_EQ(nine.data, r.data) << "the file of the first run stays";
}

TEST_F(SourceTest, DetailText)
{
    run({
        {"blank runs: three or more packed, one or two kept",
         "\n\\keyword A\n\\detail\na     b\nx  y   z\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // A packed run is the byte 0xFF followed by its length, two bytes in all, so packing
             // starts to save space at three blanks. The five blanks after "a" become FF 05, the
             // two after "x" stay, and the three after "y" become FF 03.
             EXPECT_EQ(f.entries[0].detail,
                       (std::vector<std::string>{bytes({'a', 0xFF, 5, 'b'}), bytes({'x', ' ', ' ', 'y', 0xFF, 3, 'z'})}));
         }},
        {"trailing empty lines and blanks dropped, codes and tabs kept",
         "\n\\keyword A\n\\detail (ignored)\n\\Hhot\\E\tcode\n\n   \n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // The text on the \detail line itself is not part of the detail. The empty line and
             // the line of blanks before \end both go, while the tab inside the kept line stays a
             // tab.
             EXPECT_EQ(f.entries[0].detail, (std::vector<std::string>{"\\Hhot\\E\tcode"}));
         }},
        {"detail directly followed by end: empty text, line reserve 60",
         "\n\\keyword A\n\\detail\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             EXPECT_EQ(f.entries[0].detail, (std::vector<std::string>{""}));
             // The line reserve is 60 plus two for each CR in the detail text. There is none here,
             // so 60 is the smallest reserve.
             EXPECT_EQ(f.header.entry_buffer_size, f.entries[0].size + 60);
         }},
        {"no tag is recognised after detail",
         "\n\\keyword A\n\\detail\nline\n\\syntax late\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             EXPECT_EQ(f.entries[0].syntax, " ");
             EXPECT_EQ(f.entries[0].detail, (std::vector<std::string>{"line", "\\syntax late"}));
         }},
        {"a no-break space (0xFF) shows as a blank in texts and detail",
         "\n\\keyword A\n\\syntax x\xFFy\n\\detail\n\xFF" "a\xFF\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // 0xFF introduces a packed run in stored detail, so the source's own 0xFF bytes
             // cannot be stored as they are. In a single-line text such a byte becomes a plain
             // blank.
             EXPECT_EQ(f.entries[0].syntax, "x y");
             // In detail text each one becomes a run of length 1, stored as FF 01. The one at the
             // end of the line is kept, though ordinary trailing blanks are dropped.
             EXPECT_EQ(f.entries[0].detail, (std::vector<std::string>{bytes({0xFF, 1, 'a', 0xFF, 1})}));
         }},
        {"a run longer than a count byte holds is stored as several",
         "\n\\keyword A\n\\detail\nx" + std::string(300, ' ') + "y\nu" + std::string(257, ' ') + "v\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // A count byte holds at most 255, so 300 blanks are split into 255 + 45.
             EXPECT_EQ(f.entries[0].detail[0], "x" + bytes({0xFF, 255, 0xFF, 45}) + "y");
             // 257 is 255 + 2, and a rest of two is below the packing limit of three, so it is
             // stored as two plain blanks.
             EXPECT_EQ(f.entries[0].detail[1], "u" + bytes({0xFF, 255}) + "  v");
         }},
        {"entry buffer size: largest record plus largest line reserve",
         "\n\\keyword Big\n\\syntax " + std::string(200, 's') + "\n\\end\n\\keyword Lines\n\\detail\na\nb\nc\nd\n\\end\n",
         [](const decoded_file& f, const std::string&) {
             // Lines: its detail text holds three CRs (the one before \end is not in it).
             EXPECT_EQ(f.header.entry_buffer_size, f.find("Big")->size + 2 * 3 + 60);
         }},
    });
    // A source with CR bytes is read as it stands, so detail lines may end
    // in LF alone: each is a stored line, and the entry buffer holds the
    // table of all of them.
    std::string lines;
    for (int i = 0; i < 200; i++)
        lines += "line\n";
    // Written and run directly, because this source must hold both CR LF and bare LF line ends.
    // The required source is the empty one left by the last row above.
    write_file("book.kvs", "\r\n\\keyword A\r\n\\detail\r\n" + lines + "\r\n\\end\r\n");
    kvm_result r = run_kvm();
    ASSERT_EQ(r.status, 0);
    decoded_file f = decode_data_file(r.data);
    EXPECT_EQ(f.problems, std::vector<std::string>());
    // The empty line before \end is dropped like any other trailing empty line, which leaves the
    // 200.
    EXPECT_EQ(f.entries[0].detail.size(), 200u);
}

// Pass 2 reads the head of an entry for its tags; wherever the \detail
// line falls against that head, and whatever lies past it, the entry comes
// out as when it is read whole.
TEST_F(SourceTest, TagsFarIntoAnEntryAndZeroBytesInItsDetail)
{
    // The line of x's is no tag and only pushes the rest along. Each step moves \syntax and
    // \detail one byte further, so over 70 lengths the edge of the head can fall before, inside
    // and after these lines.
    for (size_t pad = 1990; pad < 2060; pad++) {
        kvm_result r = compile("\n\\keyword A\n" + std::string(pad, 'x') + "\n\\syntax S\n\\detail\nline\n\\end\n");
        ASSERT_EQ(r.status, 0) << pad;
        decoded_file f = decode_data_file(r.data);
        ASSERT_EQ(f.problems, std::vector<std::string>()) << pad;
        EXPECT_EQ(f.entries[0].syntax, "S") << pad;
        EXPECT_EQ(f.entries[0].detail, (std::vector<std::string>{"line"})) << pad;
    }
    // Built by count, because a "\0" literal added to a string would be taken as an empty C string
    // and the zero byte would be lost.
    std::string zero(1, '\0');
    // The 3000 characters put the zero byte far into the entry, and the text after it on the same
    // line and on the next one shows whether anything past it is kept.
    kvm_result r = compile("\n\\keyword A\n\\detail\n" + std::string(3000, 'a') + zero + "tail\nmore\n\\end\n" +
                           entry("B"));
    ASSERT_EQ(r.status, 0);
    decoded_file f = decode_data_file(r.data);
    EXPECT_EQ(f.problems, std::vector<std::string>());
    EXPECT_EQ(f.find("A")->detail, (std::vector<std::string>{std::string(3000, 'a')})) << "the text ends at the zero byte";
    // The zero byte ends A's text but not the reading of the source: the entry after A is still
    // found.
    EXPECT_NE(f.find("B"), nullptr);
    // In a keyword line the zero byte ends the keyword, in Pass 1 as in the
    // entry's text.
    r = compile("\n\\keyword Zero" + zero + "ed\n\\category C\n\\end\n" + entry("Zeta"));
    ASSERT_EQ(r.status, 0);
    f = decode_data_file(r.data);
    EXPECT_EQ(f.problems, std::vector<std::string>());
    // "Zero" and not "Zeroed": both the stored keyword and its place in the order come from the
    // part before the zero byte.
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"Zero", "Zeta"}));
}

TEST_F(SourceTest, OutputSectionAndWideLines)
{
    struct output_case {
        const char* detail;
        uint16_t has_output;
    };
    // The phrase counts at the start of a detail line or after exactly two characters, be they
    // blanks or dashes, and the line need not be the first. The B must be a capital, while the
    // other letters may be in either case. One blank in front, a small b or a missing last letter
    // gives 0.
    const output_case outputs[] = {
        {"Begin Output\n", 1},       {"  BEGIN OUTPUT here\n", 1}, {"text\n--Begin output\n", 1},
        {" Begin Output\n", 0},      {"begin Output\n", 0},        {"x Begin Outpu\n", 0},
    };
    for (const output_case& c : outputs) {
        kvm_result r = compile(std::string("\n\\keyword A\n\\detail\n") + c.detail + "\\end\n");
        EXPECT_EQ(decode_data_file(r.data).entries[0].has_output, c.has_output) << c.detail;
    }
    std::string codes;
    for (int i = 0; i < 10; i++)
        codes += "\\Hx";  // 30 bytes, no room
    kvm_result r = compile("\n\\keyword Wide\n\\detail\nshort\n" + std::string(95, 'w') + "\n" + std::string(85, 'v') +
                           "\n" + codes + std::string(70, 'c') + "\n" + std::string(100, 'z') + "\n\\end\n");
    std::string log = log_text(r);
    EXPECT_NE(log.find("Warning: detail line 1 is to long for keyword Wide\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("detail line 2"), std::string::npos) << "85 bytes are not checked";
    EXPECT_EQ(log.find("detail line 3"), std::string::npos) << "display codes take no room";
    EXPECT_NE(log.find("Warning: detail line 4 is to long for keyword Wide\n"), std::string::npos)
        << "the last line, which no CR ends";
}

// A marked entry has has_output 2 and a syntax text made from the mark, "See TARGET in FILE".
TEST_F(SourceTest, AMarkTagMakesAMarkedEntryAndNothingElseDoes)
{
    struct mark_case {
        const char* tags;      // the entry's head after \keyword
        uint16_t has_output;   // what the record holds
        const char* syntax;
        bool warned;           // the log says the mark is left out
    };
    // Three rows are refused, each for a different reason: no " in FILE" part, a file name that is
    // too long, and an empty target. The entry is still compiled, as an ordinary one with the mark
    // left out.
    const mark_case cases[] = {
        {"\\mark kill in MAN1_01.KVH\n", 2, "See kill in MAN1_01.KVH", false},
        // The file is the last word after " in ", so a target may hold one.
        {"\\mark log in out in MAN3_02.KVH\n", 2, "See log in out in MAN3_02.KVH", false},
        // The mark wins over a syntax line, and ends the value before it.
        {"\\syntax int kill(pid_t);\n\\mark kill in MAN2_01.KVH\n\\action send\n", 2, "See kill in MAN2_01.KVH",
         false},
        {"\\mark kill\n", 0, "", true},
        {"\\mark kill in TOO_LONG_A_NAME.KVH\n", 0, "", true},
        {"\\mark  in MAN1.KVH\n", 0, "", true},
        // Text that only reads like a mark is an ordinary syntax line.
        {"\\syntax See kill in MAN1_01.KVH\n", 0, "See kill in MAN1_01.KVH", false},
    };
    for (const mark_case& c : cases) {
        // The detail text of every row opens with a line that starts with \mark. It must change
        // nothing, since tags end at \detail.
        kvm_result r = compile(std::string("\n\\keyword kill(1)\n\\category C\n\\type T\n") + c.tags +
                               "\\detail\n\\mark inside the detail text is text\n\\end\n");
        ASSERT_EQ(r.status, 0) << c.tags;
        decoded_file f = decode_data_file(r.data);
        EXPECT_EQ(f.problems, std::vector<std::string>()) << c.tags;
        const decoded_entry* e = f.find("kill(1)");
        ASSERT_NE(e, nullptr) << c.tags;
        EXPECT_EQ(e->has_output, c.has_output) << c.tags;
        // An empty string in the table means that no syntax was stored, which the file shows as a
        // single space.
        EXPECT_EQ(e->syntax, c.syntax[0] ? c.syntax : " ") << c.tags;
        std::string log = log_text(r);
        // Compared as a yes or no, so a warning on a good mark fails the test just as a missing
        // one on a bad mark does.
        EXPECT_EQ(log.find("Warning: the \\mark of kill(1) does not read TARGET in FILE") != std::string::npos,
                  c.warned)
            << c.tags << log;
        format_mark mark;
        // The reader's side must agree with the compiler: the parser accepts the text exactly when
        // has_output is 2. The last row has the same wording with has_output 0 and must be
        // refused.
        EXPECT_EQ(format_parse_mark(e->has_output, reinterpret_cast<const uint8_t*>(e->syntax.data()),
                                    e->syntax.size(), &mark),
                  c.has_output == 2)
            << c.tags;
    }
    kvm_result r = compile("\n\\keyword A\n\\category C\n\\type T\n\\mark B in B.KVH\n\\action act\n\\end\n");
    decoded_file marked = decode_data_file(r.data);  // kept: find() points into it
    const decoded_entry* e = marked.find("A");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->action, "act");
    EXPECT_EQ(e->has_output, 2) << "a marked entry needs no detail text";
}

TEST_F(SourceTest, SortingAndTheDefaultRecord)
{
    run({
        {"keyword order: letter case ignored, underscore after the letters",
         "\n" + entry("beta") + entry("Alpha") + entry("_x") + entry("alp"),
         [](const decoded_file& f, const std::string&) {
             // A shorter keyword comes before a longer one that starts with it. The underscore's
             // code lies between the capitals and the small letters, so its place after "beta"
             // fits a comparison that folds letters to capitals; folding to small letters would
             // put it first.
             EXPECT_EQ(f.keywords, (std::vector<std::string>{"alp", "Alpha", "beta", "_x"}));
         }},
        {"equal keywords: required first, then each source's order",
         "\n" + entry("Same", "\\syntax primary 1\n") + entry("SAME", "\\syntax primary 2\n"),
         [](const decoded_file& f, const std::string&) {
             // Entries with equal keywords are all kept, none replacing another: one from the
             // required source and two from the primary.
             ASSERT_EQ(f.entries.size(), 3u);
             EXPECT_EQ(f.entries[0].syntax, "required");
             EXPECT_EQ(f.entries[1].syntax, "primary 1");
             EXPECT_EQ(f.entries[2].syntax, "primary 2");
         },
         "\n" + entry("same", "\\syntax required\n")},
        {"only the required source has a default record",
         "\n" + entry("A"),
         [](const decoded_file& f, const std::string& log) {
             // default_entry is an index into the sorted entries, so it must be looked up and not
             // taken as a fixed position.
             EXPECT_EQ(f.keywords[f.header.default_entry], "Default Record");
             EXPECT_EQ(log.find("no default record"), std::string::npos);
         },
         "\n" + entry("Default Record", "\\syntax required\n")},
        {"both have one: only the primary's is compiled",
         "\n" + entry("A") + entry("default record", "\\syntax primary\n"),
         [](const decoded_file& f, const std::string&) {
             // A and the primary's default record remain. The required one is dropped, although
             // the two keywords differ in letter case.
             ASSERT_EQ(f.entries.size(), 2u);
             EXPECT_EQ(f.entries[f.header.default_entry].syntax, "primary");
         },
         "\n" + entry("Default Record", "\\syntax required\n")},
        {"none: entry 0 and a warning", "\n" + entry("B") + entry("A"),
         [](const decoded_file& f, const std::string& log) {
             // Index 0 is also a valid entry, here A, so the warning checked next is what tells
             // this fallback from a default record that really sorts first.
             EXPECT_EQ(f.header.default_entry, 0);
             EXPECT_NE(log.find("Warning: no default record, defaults now 0.\n"), std::string::npos);
         }},
    });
}

TEST_F(SourceTest, EmptyKeywordStopsWithStatus9)
{
    // A keyword's value may stand on a later line, so the search passes the blanks and the empty
    // line. It meets \category, which is a tag and not a value, and the keyword stays empty.
    kvm_result r = compile("\n" + entry("A") + "\\keyword   \n\n\\category C\n\\type T\n\\end\n");
    EXPECT_EQ(r.status, 9);
    // Compared with the raw log and not with log_text, so the CR LF and the closing 0x1A byte are
    // checked as well.
    EXPECT_EQ(r.log, "ERROR: recordrec can't find \\keyword for \r\nERROR: \x1A");
    // One bad keyword stops the whole compilation: the good entry A before it does not get a data
    // file written either.
    EXPECT_FALSE(r.data_exists);
}

}  // namespace

namespace {

// Each warning the compiler writes is also a finding placed in its source:
// at the tag whose value is wrong, at the detail line too wide, else at the
// entry's \keyword; the required entries' own findings name that source.
TEST_F(CompilerTest, FindingsLieWhereTheirCauseIs)
{
    write_required(support_crlf("r\n\\keyword Required\n\\end\n"));
    // The converted text is kept in a variable because the findings' offsets count bytes of the
    // file as written, CRs included. The same string is then indexed with them below.
    std::string source = support_crlf("x\n\\keyword Alpha\n\\category\n\\type T\n\\also Nowhere\n\\detail\nfine\n" +
                              std::string(95, 'w') + "\n\\end\n\\keyword Beta\n\\category C\n\\type T\n\\end\n");
    write_file("book.kvs", source);
    kvm_result r = run_kvm();
    ASSERT_EQ(r.status, 0) << log_text(r);
    const compiler_summary& summary = compiler_last_summary();
    // Alpha and Beta are the primary entries; entry_count adds the one from the required source.
    EXPECT_EQ(summary.primary_count, 2u);
    EXPECT_EQ(summary.entry_count, 3u);
    std::vector<std::string> shown;
    for (const compiler_finding& f : summary.findings) {
        // Nine characters are enough to show the place: "\category" is nine long, and "Nowhere"
        // with its CR LF is too. Offsets of findings from elsewhere do not refer to this string,
        // so they are shown as empty.
        std::string at = f.source == compiler_primary_source ? source.substr(f.offset, 9) : "";
        shown.push_back(std::to_string(int(f.source)) + " " + f.text + " @" + at);
    }
    // The leading number is the source: 1 for the primary, 0 for the required one, -1 for a
    // finding that belongs to neither. The order is part of the check: missing categories and
    // types by entry, then the default record, then see-also names and detail lines. The see-also
    // finding points at the name that was not found, not at its \also tag.
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "1 Warning: recordrec can't find \\category for Alpha @\\category",
                         "0 Warning: recordrec can't find \\category for Required @",
                         "0 Warning: recordrec can't find \\type for Required @",
                         "0 Warning: recordrec can't find \\category for Required @",
                         "0 Warning: recordrec can't find \\type for Required @",
                         "-1 Warning: no default record, defaults now 0. @",
                         "1 Warning: see_also Nowhere not found for keyword Alpha @Nowhere\r\n",
                         "1 Warning: detail line 1 is to long for keyword Alpha @wwwwwwwww",
                     }));
}

}  // namespace

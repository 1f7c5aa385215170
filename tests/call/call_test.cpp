/*
 * Tests the text form of values and the calling of routines by name. The literal tests send text
 * through maker_parse_literal and maker_format_literal and compare both ways. The call tests then
 * run whole chains of routines, which hand results on through their array arguments and through
 * the data file that KVH_FOPEN leaves open, so the order of the calls matters.
 */
#include "maker/call/call.h"

#include <gtest/gtest.h>

#include "maker/compiler/compiler.h"
#include "tests/access/maker_machine.h"
#include "tests/support/data_file.h"

namespace {

// Literals in, the value's printed form out: the round trip shows both the
// parser and the printer.
TEST(literal, parses_and_prints_back)
{
    // A word that is not wholly a number, a logical or NIL is a string, and a leading = forces a
    // string and is itself dropped. In braces a lone number from 0 up is a size, so {3} is three
    // NILs, while {5,} is one item, 5. The printer keeps that comma so that the text reads back
    // the same; {-5} needs none, as it cannot be a size.
    struct {
        const char* in;
        maker_kind kind;
        const char* printed;
    } cases[] = {
        {"12", maker_number, "12"},
        {"-3", maker_number, "-3"},
        {"0", maker_number, "0"},
        {"65535", maker_number, "65535"},
        {"-32768", maker_number, "-32768"},
        {".T.", maker_logical, ".T."},
        {".f.", maker_logical, ".F."},
        {"word", maker_string, "\"word\""},
        {"=12", maker_string, "\"12\""},
        {"=", maker_string, "\"\""},
        {"==x", maker_string, "\"=x\""},
        {"", maker_string, "\"\""},
        {"12a", maker_string, "\"12a\""},
        {"-", maker_string, "\"-\""},
        {"+5", maker_string, "\"+5\""},
        {".T", maker_string, "\".T\""},
        {"C:\\DIR", maker_string, "\"C:\\\\DIR\""},
        {"\"a \\\"b\\\" c\"", maker_string, "\"a \\\"b\\\" c\""},
        {"\"A\\r\\nB\"", maker_string, "\"A\\r\\nB\""},
        {"\"\\x00\\x1A\\xff\\t\"", maker_string, nullptr},
        {"\"\\x00\\x1A\\xFFx\"", maker_string, "\"\\x00\\x1A\\xFFx\""},
        {"NIL", maker_empty, "NIL"},
        {"=NIL", maker_string, "\"NIL\""},
        {"{3}", maker_array, "{NIL, NIL, NIL}"},
        {"{0}", maker_array, "{}"},
        {"{}", maker_array, "{}"},
        {"{5,}", maker_array, "{5,}"},
        {"{-5}", maker_array, "{-5}"},
        {"{a, b, c}", maker_array, "{\"a\", \"b\", \"c\"}"},
        {"{ 1 , .T., NIL, \"x, y\" }", maker_array, "{1, .T., NIL, \"x, y\"}"},
        {"{1,,3}", maker_array, "{1, NIL, 3}"},
        {"{{2}, {a,}}", maker_array, "{{NIL, NIL}, {\"a\"}}"},
        {"{=7, \"}\"}", maker_array, "{\"7\", \"}\"}"},
        {"{hello world}", maker_array, "{\"hello world\"}"},
    };
    for (const auto& c : cases) {
        maker_value v;
        std::string error;
        bool parsed = maker_parse_literal(c.in, &v, &error);
        // A null printed form marks a literal that must be refused, so there is no value left to
        // compare.
        if (!c.printed) {
            EXPECT_FALSE(parsed) << c.in;
            continue;
        }
        ASSERT_TRUE(parsed) << c.in << ": " << error;
        EXPECT_EQ(v.kind, c.kind) << c.in;
        EXPECT_EQ(maker_format_literal(v), c.printed) << c.in;
    }
}

TEST(literal, refuses_what_does_not_parse)
{
    // The accepted range joins the signed and unsigned readings of a word, -32768 to 65535. Just
    // outside it 65537 would wrap to 1 in 16 bits, and 4294967297 would do so even in 32.
    const char* cases[] = {"\"open", "\"bad \\q\"", "\"\\x4\"", "\"a\"b", "{1, 2", "{1}}", "{\"a}",
                           "{99999999}", "{70000}", "2147483648", "-2147483649", "{1, \"x}",
                           // The routines take 16-bit words: beyond both readings a number would wrap.
                           "65536", "65537", "-32769", "4294967297"};
    for (const char* c : cases) {
        maker_value v;
        std::string error;
        EXPECT_FALSE(maker_parse_literal(c, &v, &error)) << c;
        // A refusal must also say why, so the message may not stay empty.
        EXPECT_FALSE(error.empty()) << c;
    }
}

TEST(literal, nesting_has_a_limit_the_input_cannot_pass)
{
    // Builds balanced braces, so that depth is the only thing wrong with the input: nested(2) is
    // {{}}.
    auto nested = [](int depth) { return std::string(size_t(depth), '{') + std::string(size_t(depth), '}'); };
    maker_value v;
    std::string error;
    // 32 levels are the most that parse; 33 is the first depth refused.
    EXPECT_TRUE(maker_parse_literal(nested(32), &v, &error)) << error;
    // Deep enough to overflow the stack of a parser without a limit.
    for (int depth : {33, 4000, 200000}) {
        EXPECT_FALSE(maker_parse_literal(nested(depth), &v, &error)) << depth;
        // The message must name the nesting, which tells this refusal from one for some other
        // error.
        EXPECT_NE(error.find("nested"), std::string::npos) << error;
    }
}

TEST(literal, prints_every_byte_it_cannot_show_as_an_escape)
{
    // Holds each byte value once, the zero byte included, so quotes and backslashes are tried as
    // well as control and high bytes.
    std::string all;
    for (int b = 0; b < 256; b++)
        all += char(b);
    std::string printed = maker_format_literal(maker_make_string(all));
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned they fail the second.
    for (char c : printed)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(uint8_t(c));
    maker_value back;
    // The error pointer may be null when the caller does not want the message.
    ASSERT_TRUE(maker_parse_literal(printed, &back, nullptr));
    EXPECT_EQ(back.text, all);
}

TEST(call, every_routine_is_reachable_by_name)
{
    const char* names[] = {"KVH_FOPEN", "KVH_FILL", "KVH_LOAD", "KVH_GETREC", "KVH_CLOSE", "READCONFIG",
                           "CURDRIVE",  "ISDRIVE",  "ISPRINTER", "ATLAST",    "ATNEXT",    "LJUST",
                           "CHRTRAN",   "XORSTR",   "NO_DELIM",  "WILLMEMFIT", "XFUNC",     "KVM"};
    for (const char* name : names) {
        const maker_routine_entry* entry = maker_find_routine(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_STREQ(entry->name, name);
        // Of these names XFUNC alone is marked as using the screen.
        EXPECT_EQ(entry->uses_screen, std::string(name) == "XFUNC") << name;
    }
    // Lookup ignores case and gives the same table entry for both spellings.
    EXPECT_EQ(maker_find_routine("atlast"), maker_find_routine("ATLAST"));
    EXPECT_EQ(maker_find_routine("NOSUCH"), nullptr);
    maker_arguments none;
    // The preset 42 shows that a call to an unknown name returns false and leaves the result as it
    // was.
    maker_value untouched = maker_make_number(42);
    EXPECT_FALSE(maker_call("NOSUCH", none, &untouched));
    EXPECT_EQ(untouched.number, 42);
}

// The tests leave their data file open; the base class resets that state before and after each
// one.
class call_test : public maker_machine {};

TEST_F(call_test, a_chain_shares_the_open_file)
{
    fixture_file f;
    f.categories = {"Statements"};
    fixture_entry e;
    e.keyword = "PRINT";
    e.category = 0;
    f.entries = {e};
    fixture_write(path("one.kvh"), fixture_bytes(f));
    // The routine fills the array in place, so the test reads open[1] after the call.
    maker_arguments open = {text(path("one.kvh")), array(6)};
    maker_value result;
    ASSERT_TRUE(maker_call("KVH_FOPEN", open, &result));
    EXPECT_EQ(maker_format_literal(result), "1");
    EXPECT_EQ(maker_format_literal(open[1]), "{5, 1, 0, 0, 1, 0}");
    // A lower-case beginning of the keyword is enough to find PRINT. The result, 13, is the size
    // of the array that KVH_GETREC gets next.
    maker_arguments load = {number(0), text("pr")};
    ASSERT_TRUE(maker_call("kvh_load", load, &result));
    EXPECT_EQ(result.number, 13);
    maker_arguments rec = {number(0), array(13)};
    ASSERT_TRUE(maker_call("KVH_GETREC", rec, &result));
    // Category 0 comes back as its name, Statements, and the fields the entry leaves unset as a
    // blank, an empty text or 0.
    EXPECT_EQ(maker_format_literal(rec[1]),
              "{\"PRINT\", \" \", \" \", \" \", \"\", 0, \"Statements\", \"\", 0, 0, 0, \"\", \"\"}");
}

// The compiler and the access routines meet through the data file: what
// KVM writes, KVH_FOPEN and KVH_LOAD read back.
TEST_F(call_test, kvm_by_name_writes_what_the_access_routines_read)
{
    // PRINT stands before CLOSE here, but the compiled list is sorted, so CLOSE comes first below.
    std::string source =
        "Kelvo test source\r\n"
        "\\notice Call test\r\n"
        "\\version 2.10\r\n"
        "\\keyword PRINT\r\n\\category Statements\r\n\\type Command\r\n\\syntax PRINT expr\r\n"
        "\\also CLOSE\r\n\\detail\r\nLine    one\r\nLine two\r\n\\end\r\n"
        "\\keyword CLOSE\r\n\\category Statements\r\n\\type Command\r\n\\end\r\n";
    fixture_write(path("book.kvs"), std::vector<uint8_t>(source.begin(), source.end()));
    std::string required;  // no required entries
    fixture_write(path("required.kvr"), std::vector<uint8_t>(required.begin(), required.end()));
    maker_arguments kvm = {text(path("book.kvs")), text(path("book.kvh")), text(path("required.kvr")),
                           text(path("work.tmp")), text("K"),           number(0),
                           number(0),              text(std::string(32768, ' '))};
    maker_value status;
    // maker_call only tells that the name was found; whether the compile succeeded is in status,
    // where 0 means success.
    ASSERT_TRUE(maker_call("KVM", kvm, &status));
    ASSERT_EQ(status.kind, maker_number);
    ASSERT_EQ(status.number, 0);

    maker_arguments open = {text(path("book.kvh")), array(6)};
    ASSERT_EQ(KVH_FOPEN(open).number, 1);
    // The two entries share one category and one type, so the last two counts are 1 each beside 2
    // keywords.
    EXPECT_EQ(maker_format_literal(open[1]), "{5, 2, 0, 0, 1, 1}");
    // The six arrays take their sizes, in order, from the counts KVH_FOPEN gave: 5, 2, 0, 0, 1, 1.
    maker_arguments fill = {number(0), array(5), array(2), array(0), array(0), array(1), array(1)};
    ASSERT_TRUE(KVH_FILL(fill).logical);
    EXPECT_EQ(maker_format_literal(fill[1]), "{\"Call test\", \" \", \"2.10\", 2, 0}");
    // The keywords in this list end in a zero byte, which the printer shows as \x00.
    EXPECT_EQ(maker_format_literal(fill[2]), "{\"CLOSE\\x00\", \"PRINT\\x00\"}");
    maker_arguments load = {number(0), text("print")};
    ASSERT_EQ(KVH_LOAD(load).number, 13);
    maker_arguments rec = {number(0), array(13)};
    ASSERT_TRUE(KVH_GETREC(rec).logical);
    EXPECT_EQ(rec[1].items[1].text, "PRINT expr");
    // Runs of spaces survive the compile, and the last detail line keeps its CR LF.
    EXPECT_EQ(rec[1].items[4].text, "Line    one\r\nLine two\r\n");
    EXPECT_EQ(rec[1].items[6].text, "Statements");
    EXPECT_EQ(rec[1].items[7].text, "Command");
    EXPECT_EQ(rec[1].items[11].text, "CLOSE");
}

}  // namespace

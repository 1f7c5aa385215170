/*
 * Checks the data file's format code: expanding and packing text, keyword order, list blocks,
 * scrambling, the header, memory requirements, marks and the settings block. Small tables pin down
 * the single rules. The two routines that work on several bytes at once are also run on thousands
 * of generated inputs against slow models written here, which must agree with them byte for byte.
 * A change of a packing or expansion rule therefore has to be made in the model as well as in the
 * tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "format/format.h"
#include "tests/support/data_file.h"

namespace {

// Builds a string from numbers, because a plain literal would end at its first zero byte and the
// stored lines are full of zeros.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

std::string expand(const std::string& line, size_t capacity = 300)
{
    std::vector<uint8_t> out(capacity);
    size_t n = plain_line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), out.data(), capacity);
    // The length comes from the returned count and not from a terminator, since expanded text may
    // hold any byte.
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

struct plain_case {
    const char* name;
    std::string stored;
    std::string plain;
};

TEST(PlainLine, ExpandsStoredLines)
{
    // Stored lines end in a zero byte and expanded ones in a carriage return. 0xFF and a count
    // stand for that many blanks; a backslash starts a code, in either case of letter. The rows
    // with a z after the terminator show that no code carries the reading over the end of its
    // line.
    const plain_case cases[] = {
        {"blank run", bytes({'a', 0xFF, 4, 'b', 0}), "a    b\r"},
        {"zero-length run", bytes({'a', 0xFF, 0, 'b', 0}), "ab\r"},
        {"colour codes vanish", "\\Hhot\\E \\bcold\\T\\n\\s\\h" + bytes({0}), "hot cold\r"},
        {"character codes", "\\A\\i\\L\\r" + bytes({0}), bytes({0x1A, 0x8D, 0x0A, 0x0D, '\r'})},
        {"doubled backslash", "a\\\\b" + bytes({0}), "a\\b\r"},
        {"unknown code drops the backslash", "\\qx" + bytes({0}), "qx\r"},
        {"\\C takes one more byte", "x\\C" + bytes({0x1E}) + "y" + bytes({0}), "xy\r"},
        {"\\C at the end stops at the line's end", "x\\C" + bytes({0, 'z', 0}), "x\r"},
        {"backslash before the terminator", "x\\" + bytes({0, 'z'}), "x\r"},
        {"line without terminator ends at the data", "tail", "tail\r"},
        {"empty line", bytes({0}), "\r"},
    };
    for (const plain_case& c : cases)
        EXPECT_EQ(expand(c.stored), c.plain) << c.name;
}

TEST(PlainLine, CutsAtCapacityAndReportsWhatItRead)
{
    // In full this line would be a, 200 blanks, b and the carriage return, 203 bytes. The capacity
    // of 40 cuts it inside the run, and the buffer's other ten bytes show any overrun.
    std::string stored = bytes({'a', 0xFF, 200, 'b', 0, 'n', 'e', 'x', 't', 0});
    std::vector<uint8_t> out(50, '#');
    size_t consumed = 0;
    size_t n = plain_line(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), out.data(), 40, &consumed);
    EXPECT_EQ(n, 40u);
    // The cut shortens only the output; the line is still read to its end, so that a caller can
    // find where the next one begins. The five bytes are a, 0xFF, the count, b and the zero.
    EXPECT_EQ(consumed, 5u);  // up to and including the first terminator
    EXPECT_EQ(out[40], '#');  // nothing past the capacity
}

TEST(PlainLine, BlankRunCountCutOffByEndOfData)
{
    // The run has no count byte, so it yields no blanks, and the line still gets its carriage
    // return.
    std::string stored = bytes({'a', 0xFF});
    EXPECT_EQ(expand(stored), "a\r");
}

// The expansion taken one byte at a time, for comparison with plain_line,
// which goes over plain bytes eight at a time.
std::string one_at_a_time(const std::string& stored, size_t available, size_t capacity, size_t* consumed)
{
    std::string out;
    auto emit = [&](int c) {
        // Bytes past the capacity are dropped while the reading goes on, so the capacity never
        // affects the count of bytes read.
        if (out.size() < capacity)
            out += char(c);
    };
    size_t at = 0;
    auto byte = [&](size_t i) { return uint8_t(stored[i]); };
    while (at < available && byte(at) != 0) {
        if (byte(at) == 0xFF) {
            // The position stays on the 0xFF, which the sum at the end then counts as read: for a
            // and 0xFF alone, two bytes are consumed.
            if (at + 1 >= available)
                break;
            // The byte after 0xFF is taken as a count even when it is zero, so there it does not
            // end the line.
            for (int i = 0; i < byte(at + 1); i++)
                emit(' ');
            at += 2;
        } else if (byte(at) == '\\') {
            // The two arrays run in parallel: the place of a letter in the first picks the byte
            // from the second, so a new code needs an entry in both.
            static const char character_codes[] = "AILR\\";
            static const int characters[] = {0x1A, 0x8D, 0x0A, 0x0D, '\\'};
            int code = at + 1 < available ? std::toupper(byte(at + 1)) : 0;
            // The test for zero is needed because strchr also finds a string's own terminator,
            // which would give an index past the characters.
            const char* character = code ? std::strchr(character_codes, code) : nullptr;
            if (character) {
                emit(characters[character - character_codes]);
                at += 2;
            } else if (code != 0 && std::strchr("BEHNST", code)) {
                at += 2;
            } else if (code == 'C') {
                at += 2;
                // The extra byte is skipped unless it is the terminator or lies past the data, so
                // the line's end is still seen.
                if (at < available && byte(at) != 0)
                    at++;
            } else {
                // Only the backslash goes. The byte after it is read afresh, so an unknown letter
                // comes out as itself, and a 0xFF there still starts a run.
                at++;
            }
        } else {
            emit(byte(at++));
        }
    }
    // The carriage return obeys the capacity too: a full buffer ends without one. The count of
    // bytes read then includes the terminator, if the line stopped at one.
    emit('\r');
    *consumed = at < available ? at + 1 : at;
    return out;
}

TEST(PlainLine, LongLinesExpandAsOneByteAtATime)
{
    // Plain stretches of every length around eight, with codes, blank runs
    // (some taking the terminator as their count), terminators and cuts at
    // every side: of the data, and of the buffer.
    const std::string pieces[] = {"abcdefgh", "xy", "\\H", "\\c", "\\C\x1E", "\\\\", "\\q", "\\A", "\\",
                                  bytes({0xFF, 5}), bytes({0xFF, 0}), bytes({0xFF}), bytes({0}), " ",
                                  std::string(13, 'w'), bytes({0xFF, 250})};
    // The fixed seed makes each run produce the same rounds, so a round number in a failure
    // message can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat in short cycles, so they are shifted out before
        // the remainder is taken.
        return (seed >> 8) % n;
    };
    const size_t capacities[] = {0, 1, 7, 8, 9, 40, 219, 2000};
    for (int round = 0; round < 3000; round++) {
        std::string stored;
        for (uint32_t n = next(40); n > 0; n--)
            stored += pieces[next(sizeof pieces / sizeof pieces[0])];
        // About one round in four ends the data at a random place, possibly between a code and its
        // operand; the bytes beyond that point are there but must not be used.
        size_t available = next(4) == 0 ? next(uint32_t(stored.size() + 1)) : stored.size();
        size_t capacity = capacities[next(sizeof capacities / sizeof capacities[0])];
        size_t expected_consumed = 0;
        std::string expected = one_at_a_time(stored, available, capacity, &expected_consumed);

        // Sixteen bytes past the capacity are marked, twice the width of an eight-byte step, so
        // that a wide write over the end shows up.
        std::vector<uint8_t> out(capacity + 16, '#');
        size_t consumed = 0;
        size_t n = plain_line(reinterpret_cast<const uint8_t*>(stored.data()), available, out.data(), capacity,
                              &consumed);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), expected) << "round " << round;
        ASSERT_EQ(consumed, expected_consumed) << "round " << round;
        ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()) + capacity, 16), std::string(16, '#'))
            << "round " << round;
    }
}

std::string pack(const std::string& detail, uint32_t* line_breaks)
{
    // A byte grows to two at most, as a no-break space does, and one zero ends the whole: a lone
    // 0xFF packs to 0xFF, 1, 0, which is exactly 2 * 1 + 1.
    std::vector<uint8_t> out(2 * detail.size() + 1, '#');
    size_t n = format_pack_detail(reinterpret_cast<const uint8_t*>(detail.data()), detail.size(), out.data(),
                                  line_breaks);
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

// Packing turns line ends into zeros and runs of three or more blanks into 0xFF and a count. A run
// of 258 becomes counts of 255 and 3; one of 256 becomes a count of 255 and a plain blank, as a
// remainder under three is not worth a count.
TEST(PackDetail, StoresLinesRunsAndNoBreakSpaces)
{
    struct pack_case {
        const char* name;
        std::string detail;
        std::string packed;
        uint32_t line_breaks;
    } cases[] = {
        {"CR LF ends a line", "ab\r\ncd", bytes({'a', 'b', 0, 'c', 'd', 0}), 1},
        {"a bare LF too", "ab\ncd", bytes({'a', 'b', 0, 'c', 'd', 0}), 1},
        {"a lone CR goes", "ab\rcd", bytes({'a', 'b', 'c', 'd', 0}), 1},
        {"two blanks stay", "a  b", bytes({'a', ' ', ' ', 'b', 0}), 0},
        {"three blanks are a run", "a   b", bytes({'a', 0xFF, 3, 'b', 0}), 0},
        {"a run longer than a count", "a" + std::string(258, ' ') + "b", bytes({'a', 0xFF, 255, 0xFF, 3, 'b', 0}), 0},
        {"a run one longer than a count", "a" + std::string(256, ' ') + "b", bytes({'a', 0xFF, 255, ' ', 'b', 0}), 0},
        {"no-break space", "a\xFF" "b", bytes({'a', 0xFF, 1, 'b', 0}), 0},
        {"trailing blanks and line ends go", "ab \r\n\r\n  ", bytes({'a', 'b', 0}), 2},
        // Past sixteen bytes, where the text is looked at sixteen at a time.
        {"a run across sixteen bytes", std::string(15, 'x') + "    y" + std::string(20, 'z'),
         std::string(15, 'x') + bytes({0xFF, 4}) + "y" + std::string(20, 'z') + bytes({0}), 0},
        {"a pair of blanks across sixteen bytes", std::string(15, 'x') + "  " + std::string(20, 'z'),
         std::string(15, 'x') + "  " + std::string(20, 'z') + bytes({0}), 0},
        {"CR LF across sixteen bytes", std::string(15, 'x') + "\r\n" + std::string(20, 'z'),
         std::string(15, 'x') + bytes({0}) + std::string(20, 'z') + bytes({0}), 1},
    };
    for (const pack_case& c : cases) {
        // Starts at a value that no case expects, so a count that was never written cannot pass
        // for a zero.
        uint32_t line_breaks = 99;
        EXPECT_EQ(pack(c.detail, &line_breaks), c.packed) << c.name;
        EXPECT_EQ(line_breaks, c.line_breaks) << c.name;
    }
}

// The packing taken one byte at a time, for comparison with
// format_pack_detail, which goes over plain bytes sixteen at a time.
std::string pack_one_at_a_time(std::string detail, uint32_t* line_breaks)
{
    uint32_t crs = 0, lfs = 0;
    // Blanks and line ends at the end are not stored, but their line ends still count: the text
    // ending in two CR LF pairs reports 2 breaks with a single line packed.
    while (!detail.empty() && (detail.back() == '\r' || detail.back() == '\n' || detail.back() == ' ')) {
        crs += detail.back() == '\r';
        lfs += detail.back() == '\n';
        detail.pop_back();
    }
    std::string out;
    for (size_t at = 0; at < detail.size();) {
        char c = detail[at];
        size_t run = 0;
        while (at + run < detail.size() && detail[at + run] == ' ')
            run++;
        if (run >= 3) {
            // The position moves over the whole run first, because the loop then counts the run
            // down to zero.
            for (at += run; run > 0;) {
                size_t piece = std::min<size_t>(run, 255);
                // Each piece holds at most 255 blanks, the largest count a byte can hold. Only the
                // last piece can be shorter than three, and it is written out as blanks.
                out += piece < 3 ? std::string(piece, ' ') : bytes({0xFF, int(piece)});
                run -= piece;
            }
        } else if (c == '\r') {
            crs++;
            at++;
            // CR LF counts once in each tally and writes one zero; a CR by itself is counted but
            // writes nothing.
            if (at < detail.size() && detail[at] == '\n') {
                lfs++;
                at++;
                out += '\0';
            }
        } else {
            lfs += c == '\n';
            // A 0xFF in the text would read as the start of a run, so it is stored as a run of one
            // blank. Single and double blanks also come through here, one at a time.
            out += c == '\n' ? std::string(1, '\0') : uint8_t(c) == 0xFF ? bytes({0xFF, 1}) : std::string(1, c);
            at++;
        }
    }
    // The last line gets its zero even when the text is empty. The larger tally is reported, so CR
    // LF pairs are not counted twice: one pair gives 1 and 1, hence 1.
    out += '\0';
    *line_breaks = std::max(crs, lfs);
    return out;
}

TEST(PackDetail, PacksAsOneByteAtATime)
{
    // Texts of these pieces at every offset against sixteen bytes: plain
    // stretches, runs of blanks of every length about the ends of a count,
    // line ends of both kinds, no-break spaces.
    const std::string pieces[] = {"abcdefgh", "x", " ", "  ", "   ", std::string(17, ' '), std::string(256, ' '),
                                  "\r\n", "\n", "\r", "\xFF", "\\H", std::string(23, 'w')};
    uint32_t seed = 54321;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Up to 29 pieces a round, and the mix of lengths shifts runs and line ends to changing places
    // within the sixteen-byte steps.
    for (int round = 0; round < 4000; round++) {
        std::string detail;
        for (uint32_t n = next(30); n > 0; n--)
            detail += pieces[next(sizeof pieces / sizeof pieces[0])];
        uint32_t expected_breaks = 0, line_breaks = 0;
        std::string expected = pack_one_at_a_time(detail, &expected_breaks);
        ASSERT_EQ(pack(detail, &line_breaks), expected) << "round " << round;
        ASSERT_EQ(line_breaks, expected_breaks) << "round " << round;
    }
}

TEST(KeywordOrder, ComparesCaseBlindUnsignedWithPrefixFirst)
{
    struct order_case {
        const char* lower;
        const char* higher;
    };
    // Letters must be compared in upper case: B is 0x42 and sorts before the underscore, 0x5F,
    // while a lower-case b, 0x62, would sort after it. The 0x80 row fails if bytes are compared as
    // signed.
    const order_case cases[] = {
        {"Alpha", "beta"},  {"beta", "_x"},     {"ABC", "abcd"},
        {"Z", "\x80"},      {"", "a"},           {"print", "PRINTER"},
    };
    for (const order_case& c : cases) {
        // Both directions are checked, so a comparison that ignores the order of its arguments
        // cannot pass.
        EXPECT_LT(keyword_compare(c.lower, c.higher), 0) << c.lower << " < " << c.higher;
        EXPECT_GT(keyword_compare(c.higher, c.lower), 0) << c.higher << " > " << c.lower;
    }
    EXPECT_EQ(keyword_compare("Default Record", "DEFAULT record"), 0);
}

TEST(ListBlock, SplitsInPlaceAndCountsBeyondTheTable)
{
    std::string block = bytes({'o', 'n', 'e', 0xFF, 't', 'w', 'o', 0xFF, 'x', 0xFF});
    std::vector<uint8_t> data(block.begin(), block.end());
    uint16_t starts[2];
    size_t count = split_list_block(data.data(), data.size(), starts, 2);
    // The table has room for two starts while the block holds three items. The count tells the
    // true number, and a caller must not read more starts than it gave room for.
    EXPECT_EQ(count, 3u);
    // The comparison stops at a zero byte, so it also shows that the 0xFF after each item was
    // replaced in the block itself.
    EXPECT_STREQ(reinterpret_cast<char*>(data.data() + starts[0]), "one");
    EXPECT_STREQ(reinterpret_cast<char*>(data.data() + starts[1]), "two");
}

TEST(Scramble, IsItsOwnInverseAndKeyZeroIsClear)
{
    uint8_t text[] = {'h', 'i', 0xFF};
    unscramble(text, 3, 0x5A);
    // Looking at the text between the two passes shows that the first one changed it; two passes
    // that did nothing would also give the original back.
    EXPECT_EQ(text[2], 0xFF ^ 0x5A);
    unscramble(text, 3, 0x5A);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 3), bytes({'h', 'i', 0xFF}));
    unscramble(text, 3, 0);
    EXPECT_EQ(text[0], 'h');
}

TEST(Header, BuildsParsesAndValidates)
{
    format_header values;
    std::string notice(50, 'N');
    notice[3] = char(0xE9);  // a byte above 0x7F counts as negative
    std::memcpy(values.notice, notice.data(), notice.size());
    std::strcpy(values.comment, "A comment");
    values.entry_count = 120;
    values.keyword_text_size = 900;
    values.item_total = 140;
    values.menu_text_size = 300;
    values.entry_buffer_size = 4000;
    values.flag_count = 2;
    values.flag_text_size = 9;
    values.also_capacity = 61;
    values.default_entry = 7;
    values.version_major = 1;
    values.version_minor1 = 0;
    values.version_minor2 = 3;
    values.scramble_key = 0xC3;

    uint8_t header[format_header_bytes];
    format_build_header(&values, header);
    EXPECT_TRUE(format_header_valid(header));
    // As a signed byte the key 0xC3 is negative, and 0xFF is the high byte that sign extension
    // gives it.
    EXPECT_EQ(header[format_key_sign_at], 0xFF);
    EXPECT_EQ(format_get_dword(header + format_tables_offset_at), 256u);
    EXPECT_EQ(header[50], '\r');
    // The comment has 9 letters. With two bytes after the notice and two after the comment, this
    // byte lies at 50 + 2 + 9 + 2 = 63.
    EXPECT_EQ(header[50 + 2 + 9 + 2], 0x1A);

    format_header back;
    format_parse_header(header, &back);
    EXPECT_EQ(std::string(back.notice), notice);
    EXPECT_STREQ(back.comment, "A comment");
    EXPECT_EQ(back.entry_count, 120);
    EXPECT_EQ(back.also_capacity, 61);
    EXPECT_EQ(back.default_entry, 7);
    EXPECT_EQ(back.scramble_key, 0xC3);
    // The sum comes to 5464 here. The capacity of 61 and the default entry 7 are not part of it.
    EXPECT_EQ(back.header_sum, uint16_t(120 + 900 + 4 + 140 + 300 + 4000));

    // An unsigned notice sum does not match.
    uint32_t unsigned_sum = 0;
    // Signed, 0xE9 is -23 and the notice sums to 49 * 78 - 23 = 3799; unsigned it is 233 and the
    // sum is 4055. The two differ by 256, which sixteen bits still show.
    for (unsigned char c : notice)
        unsigned_sum += c;
    EXPECT_NE(uint16_t(unsigned_sum), back.notice_sum);

    uint8_t damaged[format_header_bytes];
    std::memcpy(damaged, header, sizeof damaged);
    // One flipped bit in the entry count is enough to have the header refused.
    damaged[format_entry_count_at] ^= 1;
    EXPECT_FALSE(format_header_valid(damaged));
    // A fresh copy, so that the second refusal comes from the changed notice alone.
    std::memcpy(damaged, header, sizeof damaged);
    damaged[0] = 'M';
    EXPECT_FALSE(format_header_valid(damaged));
}

TEST(Requirement, FollowsTheTableSizesAndRefusesSixteenBitOverflow)
{
    format_header h;
    h.entry_count = 10;
    h.keyword_text_size = 100;
    h.menu_text_size = 50;
    h.item_total = 20;
    h.flag_text_size = 0;
    h.also_capacity = 50;
    h.entry_buffer_size = 1000;
    // The terms add up to 1528, of which 1000 is the entry buffer and 528 all the rest.
    uint32_t expected = 12 * 11 + 102 + 12 * 7 + 52 + 2 + (4 + 20 + 2) * 2 + 52 * 2 + 1000;
    EXPECT_EQ(format_requirement(&h), expected);
    h.entry_buffer_size = 65500;
    // 528 + 65500 = 66028 does not fit in sixteen bits. The narrow function answers 0 instead of
    // the wrapped 492, so callers must take 0 as a refusal; the wide one keeps the true size.
    EXPECT_EQ(format_requirement(&h), 0);
    EXPECT_GT(format_requirement_wide(&h), 0xFFFFu);
}

}  // namespace

TEST(Mark, ReadsOnlyMarkedRecordsOfTheMarksForm)
{
    struct Case {
        uint16_t has_output;
        const char* syntax;
        bool marked;
        const char* target;
        const char* file;
    };
    // A mark needs both the value 2 and the exact wording. The target runs to the last " in ", so
    // it may contain that word itself, as "log in memory" does. An empty target, an empty file
    // name, a path or an overlong name makes the record an ordinary one.
    const Case cases[] = {
        {2, "See kill in MAN1_01.KVH", true, "kill", "MAN1_01.KVH"},
        {2, "See open (part 2) in MAN2_01.KVH", true, "open (part 2)", "MAN2_01.KVH"},
        {2, "See log in memory in MAN3_02.KVH", true, "log in memory", "MAN3_02.KVH"},
        {1, "See kill in MAN1_01.KVH", false, "", ""},  // an ordinary entry with an output section
        {0, "See kill in MAN1_01.KVH", false, "", ""},  // an author's own syntax line
        {2, "See kill", false, "", ""},
        {2, "See  in MAN1_01.KVH", false, "", ""},
        {2, "See kill in ", false, "", ""},
        {2, "See kill in C:\\MAN1.KVH", false, "", ""},
        {2, "See kill in A_NAME_TOO_LONG.KVH", false, "", ""},
        {2, "Look at kill in MAN1_01.KVH", false, "", ""},
    };
    for (const Case& c : cases) {
        format_mark mark;
        // Filled beforehand to show that a refused record leaves an empty target and not the old
        // contents.
        mark.target[0] = 'x';
        bool marked = format_parse_mark(c.has_output, reinterpret_cast<const uint8_t*>(c.syntax),
                                        std::strlen(c.syntax), &mark);
        EXPECT_EQ(marked, c.marked) << c.syntax;
        EXPECT_STREQ(mark.target, c.target) << c.syntax;
        EXPECT_STREQ(mark.file, c.file) << c.syntax;
    }
}

TEST(Mark, BuildsWhatItReadsAndRefusesWhatWouldNotReadBack)
{
    char text[128];
    size_t length = format_build_mark("kill", "MAN1_01.KVH", text, sizeof text);
    EXPECT_STREQ(text, "See kill in MAN1_01.KVH");
    EXPECT_EQ(length, std::strlen(text));
    // Each refusal returns 0: a blank in the file name, an empty target, and a buffer of 10 for a
    // text of 23 characters.
    EXPECT_EQ(format_build_mark("kill", "MAN 1.KVH", text, sizeof text), 0u);
    EXPECT_EQ(format_build_mark("", "MAN1_01.KVH", text, sizeof text), 0u);
    EXPECT_EQ(format_build_mark("kill", "MAN1_01.KVH", text, 10), 0u);
}

// A settings block is taken when its length is 2 to 11 and its sum covers
// the option words that length names; its words come out as stored.
TEST(ConfigFile, ParseChecksTheLengthAndTheSum)
{
    const uint16_t* d = support_config_defaults;
    // The sum covers two words fewer than the length says: 9 for a length of 11, 3 for 5 and none
    // for 2.
    const struct {
        const char* what;
        uint16_t length, sum;
        bool taken;
    } cases[] = {
        {"the reader's own block", 11, support_config_sum(d), true},
        {"a shorter block sums fewer words", 5, support_config_sum(d, 3), true},
        {"a block of two words sums nothing", 2, 0, true},
        {"a wrong sum", 11, uint16_t(support_config_sum(d) + 1), false},
        {"a sum over more words than the length names", 5, support_config_sum(d), false},
        {"a block longer than 11 words", 12, support_config_sum(d), false},
        {"a block shorter than its sum", 1, 0, false},
        {"no block", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = support_config_bytes(c.length, c.sum, d, "");
        format_config values;
        // A value to recognise afterwards: a refused block must leave the caller's settings as
        // they were.
        values.popup_key = 7;
        ASSERT_EQ(format_parse_config(reinterpret_cast<const uint8_t*>(bytes.data()), &values), c.taken);
        if (!c.taken) {
            EXPECT_EQ(values.popup_key, 7) << "untouched";
            continue;
        }
        // Listed in the order in which the block stores the words; the comparison below depends on
        // it.
        const uint16_t got[9] = {values.popup_key,  values.auto_lookup,      values.detail_screen,
                                 values.box_colour, values.text_colour,      values.highlight_colour,
                                 values.screen_colour, values.note_colour, values.menus};
        // All nine words must come back even for lengths 5 and 2, where the sum covers only some
        // of them or none.
        EXPECT_TRUE(std::equal(got, got + 9, d));
    }
}

TEST(ConfigFile, BuildWritesTheBlockAsTheTestsBuilderDoes)
{
    // The nine values all differ, so two fields written in each other's place would show. 0xFF1E
    // uses its high byte as well, which a field stored as one byte would lose.
    const uint16_t options[9] = {0x6800, 1, 2, 0x1B, 0xFF1E, 0x2F, 0x10, 0x1A, 0};
    format_config values;
    values.popup_key = options[0];
    values.auto_lookup = options[1];
    values.detail_screen = options[2];
    values.box_colour = options[3];
    values.text_colour = options[4];
    values.highlight_colour = options[5];
    values.screen_colour = options[6];
    values.note_colour = options[7];
    values.menus = options[8];
    uint8_t block[format_config_block_bytes];
    format_build_config(values, block);
    // Compared by size and not as text, since the block contains zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), sizeof block),
              support_config_bytes(11, support_config_sum(options), options, ""));
}

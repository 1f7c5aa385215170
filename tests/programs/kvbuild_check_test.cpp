// The author's checks on sources no author would write: every byte sequence
// is read without a fault, and every finding names a line of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "programs/kvbuild/check/check.h"

namespace {

std::string write_temp(const std::string& bytes)
{
    char name[] = "/tmp/kelvo-check-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return name;
}

TEST(CheckSource, AnyBytesGiveFindingsOnTheirLines)
{
    const std::string seed =
        "Title\r\n\\notice N\r\n\\keyword Alpha\r\n\\category C\r\n\\type T\r\n\\also B\r\n\\flag a, b\r\n"
        "\\detail\r\n\tx \x93q\x94\r\n\\end\r\n\\keyword Beta\n\\Category\n\\end\n";
    const char pieces[] = {'\r', '\n', '\\', '\0', '\t', 'k', 'e', 'y', ',', ' ', char(0x93), char(0x96)};
    std::mt19937 random(10);
    for (int round = 0; round < 2000; round++) {
        std::string bytes = seed;
        int edits = 1 + int(random() % 12);
        for (int e = 0; e < edits; e++) {
            size_t at = random() % (bytes.size() + 1);
            switch (random() % 3) {
            case 0: bytes.insert(at, 1, pieces[random() % sizeof pieces]); break;
            case 1: if (at < bytes.size()) bytes.erase(at, 1); break;
            default: bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 40)); break;
            }
        }
        std::string path = write_temp(bytes);
        check_request request;
        request.path = path;
        request.key = round % 7 == 0 ? uint8_t(random()) : 0;
        request.taken_as_cp437 = round % 2 == 0;
        request.offsets = {0, uint32_t(bytes.size() / 2), uint32_t(bytes.size())};
        check_result result;
        std::string message;
        ASSERT_TRUE(check_source(request, &result, &message)) << message;
        std::remove(path.c_str());
        unsigned long lines = 1 + unsigned(std::count(bytes.begin(), bytes.end(), char('\n' ^ request.key)));
        for (const check_finding& f : result.findings)
            EXPECT_LE(f.line, lines) << f.text;
        ASSERT_EQ(result.lines.size(), 3u);
        EXPECT_EQ(result.lines[0], 1u);
        EXPECT_LE(result.lines[2], lines);
        EXPECT_TRUE(std::is_sorted(result.lines.begin(), result.lines.end()));
    }
}

// The checks as a compile runs them, on blocks another pass reads (where
// runs of lines no check acts on are only counted), against the checks
// reading the file themselves one line at a time: the same findings on the
// same lines, wherever the blocks are cut.
TEST(CheckSource, ChecksOnBlocksFindWhatChecksOnLinesFind)
{
    std::string detail;
    for (int line = 0; line < 300; line++)
        detail += "words of a detail line " + std::to_string(line) + (line % 7 == 0 ? "\n" : "\r\n");
    const std::string seed = "Title\r\n\\keyword Alpha\r\n\\category C\r\n\\detail\r\n" + detail +
                             "\\Keyword in capitals\r\n" + detail + "\\end\r\n\\keyword Beta\r\n\\type\r\nT\r\n\\detail\r\n" +
                             detail + "\\end\r\n\\keyword Alpha\r\n\\end\r\n";
    const char pieces[] = {'\r', '\n', '\\', '\0', '\t', 'k', ' ', char(0x93), char(0x94)};
    std::mt19937 random(24);
    for (int round = 0; round < 300; round++) {
        std::string bytes = seed;
        for (int e = 0, edits = int(random() % 8); e < edits; e++) {
            size_t at = random() % (bytes.size() + 1);
            if (random() % 2)
                bytes.insert(at, 1, pieces[random() % sizeof pieces]);
            else
                bytes.insert(at, "\r\n\\" + std::string(random() % 2 ? "end" : "flag a, b") + "\r\n");
        }
        bool cp437 = round % 2 == 0;
        std::string path = write_temp(bytes);
        check_request request;
        request.path = path;
        request.taken_as_cp437 = cp437;
        request.offsets = {0};
        check_result by_lines;
        std::string message;
        ASSERT_TRUE(check_source(request, &by_lines, &message)) << message;
        std::remove(path.c_str());

        check_result by_blocks;
        check_stream* stream = check_begin(cp437, &by_blocks);
        for (size_t at = 0; at < bytes.size();) {
            size_t block = std::min(bytes.size() - at, size_t(1 + random() % 9000));
            check_feed(stream, reinterpret_cast<const uint8_t*>(bytes.data()) + at, block);
            at += block;
        }
        check_end(stream);
        ASSERT_EQ(by_blocks.findings.size(), by_lines.findings.size()) << "round " << round;
        for (size_t i = 0; i < by_lines.findings.size(); i++) {
            EXPECT_EQ(by_blocks.findings[i].line, by_lines.findings[i].line) << by_lines.findings[i].text;
            EXPECT_EQ(by_blocks.findings[i].text, by_lines.findings[i].text);
        }
    }
}

// Bytes that Windows-1252 uses for quotes and dashes, where code page 437
// has letters: warned about where they stand as quotes and dashes, not in
// words.
TEST(CheckSource, WindowsTextIsToldFromCodePage437Letters)
{
    struct row {
        const char* line;
        bool warned;
    };
    const row rows[] = {
        {"It\x92s here", true},             // an apostrophe
        {"a \x93quoted\x94 word", true},    // a pair of quotes
        {"1\x96" "2 and a \x97 b", true},   // dashes
        {"Gr\x94\xE1" "e", false},          // ö in a word
        {"\x93ter", false},                 // ô starting a word, no closing quote
        {"plain ASCII", false},
        {"\x8E" "rger \x81" "ber", false},  // Ä and ü
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string path = write_temp(std::string("x\r\n\\keyword A\r\n\\detail\r\n") + r.line + "\r\n\\end\r\n");
        check_request request;
        request.path = path;
        request.taken_as_cp437 = true;
        check_result result;
        std::string message;
        ASSERT_TRUE(check_source(request, &result, &message));
        std::remove(path.c_str());
        bool warned = false;
        for (const check_finding& f : result.findings)
            warned = warned || f.text.find("Windows-1252") != std::string::npos;
        EXPECT_EQ(warned, r.warned);
    }
}

}  // namespace

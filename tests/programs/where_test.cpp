// kvread --where and kvlookup decide with the library's look-up, without a
// terminal: the file and keyword found, nothing when no file holds the
// word, and a cache that is damaged built again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/data_file.h"
#include "tests/support/run.h"

namespace {

fixture_file book(std::vector<std::string> keywords)
{
    fixture_file f;
    for (const std::string& keyword : keywords) {
        fixture_entry e;
        e.keyword = keyword;
        f.entries.push_back(e);
    }
    return f;
}

struct home_with_books {
    fixture_directory home;
    std::string data;
    home_with_books()
    {
        // The user's data directory: FIRST is the larger, which start-up
        // chooses; SECOND alone holds ZQPRINT whole.
        fixture_file first = book({"ZQPRINTER", "ZQSHARED"});
        first.extra_buffer = 2000;
        home.write(".local/share/kelvo-help/first.kvh", build_data_file(first));
        home.write(".local/share/kelvo-help/second.kvh", build_data_file(book({"ZQPRINT", "ZQSHARED"})));
        data = home.host + "/.local/share/kelvo-help/";
    }
    // XDG variables take precedence over the default places under HOME. Unset, they cannot lead a
    // program away from the files written above.
    support_run_result run(const char* program, std::vector<std::string> arguments) const
    {
        support_run_options options;
        options.directory = home.host;
        options.new_session = true;
        options.set_environment = {{"HOME", home.host}, {"LANG", "C.UTF-8"}};
        options.unset_environment = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "LC_ALL",
                                     "KVREAD_SOCKET"};
        return support_run(program, arguments, options);
    }
    std::string cache() const { return home.host + "/.cache/kelvo-help/library.cache"; }
};

// Reads as binary, so that two caches compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(Where, PrintsTheFileAndKeywordAWordLeadsTo)
{
    home_with_books books;
    const struct {
        const char* word;
        int code;
        std::string out;
    } cases[] = {
        {"zqprint", 0, books.data + "second.kvh\tZQPRINT\n"},    // whole in another file
        {"ZQSHARED", 0, books.data + "first.kvh\tZQSHARED\n"},   // the start-up file wins a tie
        {"ZQPRINTE", 0, books.data + "first.kvh\tZQPRINTER\n"},  // by prefix
        {"ZQNOWHERE", 1, ""},
    };
    // A word that is not found gives exit code 1 and nothing on either stream, so the code alone
    // tells. A word that is found comes back in the file's spelling: zqprint is printed as
    // ZQPRINT.
    for (const auto& c : cases) {
        support_run_result got = books.run(KVREAD_PATH, {"--where", c.word});
        EXPECT_EQ(got.exit_code, c.code) << c.word << got.err;
        EXPECT_EQ(got.out, c.out) << c.word;
        EXPECT_EQ(got.err, "") << c.word;
    }
}

// The exit code is 1 as for kvread --where, but kvlookup also names the word on the error stream.
TEST(Where, KvlookupSaysWhenNoFileHoldsTheWord)
{
    home_with_books books;
    support_run_result got = books.run(KVLOOKUP_PATH, {"ZQNOWHERE"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "kvlookup: no data file holds ZQNOWHERE\n");
}

TEST(Where, ADamagedCacheIsBuiltAgain)
{
    home_with_books books;
    ASSERT_EQ(books.run(KVREAD_PATH, {"--where", "ZQPRINT"}).exit_code, 0);
    std::string sound = read_host(books.cache());
    // A missing cache reads as empty, and the damage below needs a byte in the middle.
    ASSERT_FALSE(sound.empty());
    std::string damaged = sound;
    // XOR with a value other than zero changes the byte whatever it held. The size stays the same,
    // so it cannot give the damage away.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    books.home.write(".cache/kelvo-help/library.cache", damaged);
    support_run_result got = books.run(KVREAD_PATH, {"--where", "ZQPRINT"});
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.out, books.data + "second.kvh\tZQPRINT\n");
    // The cache built again must equal the first byte for byte, so it can hold nothing that
    // differs between two runs over the same files.
    EXPECT_EQ(read_host(books.cache()), sound);
}

}  // namespace

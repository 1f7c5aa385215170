// Writes a generated help source for benchmarks: entries with categories,
// types, see-also lists, flags and detail text of a chosen size, in an
// order that the compiler has to sort. --marked puts blank runs and display
// codes between words as well, as heavily marked texts have them; --last-text
// adds a detail line to the entry that comes last in keyword order (the one
// a search from the first entry reaches last).
//
//   bench_make_source [--entries N] [--entry-bytes B] [--seed S] [--lf] [--marked]
//                     [--last-text TEXT] -o FILE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A linear congruential generator whose 64-bit state wraps around by unsigned overflow. One object
// serves the whole run and each draw moves it on, so adding, dropping or reordering a draw changes
// everything generated after it.
struct random_source {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the top 31 are used:
        // results run from 0 to 2147483647.
        return uint32_t(state >> 33);
    }
    // For n = 0 this gives 0 and leaves the state as it was; otherwise the result is below n.
    size_t below(size_t n) { return n ? next() % n : 0; }
};

const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "xe", "zu", "bra", "cle",
                                 "dro", "fin", "gal", "hum", "jor", "kel", "mar", "nop", "pri", "qua", "sto", "tur"};
const char* const words[] = {"the",    "value",  "returns", "string", "number", "array",  "when",   "given",
                             "of",     "and",    "is",      "a",      "to",     "which",  "file",   "each",
                             "record", "field",  "index",   "key",    "result", "empty",  "length", "first",
                             "last",   "memory", "screen",  "window", "option", "count",  "error",  "table"};
const char* const flags[] = {"ANSI", "ISO", "DOS", "Unix", "Legacy", "Extension", "Fast", "Safe"};

// Keyword order: a-z taken as A-Z, bytes unsigned.
bool sorts_before(const std::string& a, const std::string& b)
{
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    // A keyword that is a prefix of another sorts first, and two that differ only in case count as
    // equal, so neither sorts before the other.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return upper(uint8_t(x)) < upper(uint8_t(y)); });
}

// Syllables may repeat. Each has two or three lower-case letters, so two of them make 4 to 6
// bytes.
std::string word(random_source* random, size_t syllable_count)
{
    std::string out;
    for (size_t i = 0; i < syllable_count; i++)
        out += syllables[random->below(sizeof syllables / sizeof syllables[0])];
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_make_source [--entries N] [--entry-bytes B] [--seed S] [--lf] [--marked] "
                         "[--last-text TEXT] -o FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t entries = 900, entry_bytes = 12000;
    uint64_t seed = 1;
    bool lf = false, marked = false;
    const char* output = nullptr;
    const char* last_text = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that needs a value but stands last matches no branch and ends in the usage
        // message.
        bool has_value = i + 1 < argc;
        if (a == "--entries" && has_value)
            entries = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--entry-bytes" && has_value)
            entry_bytes = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--seed" && has_value)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--lf")
            lf = true;
        else if (a == "--marked")
            marked = true;
        else if (a == "--last-text" && has_value)
            last_text = argv[++i];
        else if (a == "-o" && has_value)
            output = argv[++i];
        else
            return usage();
    }
    // strtoul gives 0 for text that is no number, so such a value for --entries is refused here
    // too.
    if (!output || entries == 0)
        return usage();
    random_source random{seed * 2654435761u + 12345};
    const char* eol = lf ? "\n" : "\r\n";

    // Unique keywords: a word and the entry's number in base 26.
    std::vector<std::string> keywords;
    for (size_t n = 0; n < entries; n++) {
        std::string k = word(&random, 2 + random.below(2));
        // Subtracting 32 makes a capital only because every syllable starts with a lower-case
        // letter.
        k[0] = char(k[0] - 32);
        // Digits come out lowest first, and the test after the append gives entry 0 its letter: 0
        // adds "a", 25 adds "z", 26 adds "ab".
        for (size_t v = n; ; v /= 26) {
            k += char('a' + v % 26);
            if (v < 26)
                break;
        }
        keywords.push_back(k);
    }
    size_t last = 0;
    for (size_t n = 1; n < entries; n++)
        if (sorts_before(keywords[last], keywords[n]))
            last = n;

    // Binary mode keeps the chosen line ending as it is on every platform.
    FILE* out = std::fopen(output, "wb");
    if (!out) {
        std::perror(output);
        return 1;
    }
    std::string text = std::string("Generated reference") + eol + "\\notice Generated reference" + eol +
                       "\\comment " + std::to_string(entries) + " entries of about " + std::to_string(entry_bytes) +
                       " bytes" + eol + "\\version 1.00" + eol;
    for (size_t n = 0; n < entries; n++) {
        const std::string& k = keywords[n];
        std::string e = std::string("\\keyword ") + k + eol;
        e += "\\category Group " + std::to_string(n % 20) + eol;
        e += "\\type Kind " + std::to_string(random.below(8)) + eol;
        e += "\\syntax " + k + "(" + word(&random, 2) + ", " + word(&random, 2) + ")" + eol;
        e += "\\action Does what " + word(&random, 3) + " says to " + word(&random, 2) + eol;
        e += "\\return The " + word(&random, 2) + " of it" + eol;
        e += "\\also ";
        // Two to six references, drawn independently: an entry can name itself, or another one
        // twice.
        size_t also = 2 + random.below(5);
        for (size_t a = 0; a < also; a++)
            e += (a ? ", " : "") + keywords[random.below(entries)];
        e += eol;
        e += "\\flag ";
        size_t flag_count = 1 + random.below(3);
        for (size_t f = 0; f < flag_count; f++)
            e += (f ? "," : "") + std::string(flags[random.below(8)]);
        e += eol;
        e += std::string("\\detail") + eol;
        size_t line_number = 0;
        // The size counts from the \keyword line and is tested before each line, so an entry
        // overshoots by up to a line plus its ending. A small --entry-bytes gives no generated
        // detail lines.
        while (e.size() < entry_bytes) {
            std::string line;
            if (line_number % 9 == 4)
                line = "    ";  // an indented line: a run of blanks
            if (line_number % 13 == 7)
                line += "\\H" + k + "\\E ";
            size_t kept = line.size();
            // The limit is drawn anew at each test: a line always goes on below 60 bytes and
            // always stops at 75 or more.
            while (line.size() < 60 + random.below(16)) {
                line += words[random.below(sizeof words / sizeof words[0])];
                kept = line.size();
                // Without --marked nothing is drawn here, so the same seed gives different words
                // with and without it.
                line += marked && random.below(9) == 0 ? "   " : " ";
                if (marked && random.below(15) == 0)
                    line += "\\H";
            }
            // Cuts the blanks and any \H that follow the last word.
            line.resize(kept);
            // The line built above is replaced, but its draws have already moved the generator on.
            if (line_number == 20)
                line = "Begin Output";
            e += line + eol;
            line_number++;
        }
        // Placed after the size loop, so the text is added even when the entry is already full.
        if (last_text && n == last)
            e += last_text + std::string(eol);
        e += std::string("\\end") + eol;
        text += e;
        // Writing out whole entries past 1 MiB keeps memory bounded however many entries are asked
        // for.
        if (text.size() > (1 << 20)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing flushes what stdio still holds, so a failure to write those bytes shows up here.
    if (std::fclose(out) != 0) {
        std::perror(output);
        return 1;
    }
    return 0;
}

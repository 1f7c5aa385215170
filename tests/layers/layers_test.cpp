// Every #include in the system's own folders runs down the layers that
// layers.txt beside this file allows, so that the architecture stays true
// without anyone having to remember it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string root = SOURCE_ROOT;

std::map<std::string, std::vector<std::string>> read_table()
{
    std::map<std::string, std::vector<std::string>> table;
    std::ifstream in(root + "/tests/layers/layers.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream rest(line.substr(colon + 1));
        std::vector<std::string> allowed;
        std::string folder;
        while (rest >> folder)
            allowed.push_back(folder);
        table[line.substr(0, colon)] = allowed;
    }
    return table;
}

// The nearest listed folder at or above `folder`.
std::string rule_for(const std::map<std::string, std::vector<std::string>>& table, std::string folder)
{
    for (;;) {
        if (table.count(folder))
            return folder;
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos)
            return "";
        folder.resize(slash);
    }
}

bool inside(const std::string& path, const std::string& folder)
{
    return path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() && path[folder.size()] == '/';
}

TEST(Layers, EveryIncludeRunsDownward)
{
    auto table = read_table();
    ASSERT_FALSE(table.empty()) << "tests/layers/layers.txt is missing or empty";
    std::vector<std::string> wrong;
    int files = 0;
    for (const char* top : {"format", "platform", "host", "reader", "maker", "import", "programs"}) {
        if (!fs::exists(root + "/" + top))
            continue;
        for (const auto& item : fs::recursive_directory_iterator(root + "/" + top)) {
            std::string extension = item.path().extension().string();
            if (!item.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            std::string relative = fs::relative(item.path(), root).generic_string();
            std::string folder = fs::path(relative).parent_path().generic_string();
            std::string rule = rule_for(table, folder);
            if (rule.empty()) {
                wrong.push_back(relative + ": its folder has no line in layers.txt");
                continue;
            }
            files++;
            std::ifstream in(item.path());
            std::string line;
            for (int number = 1; std::getline(in, line); number++) {
                size_t at = line.find_first_not_of(" \t");
                if (at == std::string::npos || line.compare(at, 8, "#include") != 0)
                    continue;
                size_t open = line.find('"', at);
                size_t close = open == std::string::npos ? open : line.find('"', open + 1);
                if (close == std::string::npos)
                    continue;  // <system> headers
                std::string target = line.substr(open + 1, close - open - 1);
                if (target.find('/') == std::string::npos || inside(target, rule) || inside(target, folder))
                    continue;
                bool allowed = false;
                for (const std::string& below : table[rule])
                    allowed = allowed || inside(target, below);
                if (!allowed)
                    wrong.push_back(relative + ":" + std::to_string(number) + ": " + folder + " includes " + target);
            }
        }
    }
    EXPECT_GT(files, 0);
    std::string report;
    for (const std::string& w : wrong)
        report += w + "\n";
    EXPECT_TRUE(wrong.empty()) << report;
}

}  // namespace

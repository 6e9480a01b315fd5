// The engine library exports exactly the entry points the interface table declares.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

std::set<std::string> dynamicSymbols(const std::string& library) {
    std::set<std::string> out;
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string name(line);
        name = name.substr(0, name.find(' '));
        out.insert(name);
    }
    pclose(pipe);
    return out;
}

TEST(EngineExports, TheLibraryExportsExactlyTheTablesEntryPoints) {
    std::set<std::string> expected;
    std::ifstream list(TAVO_EXPORTED_SYMBOLS);
    for (std::string name; std::getline(list, name);)
        if (!name.empty()) expected.insert(name);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dynamicSymbols(TAVO_ENGINE_LIBRARY), expected);
}

}  // namespace

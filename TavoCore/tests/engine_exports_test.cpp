// The engine library exports exactly the entry points the interface table declares.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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
    // The library is built beside the tests, the generated list one folder over.
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::set<std::string> expected;
    std::ifstream list(bin.parent_path() / "generated" / "exported_symbols.txt");
    for (std::string name; std::getline(list, name);)
        if (!name.empty()) expected.insert(name);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dynamicSymbols(bin / "libtavocore.so"), expected);
}

}  // namespace

// The pages reach the native side through one typed module, web/src/native/commands.ts, whose
// `commandNames` lists the commands it may call. This suite holds that list to the native table,
// so a command added, renamed or dropped on one side fails here until the other follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "sonmerith/commands/command_table.hpp"

namespace {

std::set<std::string> page_command_names() {
    std::ifstream file{SONMERITH_WEB_COMMANDS_MODULE};
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    const std::string opening = "export const commandNames = [";
    const auto begin = source.find(opening);
    if (begin == std::string::npos) return {};
    const auto end = source.find("] as const", begin);
    if (end == std::string::npos) return {};
    const std::string list = source.substr(begin + opening.size(), end - begin - opening.size());

    std::set<std::string> names;
    const std::regex quoted{R"re("([^"]*)")re"};
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out.empty() ? "(none)" : out;
}

}  // namespace

TEST(CommandNamesAcrossTheSeam, ThePagesTypedModuleListsExactlyTheTablesCommands) {
    const std::set<std::string> page = page_command_names();
    ASSERT_FALSE(page.empty()) << "no `export const commandNames = [...] as const` in "
                               << SONMERITH_WEB_COMMANDS_MODULE;

    std::set<std::string> table;
    for (const auto name : sonmerith::commands::command_names()) table.emplace(name);

    std::set<std::string> only_in_table;
    std::set<std::string> only_in_pages;
    std::ranges::set_difference(table, page, std::inserter(only_in_table, only_in_table.end()));
    std::ranges::set_difference(page, table, std::inserter(only_in_pages, only_in_pages.end()));
    EXPECT_TRUE(only_in_table.empty()) << "in the native table, missing from the pages' module: "
                                       << listed(only_in_table);
    EXPECT_TRUE(only_in_pages.empty()) << "in the pages' module, not in the native table: " << listed(only_in_pages);
}

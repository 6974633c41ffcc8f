// The page rig's contract (web/src/systemwide/testing/rigScenarios.json) against the real command
// layer: each scenario from a first start of the harness on the table's devices and profiles,
// each command sent as the pages send it, each answer holding what the table expects. Vitest
// plays the same table against the rig, so what the page suites assume of the native side is
// what the native side does.

#include "harness_process.hpp"

#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace sonmerith::testing::test {
namespace {

using Json = nlohmann::ordered_json;

Json read_table() {
    std::ifstream in(SONMERITH_RIG_SCENARIOS);
    if (!in) return Json();
    return Json::parse(in, nullptr, false);
}

// Where `actual` departs from `expected`, one line each: objects hold at least the expected keys,
// lists have the expected length and hold each expected element, values are equal (numbers by
// value, so 0 and 0.0 agree). The same rule as Vitest's toMatchObject on the rig's side.
void mismatches(const Json& expected, const Json& actual, const std::string& where, std::vector<std::string>& out) {
    if (expected.is_object()) {
        if (!actual.is_object()) {
            out.push_back(where + ": " + actual.dump() + " is not an object");
            return;
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key())) {
                out.push_back(where + "." + it.key() + ": missing");
                continue;
            }
            mismatches(it.value(), actual[it.key()], where + "." + it.key(), out);
        }
    } else if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) {
            out.push_back(where + ": " + actual.dump() + " is not a list of " + std::to_string(expected.size()));
            return;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            mismatches(expected[i], actual[i], where + "[" + std::to_string(i) + "]", out);
        }
    } else if (expected.is_number() && actual.is_number()) {
        if (expected.get<double>() != actual.get<double>()) {
            out.push_back(where + ": want " + expected.dump() + ", got " + actual.dump());
        }
    } else if (expected != actual) {
        out.push_back(where + ": want " + expected.dump() + ", got " + actual.dump());
    }
}

class RigScenariosIntegration : public ::testing::Test {
protected:
    // A first start: the table's devices in a rig file, its profiles as gain ladders, a fresh HOME.
    std::map<std::string, std::string> first_start(const Json& table) {
        std::ofstream(dir / "rig.json")
            << Json{{"devices", table["devices"]}, {"default_output", table["default_output"]}}.dump();
        std::filesystem::create_directories(dir / "profiles");
        std::vector<float> gains;
        for (int level = 1; level <= 10; ++level) gains.push_back(static_cast<float>(level) / 20);
        for (const Json& slug : table["profiles"]) {
            write_gain_profile(dir / "profiles" / (slug.get<std::string>() + ".sonmerith"), gains);
        }
        return {{"SONMERITH_SIM_AUDIO", (dir / "rig.json").string()},
                {"HOME", (dir / "home").string()},
                {"SONMERITH_PROFILES_DIR", (dir / "profiles").string()},
                {"SONMERITH_SYSTEMWIDE", "1"}};
    }

    ::sonmerith::testing::TempDir dir{"sonmerith-rig-scenarios"};
};

TEST_F(RigScenariosIntegration, TheRealCommandsAnswerEveryScenarioAsTheRigClaims) {
    const Json table = read_table();
    ASSERT_TRUE(table.is_object() && table["scenarios"].is_array()) << "unreadable " << SONMERITH_RIG_SCENARIOS;
    ASSERT_FALSE(table["scenarios"].empty());
    for (const Json& scenario : table["scenarios"]) {
        const std::string name = scenario["name"].get<std::string>();
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        HarnessProcess harness(SONMERITH_COMMAND_HARNESS, first_start(table));
        const Json& steps = scenario["steps"];
        for (std::size_t i = 0; i < steps.size(); ++i) {
            harness.write_line(Json{{"id", i + 1}, {"cmd", steps[i]["send"]}, {"args", steps[i]["args"]}}.dump());
        }
        harness.close_input();
        std::map<std::size_t, Json> answers;
        for (const std::string& line : harness.read_all()) {
            if (!line.starts_with("{")) continue;
            Json parsed = Json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("id")) answers[parsed["id"].get<std::size_t>()] = parsed;
        }
        EXPECT_EQ(harness.wait_exit(), 0);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string where = "step " + std::to_string(i + 1) + " (" + steps[i]["send"].get<std::string>() +
                                      " " + steps[i]["args"].dump() + ")";
            const auto found = answers.find(i + 1);
            if (found == answers.end() || !found->second.contains("ok")) {
                ADD_FAILURE() << where << " answered "
                              << (found == answers.end() ? std::string("nothing") : found->second.dump());
                continue;
            }
            std::vector<std::string> problems;
            mismatches(steps[i]["expect"], found->second["ok"], "$", problems);
            for (const std::string& problem : problems) ADD_FAILURE() << where << ": " << problem;
        }
    }
}

}  // namespace
}  // namespace sonmerith::testing::test

// The hold routes on the real bridge: a held call never reaches the program (nor its UI thread,
// which goes on answering other calls) until it is released, and a bridge told to quit while a
// call is held ends instead of waiting on it. Built where the bridge is (the plain build).

#ifdef SONMERITH_UI_BRIDGE_PROGRAM

#include "sonmerith/shell/json.hpp"
#include "sonmerith/testing/rig_files.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using sonmerith::shell::Json;
using namespace std::chrono_literals;

// The bridge as a child in a HOME of its own, without a sidecar (an empty resource folder); its
// output goes to a file, so nothing it prints can ever block it.
class BridgeChild {
public:
    BridgeChild() {
        namespace fs = std::filesystem;
        for (const char* dir : {"home", "runtime", "config", "data", "cache", "resources"}) {
            fs::create_directories(dir_ / dir);
            fs::permissions(dir_ / dir, fs::perms::owner_all, fs::perm_options::replace);
        }
        sonmerith::testing::write_rig_file(dir_ / "rig.json");
        const std::map<std::string, std::string> env{
            {"HOME", (dir_ / "home").string()},          {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()}, {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},   {"SONMERITH_SIM_AUDIO", (dir_ / "rig.json").string()},
            {"SONMERITH_SYSTEMWIDE", "1"}};
        std::string program = SONMERITH_UI_BRIDGE_PROGRAM;
        std::string option = "--resources";
        std::string resources = (dir_ / "resources").string();
        const std::string output = (dir_ / "output.txt").string();
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(input[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            char* argv[] = {program.data(), option.data(), resources.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
    }
    ~BridgeChild() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !exit_code(10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    std::string output() const {
        std::ifstream in(dir_ / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The port once it prints it, or 0 when it ended or never did within the limit.
    int port() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const std::regex listening("LISTENING (\\d+)");
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch found;
            const std::string text = output();
            if (std::regex_search(text, found, listening)) return std::stoi(found[1]);
            if (exited_) return 0;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // Its exit code once it ended within `limit`.
    std::optional<int> exit_code(std::chrono::milliseconds limit) {
        if (exited_) return code_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return code_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    sonmerith::testing::TempDir dir_{"sonmerith-bridge-hold"};
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

class BridgeHoldIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = bridge_.port();
        ASSERT_GT(port_, 0) << bridge_.output();
    }

    std::pair<int, Json> request(const std::string& method, const std::string& path, const Json& body = Json()) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60s);
        const auto res = method == "GET" ? client.Get(path) : client.Post(path, body.dump(), "application/json");
        if (!res) return {0, Json()};
        return {res->status, Json::parse(res->body, nullptr, false)};
    }

    std::future<std::pair<int, Json>> invoke_later(const std::string& command) {
        return std::async(std::launch::async, [this, command] {
            return request("POST", "/__bridge/invoke", Json{{"document", "test"}, {"command", command}, {"args", Json::object()}});
        });
    }

    void until_waiting(const std::string& command, int waiting) {
        const Json expected{{"held", Json::array({Json{{"command", command}, {"waiting", waiting}}})}};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (request("GET", "/__bridge/hold").second != expected) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the call never waited";
            std::this_thread::sleep_for(10ms);
        }
    }

    std::vector<std::string> logged() {
        std::vector<std::string> out;
        for (const auto& call : request("GET", "/__bridge/invocations").second) out.push_back(call["command"]);
        return out;
    }

    BridgeChild bridge_;
    int port_ = 0;
};

TEST_F(BridgeHoldIntegration, AHeldCallReachesTheProgramOnlyOnceReleased) {
    ASSERT_EQ(request("POST", "/__bridge/hold", Json{{"command", "systemwide_status"}}).first, 200);
    auto held = invoke_later("systemwide_status");
    until_waiting("systemwide_status", 1);
    // The program's UI thread goes on answering other calls meanwhile.
    const auto other = request("POST", "/__bridge/invoke",
                               Json{{"document", "test"}, {"command", "systemwide_get_current_default_output"}, {"args", Json::object()}});
    EXPECT_EQ(other, (std::pair{200, Json{{"ok", true}, {"value", "builtin.out"}}}));
    EXPECT_EQ(logged(), std::vector<std::string>{"systemwide_get_current_default_output"});

    EXPECT_EQ(request("POST", "/__bridge/release", Json{{"command", "systemwide_status"}}),
              (std::pair{200, Json{{"ok", true}, {"released", 1}}}));
    const auto [status, answer] = held.get();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(logged(), (std::vector<std::string>{"systemwide_get_current_default_output", "systemwide_status"}));
}

TEST_F(BridgeHoldIntegration, QuittingWithAHeldCallEndsTheBridge) {
    ASSERT_EQ(request("POST", "/__bridge/hold", Json{{"command", "systemwide_status"}}).first, 200);
    auto held = invoke_later("systemwide_status");
    until_waiting("systemwide_status", 1);
    EXPECT_EQ(request("POST", "/__bridge/quit").first, 200);
    EXPECT_EQ(bridge_.exit_code(30s), std::optional<int>(0)) << bridge_.output();
    // The held call was let through rather than left hanging.
    EXPECT_EQ(held.get().first, 200);
}

}  // namespace

#endif

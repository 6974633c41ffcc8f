/*
 * Runs a Python script as a child process that serves HTTP or HTTPS on the loopback address, and
 * talks to it through a pipe and files. The constructor starts the script and blocks until it
 * prints its port, so a constructed object has a usable base_url. After that the state directory
 * is the shared ground: set_routes replaces the configuration there, and the request log is read
 * back from it. The stdin pipe stays open until stop, which ends and reaps the child.
 */
#include "sonmerith/testing/https_server.hpp"

#include "sonmerith/testing/process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace sonmerith::testing {
namespace {

constexpr auto kStartupLimit = std::chrono::seconds(20);

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the script's first line ("LISTENING <port>"); an empty text when it ended or took too
// long.
std::string read_first_line(int fd) {
    std::string line;
    // One deadline for the whole line: each round polls only for the time left, so output that
    // arrives in small pieces cannot stretch the wait.
    const auto give_up = std::chrono::steady_clock::now() + kStartupLimit;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        // A signal cut the wait short; the next round works out the remaining time again.
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return {};
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means the script closed its output. A line without its newline is dropped, so the
        // caller never parses half a port number.
        if (n <= 0) return {};
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

// The certificates are made for both schemes, but only Https passes them to the script. They are
// written into state_, so state_ has to be initialised before certificates_, which the member
// order in the class decides.
HttpsServer::HttpsServer(std::filesystem::path root, Scheme scheme)
    : root_(std::move(root)), scheme_(scheme), certificates_(make_test_certificates(state_.path())) {
    const auto script = source_dir() / "testing" / "https_server.py";
    const auto python = require_tool("python3");
    const auto errors = state_ / "server.err";
    std::vector<std::string> argv{python.string(), script.string(),
                                  "--root",        root_.string(),
                                  "--config",      (state_ / "routes.json").string(),
                                  "--log",         (state_ / "requests.log").string(),
                                  "--watch-stdin"};
    if (scheme_ == Scheme::Https) {
        argv.insert(argv.end(),
                    {"--cert", certificates_.server_certificate.string(), "--key", certificates_.server_key.string()});
    }

    int to_child[2];
    int from_child[2];
    // With close-on-exec the child keeps only the copies that dup2 puts on 0 and 1. If it also
    // inherited to_child[1], it would hold its own stdin open and never see the end of it.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // Errors go to a file, which needs no reader while the script runs and can be quoted if the
    // start fails.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers lead into argv's strings, so argv must not change between here and the spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_fd_ = to_child[1];
    if (spawned != 0) {
        ::close(from_child[0]);
        pid_ = -1;
        throw std::runtime_error(fmt::format("cannot start {}: errno {}", python.string(), spawned));
    }

    const std::string line = read_first_line(from_child[0]);
    ::close(from_child[0]);
    unsigned port = 0;
    // "LISTENING 8443" gives 8443. An empty line, port 0 and "LISTENING 70000" all count as a
    // failed start, the last because port_ has 16 bits.
    if (std::sscanf(line.c_str(), "LISTENING %u", &port) != 1 || port == 0 || port > 65535) {
        const std::string message = fmt::format("the HTTPS test server did not start: {}", read_text(errors));
        // A constructor that throws gets no destructor call, so the child has to be ended here.
        stop();
        throw std::runtime_error(message);
    }
    port_ = static_cast<std::uint16_t>(port);
}

HttpsServer::~HttpsServer() { stop(); }

// Can be called repeatedly, since both members are reset to -1. The pid_ > 0 test matters: kill
// with -1 would signal every process the user may signal. The wait has no time limit and returns
// once the child has exited.
void HttpsServer::stop() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

std::string HttpsServer::base_url() const {
    return fmt::format("{}://127.0.0.1:{}", scheme_ == Scheme::Https ? "https" : "http", port_);
}

void HttpsServer::set_routes(std::string_view config_json) {
    // Replaced in one rename: the script reads the file on every request.
    const auto staged = state_ / "routes.json.next";
    // The stream is closed at the end of this statement, so the whole text is written before the
    // rename makes it visible.
    std::ofstream(staged, std::ios::binary | std::ios::trunc) << config_json;
    std::filesystem::rename(staged, state_ / "routes.json");
}

// A log that does not exist yet gives an empty list.
std::vector<std::string> HttpsServer::request_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(state_ / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void HttpsServer::clear_request_lines() { std::ofstream(state_ / "requests.log", std::ios::trunc); }

}  // namespace sonmerith::testing

#pragma once

#include "sonmerith/testing/https_certificates.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::testing {

// A real HTTPS server on 127.0.0.1 (testing/https_server.py under python3) serving the files of
// `root`, with a certificate authority made for it. It starts on a free port in the constructor,
// once it accepts connections, and is stopped by the destructor. With Scheme::Http the same
// server speaks plain HTTP.
class HttpsServer {
public:
    enum class Scheme { Https, Http };

    explicit HttpsServer(std::filesystem::path root, Scheme scheme = Scheme::Https);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:{port}" ("http://…" for plain HTTP), without a trailing slash.
    std::string base_url() const;
    // The authority that signed the server's certificate, as PEM text.
    std::string ca_pem() const { return certificates_.ca_pem(); }
    // The same authority as a PEM file.
    const std::filesystem::path& ca_file() const { return certificates_.ca_certificate; }

    // Per-path overrides, as the JSON text {"routes": {"/path": {...}}} that the script's
    // documentation describes; they apply from the next request on.
    void set_routes(std::string_view config_json);

    // One line per request received so far, "METHOD /path", in arrival order.
    std::vector<std::string> request_lines() const;
    void clear_request_lines();

private:
    void stop();

    TempDir state_{"sonmerith-https"};
    std::filesystem::path root_;
    Scheme scheme_;
    TestCertificates certificates_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;  // closing it tells the script that its parent has gone
    std::uint16_t port_ = 0;
};

}  // namespace sonmerith::testing

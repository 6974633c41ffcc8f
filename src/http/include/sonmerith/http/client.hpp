#pragma once

// The one blocking HTTP client of the program: GET, and POST with a JSON body, over HTTP or
// HTTPS. Every failure is a value (HttpError, whose texts error.hpp fixes).
//
// What every request does:
// - One time-out covers the whole exchange, from name lookup and connecting to the last byte
//   of the body.
// - A body cap, when given, is enforced while the body arrives: the transfer is aborted as soon
//   as the body (or its announced length) passes the cap. A body of exactly the cap is taken.
//   The TooBig error still carries the answer's status.
// - A status of 400 or above is an error; the error page's body is not read.
// - Redirects are never followed: a 3xx answer is returned as it came, with its status.
// - Only http:// and https:// addresses are fetched.
// - The environment's proxy variables (http_proxy, HTTPS_PROXY, ALL_PROXY, no_proxy and the
//   like) apply, except to this machine's loopback (127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104,
//   localhost): those requests always go direct, so the program's own local peers are never
//   reached through, nor revealed to, a proxy.
// - HTTPS peers are always verified (certificate chain and host name) against the system's
//   trust store, plus one extra authority file when the client is given one. Verification is
//   never switched off.
//
// Thread contract: a Client holds only settings fixed at construction; its members may be
// called from any number of threads at once, each call running its own transfer. Calls block
// the calling thread for at most the time-out (plus the time to tear the connection down).

#include "sonmerith/http/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::http {

struct Limits {
    // The whole exchange, connect to last body byte. Must be positive.
    std::chrono::milliseconds timeout{};
    // The largest body accepted, in bytes; none takes any length.
    std::optional<std::uint64_t> body_cap;
};

struct Response {
    long status = 0;                  // below 400
    std::vector<std::uint8_t> body;  // exactly as received

    std::span<const std::uint8_t> bytes() const { return body; }
    // The body as UTF-8 text, ill-formed sequences replaced by U+FFFD (text.hpp).
    std::string text() const;
};

class Client {
public:
    // Trusts the system's store only.
    Client() = default;
    // Trusts the certificates of this PEM file as well, beside the system's store. A file that
    // cannot be read, or holds no certificate, fails every HTTPS request as a Transport error.
    explicit Client(std::filesystem::path extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

    std::expected<Response, HttpError> get(std::string_view url, const Limits& limits) const;

    // Sends `json` as the body with "Content-Type: application/json".
    std::expected<Response, HttpError> post_json(std::string_view url, std::string_view json,
                                                 const Limits& limits) const;

    const std::optional<std::filesystem::path>& extra_ca_file() const { return extra_ca_file_; }

private:
    std::optional<std::filesystem::path> extra_ca_file_;
};

}  // namespace sonmerith::http

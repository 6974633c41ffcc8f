#pragma once

#include "sonmerith/catalog/transport.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sonmerith::catalog {

// Plain GET requests to "{base}/catalog/{path}" over HTTPS: the server's certificate is checked
// against the system's trust store, redirects are returned instead of followed, and a body may
// hold at most `kBodyCap` bytes.
class HttpTransport final : public CatalogTransport {
public:
    static constexpr std::uint64_t kBodyCap = 8388608;

    // `connect_timeout` bounds establishing the connection, `overall_timeout` the whole request
    // from name lookup to the last byte of the body. Trailing "/" of the base are dropped.
    static HttpTransport with_timeouts(std::string_view base_url, std::chrono::milliseconds connect_timeout,
                                       std::chrono::milliseconds overall_timeout);

    // The same, trusting one more certificate authority (PEM text) beside the system's store.
    // Verification stays on; this lets tests reach a loopback server with its own CA.
    static HttpTransport with_timeouts(std::string_view base_url, std::chrono::milliseconds connect_timeout,
                                       std::chrono::milliseconds overall_timeout, std::string extra_ca_pem);

    HttpTransport(HttpTransport&&) noexcept;
    HttpTransport& operator=(HttpTransport&&) noexcept;
    ~HttpTransport() override;

    std::expected<std::string, TransportError> get(std::string_view path) override;

private:
    struct Client;
    explicit HttpTransport(std::unique_ptr<Client> client);
    std::unique_ptr<Client> client_;
};

}  // namespace sonmerith::catalog

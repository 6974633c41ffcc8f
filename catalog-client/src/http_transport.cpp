#include "sonmerith/catalog/http_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace sonmerith::catalog {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl reads a time-out of 0 as "no limit"; every limit given here is a real one.
long timeout_ms(std::chrono::milliseconds limit) {
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, limit.count()));
}

// Adds the extra authority's certificates to the store curl filled from the system's, so the
// server is still verified, against one more root.
CURLcode add_extra_authority(CURL* /*curl*/, void* ssl_ctx, void* user) {
    const auto& pem = *static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return CURLE_OUT_OF_MEMORY;
    bool added = false;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        added = X509_STORE_add_cert(store, certificate) == 1 || added;
        X509_free(certificate);
    }
    ERR_clear_error();  // the read that ends the loop leaves an end-of-data error behind
    BIO_free(bio);
    return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// One transfer's body, stopped at the first byte of an answer other than 200 and beyond the cap.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    bool over_cap = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return 0;  // the answer is refused by its status; its body is not wanted
    const std::size_t length = size * count;
    if (transfer.body.size() + length > HttpTransport::kBodyCap) {
        transfer.over_cap = true;
        return 0;  // a short count makes curl abort the transfer
    }
    transfer.body.append(data, length);
    return length;
}

}  // namespace

struct HttpTransport::Client {
    struct CurlCleanup {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };

    std::string base_url;
    std::string extra_ca_pem;
    std::unique_ptr<CURL, CurlCleanup> curl;
    std::array<char, CURL_ERROR_SIZE> error_text{};

    // The client's description of a failed transfer.
    std::string describe(CURLcode code) const {
        if (error_text[0] != '\0') return std::string(error_text.data());
        return curl_easy_strerror(code);
    }
};

HttpTransport::HttpTransport(std::unique_ptr<Client> client) : client_(std::move(client)) {}
HttpTransport::HttpTransport(HttpTransport&&) noexcept = default;
HttpTransport& HttpTransport::operator=(HttpTransport&&) noexcept = default;
HttpTransport::~HttpTransport() = default;

HttpTransport HttpTransport::with_timeouts(std::string_view base_url, std::chrono::milliseconds connect_timeout,
                                           std::chrono::milliseconds overall_timeout) {
    return with_timeouts(base_url, connect_timeout, overall_timeout, std::string());
}

HttpTransport HttpTransport::with_timeouts(std::string_view base_url, std::chrono::milliseconds connect_timeout,
                                           std::chrono::milliseconds overall_timeout, std::string extra_ca_pem) {
    init_curl_once();
    auto client = std::make_unique<Client>();
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    client->base_url = std::string(base_url);
    client->extra_ca_pem = std::move(extra_ca_pem);
    client->curl.reset(curl_easy_init());

    // A missing handle is reported by `get`; building the transport itself cannot fail.
    if (CURL* curl = client->curl.get()) {
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, client->error_text.data());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms(connect_timeout));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms(overall_timeout));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_body);
        if (!client->extra_ca_pem.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_authority);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &client->extra_ca_pem);
            // A cached store would be shared with later connections that do not add the
            // authority, or replace the store the callback filled.
            curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        }
    }
    return HttpTransport(std::move(client));
}

std::expected<std::string, TransportError> HttpTransport::get(std::string_view path) {
    CURL* curl = client_->curl.get();
    if (curl == nullptr) return std::unexpected(TransportError::client_unavailable(path));

    std::string_view relative = path;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    const std::string url = fmt::format("{}/catalog/{}", client_->base_url, relative);

    Transfer transfer;
    transfer.curl = curl;
    client_->error_text[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) {
        return std::unexpected(TransportError::no_answer(path, client_->describe(code)));
    }
    if (status >= 400) return std::unexpected(TransportError::http_error(path, status));
    if (status != 200) {
        return std::unexpected(TransportError::redirect(path, status));
    }
    if (transfer.over_cap) {
        return std::unexpected(TransportError::body_too_large(path, kBodyCap));
    }
    if (code != CURLE_OK) {
        return std::unexpected(TransportError::body_unreadable(path, client_->describe(code)));
    }
    return std::move(transfer.body);
}

}  // namespace sonmerith::catalog

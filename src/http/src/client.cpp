#include "sonmerith/http/client.hpp"

#include "sonmerith/http/text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

namespace sonmerith::http {
namespace {

// curl_global_init is not thread-safe itself; every transfer passes here first.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl reads a time-out of 0 as "no limit"; the time-out given is always a real one.
long positive_ms(std::chrono::milliseconds limit) {
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, 0x7fffffff));
}

// Adds the extra authority file's certificates to the store curl filled from the system's, so
// the peer is still verified, against one more root.
CURLcode add_extra_authority(CURL* /*curl*/, void* ssl_ctx, void* user) {
    const auto& file = *static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    const int loaded = X509_STORE_load_file(store, file.c_str());
    ERR_clear_error();  // a refused file leaves its reasons on this thread's error queue
    return loaded == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextCleanup {
    void operator()(char* text) const { curl_free(text); }
};

// Whether `host` (as the URL parser gives it: IPv4 in dotted form, IPv6 in brackets) is this
// machine's loopback.
bool is_loopback_host(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr v6{};
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host == "localhost" || host == "localhost.";
}

// Whether `address` leads to this machine's loopback, read by the same parser and rules
// that the transfer uses (it writes the numeric IPv4 forms such as 127.1 out in full).
bool leads_to_loopback(const std::string& address) {
    std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                             CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;  // the transfer refuses it as well
    }
    char* host_text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK || host_text == nullptr) return false;
    const std::unique_ptr<char, TextCleanup> host(host_text);
    return is_loopback_host(host.get());
}

// One transfer's body, cut off at the first byte of an error status and beyond the cap.
struct Transfer {
    CURL* curl = nullptr;
    std::optional<std::uint64_t> cap;
    std::vector<std::uint8_t> body;
    bool over_cap = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return 0;  // refused by its status; the error page is not wanted
    const std::size_t length = size * count;
    if (transfer.cap && transfer.body.size() + length > *transfer.cap) {
        transfer.over_cap = true;
        return 0;  // a short count makes curl abort the transfer
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    transfer.body.insert(transfer.body.end(), bytes, bytes + length);
    return length;
}

// The text curl left in the error buffer, else its generic text for the code.
std::string describe(CURLcode code, const std::array<char, CURL_ERROR_SIZE>& buffer) {
    if (buffer[0] != '\0') return std::string(buffer.data());
    return curl_easy_strerror(code);
}

std::expected<Response, HttpError> perform(std::string_view url, const std::optional<std::string_view>& json,
                                           const Limits& limits,
                                           const std::optional<std::filesystem::path>& extra_ca_file) {
    init_curl_once();
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    CURL* curl = handle.get();
    if (curl == nullptr) return std::unexpected(HttpError::unavailable(url));

    const std::string address(url);
    std::array<char, CURL_ERROR_SIZE> error_text{};
    Transfer transfer;
    transfer.curl = curl;
    transfer.cap = limits.body_cap;
    const long timeout = positive_ms(limits.timeout);

    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // several threads: no alarm signals
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy overrides every proxy variable of the environment.
    if (leads_to_loopback(address)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (limits.body_cap) {
        // Refuses at once a body whose announced length is already over the cap.
        const auto largest = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min(*limits.body_cap, largest)));
    }
    if (extra_ca_file) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_authority);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &*extra_ca_file);
        // A cached store would be shared with transfers that do not add the authority.
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    std::unique_ptr<curl_slist, SlistCleanup> headers;
    if (json) {
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
        // Sends the body at once rather than first waiting for a "100 Continue".
        if (list != nullptr) list = curl_slist_append(list, "Expect:");
        if (list == nullptr) return std::unexpected(HttpError::unavailable(url));
        headers.reset(list);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json->data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return std::unexpected(HttpError::status(url, status));
    if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpError::too_big(status));
    if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(HttpError::timed_out(url, timeout));
    if (code != CURLE_OK) return std::unexpected(HttpError::transport(url, describe(code, error_text)));
    return Response{status, std::move(transfer.body)};
}

}  // namespace

std::string Response::text() const { return utf8_lossy(bytes()); }

std::expected<Response, HttpError> Client::get(std::string_view url, const Limits& limits) const {
    return perform(url, std::nullopt, limits, extra_ca_file_);
}

std::expected<Response, HttpError> Client::post_json(std::string_view url, std::string_view json,
                                                     const Limits& limits) const {
    return perform(url, json, limits, extra_ca_file_);
}

}  // namespace sonmerith::http

/*
 * Sends one blocking GET to base + "/health" and sorts the result three ways: no answer, an answer
 * without usable JSON, or the parsed JSON. The supervisor takes "no answer" as a free port before
 * a spawn and as "not up yet" after one, so the line between the first two decides whether a port
 * is skipped.
 */
#include "sonmerith/app/health_check.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace sonmerith::app {
namespace {

// A health answer is a few dozen bytes; anything far larger is not one.
constexpr std::size_t kBodyCap = 64 * 1024;

struct Body {
    std::string bytes;
    bool too_large = false;
};

// libcurl's write callback, called once per received chunk. Returning fewer bytes than were
// offered makes curl_easy_perform fail. A body of exactly 65536 bytes still passes; one byte more
// sets too_large and drops that whole chunk.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t length = size * count;
    if (body->bytes.size() + length > kBodyCap) {
        body->too_large = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, length);
    return length;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HealthOutcome fetch_health(const std::string& base, std::chrono::milliseconds timeout) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return HealthNoAnswer{};
    const std::string url = base + "/health";
    Body body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");  // loopback only, never via a proxy
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for timeouts, since requests run on background threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode done = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // A timeout lands here too and counts as no answer, even if a status line had arrived.
    if (done != CURLE_OK) {
        // A body cut off by the cap still came with an answer.
        return body.too_large && status != 0 ? HealthOutcome{HealthAnsweredWithoutValue{}}
                                             : HealthOutcome{HealthNoAnswer{}};
    }
    // A 404 or 503 still proves that something listens on the port.
    if (status < 200 || status > 299) return HealthAnsweredWithoutValue{};
    shell::Json value = shell::Json::parse(body.bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return HealthAnsweredWithoutValue{};
    return HealthJson{std::move(value)};
}

}  // namespace sonmerith::app

#include "sidecar_requests.hpp"

#include "sonmerith/http/client.hpp"

#include <cstdint>

namespace sonmerith::tray {
namespace {

// The sidecar is reached over plain HTTP on loopback: the system's trust store is enough.
const http::Client& client() {
    static const http::Client shared;
    return shared;
}

// A status of 400 or above comes back as an error of the client; the tray looks only at the
// status class, so it is handed on as an answer.
std::expected<SidecarAnswer, std::string> answer_of(std::expected<http::Response, http::HttpError> response) {
    if (response) return SidecarAnswer{response->status, response->text()};
    if (response.error().kind() == http::HttpError::Kind::Status) {
        return SidecarAnswer{response.error().status_code(), {}};
    }
    return std::unexpected(response.error().text());
}

// A presence report is a few hundred bytes and the last-active answer is not read at all; a
// megabyte is far beyond any honest answer, and all a hostile one can cost.
constexpr std::uint64_t kAnswerCap = std::uint64_t{1} << 20;

}  // namespace

std::expected<SidecarAnswer, std::string> sidecar_get(const std::string& url, std::chrono::milliseconds timeout) {
    return answer_of(client().get(url, http::Limits{timeout, kAnswerCap}));
}

std::expected<SidecarAnswer, std::string> sidecar_post_json(const std::string& url, const std::string& body,
                                                            std::chrono::milliseconds timeout) {
    auto response = client().post_json(url, body, http::Limits{timeout, kAnswerCap});
    // Only the status is wanted here: an answer whose body passed the cap still counts by it.
    if (!response && response.error().kind() == http::HttpError::Kind::TooBig && response.error().status_code() != 0) {
        return SidecarAnswer{response.error().status_code(), {}};
    }
    return answer_of(std::move(response));
}

}  // namespace sonmerith::tray

/*
 * Builds each error's text once, at construction, and stores it beside the kind. Only the Status
 * and TooBig factories pass a status on to the private constructor; the others leave its default
 * of 0. TooBig alone carries no address in its text.
 */
#include "sonmerith/http/error.hpp"

#include <fmt/format.h>

namespace sonmerith::http {

HttpError HttpError::unavailable(std::string_view url) {
    return HttpError(Kind::Unavailable, fmt::format("{}: the HTTP client could not start a request", url));
}

HttpError HttpError::transport(std::string_view url, std::string_view description) {
    return HttpError(Kind::Transport, fmt::format("{}: {}", url, description));
}

HttpError HttpError::timed_out(std::string_view url, long long milliseconds) {
    return HttpError(Kind::TimedOut, fmt::format("{}: timed out after {} ms", url, milliseconds));
}

HttpError HttpError::status(std::string_view url, long status) {
    return HttpError(Kind::Status, fmt::format("{}: status code {}", url, status), status);
}

HttpError HttpError::too_big(long status) {
    return HttpError(Kind::TooBig, "response too big for into_string", status);
}

}  // namespace sonmerith::http

#pragma once

#include <string>
#include <string_view>

namespace sonmerith::http {

// Why an exchange produced no usable answer. Each kind has one fixed text, which callers pass on
// unchanged ({url} is the address exactly as the caller gave it):
//
//   Unavailable  "{url}: the HTTP client could not start a request"
//   Transport    "{url}: {the transport's own description}"   no connection, TLS or certificate
//                                                              failure, a broken read
//   TimedOut     "{url}: timed out after {n} ms"               the exchange's one time-out
//   Status       "{url}: status code {n}"                      any status of 400 or above
//   TooBig       "response too big for into_string"            the body passed the caller's cap
class HttpError {
public:
    enum class Kind { Unavailable, Transport, TimedOut, Status, TooBig };

    static HttpError unavailable(std::string_view url);
    static HttpError transport(std::string_view url, std::string_view description);
    static HttpError timed_out(std::string_view url, long long milliseconds);
    static HttpError status(std::string_view url, long status);
    static HttpError too_big(long status = 0);

    Kind kind() const { return kind_; }
    // The answer's status for Status, and for TooBig the status the too big answer came with
    // (0 when unknown); 0 for every other kind.
    long status_code() const { return status_; }
    const std::string& text() const { return text_; }

    friend bool operator==(const HttpError&, const HttpError&) = default;

private:
    HttpError(Kind kind, std::string text, long status = 0) : kind_(kind), text_(std::move(text)), status_(status) {}

    Kind kind_;
    std::string text_;
    long status_ = 0;
};

}  // namespace sonmerith::http

/*
 * Builds the catalog client's error values and the messages shown for them. Low-level faults are
 * made as an IoError, a TransportError or a VerifyFailure, and a RefreshError carries one of them,
 * or its text, to the caller of a refresh. Most messages are put together from stored fields when
 * asked for; an IoError holds its message from the start.
 */
#include "sonmerith/catalog/errors.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/overloaded.hpp"

#include <fmt/format.h>

namespace sonmerith::catalog {
// Keeps the code's own text unchanged, which is what kind() goes by.
IoError IoError::from(std::error_code code) { return IoError{code, code.message()}; }

// The kind is worked out, not stored: a message other than the code's own text marks a refusal.
// invalid_argument with "not a file inside ..." is Refused, while an error made by from() is
// System. Adding words to a system error's message would therefore change its kind.
IoError::Kind IoError::kind() const { return message == code.message() ? Kind::System : Kind::Refused; }

std::string display(const IoError& error) { return error.message; }

// In these factories the last value depends on the kind: an HTTP status, the size cap in bytes, or
// 0 where the kind has no number. Only NoAnswer and BodyUnreadable carry a description.
TransportError TransportError::client_unavailable(std::string_view path) {
    return {Kind::ClientUnavailable, path, {}, 0};
}
TransportError TransportError::no_answer(std::string_view path, std::string description) {
    return {Kind::NoAnswer, path, std::move(description), 0};
}
TransportError TransportError::http_error(std::string_view path, long status) {
    return {Kind::HttpError, path, {}, static_cast<std::uint64_t>(status)};
}
TransportError TransportError::redirect(std::string_view path, long status) {
    return {Kind::Redirect, path, {}, static_cast<std::uint64_t>(status)};
}
TransportError TransportError::body_unreadable(std::string_view path, std::string description) {
    return {Kind::BodyUnreadable, path, std::move(description), 0};
}
TransportError TransportError::body_too_large(std::string_view path, std::uint64_t cap) {
    return {Kind::BodyTooLarge, path, {}, cap};
}

std::string display(const TransportError& error) {
    const auto& path = error.path();
    // There is no default case, so a compiler can warn when a new kind lacks a message.
    // BodyTooLarge leaves the switch for the final return, which gives the function a result on
    // every path.
    switch (error.kind()) {
        case TransportError::Kind::ClientUnavailable:
            return fmt::format("GET {}: the HTTP client could not be created", path);
        case TransportError::Kind::NoAnswer: return fmt::format("GET {}: {}", path, error.description());
        case TransportError::Kind::HttpError: return fmt::format("GET {}: HTTP {}", path, error.number());
        case TransportError::Kind::Redirect:
            return fmt::format("GET {}: HTTP {} (redirects are refused, not followed)", path, error.number());
        case TransportError::Kind::BodyUnreadable:
            return fmt::format("GET {}: reading the body failed: {}", path, error.description());
        case TransportError::Kind::BodyTooLarge: break;
    }
    return fmt::format("GET {}: body exceeds {} bytes", path, error.number());
}

// One handler stands for each alternative, so adding a failure without a message stops the build.
std::string VerifyFailure::text() const {
    return std::visit(
        core::Overloaded{
            [](const IndexUnreadable& f) {
                return fmt::format("the catalog index could not be read: {}", f.reader_error);
            },
            [](const SchemaVersion& f) {
                return fmt::format("the catalog index is schema_version {}; this build understands {}", f.found,
                                   f.understood);
            },
            [](const UnusableSnapshotPath& f) {
                // The path is the mirror's own text and was just refused, so it is shown quoted.
                return fmt::format("the catalog index named an unusable snapshot path {}", core::debug_quoted(f.path));
            },
            [](const HashMismatch& f) {
                return fmt::format("the downloaded snapshot hashes to {}, not the promised {}", f.computed, f.promised);
            },
            [](const SizeMismatch& f) {
                return fmt::format("the downloaded snapshot is {} bytes, not the promised {}", f.received, f.promised);
            },
        },
        value);
}

// Keeps the path and the message as text; the error code is dropped and cannot be had back from
// the result.
RefreshError RefreshError::io(const std::filesystem::path& path, const IoError& error) {
    return RefreshError{Io{path.string(), error.message}};
}

// An inner error supplies its own message, so the parts nest: "could not reach the catalog mirror
// (a.json): GET a.json: HTTP 503".
std::string RefreshError::text() const {
    return std::visit(core::Overloaded{
                          [](const Unreachable& e) {
                              return fmt::format("could not reach the catalog mirror ({}): {}", e.path,
                                                 display(e.error));
                          },
                          [](const Verify& e) { return e.failure.text(); },
                          [](const Io& e) { return fmt::format("could not write {}: {}", e.path, e.error); },
                      },
                      value);
}

// The views refer to string literals, so they stay valid after the error is gone.
std::string_view RefreshError::kind() const {
    return std::visit(core::Overloaded{
                          [](const Unreachable&) { return std::string_view("transport"); },
                          [](const Verify&) { return std::string_view("verify"); },
                          [](const Io&) { return std::string_view("io"); },
                      },
                      value);
}

std::string display(const VerifyFailure& failure) { return failure.text(); }

std::string display(const RefreshError& error) { return error.text(); }

}  // namespace sonmerith::catalog

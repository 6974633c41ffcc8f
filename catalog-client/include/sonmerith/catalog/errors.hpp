#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace sonmerith::catalog {

// An input/output failure: the system's error code and the text shown for it (the system's own
// text, or the writer's when it refuses a request itself).
struct IoError {
    enum class Kind { System, Refused };

    std::error_code code;
    std::string message;

    static IoError from(std::error_code code);
    // System: the system's own text; Refused: the writer's text, when it refused the request.
    Kind kind() const;
};

// The message: the system's text or the writer's refusal.
std::string display(const IoError& error);

// Why a GET from the mirror failed. Each kind displays as its own text, which names the path as
// the caller passed it: "GET {path}: HTTP 404".
class TransportError {
public:
    enum class Kind { ClientUnavailable, NoAnswer, HttpError, Redirect, BodyUnreadable, BodyTooLarge };

    static TransportError client_unavailable(std::string_view path);
    // The request failed before an answer arrived (name lookup, connection, TLS, time-out).
    static TransportError no_answer(std::string_view path, std::string description);
    static TransportError http_error(std::string_view path, long status);  // 400 and above
    static TransportError redirect(std::string_view path, long status);    // neither 200 nor an error
    static TransportError body_unreadable(std::string_view path, std::string description);
    static TransportError body_too_large(std::string_view path, std::uint64_t cap);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& description() const { return description_; }  // NoAnswer, BodyUnreadable
    std::uint64_t number() const { return number_; }  // HttpError, Redirect: status; BodyTooLarge: cap

    friend bool operator==(const TransportError&, const TransportError&) = default;

private:
    TransportError(Kind kind, std::string_view path, std::string description, std::uint64_t number)
        : kind_(kind), path_(path), description_(std::move(description)), number_(number) {}

    Kind kind_;
    std::string path_;
    std::string description_;
    std::uint64_t number_ = 0;
};

std::string display(const TransportError& error);

// What failed in checking what the mirror sent. Each variant displays as its own fixed text.
struct VerifyFailure {
    struct IndexUnreadable {
        std::string reader_error;
        friend bool operator==(const IndexUnreadable&, const IndexUnreadable&) = default;
    };
    struct SchemaVersion {
        std::uint64_t found;
        std::uint64_t understood;
        friend bool operator==(const SchemaVersion&, const SchemaVersion&) = default;
    };
    struct UnusableSnapshotPath {
        std::string path;
        friend bool operator==(const UnusableSnapshotPath&, const UnusableSnapshotPath&) = default;
    };
    struct HashMismatch {
        std::string promised;
        std::string computed;
        friend bool operator==(const HashMismatch&, const HashMismatch&) = default;
    };
    struct SizeMismatch {
        std::uint64_t promised;
        std::uint64_t received;
        friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
    };

    std::variant<IndexUnreadable, SchemaVersion, UnusableSnapshotPath, HashMismatch, SizeMismatch> value;

    enum class Kind { IndexUnreadable, SchemaVersion, UnusableSnapshotPath, HashMismatch, SizeMismatch };
    Kind kind() const { return static_cast<Kind>(value.index()); }

    std::string text() const;
    friend bool operator==(const VerifyFailure&, const VerifyFailure&) = default;
};

// The failure of a refresh. The front end tells the variants apart by `kind()`.
struct RefreshError {
    struct Unreachable {
        std::string path;      // the relative path requested from the mirror
        TransportError error;  // what the transport answered
    };
    struct Verify {
        VerifyFailure failure;
    };
    struct Io {
        std::string path;   // the file written, as displayed
        std::string error;  // the system's error text
    };

    std::variant<Unreachable, Verify, Io> value;

    static RefreshError io(const std::filesystem::path& path, const IoError& error);

    std::string text() const;
    // "transport", "verify" or "io".
    std::string_view kind() const;
};

// The fixed text of each failure: `VerifyFailure::text()` and `RefreshError::text()`.
std::string display(const VerifyFailure& failure);
std::string display(const RefreshError& error);

}  // namespace sonmerith::catalog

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
    std::error_code code;
    std::string message;

    static IoError from(std::error_code code);
};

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

    std::variant<IndexUnreadable, SchemaVersion, UnusableSnapshotPath, HashMismatch, SizeMismatch>
        value;

    std::string text() const;
    friend bool operator==(const VerifyFailure&, const VerifyFailure&) = default;
};

// The failure of a refresh. The front end tells the variants apart by `kind()`.
struct RefreshError {
    struct Unreachable {
        std::string path;     // the relative path requested from the mirror
        std::string message;  // the transport's message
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

}  // namespace sonmerith::catalog

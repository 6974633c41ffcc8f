/*
 * Pins the exact wording and kind of the client's transport, verification, refresh and file-system
 * errors. The errors are built directly, without a server or a disk write, and put in tables
 * beside the kind and text they must give. One loop per table compares both. The texts nest: a
 * refresh error contains the text of the transport, verify or io error it carries, so a change in
 * an inner wording also shows in the refresh table.
 */
#include "sonmerith/catalog/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonmerith::catalog {
namespace {

TEST(CatalogErrors, TransportFailuresDisplayTheirFixedTexts) {
    struct Case {
        TransportError error;
        TransportError::Kind kind;
        std::string display;
    };
    using Kind = TransportError::Kind;
    // The path is echoed as the caller gave it: "/index.json" keeps its slash in the text and
    // "index.json" gains none.
    for (const auto& c : std::vector<Case>{
             {TransportError::client_unavailable("index.json"), Kind::ClientUnavailable,
              "GET index.json: the HTTP client could not be created"},
             {TransportError::no_answer("/index.json", "Could not resolve host: mirror.invalid"), Kind::NoAnswer,
              "GET /index.json: Could not resolve host: mirror.invalid"},
             {TransportError::http_error("snapshots/v1.jsonl", 404), Kind::HttpError,
              "GET snapshots/v1.jsonl: HTTP 404"},
             {TransportError::redirect("index.json", 302), Kind::Redirect,
              "GET index.json: HTTP 302 (redirects are refused, not followed)"},
             {TransportError::body_unreadable("index.json", "Failure when receiving data from the peer"),
              Kind::BodyUnreadable,
              "GET index.json: reading the body failed: Failure when receiving data from the peer"},
             {TransportError::body_too_large("over_cap.bin", 8388608), Kind::BodyTooLarge,
              "GET over_cap.bin: body exceeds 8388608 bytes"},
         }) {
        // The expected text is streamed as the row's label, because EXPECT_EQ lets the loop go on
        // and the kind alone would not tell which row failed.
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(display(c.error), c.display);
    }
}

TEST(CatalogErrors, VerifyFailuresDisplayTheirFixedTexts) {
    struct Case {
        VerifyFailure failure;
        VerifyFailure::Kind kind;
        std::string display;
    };
    using Kind = VerifyFailure::Kind;
    // The inner braces build the alternative and the outer ones the VerifyFailure around it.
    // Argument order and text order differ: SizeMismatch{100, 99} takes the promised size first
    // but reads "99 bytes, not the promised 100", and HashMismatch does the same.
    for (const auto& c : std::vector<Case>{
             {{VerifyFailure::IndexUnreadable{"unexpected end of input"}},
              Kind::IndexUnreadable,
              "the catalog index could not be read: unexpected end of input"},
             {{VerifyFailure::SchemaVersion{2, 1}},
              Kind::SchemaVersion,
              "the catalog index is schema_version 2; this build understands 1"},
             {{VerifyFailure::UnusableSnapshotPath{"../x"}},
              Kind::UnusableSnapshotPath,
              "the catalog index named an unusable snapshot path \"../x\""},
             {{VerifyFailure::HashMismatch{"AB", "cd"}},
              Kind::HashMismatch,
              "the downloaded snapshot hashes to cd, not the promised AB"},
             {{VerifyFailure::SizeMismatch{100, 99}},
              Kind::SizeMismatch,
              "the downloaded snapshot is 99 bytes, not the promised 100"},
         }) {
        EXPECT_EQ(c.failure.kind(), c.kind) << c.display;
        EXPECT_EQ(display(c.failure), c.display);
    }
}

TEST(CatalogErrors, RefreshAndIoErrorsDisplayTheirFixedTexts) {
    struct Case {
        RefreshError error;
        // RefreshError names its kind with a word rather than an enum value, so this column holds
        // text.
        std::string_view kind;
        std::string display;
    };
    const auto full_disk = IoError::from(std::error_code(ENOSPC, std::system_category()));
    // A verify failure gets no prefix of its own, while the transport and io rows put the path
    // they concern in front of the inner text.
    for (const auto& c : std::vector<Case>{
             {{RefreshError::Unreachable{"index.json", TransportError::http_error("index.json", 503)}},
              "transport",
              "could not reach the catalog mirror (index.json): GET index.json: HTTP 503"},
             {{RefreshError::Verify{VerifyFailure{VerifyFailure::SchemaVersion{3, 1}}}},
              "verify",
              "the catalog index is schema_version 3; this build understands 1"},
             {RefreshError::io("/data/catalog/client_meta.json", full_disk), "io",
              "could not write /data/catalog/client_meta.json: No space left on device"},
         }) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(display(c.error), c.display);
        EXPECT_EQ(c.error.text(), c.display);
    }

    EXPECT_EQ(full_disk.kind(), IoError::Kind::System);
    EXPECT_EQ(display(full_disk), "No space left on device");
    // An IoError built with its own message shows that message instead of the text of its code,
    // and reports Refused. One made by from() reports System and shows the system's text.
    const IoError refused{std::make_error_code(std::errc::invalid_argument), "path has no parent dir: /"};
    EXPECT_EQ(refused.kind(), IoError::Kind::Refused);
    EXPECT_EQ(display(refused), "path has no parent dir: /");
}

}  // namespace
}  // namespace sonmerith::catalog

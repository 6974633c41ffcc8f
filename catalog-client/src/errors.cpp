#include "sonmerith/catalog/errors.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/overloaded.hpp"

#include <fmt/format.h>

namespace sonmerith::catalog {
IoError IoError::from(std::error_code code) { return IoError{code, code.message()}; }

std::string VerifyFailure::text() const {
    return std::visit(
        core::Overloaded{
            [](const IndexUnreadable& f) {
                return fmt::format("the catalog index could not be read: {}", f.reader_error);
            },
            [](const SchemaVersion& f) {
                return fmt::format(
                    "the catalog index is schema_version {}; this build understands {}", f.found,
                    f.understood);
            },
            [](const UnusableSnapshotPath& f) {
                return fmt::format("the catalog index named an unusable snapshot path {}",
                                   core::debug_quoted(f.path));
            },
            [](const HashMismatch& f) {
                return fmt::format("the downloaded snapshot hashes to {}, not the promised {}",
                                   f.computed, f.promised);
            },
            [](const SizeMismatch& f) {
                return fmt::format("the downloaded snapshot is {} bytes, not the promised {}",
                                   f.received, f.promised);
            },
        },
        value);
}

RefreshError RefreshError::io(const std::filesystem::path& path, const IoError& error) {
    return RefreshError{Io{path.string(), error.message}};
}

std::string RefreshError::text() const {
    return std::visit(
        core::Overloaded{
            [](const Unreachable& e) {
                return fmt::format("could not reach the catalog mirror ({}): {}", e.path,
                                   e.message);
            },
            [](const Verify& e) { return e.failure.text(); },
            [](const Io& e) { return fmt::format("could not write {}: {}", e.path, e.error); },
        },
        value);
}

std::string_view RefreshError::kind() const {
    return std::visit(core::Overloaded{
                          [](const Unreachable&) { return std::string_view("transport"); },
                          [](const Verify&) { return std::string_view("verify"); },
                          [](const Io&) { return std::string_view("io"); },
                      },
                      value);
}

}  // namespace sonmerith::catalog

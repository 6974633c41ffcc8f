#pragma once

#include "sonmerith/catalog/errors.hpp"
#include "sonmerith/catalog/records.hpp"

#include <expected>
#include <filesystem>
#include <optional>

// "client_meta.json" in the catalog directory: the version and digest of the installed snapshot.
namespace sonmerith::catalog::meta {

inline constexpr const char* kFileName = "client_meta.json";

// The record, or nothing when the file is missing, unreadable or not a valid record.
std::optional<ClientMeta> read(const std::filesystem::path& catalog_dir);

// Replaces the file atomically: pretty-printed, two-space indentation, "version" then "sha256",
// no line feed after the closing brace.
std::expected<void, IoError> write(const std::filesystem::path& catalog_dir, const ClientMeta& meta);

}  // namespace sonmerith::catalog::meta

#include "sonmerith/catalog/client_meta.hpp"

#include "sonmerith/catalog/atomic_write.hpp"

#include "record_json.hpp"
#include "sonmerith/files/read_file.hpp"

#include <cstdint>

namespace sonmerith::catalog::meta {
namespace {

// A version, a digest and a few dates.
constexpr std::uint64_t kLargestMetaFile = 1 << 20;

}  // namespace

std::optional<ClientMeta> read(const std::filesystem::path& catalog_dir) {
    // A link at the name is not read through, as the writer puts its file in the link's place;
    // nor does a pipe there hold the read.
    const auto bytes = files::read_file(catalog_dir / kFileName,
                                        {.largest = kLargestMetaFile, .link = files::ReplaceOptions::Link::Replace});
    if (!bytes) return std::nullopt;

    auto meta = core::from_json_text<ClientMeta>(*bytes, core::DuplicateKeys::Refuse);
    if (!meta) return std::nullopt;
    return std::move(*meta);
}

std::expected<void, IoError> write(const std::filesystem::path& catalog_dir, const ClientMeta& meta) {
    return write_atomic_within(catalog_dir, kFileName, core::to_json_text(meta, core::JsonStyle::Pretty));
}

}  // namespace sonmerith::catalog::meta

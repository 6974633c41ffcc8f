#include "sonmerith/catalog/client_meta.hpp"

#include "sonmerith/catalog/atomic_write.hpp"

#include "record_json.hpp"

#include <fstream>
#include <iterator>

namespace sonmerith::catalog::meta {

std::optional<ClientMeta> read(const std::filesystem::path& catalog_dir) {
    std::ifstream in(catalog_dir / kFileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;

    auto meta = core::from_json_text<ClientMeta>(bytes, core::DuplicateKeys::Refuse);
    if (!meta) return std::nullopt;
    return std::move(*meta);
}

std::expected<void, IoError> write(const std::filesystem::path& catalog_dir, const ClientMeta& meta) {
    return write_atomic_within(catalog_dir, kFileName, core::to_json_text(meta, core::JsonStyle::Pretty));
}

}  // namespace sonmerith::catalog::meta

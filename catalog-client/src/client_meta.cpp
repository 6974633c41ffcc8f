#include "sonmerith/catalog/client_meta.hpp"

#include "sonmerith/catalog/atomic_write.hpp"

#include "strict_json.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace sonmerith::catalog::meta {

std::optional<ClientMeta> read(const std::filesystem::path& catalog_dir) {
    std::ifstream in(catalog_dir / kFileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;

    auto document = detail::parse_strict(bytes);
    if (!document) return std::nullopt;
    auto fields = detail::RecordFields::root(*document, {"version", "sha256"});
    if (!fields) return std::nullopt;
    auto version = fields->text(0);
    auto sha256 = fields->text(1);
    if (!version || !sha256) return std::nullopt;
    return ClientMeta{std::move(*version), std::move(*sha256)};
}

std::expected<void, IoError> write(const std::filesystem::path& catalog_dir,
                                   const ClientMeta& meta) {
    nlohmann::ordered_json object;
    object["version"] = meta.version;
    object["sha256"] = meta.sha256;
    return write_atomic(catalog_dir / kFileName, object.dump(2));
}

}  // namespace sonmerith::catalog::meta

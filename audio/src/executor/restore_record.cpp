#include "executor/restore_record.hpp"

#include "sonmerith/core/json_read.hpp"
#include "sonmerith/core/json_write.hpp"
#include "sonmerith/files/read_file.hpp"
#include "sonmerith/files/replace_file.hpp"
#include "support/path_text.hpp"

#include <cstdint>
#include <system_error>

namespace sonmerith::audio {
namespace {

constexpr std::string_view kRecordName = "restore_output.json";
// A UID is a short text; anything much larger is not a record this program wrote.
constexpr std::uint64_t kLargestRecord = 64 * 1024;

// The file's bytes when it is a regular file of a plausible size, read through a link as the
// record is written through one (what is written is what the next start reads), and without
// blocking, so that a FIFO or a device at the name cannot hold the start-up pass.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
    auto bytes = files::read_file(path, {.largest = kLargestRecord});
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

std::filesystem::path restore_record_path(const std::filesystem::path& data_dir) { return data_dir / kRecordName; }

std::expected<void, std::string> write_restore_record(const std::filesystem::path& data_dir, std::string_view uid) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return std::unexpected("create " + path_text(data_dir) + ": " + error.message());
    core::JsonValue record = core::JsonValue::object();
    record["device_uid"] = std::string(uid);
    const std::filesystem::path path = restore_record_path(data_dir);
    auto replaced = files::replace_file(path, files::temporary_name_for(kRecordName), core::json_text(record));
    if (!replaced) return std::unexpected("write " + path_text(path) + ": " + replaced.error().reason());
    return {};
}

std::optional<std::string> read_restore_record(const std::filesystem::path& data_dir) {
    const std::optional<std::string> bytes = read_small_regular_file(restore_record_path(data_dir));
    if (!bytes) return std::nullopt;
    const auto json = core::parse_json(*bytes);
    if (!json || !json->is_object()) return std::nullopt;
    const auto found = json->find("device_uid");
    if (found == json->end() || !found->is_string()) return std::nullopt;
    std::string uid = found->get<std::string>();
    if (uid.empty()) return std::nullopt;
    return uid;
}

void forget_restore_record(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    std::filesystem::remove(restore_record_path(data_dir), ignored);
}

}  // namespace sonmerith::audio

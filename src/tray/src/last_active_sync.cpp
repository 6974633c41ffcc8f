#include "sonmerith/tray/last_active_sync.hpp"

#include "sidecar_requests.hpp"
#include "sonmerith/core/json_write.hpp"
#include "sonmerith/tray/tray_log.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace sonmerith::tray {
namespace {

// Each fallback write takes a number, so that writes of one process never share a temporary.
std::atomic<std::uint64_t> NONCE{0};

std::uint64_t epoch_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The whole text into a created or truncated file; the system's reason on failure.
std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return std::unexpected(reason);
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

core::JsonValue body_json(const LastActiveRecord& record) {
    core::JsonValue json = core::JsonValue::object();
    json["intensity"] = record.intensity;
    json["profile"] = record.profile;
    return json;
}

}  // namespace

std::string last_active_body(const LastActiveRecord& record) { return core::json_text(body_json(record)); }

std::string last_active_file_text(const LastActiveRecord& record) {
    core::JsonValue json = body_json(record);
    json["schema_version"] = 1;
    json["ts_epoch_ms"] = record.ts_epoch_ms;
    return core::json_text(json);
}

std::expected<void, std::string> atomic_write_last_active(const std::filesystem::path& runtime_dir,
                                                          const LastActiveRecord& record) {
    const std::string text = last_active_file_text(record);
    std::error_code error;
    std::filesystem::create_directories(runtime_dir, error);
    if (error) return std::unexpected(fmt::format("create {}: {}", runtime_dir.string(), error.message()));
    const std::uint64_t n = NONCE.fetch_add(1);
    const std::filesystem::path temporary =
        runtime_dir / fmt::format("last_active.json.{}.{}.tmp", static_cast<long>(::getpid()), n);
    const std::filesystem::path final_path = runtime_dir / "last_active.json";
    if (auto written = write_whole(temporary, text); !written) {
        std::filesystem::remove(temporary, error);
        return std::unexpected(fmt::format("write {}: {}", temporary.string(), written.error()));
    }
    std::filesystem::rename(temporary, final_path, error);
    if (error) {
        const std::string message = fmt::format("rename {}: {}", temporary.string(), error.message());
        std::filesystem::remove(temporary, error);
        return std::unexpected(message);
    }
    return {};
}

void sync_last_active(TrayContext& context, const std::string& profile_id, std::int32_t intensity) {
    LastActiveRecord record;
    record.intensity = static_cast<std::uint32_t>(std::clamp(intensity, 1, 10));
    record.profile = profile_id + ".sonmerith";
    if (const std::optional<std::string> base = proven_sidecar_base(context)) {
        const auto answer = sidecar_post_json(*base + "/api/v1/presence/last-active", last_active_body(record),
                                              std::chrono::milliseconds(1500));
        if (answer && answer->status < 400) return;
    }
    record.ts_epoch_ms = epoch_ms_now();
    if (auto written = atomic_write_last_active(context.data_dir / "runtime", record); !written) {
        context.err(fmt::format("[sonmerith tray] last-active sync failed (engine down + file write): {}", written.error()));
        tray_log(context.data_dir, fmt::format("last-active fallback write FAILED: {}", written.error()));
    }
}

}  // namespace sonmerith::tray

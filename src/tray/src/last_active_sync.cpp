/*
 * Records which profile and intensity were last active. sync_last_active first posts them to the
 * sidecar and, if no base is proven or the post does not succeed, replaces last_active.json in the
 * runtime folder instead. body_json supplies the fields both forms share, and the file adds a
 * schema version and a time. The caller gets no result: when the file write fails too, that is
 * only reported, so a profile switch already made still stands.
 */
#include "sonmerith/tray/last_active_sync.hpp"

#include "sidecar_requests.hpp"
#include "sonmerith/core/json_write.hpp"
#include "sonmerith/files/replace_file.hpp"
#include "sonmerith/tray/tray_log.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <system_error>

namespace sonmerith::tray {
namespace {

// Each fallback write takes a number, so that writes of one process never share a temporary.
std::atomic<std::uint64_t> NONCE{0};

std::uint64_t epoch_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number; it is stored as 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

core::JsonValue body_json(const LastActiveRecord& record) {
    core::JsonValue json = core::JsonValue::object();
    json["intensity"] = record.intensity;
    json["profile"] = record.profile;
    return json;
}

}  // namespace

// Leaves out the time, so it can be called before ts_epoch_ms is set, as sync_last_active does.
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
    // A folder that already exists is not an error, so this can run before each write.
    std::filesystem::create_directories(runtime_dir, error);
    if (error) return std::unexpected(fmt::format("create {}: {}", runtime_dir.string(), error.message()));
    const std::uint64_t n = NONCE.fetch_add(1);
    // The process id keeps two processes apart and the counter keeps the writes of one apart: the
    // first write of process 412 uses "last_active.json.412.0.tmp". It lies in the target's own
    // folder because a rename cannot cross file systems.
    const std::filesystem::path temporary =
        runtime_dir / fmt::format("last_active.json.{}.{}.tmp", static_cast<long>(::getpid()), n);
    auto replaced = files::replace_file(runtime_dir / "last_active.json", temporary.filename(), text);
    if (replaced) return {};
    const files::ReplaceError& failure = replaced.error();
    switch (failure.step) {
        case files::ReplaceStep::OpenFolder:
            return std::unexpected(fmt::format("open {}: {}", runtime_dir.string(), failure.reason()));
        // Both steps share the "write" message after the switch.
        case files::ReplaceStep::Create:
        case files::ReplaceStep::Write: break;
        case files::ReplaceStep::Sync:
            return std::unexpected(fmt::format("sync {}: {}", temporary.string(), failure.reason()));
        case files::ReplaceStep::Rename:
            return std::unexpected(fmt::format("rename {}: {}", temporary.string(), failure.reason()));
    }
    return std::unexpected(fmt::format("write {}: {}", temporary.string(), failure.reason()));
}

void sync_last_active(TrayContext& context, const std::string& profile_id, std::int32_t intensity) {
    LastActiveRecord record;
    // Clamped before the cast, since a negative value would become a huge unsigned one: 0 is
    // stored as 1 and 14 as 10.
    record.intensity = static_cast<std::uint32_t>(std::clamp(intensity, 1, 10));
    // The record holds the profile with its extension, so "desk" becomes "desk.sonmerith".
    record.profile = profile_id + ".sonmerith";
    if (const std::optional<std::string> base = proven_sidecar_base(context)) {
        const auto answer = sidecar_post_json(*base + "/api/v1/presence/last-active", last_active_body(record),
                                              std::chrono::milliseconds(1500));
        // Any status below 400 counts as stored. No answer, or 400 and above, goes on to the file.
        if (answer && answer->status < 400) return;
    }
    // Taken after the post has failed, so the file carries the time of the fallback.
    record.ts_epoch_ms = epoch_ms_now();
    if (auto written = atomic_write_last_active(context.data_dir / "runtime", record); !written) {
        context.err(
            fmt::format("[sonmerith tray] last-active sync failed (engine down + file write): {}", written.error()));
        tray_log(context.data_dir, fmt::format("last-active fallback write FAILED: {}", written.error()));
    }
}

}  // namespace sonmerith::tray

#pragma once

// Reporting the profile made active from the tray as the last active one, so that the next
// start engages it again.
//
// The sidecar keeps the record: POST "{base}/api/v1/presence/last-active" with
// {"intensity":n,"profile":"{id}.sonmerith"} (compact, keys in byte order) within 1.5 s. When
// the sidecar has not proved itself yet (the port may belong to anyone: nothing is sent), is
// down, slow, or answers 400 or above, the tray writes the record itself:
//
//   runtime/last_active.json   {"intensity":n,"profile":"{id}.sonmerith","schema_version":1,"ts_epoch_ms":t}
//
// through "runtime/last_active.json.{pid}.{n}.tmp" and one rename, so that a reader sees the old
// or a complete new record and concurrent writers never share a temporary file. The temporary
// is created exclusively, never through a link planted at its name (such a link is removed),
// and flushed to the disk before the rename (sonmerith/files/replace_file.hpp). A failed write
// is reported ("[sonmerith tray] last-active sync failed (engine down + file write): {E}" and
// the tray log's "last-active fallback write FAILED: {E}"); the hop still counts as done.

#include "sonmerith/tray/tray_context.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace sonmerith::tray {

struct LastActiveRecord {
    std::uint32_t intensity = 1;  // 1..10
    std::string profile;          // the file name, "{id}.sonmerith"
    std::uint64_t ts_epoch_ms = 0;
};

// The compact request body (intensity, profile) and file text (all four keys).
std::string last_active_body(const LastActiveRecord& record);
std::string last_active_file_text(const LastActiveRecord& record);

// The fallback write into `runtime_dir` (created with its parents when missing). No temporary
// file is left behind on failure, and the previous record stays as it was. Failures read
// "write {temporary}: {reason}" (creating or writing it), "sync {temporary}: {reason}",
// "rename {temporary}: {reason}", "open {runtime_dir}: {reason}" or "create {runtime_dir}: {reason}".
std::expected<void, std::string> atomic_write_last_active(const std::filesystem::path& runtime_dir,
                                                          const LastActiveRecord& record);

// The sync of a committed profile hop: `intensity` limited to 1..10.
void sync_last_active(TrayContext& context, const std::string& profile_id, std::int32_t intensity);

}  // namespace sonmerith::tray

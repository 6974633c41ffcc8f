#pragma once

// Where the default output goes back to, kept on disk while a bridge holds it.
//
// A bridge that makes the virtual device the default output remembers the device it replaced
// and hands the default back when it stops. A run that ends without stopping it (a crash, a
// kill, a quit with auto-revert off) takes that memory with it, and the next start's self-heal
// would have to guess. So the effects write the replaced device's UID beside the settings when a
// bridge starts, and forget it once a stop leaves the default off the virtual device:
//
//   {"device_uid":"builtin.out"}        in {data dir}/restore_output.json
//
// The record is a hint, never an instruction: the self-heal uses it only for a device that is
// listed and allowed as a restore target.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

// {data dir}/restore_output.json
std::filesystem::path restore_record_path(const std::filesystem::path& data_dir);

// Replaces the record whole (the data directory is created when missing); the failing step's
// text otherwise, and the old record stays.
std::expected<void, std::string> write_restore_record(const std::filesystem::path& data_dir, std::string_view uid);

// The recorded UID; nothing when there is no record, or it is not a small regular file holding
// an object with a non-empty text "device_uid".
std::optional<std::string> read_restore_record(const std::filesystem::path& data_dir);

// Removes the record; nothing happens when there is none.
void forget_restore_record(const std::filesystem::path& data_dir);

}  // namespace sonmerith::audio

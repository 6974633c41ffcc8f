#pragma once

// Replacing a file whole, so that a reader (or the next start after a crash or a full disk)
// sees the old complete file or the new complete one, never a part:
//
//   1. the new bytes go to a temporary file beside the target, created exclusively and never
//      through a symbolic link (O_CREAT | O_EXCL | O_NOFOLLOW), so nothing planted at the
//      temporary's predictable name can carry the write anywhere else;
//   2. the bytes are written and flushed to the storage device (fsync);
//   3. one rename puts the temporary over the target; the folder is then flushed as well
//      (best effort: some file systems refuse to sync a folder).
//
// Any failure removes the temporary and leaves the target as it was. A file-size limit
// (RLIMIT_FSIZE) fails the write step with "File too large" only when SIGXFSZ is ignored, as
// the program does at start; otherwise the signal ends the process.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sonmerith::files {

enum class ReplaceStep {
    OpenFolder,  // the target's folder could not be opened
    Create,      // the temporary could not be created (or a leftover there not removed)
    Write,       // writing or closing the temporary failed (a full disk, a size limit)
    Sync,        // flushing the temporary to the storage device failed
    Rename,      // the temporary could not be put over the target
};

struct ReplaceError {
    ReplaceStep step;
    std::error_code code;
    // OpenFolder: the folder; Create, Write, Sync and Rename: the temporary. Relative to the
    // folder for replace_file_at, full paths for replace_file.
    std::filesystem::path path;
    // The target (Rename only; empty otherwise).
    std::filesystem::path target;

    // The system's text for `code`, e.g. "No space left on device".
    std::string reason() const { return code.message(); }
};

struct ReplaceOptions {
    // What to do with something already standing at the temporary's name: a leftover of an
    // interrupted save, or a link someone planted there.
    enum class Leftover {
        Remove,  // unlink it (a link is removed, never followed) and create afresh
        Fail,    // fail the Create step with "File exists"
    };
    Leftover leftover = Leftover::Remove;
    // Permission bits of the new file, before the umask.
    mode_t mode = 0666;
    // When the target already is a regular file, the new one takes its permission bits
    // instead (a user's file keeps the permissions they gave it).
    bool keep_target_mode = false;
};

// Replaces `name` in the open folder `folder` (a descriptor opened with O_DIRECTORY) by a file
// holding `bytes`, through the temporary `temporary_name` in the same folder. Both names must
// be single path components.
std::expected<void, ReplaceError> replace_file_at(int folder, const std::filesystem::path& name,
                                                  const std::filesystem::path& temporary_name, std::string_view bytes,
                                                  const ReplaceOptions& options = {});

// The same for `target`, whose folder must exist; that folder is the caller's choice and is
// opened as given (links on the way to it are followed, only the temporary's name is not).
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary_name, std::string_view bytes,
                                               const ReplaceOptions& options = {});

// ".{name}.{pid}.{n}.tmp" for a target named `name`, with a process-wide sequence number n, so
// that no two writes of the program ever share a temporary. A name too long for the file
// system is shortened; a temporary name is never longer than 255 bytes.
std::string temporary_name_for(const std::filesystem::path& name);

}  // namespace sonmerith::files

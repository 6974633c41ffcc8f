#pragma once

// Replacing a file whole, so that a reader (or the next start after a crash or a full disk)
// sees the old complete file or the new complete one, never a part:
//
//   1. a target that is a symbolic link is followed to the end of its chain (unless the options
//      say otherwise): the new bytes go where the link leads, and the link stays (a settings
//      file kept with a user's dotfiles stays theirs). A link in a sticky folder anyone may
//      write to (/tmp) is followed only when it is ours or the folder owner's, as the kernel's
//      protected_symlinks rule has it. What stands at the end must be a regular file or
//      nothing yet: a device, a pipe or a folder there (a link to the null device is a common
//      way to switch a file off) fails the save at the Rename step, with "Not a regular file"
//      or "Is a directory", and nothing is created or changed;
//   2. the new bytes go to a temporary file beside that final target, created exclusively and
//      never through a symbolic link (O_CREAT | O_EXCL | O_NOFOLLOW), so nothing planted at
//      the temporary's name can carry the write anywhere else. In the target's own folder it
//      has the caller's name (and the Leftover option says what happens to something standing
//      there); beside a file a link leads to, in a folder that is not the program's, it gets a
//      name of random digits instead and nothing standing there is ever removed;
//   3. the file keeps the permission bits (and, where the system lets us give it, the owner)
//      of the file it replaces, without set-id or sticky bits; a new file gets `mode` before
//      the umask. The temporary is created with no more than those bits' owner part and is
//      given the rest only once it has its owner, so no one the final bits keep out can open it
//      (and keep reading the new bytes) in between;
//   4. the bytes are written and flushed to the storage device (fsync);
//   5. one rename puts the temporary over the final target; the folder is then flushed as well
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
    OpenFolder,  // the target's folder, or the folder a link of it leads to, could not be opened
                 // (or the link not read, or its chain is too long)
    Create,  // the temporary could not be created (or a leftover there not removed)
    Write,  // writing or closing the temporary failed (a full disk, a size limit)
    Sync,  // flushing the temporary to the storage device failed
    Rename,  // the temporary could not be put over the target, or the target is not a
             // regular file (nothing was created then)
};

struct ReplaceError {
    ReplaceStep step;
    std::error_code code;
    // OpenFolder: the folder (or the link that could not be followed); Create, Write, Sync and
    // Rename: the temporary, beside the final target. Relative to the folder for
    // replace_file_at, full paths for replace_file.
    std::filesystem::path path;
    // The final target (Rename only; empty otherwise).
    std::filesystem::path target;

    // The system's text for `code`, e.g. "No space left on device".
    std::string reason() const { return code.message(); }
};

struct ReplaceOptions {
    // What to do with something already standing at the temporary's name in the target's own
    // folder: a leftover of an interrupted save, or a link someone planted there. (Beside a
    // file a link leads to, the temporary's name is one nobody can have used.)
    enum class Leftover {
        Remove,  // unlink it (a link is removed, never followed) and create afresh
        Fail,  // fail the Create step with "File exists"
    };
    Leftover leftover = Leftover::Remove;
    // What to do when the target is a symbolic link.
    enum class Link {
        Follow,  // write where it leads (step 1 above)
        Replace,  // put the new file in the link's place: for a folder of downloads that no link
                  // planted in it may carry a write out of
    };
    Link link = Link::Follow;
    // Permission bits of a new file, before the umask (0666: what the user's umask allows).
    mode_t mode = 0666;
    // When the final target already is a regular file, the new one takes its permission bits
    // (never a set-id or sticky bit) and, where it may, its owner (a user's file keeps the
    // permissions they gave it); false gives it `mode` all the same.
    bool keep_target_mode = true;
};

// Replaces `name` in the open folder `folder` (a descriptor opened with O_DIRECTORY) by a file
// holding `bytes`, through the temporary `temporary_name` in the same folder (in the final
// target's folder when `name` is a link). Both names must be single path components.
std::expected<void, ReplaceError> replace_file_at(int folder, const std::filesystem::path& name,
                                                  const std::filesystem::path& temporary_name, std::string_view bytes,
                                                  const ReplaceOptions& options = {});

// The same for `target`, whose folder must exist; that folder is the caller's choice and is
// opened as given (links on the way to it are followed, only the temporary's name is not).
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary_name, std::string_view bytes,
                                               const ReplaceOptions& options = {});

// The code of a failure for what is neither missing nor a regular file nor a folder: "Not a
// regular file" (a device, a pipe, a socket). Shared with the reader (read_file.hpp).
const std::error_category& files_category();
std::error_code not_a_regular_file();

// ".{name}.{pid}.{n}.{r}.tmp" for a target named `name`, with a process-wide sequence number n,
// so that no two writes of the program ever share a temporary, and 12 random hex digits r, so
// that nobody can know the name before it is made. A name too long for the file system is
// shortened; a temporary name is never longer than 255 bytes.
std::string temporary_name_for(const std::filesystem::path& name);

}  // namespace sonmerith::files

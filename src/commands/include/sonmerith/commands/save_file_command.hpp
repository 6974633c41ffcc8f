#pragma once

// save_file_with_dialog: the page hands over a proposed name and a whole text; the native save
// panel asks where, and the text is written there.
//
//   suggested_name, contents → the path written (its display text), or null when the user
//   cancelled or the panel went away unanswered (no file touched).
//   Errors (texts): "Could not open the save panel: {shell's error}" when the UI thread refuses
//   the panel; "Save task failed to run: {runtime's description}"; "Could not write {path}:
//   {system's error}"; "Could not write {path}: it is not a regular file" for a device, a
//   pipe or a socket. The text goes to a temporary beside the file, is flushed to the disk
//   and renamed over it (sonmerith/files/replace_file.hpp): a save that fails (a full disk, a
//   size limit, a folder that takes no new file) leaves an existing file whole, byte for
//   byte, and no temporary behind. The new file keeps the old one's permissions; a link
//   chosen in the panel is saved through to its target.
//
// The panel proposes the whole name, and a filter "Sonmerith" listing the name's extension
// when it has one: "target.txt" → [txt], "x.tar.gz" → [gz], "a." → [""]; "README", ".bashrc"
// and "dir.v2/file" → no filter.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/save_panel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::commands {

// The panel's configuration for a proposed name.
shell::SavePanelRequest save_panel_request(std::string_view suggested_name);

// Replaces the file (or creates it) with `contents`; the "Could not write …" text on failure.
std::optional<std::string> write_saved_file(const std::filesystem::path& path, std::string_view contents);

struct SaveFileArgs {
    std::string suggested_name;
    std::string contents;
    void decode(ArgumentDecoder& d) { d.required("suggested_name", suggested_name).required("contents", contents); }
};

// In the command's task: shows the panel on the desktop's UI thread; the write then runs on the
// blocking pool, and `responder` is answered from there (or at once when there is no panel).
void start_save(const std::shared_ptr<const CommandContext>& context, SaveFileArgs args, shell::Responder responder);

// "Save task failed to run: {description}"
std::string save_task_failed_text(std::string_view description);

}  // namespace sonmerith::commands

#include "sonmerith/commands/save_file_command.hpp"

#include "command_rows.hpp"

#include "sonmerith/files/replace_file.hpp"
#include "sonmerith/shell/errors.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace sonmerith::commands {
namespace {

using shell::Json;

std::string could_not_open_panel(std::string_view why) { return fmt::format("Could not open the save panel: {}", why); }

// One save from the panel's answer on: answers null when it ends without a path (the panel
// was torn down unanswered), which the responder's own destructor would not.
struct PendingSave {
    PendingSave(std::shared_ptr<const CommandContext> context_in, shell::Responder responder_in,
                std::string contents_in)
        : context(std::move(context_in)), responder(std::move(responder_in)), contents(std::move(contents_in)) {}
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    std::shared_ptr<const CommandContext> context;
    shell::Responder responder;
    std::string contents;

    ~PendingSave() {
        if (!responder.answered()) responder.resolve(Json(nullptr));
    }

    void chosen(std::optional<std::filesystem::path> path) {
        if (!path) {
            responder.resolve(Json(nullptr));
            return;
        }
        std::string shown = path->string();
        rows::run_on_pool<rows::SaveFailures>(
            context, std::move(responder),
            [chosen_path = std::move(*path), text = std::move(contents),
             shown = std::move(shown)]() -> rows::Result<rows::SaveFailures> {
                if (std::optional<std::string> failed = write_saved_file(chosen_path, text)) {
                    return std::unexpected(std::move(*failed));
                }
                return Reply(Json(shown));
            });
    }
};

}  // namespace

shell::SavePanelRequest save_panel_request(std::string_view suggested_name) {
    shell::SavePanelRequest request;
    request.preset_name = std::string(suggested_name);
    // The platform's rule: what follows the last dot of the last component, unless that dot
    // begins it. "a." has an extension, the empty one.
    const std::filesystem::path extension = std::filesystem::path(request.preset_name).extension();
    if (!extension.empty()) {
        request.filter = shell::SaveFilter{"Sonmerith", {extension.string().substr(1)}};
    }
    return request;
}

std::optional<std::string> write_saved_file(const std::filesystem::path& path, std::string_view contents) {
    // The files library's rule decides everything about the name the user chose: a link of
    // theirs is saved through (its target is the file replaced), a stranger's link in a sticky
    // folder is never followed, and a device or a pipe at the end stays as it is. Nothing is
    // resolved here first, or the library would be handed a target with no link left to judge.
    // Written beside the file and renamed over it, so that an old file survives any failed save
    // (a full disk included) whole; the new file keeps the old one's permissions.
    auto replaced = files::replace_file(path, files::temporary_name_for(path.filename()), contents,
                                        files::ReplaceOptions{.keep_target_mode = true});
    if (replaced) return std::nullopt;
    const std::string why =
        replaced.error().code == files::not_a_regular_file() ? "it is not a regular file" : replaced.error().reason();
    return fmt::format("Could not write {}: {}", path.string(), why);
}

std::string save_task_failed_text(std::string_view description) {
    return fmt::format("Save task failed to run: {}", description);
}

void start_save(const std::shared_ptr<const CommandContext>& context, SaveFileArgs args, shell::Responder responder) {
    if (context->desktop == nullptr) {
        responder.reject(Json(could_not_open_panel("there is no desktop shell")));
        return;
    }
    auto pending = std::make_shared<PendingSave>(context, std::move(responder), std::move(args.contents));
    // The panel is configured and started on the UI thread; its answer comes later, also there.
    // Failures to show it answer through the same pending save.
    auto posted =
        context->desktop->post([desktop = context->desktop, pending, name = std::move(args.suggested_name)]() mutable {
            auto shown = desktop->show_save_panel(
                save_panel_request(name),
                [pending](std::optional<std::filesystem::path> path) { pending->chosen(std::move(path)); });
            if (!shown) pending->responder.reject(Json(could_not_open_panel(shown.error().message)));
        });
    if (!posted) pending->responder.reject(Json(could_not_open_panel(posted.error().message)));
}

}  // namespace sonmerith::commands

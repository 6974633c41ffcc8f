#include "sonmerith/tray/actions.hpp"

#include "sonmerith/commands/systemwide_ops.hpp"
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/tray/last_active_sync.hpp"
#include "sonmerith/tray/snapshot.hpp"
#include "sonmerith/tray/tray_log.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>

namespace sonmerith::tray {

ActionNoteRecord ACTION_NOTE;

namespace {

using Failure = std::unexpected<std::string>;

// An optional leading sign (only "+" when `allow_minus` is false), then digits and nothing else.
template <typename Int>
std::optional<Int> parse_decimal(std::string_view text, bool allow_minus) {
    bool plus = false;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        plus = true;
    }
    std::string_view digits = text;
    if (!plus && allow_minus && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::expected<void, std::string> status_result(const commands::StatusAnswer& answer) {
    if (!answer) return Failure(answer.error());
    return {};
}

std::expected<void, std::string> profile_hop(TrayContext& context, std::string_view id) {
    const auto parsed = parse_gen_idx(id.substr(std::string_view("sm:profile:").size()));
    if (!parsed) return Failure(fmt::format("bad profile id {}", core::debug_quoted(id)));
    std::string profile;
    {
        std::unique_lock lock(context.maps->mutex);
        const TrayRowMaps& rows = context.maps->maps;
        if (parsed->first != rows.gen) {
            const std::uint64_t current = rows.gen;
            lock.unlock();
            tray_log(context.data_dir,
                     fmt::format("stale profile row dropped: id gen {} != current {}", parsed->first, current));
            return {};
        }
        if (parsed->second >= rows.profiles.size()) return Failure("stale profile row");
        profile = rows.profiles[parsed->second];
    }
    const std::vector<core::OutputSel> available = commands::available_pairs();
    const commands::OutcomeAnswer outcome = commands::select_profile_op(*context.handle, profile, available, std::nullopt);
    if (!outcome) return Failure(outcome.error());
    if (outcome->status.state.active_profile == profile) {
        sync_last_active(context, profile, outcome->status.intensity);
    } else {
        tray_log(context.data_dir, fmt::format("profile hop {} not committed (resolution {}) — last-active sync skipped",
                                               core::debug_quoted(profile), core::debug_form(outcome->resolution)));
    }
    return {};
}

std::expected<void, std::string> output_hop(TrayContext& context, std::string_view id) {
    const auto parsed = parse_gen_idx(id.substr(std::string_view("sm:output:").size()));
    if (!parsed) return Failure(fmt::format("bad output id {}", core::debug_quoted(id)));
    core::OutputSel output;
    {
        std::unique_lock lock(context.maps->mutex);
        const TrayRowMaps& rows = context.maps->maps;
        if (parsed->first != rows.gen) {
            const std::uint64_t current = rows.gen;
            lock.unlock();
            tray_log(context.data_dir,
                     fmt::format("stale output row dropped: id gen {} != current {}", parsed->first, current));
            return {};
        }
        if (parsed->second >= rows.outputs.size()) return Failure("stale output row");
        output = rows.outputs[parsed->second];
    }
    return status_result(commands::select_output_op(*context.handle, std::move(output)));
}

void report_failure(TrayContext& context, std::string_view id, std::string_view error) {
    context.err(fmt::format("[sonmerith tray] {} failed: {}", id, error));
    tray_log(context.data_dir, fmt::format("event {} FAILED: {}", id, error));
    set_action_note(action_note_for(id));
}

void click_worker(const std::shared_ptr<TrayContext>& context, const std::string& id) {
    tray_log(context->data_dir, fmt::format("event {}", id));
    const auto result = handle_correction_action(*context, id);
    if (result) {
        set_action_note(std::nullopt);
    } else {
        report_failure(*context, id, result.error());
    }
    refresh(context);
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_gen_idx(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto gen = parse_decimal<std::uint64_t>(text.substr(0, colon), false);
    const auto idx = parse_decimal<std::uint64_t>(text.substr(colon + 1), false);
    if (!gen || !idx) return std::nullopt;
    return std::pair{*gen, *idx};
}

std::string action_note_for(std::string_view id) {
    if (id == "sm:action-on") return "Couldn't turn Correction on — open Sonmerith";
    if (id == "sm:action-engage") return "No output to turn on with — pick one in Sonmerith";
    if (id.starts_with("sm:profile:")) return "Couldn't switch profiles — open Sonmerith";
    if (id.starts_with("sm:output:")) return "Couldn't switch outputs — open Sonmerith";
    return "That didn't take — open Sonmerith";
}

void set_action_note(std::optional<std::string> text) {
    const std::uint64_t now = hal::host_time_ns();
    std::lock_guard lock(ACTION_NOTE.mutex);
    if (text) {
        ACTION_NOTE.note = ActionNote{std::move(*text), now};
    } else {
        ACTION_NOTE.note.reset();
    }
}

std::expected<void, std::string> handle_correction_action(TrayContext& context, std::string_view id) {
    const commands::SystemwideHandle& handle = *context.handle;
    if (id == "sm:dim") return status_result(commands::toggle_dim_op(handle));
    if (id == "sm:mono") return status_result(commands::toggle_mono_op(handle));
    if (id == "sm:action-on") return status_result(commands::set_bypass_op(handle, false));
    if (id == "sm:action-off") return status_result(commands::set_bypass_op(handle, true));
    if (id == "sm:action-engage") {
        const commands::StatusAnswer answer = commands::engage_last_op(handle, context.data_dir);
        if (!answer) return Failure(answer.error());
        if (!answer->is_engaged) return Failure(std::string(kNothingToEngageText));
        return {};
    }
    if (constexpr std::string_view prefix = "sm:intensity:"; id.starts_with(prefix)) {
        const auto level = parse_decimal<std::int32_t>(id.substr(prefix.size()), true);
        if (!level) return Failure(fmt::format("bad intensity id {}", core::debug_quoted(id)));
        return status_result(commands::set_intensity_op(handle, *level, std::nullopt));
    }
    if (id.starts_with("sm:profile:")) return profile_hop(context, id);
    if (id.starts_with("sm:output:")) return output_hop(context, id);
    return {};
}

void on_menu_event(const std::shared_ptr<TrayContext>& context, std::string_view id) {
    if (id == "sm:open") {
        if (context->show_main_window) context->show_main_window();
        return;
    }
    if (id == "sm:quit") {
        context->shell->request_exit(0);
        return;
    }
    context->workers.started();
    try {
        std::thread([context, id = std::string(id)] {
            try {
                click_worker(context, id);
            } catch (const std::exception& error) {
                context->err(fmt::format("[sonmerith tray] {} failed: {}", id, error.what()));
            } catch (...) {
                context->err(fmt::format("[sonmerith tray] {} failed", id));
            }
            context->workers.ended();
        }).detach();
    } catch (const std::exception& error) {
        // The worker could not be started: reported like a failed action.
        context->workers.ended();
        report_failure(*context, id, error.what());
    }
}

}  // namespace sonmerith::tray

/*
 * Turns the id of a clicked tray menu row into work. on_menu_event answers open and quit on the
 * calling thread and gives any other id to a detached thread, where click_worker runs
 * handle_correction_action, sets or clears the shared ACTION_NOTE and then refreshes the tray.
 * Profile and output ids carry a generation and a row index that are looked up in context.maps, so
 * a click on a replaced menu is dropped instead of hitting whatever row now has that index.
 * Failures travel upwards as text in std::unexpected and are reported at the top of the worker.
 */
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
    // Remembers a removed plus so that a second sign is refused: "+-5" becomes "-5" with plus set,
    // the minus stays in digits and the digit check fails.
    bool plus = false;
    if (!text.empty() && text.front() == '+') {
        // from_chars does not accept a leading plus, so it is cut from text itself; a minus is cut
        // only from digits and stays in text for from_chars to read.
        text.remove_prefix(1);
        plus = true;
    }
    std::string_view digits = text;
    if (!plus && allow_minus && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    // The test for empty is needed because all_of is true for an empty range; "", "+" and a lone
    // "-" all end here.
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too large for Int: "2147483648" read as std::int32_t gives an
    // out-of-range error and so no value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps only success or the error text; the status inside a good answer is not used.
std::expected<void, std::string> status_result(const commands::StatusAnswer& answer) {
    if (!answer) return Failure(answer.error());
    return {};
}

// The row a "sm:{kind}:{gen}:{index}" id names, read under the maps' lock. A row of an older
// menu is dropped with a log line and nothing else (an empty answer); an index past the current
// rows fails.
template <typename Row>
std::expected<std::optional<Row>, std::string> menu_row(TrayContext& context, std::string_view id,
                                                        std::string_view kind,
                                                        const std::vector<Row> TrayRowMaps::* rows_of) {
    // Skips "sm:", the kind and the colon after it: for "sm:profile:7:2" that is 7 + 4 = 11
    // characters, leaving "7:2". The caller must have checked this prefix, since substr throws
    // when the id is shorter.
    const auto parsed = parse_gen_idx(id.substr(kind.size() + 4));
    if (!parsed) return Failure(fmt::format("bad {} id {}", kind, core::debug_quoted(id)));
    std::unique_lock lock(context.maps->mutex);
    const TrayRowMaps& maps = context.maps->maps;
    if (parsed->first != maps.gen) {
        // Copied while the lock is held, because a render may replace the maps as soon as it is
        // released. The lock goes before the logging so that a render need not wait for it.
        const std::uint64_t current = maps.gen;
        lock.unlock();
        tray_log(context.data_dir,
                 fmt::format("stale {} row dropped: id gen {} != current {}", kind, parsed->first, current));
        // A success holding no row, which the hops pass on as success. click_worker therefore
        // clears an earlier note and refreshes, as after an action that worked.
        return std::optional<Row>();
    }
    const std::vector<Row>& rows = maps.*rows_of;
    if (parsed->second >= rows.size()) return Failure(fmt::format("stale {} row", kind));
    // The row is copied out under the lock; a reference into the vector would not survive the next
    // render.
    return std::optional<Row>(rows[parsed->second]);
}

std::expected<void, std::string> profile_hop(TrayContext& context, std::string_view id) {
    auto row = menu_row(context, id, "profile", &TrayRowMaps::profiles);
    if (!row) return Failure(std::move(row.error()));
    if (!*row) return {};
    const std::string profile = std::move(**row);
    const std::vector<core::OutputSel> available = commands::available_pairs();
    // The maps' lock is already released here, so a render can install a new menu while the switch
    // runs; only the copied profile id is used from now on.
    const commands::OutcomeAnswer outcome =
        commands::select_profile_op(*context.handle, profile, available, std::nullopt);
    if (!outcome) return Failure(outcome.error());
    // An outcome without an error does not prove the switch: only when the returned state names
    // the requested profile is it recorded as last active.
    if (outcome->status.state.active_profile == profile) {
        sync_last_active(context, profile, outcome->status.intensity);
    } else {
        tray_log(context.data_dir,
                 fmt::format("profile hop {} not committed (resolution {}) — last-active sync skipped",
                             core::debug_quoted(profile), core::debug_form(outcome->resolution)));
    }
    return {};
}

std::expected<void, std::string> output_hop(TrayContext& context, std::string_view id) {
    auto row = menu_row(context, id, "output", &TrayRowMaps::outputs);
    if (!row) return Failure(std::move(row.error()));
    if (!*row) return {};
    return status_result(commands::select_output_op(*context.handle, std::move(**row)));
}

// The full error goes to the error output and the log, while the menu gets only the short fixed
// text chosen by the id.
void report_failure(TrayContext& context, std::string_view id, std::string_view error) {
    context.err(fmt::format("[sonmerith tray] {} failed: {}", id, error));
    tray_log(context.data_dir, fmt::format("event {} FAILED: {}", id, error));
    set_action_note(action_note_for(id));
}

// The note is set or cleared before refresh, so that a snapshot taken by the refresh already
// reflects this click.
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

// Splits at the first colon, so "7:2" gives {7, 2}, while in "7:2:1" the index part "2:1" fails
// the digit check. Both numbers may have a plus but no minus.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_gen_idx(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto gen = parse_decimal<std::uint64_t>(text.substr(0, colon), false);
    const auto idx = parse_decimal<std::uint64_t>(text.substr(colon + 1), false);
    if (!gen || !idx) return std::nullopt;
    return std::pair{*gen, *idx};
}

// Ids without a text of their own, such as "sm:dim" or "sm:mono", get the general one at the end.
std::string action_note_for(std::string_view id) {
    if (id == "sm:action-on") return "Couldn't turn Correction on — open Sonmerith";
    if (id == "sm:action-engage") return "No output to turn on with — pick one in Sonmerith";
    if (id.starts_with("sm:profile:")) return "Couldn't switch profiles — open Sonmerith";
    if (id.starts_with("sm:output:")) return "Couldn't switch outputs — open Sonmerith";
    return "That didn't take — open Sonmerith";
}

// No text clears the note; a text replaces the old one and starts its display time afresh, even
// when the wording is the same.
void set_action_note(std::optional<std::string> text) {
    const std::uint64_t now = hal::host_time_ns();
    std::lock_guard lock(ACTION_NOTE.mutex);
    if (text) {
        ACTION_NOTE.note = ActionNote{std::move(*text), now};
    } else {
        ACTION_NOTE.note.reset();
    }
}

// An id that matches no branch counts as success and changes nothing. The branches must stay in
// step with the ids that render_menu writes.
std::expected<void, std::string> handle_correction_action(TrayContext& context, std::string_view id) {
    const commands::SystemwideHandle& handle = *context.handle;
    if (id == "sm:dim") return status_result(commands::toggle_dim_op(handle));
    if (id == "sm:mono") return status_result(commands::toggle_mono_op(handle));
    // The flag is inverted: turning correction on means bypass false, turning it off means bypass
    // true. Neither one calls engage_last_op.
    if (id == "sm:action-on") return status_result(commands::set_bypass_op(handle, false));
    if (id == "sm:action-off") return status_result(commands::set_bypass_op(handle, true));
    if (id == "sm:action-engage") {
        const commands::StatusAnswer answer = commands::engage_last_op(handle, context.data_dir);
        if (!answer) return Failure(answer.error());
        // The call can succeed and still leave nothing engaged. That is made a failure here so
        // that the user sees a note instead of a click without effect.
        if (!answer->is_engaged) return Failure(std::string(kNothingToEngageText));
        return {};
    }
    if (constexpr std::string_view prefix = "sm:intensity:"; id.starts_with(prefix)) {
        // Only the form and the 32-bit range are checked here. "-3" parses and is passed on to
        // set_intensity_op, while the rendered menu offers 1 to 10.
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
    // Counted before the thread exists, so the count already includes this click when
    // on_menu_event returns. Each started must meet exactly one ended: at the end of the thread,
    // or in the outer handler if the thread could not start.
    context->workers.started();
    try {
        // The id is copied into a string because the view may end before the detached thread does;
        // the captured shared pointer keeps the context alive for the same reason.
        std::thread([context, id = std::string(id)] {
            // An exception that leaves a thread's function ends the process, so both handlers are
            // needed. They write to the error output only: the note is not set and no refresh
            // follows from here.
            try {
                click_worker(context, id);
            } catch (const std::exception& error) {
                context->err(fmt::format("[sonmerith tray] {} failed: {}", id, error.what()));
            } catch (...) {
                context->err(fmt::format("[sonmerith tray] {} failed", id));
            }
            // Stands after the handlers so that it runs whether the click worked, failed or threw.
            context->workers.ended();
        }).detach();
    } catch (const std::exception& error) {
        // The worker could not be started: reported like a failed action.
        context->workers.ended();
        // This runs on the calling thread and does not refresh, so the note waits for a later
        // render to appear.
        report_failure(*context, id, error.what());
    }
}

}  // namespace sonmerith::tray

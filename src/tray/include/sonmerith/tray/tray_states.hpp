#pragma once

// The tray's shared records. The first four are application-wide states that the set-up entry
// registers (looked up by type); the last two are process-wide.
//
// Lock order: DriverProbeCache before SystemwideHandle; SystemwideHandle before ACTION_NOTE and
// before MISMATCH. TrayMaps and TrayMenuRing are always taken alone. No lock here is held
// across a request, a post to the UI thread or a sleep.
//
// Times are host nanoseconds of the audio platform's time source, so that tests run them on
// the simulated system's manual clock.

#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/shell/tray.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::tray {

// The rows of one rendered menu: profile rows and output rows in their order, and the render's
// generation. A click id "sm:profile:{gen}:{i}" names row i of the menu of generation gen.
struct TrayRowMaps {
    std::vector<std::string> profiles;
    std::vector<core::OutputSel> outputs;
    std::uint64_t gen = 0;

    friend bool operator==(const TrayRowMaps&, const TrayRowMaps&) = default;
};

// The rows of the menu installed now; replaced only by a render that succeeded.
struct TrayMaps {
    std::mutex mutex;
    TrayRowMaps maps;
};

// Each render takes the value and adds one, so generations never repeat within a run.
struct TrayGeneration {
    std::atomic<std::uint64_t> next{0};
};

// The most recently installed menus, kept alive after they were replaced so that a click on an
// older one still arrives (and is then found stale by its generation).
inline constexpr std::size_t kRetainedMenus = 64;
struct TrayMenuRing {
    std::mutex mutex;
    std::deque<shell::TrayMenuHandle> menus;
};

// The last virtual-device probe: when, and whether the device was installed and healthy.
struct DriverProbe {
    std::uint64_t at_ns = 0;
    bool present = false;
};
struct DriverProbeCache {
    std::mutex mutex;
    std::optional<DriverProbe> probe;
};

// The note of the last failed tray action and when it was set. The menu shows it for 30 s;
// it stays stored until replaced or cleared.
struct ActionNote {
    std::string text;
    std::uint64_t set_at_ns = 0;
};
struct ActionNoteRecord {
    std::mutex mutex;
    std::optional<ActionNote> note;
};
extern ActionNoteRecord ACTION_NOTE;

// The debounced plug-in profile mismatch (see plugin_mismatch.hpp).
struct MismatchTrack {
    std::optional<std::string> text;          // the confirmed label
    std::optional<std::uint64_t> since_ns;    // when the current mismatch was first confirmed
    std::uint8_t seen = 0;                    // mismatch readings since last cleared, saturating
    std::uint8_t misses = 0;                  // consecutive unanswered readings, saturating
};
struct MismatchRecord {
    std::mutex mutex;
    MismatchTrack track;
};
extern MismatchRecord MISMATCH;

}  // namespace sonmerith::tray

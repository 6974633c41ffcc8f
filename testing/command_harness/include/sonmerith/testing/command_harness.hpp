#pragma once

// The command harness: the program's command layer behind the headless shell, on the running
// program's audio platform, driven by JSON lines — for tests that need the real commands in a
// process of their own, and for the browser-test bridge.
//
// Set-up, as the program's: SONMERITH_SYSTEMWIDE is set to "1" when absent; the state
// EngineUrl ("http://127.0.0.1:8002"), EngineReady (false) and the executor (intensity 5) are
// registered; the start-up pass runs to its end. Then, one line each:
//
//   {"id":1,"cmd":"systemwide_status","args":{…}}     → {"id":1,"ok":…} or {"id":1,"err":…}
//       invoked through the headless shell as the page would; the next line waits for the
//       answer unless the call has "async":true.
//   {"harness":"unplug","uid":"usb"}                  the device is unplugged
//   {"harness":"outside_rate","uid":"usb","rate":192000}
//   {"harness":"outside_default","uid":"builtin.out"} another program moves the default output
//   {"harness":"poison_lock"}                         a holder of the executor's lock fails
//   {"harness":"fail_next_body","text":"…"}           the next body on the pool throws this
//   {"harness":"engine_ready","url":"http://…"}       what a sidecar that proved itself does
//   {"harness":"save_panel","answer":"/tmp/x.txt"}   the next save panel chooses this path;
//       null: the user cancels; "drop": the panel is torn down unanswered; "post_fail": the
//       next post to the UI thread fails instead (the panel is never shown)
//   {"harness":"device_cycles","uid":"usb"}          → {…,"ok":true,"uid":"usb","cycles":n}: the IO
//       cycles the device has run (0: nothing ever opened it)
//   {"harness":"sleep_ms","ms":250}
//       → {"harness":"…","ok":true} or {"harness":"…","err":"…"}
//
// An argument written {"harness_channel":"m1"} becomes a new channel of the page, and each
// message on it prints as {"channel":"m1","message":…}; each save panel the program opens prints
// its configuration as {"save_panel":{"name":…,"filter":"Sonmerith"|null,"extensions":[…]}}.
// Both print as they come and always before the answer of the call that caused them.
// Events reach the output as {"event":"engine-ready","payload":…}. Every output line is one
// flushed write; diagnostic lines keep their own stream. A line that is not one of the above
// answers {"err":"…"} and the harness goes on.
//
// Options (the program's command line, each "--name value"):
//   --mirror-url URL    the catalog mirror's base address instead of the build's
//   --manifest-url URL  the update manifest's address instead of the build's
//   --extra-ca FILE     one more certificate authority (PEM) trusted beside the system's store
//                       by catalog_refresh and fetch_update_manifest

#include <expected>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonmerith::testing {

// Receives each output line whole, without its line feed. Called from several threads, one
// line at a time.
using HarnessOutput = std::function<void(std::string_view line)>;

// What the options replace; absent ones keep the program's own.
struct HarnessOptions {
    std::optional<std::string> mirror_url;
    std::optional<std::string> manifest_url;
    std::optional<std::filesystem::path> extra_ca;
};

// The options from the program's arguments (without the program's name), or the text saying
// what is wrong with them.
std::expected<HarnessOptions, std::string> parse_harness_options(std::span<const std::string_view> arguments);

class CommandHarness {
public:
    // Opens the platform, sets up the state and runs the start-up pass.
    explicit CommandHarness(HarnessOutput output, HarnessOptions options = {});
    // Waits for the calls in flight.
    ~CommandHarness();
    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;

    // Handles one input line.
    void handle_line(std::string_view line);
    // Waits until every call made so far has been answered (and printed).
    void wait_for_calls();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads lines from `in` until its end, then waits for the calls in flight. Answers the exit
// code (0).
int run_command_harness(std::istream& in, HarnessOutput output, HarnessOptions options = {});

}  // namespace sonmerith::testing

#pragma once

// The tray watcher: one thread for the life of the process that keeps the menu and the icon
// following system-wide correction while no page polls. Each pass:
//   1. reads the plug-in mismatch (at most 0.4 s) and folds it into the debounce
//   2. captures the snapshot (which is also the watchdog, see snapshot.hpp)
//   3. models the menu, chooses state and icon
//   4. when the items or the icon differ from what it posted last (the first pass always
//      posts): logs "watch state=…" and posts apply; identical passes post and log nothing
//   5. waits until the pass's end plus 2 s while engaged, plus 5 s otherwise; while the mismatch
//      dot blinks (confirmed and younger than 10.5 s) it wakes every 250 ms and posts the icon
//      alone when it changed
// Time is read and slept through the audio platform's time source.

#include "sonmerith/tray/tray_context.hpp"

#include <atomic>
#include <memory>
#include <thread>

namespace sonmerith::tray {

class Watcher {
public:
    // Starts the thread; its first pass runs at once.
    static std::unique_ptr<Watcher> spawn(std::shared_ptr<TrayContext> context);
    ~Watcher();  // stop()

    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Ends the thread after its current sleep and joins it. The program never stops it; tests
    // do, with simulated time free to move (no clock hold taken).
    void stop();

private:
    explicit Watcher(std::shared_ptr<TrayContext> context);
    void run();

    std::shared_ptr<TrayContext> context_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace sonmerith::tray

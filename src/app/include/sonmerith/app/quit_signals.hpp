#pragma once

// The program's termination signals (SIGINT, SIGTERM, SIGHUP), caught from the first line of
// main until the process ends, so that every way out goes through the exit sequence:
// - start_quit_signals() is the first thing main does: the three signals are blocked there, and
//   so in every thread started later, and one thread of their own takes them as they come. The
//   few threads that libraries start before main keep them unblocked; a handler passes what
//   they receive on to that thread. Nothing may replace the handler (the GTK shell is told to
//   leave the signals alone). A signal that the program's starter had set to be ignored (a
//   background job of a script) is caught all the same.
// - The first signal is a quit: QuitSignals asks the shell to end its loop (request_exit(0)) as
//   soon as the loop can take it. A signal that comes before the loop is ready is held until
//   loop_ready().
// - Once the program is quitting, by a signal or any other way (quitting()), further signals
//   change nothing, while the exit sequence hands the default output back and stops the
//   sidecar; the first of them says so on the console.
// It also sets SIGXFSZ to be ignored: a write past the file-size limit then fails with its
// error (EFBIG) and is answered as a failure, instead of ending the process.

#include "sonmerith/app/console.hpp"
#include "sonmerith/shell/shell.hpp"

#include <mutex>

namespace sonmerith::app {

// The line printed once for signals that come while the program is quitting already.
inline constexpr const char* already_quitting_line =
    "[sonmerith] already shutting down \u2014 further interrupt and termination signals are ignored";

class QuitSignals {
public:
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // On the UI thread, once the loop runs: a signal held so far becomes a quit now; later ones
    // quit at once.
    void loop_ready(shell::Shell& shell);
    // Any thread: the program is quitting (whoever asked); signals from now on change nothing.
    void quitting();

private:
    friend QuitSignals& start_quit_signals(Console console);
    explicit QuitSignals(Console console) : console_(std::move(console)) {}
    void take(int signal);
    [[noreturn]] void wait_for_signals();

    Console console_;
    std::mutex mutex_;
    shell::Shell* shell_ = nullptr;
    bool held_ = false;
    bool quitting_ = false;
    bool told_ = false;
};

// Call first in main, before any other thread exists; once per process. The object lives as
// long as the process.
QuitSignals& start_quit_signals(Console console);

}  // namespace sonmerith::app

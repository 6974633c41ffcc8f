#include "sonmerith/app/quit_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

namespace sonmerith::app {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t quit_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kQuitSignals) sigaddset(&set, signal);
    return set;
}

// The thread that takes the signals, once it exists.
pthread_t waiter;
std::atomic<bool> waiter_started = false;
// A signal that came before the waiting thread existed.
std::atomic<int> early_signal = 0;

// Threads that libraries started before main (a few do) have the signals unblocked and may
// receive one: the handler passes it on to the waiting thread. pthread_kill may be called in a
// signal handler.
extern "C" void pass_to_waiter(int signal) {
    if (waiter_started.load()) {
        ::pthread_kill(waiter, signal);
    } else {
        early_signal.store(signal);
    }
}

}  // namespace

QuitSignals& start_quit_signals(Console console) {
    // Ignored rather than fatal: a write past the file-size limit fails as a value.
    ::signal(SIGXFSZ, SIG_IGN);

    const sigset_t set = quit_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A handler, not the inherited disposition: a signal set to be ignored would be discarded
    // even while blocked, and the default would end the process in a thread that has not
    // blocked it.
    struct sigaction action{};
    action.sa_handler = &pass_to_waiter;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);

    // Kept for the process's life: the signals are taken until the process ends.
    static QuitSignals* const signals = new QuitSignals(std::move(console));
    std::thread thread([] { signals->wait_for_signals(); });
    waiter = thread.native_handle();
    waiter_started.store(true);
    thread.detach();
    return *signals;
}

void QuitSignals::wait_for_signals() {
    const sigset_t set = quit_signal_set();
    if (const int early = early_signal.exchange(0); early != 0) take(early);
    for (;;) {
        siginfo_t info;
        const int signal = ::sigwaitinfo(&set, &info);
        if (signal > 0) take(signal);
    }
}

void QuitSignals::take(int) {
    shell::Shell* shell = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (quitting_) {
            if (told_) return;
            told_ = true;
        } else {
            quitting_ = true;
            if (shell_ == nullptr) {
                held_ = true;
                return;
            }
            shell = shell_;
        }
    }
    try {
        if (shell != nullptr) {
            shell->request_exit(0);
        } else {
            console_.err(already_quitting_line);
        }
    } catch (...) {
        // Nothing thrown may end this thread: the signals must stay caught.
    }
}

void QuitSignals::loop_ready(shell::Shell& shell) {
    bool quit_now = false;
    {
        std::lock_guard lock(mutex_);
        shell_ = &shell;
        quit_now = std::exchange(held_, false);
    }
    if (quit_now) shell.request_exit(0);
}

void QuitSignals::quitting() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
}

}  // namespace sonmerith::app

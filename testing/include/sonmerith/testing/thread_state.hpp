#pragma once

// Whether a thread of this process is blocked in the kernel (a lock, a join, a condition) as
// /proc reads it: for a test that must know another thread has reached a wait no event
// announces, such as the wait inside a call that first sets a flag and then joins a thread.
// Preempted or running is not blocked.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace sonmerith::testing {

// The calling thread's id, for thread_is_blocked.
inline pid_t this_thread_id() { return ::gettid(); }

inline bool thread_is_blocked(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "tid (name) S …": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

}  // namespace sonmerith::testing
